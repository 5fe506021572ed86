#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/ui/UiDispatcher.h"
#include "spooler/FrameCollector.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tvx;
using namespace tvx::spooler;
using odbc::COleDateTime;

namespace {
// Rows in memory; a row not yet visible stands for a transaction that has
// not committed.
class MemorySource final : public IPhotoSource {
public:
    struct Row {
        PhotoRow row;
        bool visible = true;
    };
    bool ReadAfter(const std::string& op, long afterId, std::vector<PhotoRow>& out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        out.clear();
        ++reads;
        if (fail)
            return false;
        for (const Row& r : rows)
            if (r.visible && r.row.op == op && r.row.id > afterId)
                out.push_back(r.row);
        std::sort(out.begin(), out.end(), [](const PhotoRow& a, const PhotoRow& b) { return a.id < b.id; });
        return true;
    }
    std::mutex mutex;
    std::vector<Row> rows;
    bool fail = false;
    int reads = 0;
};

PhotoRow Photo(long id, const std::string& op, long counter, long roll = 1, const std::string& file = "")
{
    return PhotoRow{id, op, COleDateTime(2026, 3, 5, 10, 0, static_cast<int>(id % 60)), roll, counter,
                    file.empty() ? "f" + std::to_string(id) + ".jpg" : file};
}

struct Fixture {
    explicit Fixture(const std::vector<std::string>& ops, int maxDelta = 0)
    {
        auto src = std::make_unique<MemorySource>();
        source = src.get();
        collector = std::make_unique<CFrameCollector>(clock, std::move(src));
        collector->SetChannelCount(static_cast<int>(ops.size()));
        for (size_t k = 0; k < ops.size(); ++k)
            collector->SetChannelOperator(static_cast<int>(k), ops[k]);
        collector->SetMaxTimeDelta(maxDelta);
        profile::SetText(profile::program::DatabasePath, "/photos/");
    }
    // Frame counters in frame order.
    std::vector<long> Frames() const
    {
        std::vector<long> out;
        for (long i = 0; i < collector->GetFrameCount(); ++i)
            out.push_back(collector->GetFrameNumber(i));
        return out;
    }
    app::CKeyWinApp app;
    threads::VirtualClock clock{1772704800};
    MemorySource* source;
    std::unique_ptr<CFrameCollector> collector;
};

struct Step {
    std::vector<MemorySource::Row> add;   // rows that appear before the pass
    std::vector<long> commit;             // ids that become visible before the pass
    uint64_t advanceMs;                   // time that passes before the pass
    std::vector<long> frames;             // frame counters after the pass
};
struct Script {
    const char* name;
    std::vector<std::string> ops;
    int maxDelta;
    std::vector<Step> steps;
};
} // namespace

TEST(FrameCollector, ArrivalScripts)
{
    const Script scripts[] = {
        {"partner completes the older counter only", {"A", "B"}, 0,
         {{{{Photo(1, "A", 5)}, {Photo(2, "A", 6)}}, {}, 5000, {}},
          {{{Photo(3, "B", 5)}}, {}, 5000, {5}},
          {{{Photo(4, "B", 6)}, {Photo(5, "C", 7)}}, {}, 5000, {5, 6}}}},
        {"one channel makes a frame of every row", {"A"}, 0,
         {{{{Photo(1, "A", 1)}, {Photo(2, "A", 2)}, {Photo(3, "B", 3)}}, {}, 5000, {1, 2}}}},
        {"ids committed out of order are read once", {"A", "B"}, 0,
         {{{{Photo(5, "A", 1)}, {Photo(6, "A", 2), false}, {Photo(7, "B", 1)}}, {}, 5000, {1}},
          {{}, {6}, 5000, {1}},
          {{{Photo(8, "B", 2)}}, {}, 5000, {1, 2}},
          {{}, {}, 5000, {1, 2}}}},
        {"a roll restart reuses counters", {"A", "B"}, 0,
         {{{{Photo(1, "A", 1, 1)}, {Photo(2, "B", 1, 1)}, {Photo(3, "A", 2, 1)}}, {}, 5000, {1}},
          {{{Photo(4, "A", 1, 2)}, {Photo(5, "B", 1, 2)}}, {}, 5000, {1, 1}},
          // The new roll's counter 2 completes the old roll's waiting photo.
          {{{Photo(6, "B", 2, 2)}}, {}, 5000, {1, 1, 2}}}},
        {"stale photos complete their frame with copies", {"A", "B"}, 30,
         {{{{Photo(1, "A", 9)}}, {}, 5000, {}},
          {{}, {}, 30000, {}},
          {{}, {}, 1000, {9}},
          {{{Photo(2, "B", 9)}}, {}, 5000, {9}}}},
        {"rows leaving the photo folder are skipped", {"A", "..", "B"}, 0,
         {{{{Photo(1, "A", 1)}, {Photo(2, "..", 1)}, {Photo(3, "B", 1, 1, "../../etc/passwd")},
            {Photo(4, "B", 1, 1, "sub\\x.jpg")}}, {}, 5000, {}}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        Fixture f(s.ops, s.maxDelta);
        int step = 0;
        for (const Step& st : s.steps) {
            SCOPED_TRACE("step " + std::to_string(step++));
            for (const auto& r : st.add)
                f.source->rows.push_back(r);
            for (long id : st.commit)
                for (auto& r : f.source->rows)
                    if (r.row.id == id)
                        r.visible = true;
            f.clock.Advance(st.advanceMs);
            f.collector->PollOnce();
            EXPECT_EQ(f.Frames(), st.frames);
        }
    }
}

TEST(FrameCollector, FramesHoldPathsInChannelOrderAndStaleCopies)
{
    Fixture f({"A", "B"}, 30);
    f.source->rows = {{Photo(1, "B", 5, 3, "b.jpg")}, {Photo(2, "A", 5, 3, "a.jpg")}, {Photo(3, "A", 6, 3, "c.jpg")}};
    f.collector->PollOnce();
    std::vector<std::string> paths{"untouched"};
    EXPECT_EQ(f.collector->GetFramePaths(paths, -1), -1);
    EXPECT_EQ(f.collector->GetFramePaths(paths, 1), -1);
    EXPECT_EQ(paths, std::vector<std::string>{"untouched"});
    EXPECT_EQ(f.collector->GetFramePaths(paths, 0), 5);
    EXPECT_EQ(paths, (std::vector<std::string>{"/photos/images/A/3/a.jpg", "/photos/images/B/3/b.jpg"}));
    EXPECT_EQ(f.collector->GetFrameIndex(5), 0);
    EXPECT_EQ(f.collector->GetFrameIndex(6), -1);
    EXPECT_EQ(f.collector->GetFrameNumber(1), -1);

    f.clock.Advance(31000);
    f.collector->PollOnce();
    ASSERT_EQ(f.collector->GetFramePaths(paths, 1), 6);
    EXPECT_EQ(paths, (std::vector<std::string>{"/photos/images/A/3/c.jpg", "/photos/images/A/3/c.jpg"}));

    // By date: the last frame whose first photo is not later than the date.
    EXPECT_EQ(f.collector->FindFrameByDate(COleDateTime(2026, 3, 5, 9, 0, 0)), 0);
    Fixture g({"A"});
    g.source->rows = {{Photo(10, "A", 1)}, {Photo(20, "A", 2)}};
    g.collector->PollOnce();
    EXPECT_EQ(g.collector->FindFrameByDate(COleDateTime(2026, 3, 5, 9, 0, 0)), 0);
    EXPECT_EQ(g.collector->FindFrameByDate(COleDateTime(2026, 3, 5, 10, 0, 15)), 1);
    EXPECT_EQ(g.collector->FindFrameByDate(COleDateTime(2026, 3, 6)), 2);

    FramePhoto p;
    EXPECT_TRUE(g.collector->NextFramePhoto(p));
    EXPECT_EQ(p.id, 10);
    EXPECT_TRUE(g.collector->NextFramePhoto(p));
    EXPECT_TRUE(g.collector->NextFramePhoto(p));
    EXPECT_EQ(p.id, 20); // not past the last frame
    EXPECT_TRUE(g.collector->PreviousFramePhoto(p));
    EXPECT_TRUE(g.collector->PreviousFramePhoto(p));
    EXPECT_EQ(p.id, 10);
    EXPECT_EQ(g.collector->GetChannelOperator(1), nullptr);
    EXPECT_EQ(g.collector->GetChannelOffset(1), -1);
}

TEST(FrameCollector, DatabaseErrorsRetryFromTheSamePlace)
{
    Fixture f({"A"});
    f.source->rows = {{Photo(1, "A", 1)}};
    f.source->fail = true;
    f.collector->PollOnce();
    EXPECT_EQ(f.collector->GetFrameCount(), 0);
    f.source->fail = false;
    f.collector->PollOnce();
    EXPECT_EQ(f.collector->GetFrameCount(), 1);
}

TEST(FrameCollector, PollThreadNotifiesTheUiThreadAfterReleasingItsLock)
{
    Fixture f({"A"});
    ui::UiDispatcher dispatcher;
    dispatcher.Attach({});
    std::vector<std::pair<long, long>> seen; // (records sent, frames read back on the UI thread)
    f.collector->SetPollInterval(5);
    f.collector->Start(true, &dispatcher, [&](long records) {
        EXPECT_TRUE(dispatcher.IsUiThread());
        seen.emplace_back(records, f.collector->GetFrameCount());
    });
    {
        std::lock_guard<std::mutex> lock(f.source->mutex);
        f.source->rows = {{Photo(1, "A", 1)}, {Photo(2, "A", 2)}};
    }
    for (int i = 0; i < 400 && seen.size() < 2; ++i)
        dispatcher.WaitAndPump(10);
    // Stop while the thread may be waiting in a call: closing releases it.
    dispatcher.BeginClosing();
    f.collector->Stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[1].first, 2);
    EXPECT_EQ(seen[1].second, 2);
    dispatcher.Detach();
}

TEST(FrameCollector, StopOnTheUiThreadServesAPendingNotification)
{
    Fixture f({"A"});
    ui::UiDispatcher dispatcher;
    dispatcher.Attach({});
    std::vector<long> seen;
    f.collector->SetPollInterval(5);
    f.collector->Start(true, &dispatcher, [&](long records) { seen.push_back(records); });
    {
        std::lock_guard<std::mutex> lock(f.source->mutex);
        f.source->rows = {{Photo(1, "A", 1)}};
    }
    // Without pumping, the poll thread makes the frame and waits in its call.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(f.source->mutex);
            if (f.source->reads > 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The main frame's destructor stops the collector on the UI thread
    // while the dispatcher is still open.
    std::atomic<bool> stopped{false}, rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!stopped) {
            rescued = true;
            dispatcher.BeginClosing();
        }
    });
    f.collector->Stop();
    stopped = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "Stop waited for a thread that waited for the UI thread";
    EXPECT_EQ(seen, std::vector<long>{1});
    dispatcher.Detach();
}
