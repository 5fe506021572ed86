/*
 * Checks how key events become barcodes, first in the bare decoder and then in the station's
 * reader. The decoder tests feed it tables of events and compare the finished codes. The reader
 * tests either hand events to OnInput directly or write them to FIFOs that stand in for input
 * nodes, with FifoOps supplying the device names and recording the grabs. Notifications reach the
 * test through the UI dispatcher, so a test has to wait with WaitFor, which pumps it, and not with
 * a plain sleep.
 */
#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "app/WaitThreads.h"
#include "platform/input/BarcodeKeys.h"
#include "platform/input/KeyboardWatcher.h"
#include "platform/registry/RegistryStore.h"
#include "platform/ui/UiDispatcher.h"
#include "station/BarcodeReader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <linux/input.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tvx;
using input::BarcodeKeyDecoder;
namespace fs = std::filesystem;

namespace {

struct Ev {
    uint16_t type, code;
    int32_t value;
};

// One keystroke as the kernel reports it: value 1 for down, 0 for up, each closed by a sync event.
std::vector<Ev> Press(uint16_t key) { return {{EV_KEY, key, 1}, {EV_SYN, 0, 0}, {EV_KEY, key, 0}, {EV_SYN, 0, 0}}; }

std::vector<Ev> Keys(std::initializer_list<uint16_t> keys)
{
    std::vector<Ev> out;
    for (uint16_t k : keys) {
        auto p = Press(k);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One decoder sees the whole sequence, so shift and half-typed codes carry over from event to
// event. An empty code is still a code and is added to the list.
std::vector<std::string> Decode(const std::vector<Ev>& events)
{
    BarcodeKeyDecoder d;
    std::vector<std::string> codes;
    for (const Ev& e : events)
        if (auto c = d.Feed(e.type, e.code, e.value))
            codes.push_back(*c);
    return codes;
}

// Input nodes of a test: FIFOs in a folder, with the names the test gives.
class FifoOps : public input::InputDeviceOps {
public:
    // Looks only at the last part of the path, so "event3" is found in whatever folder the test
    // uses. A node without an entry has no readable name and gives false.
    bool Name(int, const std::string& path, std::string& name) override
    {
        std::lock_guard lock(m);
        auto it = names.find(fs::path(path).filename().string());
        if (it == names.end())
            return false;
        name = it->second;
        return true;
    }
    // A FIFO has no exclusive grab to take, so the call is only recorded and reported as done. The
    // last entry is the current state.
    bool Grab(int, bool on) override
    {
        std::lock_guard lock(m);
        grabs.push_back(on);
        return true;
    }
    // Guards names and grabs, which the test touches while the reader's thread may be calling in.
    std::mutex m;
    std::map<std::string, std::string> names;
    std::vector<bool> grabs;
};

// Each event goes out in one write, far below the pipe's atomic size, so a reader can't see half
// of one. The ASSERT leaves only this helper, not the calling test.
void WriteEvents(int fd, const std::vector<Ev>& events)
{
    for (const Ev& e : events) {
        input_event ie{};
        ie.type = e.type;
        ie.code = e.code;
        ie.value = e.value;
        ASSERT_EQ(::write(fd, &ie, sizeof ie), static_cast<ssize_t>(sizeof ie));
    }
}

template <class Pred>
bool WaitFor(Pred pred, int ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Pumping happens on the calling thread, so callbacks queued for the UI run inside this loop.
    while (std::chrono::steady_clock::now() < end) {
        ui::UiDispatcher::Instance().Pump();
        QCoreApplication::processEvents();
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

class BarcodeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::UiDispatcher::Instance().Detach();
        // The wake-up function is empty because WaitFor pumps the queue by itself.
        ui::UiDispatcher::Instance().Attach([] {});
        folder = dir.path() / "input";
        fs::create_directories(folder);
        ops = std::make_shared<FifoOps>();
    }
    void TearDown() override
    {
        for (int fd : writers)
            ::close(fd);
        ui::UiDispatcher::Instance().Detach();
    }
    // A FIFO standing in for an input node, held open for writing.
    int AddNode(const std::string& node, const std::string& name)
    {
        {
            // The name is entered before the node exists, so a scan that finds the new node can
            // already read its name.
            std::lock_guard lock(ops->m);
            ops->names[node] = name;
        }
        const std::string path = (folder / node).string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Opening for both reading and writing doesn't block while no reader is there, and it
        // keeps a writer on the FIFO, so the reader sees no end of file until the test closes it.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        writers.push_back(fd);
        return fd;
    }

    // The order of these three counts: the store takes its path from dir and the app points to the
    // store, and they are destroyed in reverse.
    test::TempDir dir;
    registry::RegistryStore store{dir.file("settings.reg")};
    app::CKeyWinApp app{&store};
    fs::path folder;
    std::shared_ptr<FifoOps> ops;
    std::vector<int> writers;
};

} // namespace

TEST(BarcodeKeys, DecodeTable)
{
    // Shift goes down before A and up after it, as a scanner sends a capital letter.
    auto withShift = Keys({KEY_A});
    withShift.insert(withShift.begin(), {EV_KEY, KEY_LEFTSHIFT, 1});
    withShift.push_back({EV_KEY, KEY_LEFTSHIFT, 0});
    auto b = Keys({KEY_B, KEY_1, KEY_2, KEY_ENTER});
    withShift.insert(withShift.end(), b.begin(), b.end());

    // Value 2 is a repeat. Counting the two of them would give "ZZZ" instead of "Z".
    auto repeat = Keys({KEY_Z});
    repeat.push_back({EV_KEY, KEY_Z, 2}); // autorepeat
    repeat.push_back({EV_KEY, KEY_Z, 2});
    auto e = Keys({KEY_ENTER});
    repeat.insert(repeat.end(), e.begin(), e.end());

    // 300 digits exceed the limit of 256, so the whole code is dropped at its Enter, not cut
    // short. The "OK" after it shows that the decoder starts again cleanly.
    std::vector<Ev> overlong;
    for (int i = 0; i < 300; ++i) {
        auto p = Press(KEY_7);
        overlong.insert(overlong.end(), p.begin(), p.end());
    }
    auto tail = Keys({KEY_ENTER, KEY_O, KEY_K, KEY_ENTER});
    overlong.insert(overlong.end(), tail.begin(), tail.end());

    // Exactly at the limit, where the code must still come through whole.
    std::vector<Ev> exactly;
    for (int i = 0; i < 256; ++i) {
        auto p = Press(KEY_9);
        exactly.insert(exactly.end(), p.begin(), p.end());
    }
    auto en = Keys({KEY_KPENTER});
    exactly.insert(exactly.end(), en.begin(), en.end());

    // The last row has no key releases and still gives "C", so a key counts when it goes down.
    struct Case {
        const char* what;
        std::vector<Ev> events;
        std::vector<std::string> codes;
    } cases[] = {
        {"letters and digits", Keys({KEY_A, KEY_B, KEY_1, KEY_2, KEY_ENTER}), {"AB12"}},
        {"shift adds nothing", withShift, {"AB12"}},
        {"keypad", Keys({KEY_KP4, KEY_KP0, KEY_SPACE, KEY_KP9, KEY_KPENTER}), {"40 9"}},
        {"other keys swallowed", Keys({KEY_Q, KEY_F1, KEY_LEFT, KEY_MINUS, KEY_DOT, KEY_INSERT, KEY_W, KEY_ENTER}), {"QW"}},
        {"autorepeat ignored", repeat, {"Z"}},
        {"lone enter", Keys({KEY_ENTER}), {""}},
        {"no enter, no code", Keys({KEY_A, KEY_B}), {}},
        {"overlong dropped", overlong, {"OK"}},
        {"256 kept", exactly, {std::string(256, '9')}},
        {"two codes", Keys({KEY_X, KEY_ENTER, KEY_Y, KEY_ENTER}), {"X", "Y"}},
        {"non-key events", {{EV_MSC, 4, 458756}, {EV_REL, 0, 1}, {EV_KEY, KEY_C, 1}, {EV_KEY, KEY_ENTER, 1}}, {"C"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.events), c.codes) << c.what;
}

TEST_F(BarcodeFixture, QueueLimitWaitAndEvents)
{
    station::CBarcodeReader reader(folder.string(), ops);
    int events = 0;
    // With an empty filter no device is opened; the events come from the feed below.
    reader.Start([&] { ++events; }, "", 1);
    auto feed = [&](const std::vector<Ev>& evs) {
        for (const Ev& e : evs)
            reader.OnInput("test", {e.type, e.code, e.value});
    };
    feed(Keys({KEY_A, KEY_ENTER, KEY_B, KEY_ENTER}));
    // Two codes give two events, although the limit leaves only one of them in the queue.
    EXPECT_TRUE(WaitFor([&] { return events == 2; }));
    std::string code;
    EXPECT_TRUE(reader.GetCode(code, false));
    EXPECT_EQ(code, "B"); // the limit 1 keeps the newest only
    EXPECT_TRUE(reader.IsEmpty());
    EXPECT_FALSE(reader.GetCode(code, false));

    // A limit of 0 means no limit, so all three codes stay. Lowering it to 2 drops the oldest,
    // "1", and the next one out is "2".
    reader.SetMaxQueue(0);
    feed(Keys({KEY_1, KEY_ENTER, KEY_2, KEY_ENTER, KEY_3, KEY_ENTER}));
    reader.SetMaxQueue(2);
    EXPECT_EQ(reader.GetMaxQueue(), 2);
    EXPECT_TRUE(reader.GetCode(code, false));
    EXPECT_EQ(code, "2");
    reader.Clear();
    EXPECT_TRUE(reader.IsEmpty());

    // A waiting taker on another thread gets the next code.
    std::string got;
    std::thread taker([&] { reader.GetCode(got, true); });
    // Gives the taker time to start waiting. If it is slower than that, it finds the code already
    // queued, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed(Keys({KEY_C, KEY_D, KEY_ENTER}));
    taker.join();
    EXPECT_EQ(got, "CD");

    // Disabled: keys are not taken.
    reader.SetEnabled(false);
    feed(Keys({KEY_E, KEY_ENTER}));
    EXPECT_TRUE(reader.IsEmpty());
    reader.SetEnabled(true);
    EXPECT_TRUE(reader.IsEnabled());
}

TEST_F(BarcodeFixture, MatchedDeviceIsGrabbedReadAndHotPlugged)
{
    const int scanner = AddNode("event3", "Datalogic USB Barcode Scanner");
    const int keyboard = AddNode("event1", "AT Translated Set 2 keyboard");
    station::CBarcodeReader reader(folder.string(), ops);
    std::atomic<int> events{0};
    // The filter is a part of the name, matched without regard to case: it fits event3 here and
    // the all-capitals name of event7 later.
    reader.Start([&] { ++events; }, "barcode", 1);
    ASSERT_TRUE(WaitFor([&] { return reader.Devices().size() == 1; }));
    EXPECT_EQ(reader.Devices()[0], (folder / "event3").string());
    {
        std::lock_guard lock(ops->m);
        // A single grab shows that the keyboard was left alone.
        EXPECT_EQ(ops->grabs, std::vector<bool>{true});
    }
    WriteEvents(scanner, Keys({KEY_T, KEY_V, KEY_4, KEY_2, KEY_ENTER}));
    WriteEvents(keyboard, Keys({KEY_N, KEY_O, KEY_ENTER})); // never read by the station
    ASSERT_TRUE(WaitFor([&] { return events == 1; }));
    std::string code;
    EXPECT_TRUE(reader.GetCode(code, false));
    EXPECT_EQ(code, "TV42");

    // A second scanner plugged in later is picked up; one unplugged is dropped.
    const int second = AddNode("event7", "SYMBOL BARCODE READER");
    ASSERT_TRUE(WaitFor([&] { return reader.Devices().size() == 2; }));
    WriteEvents(second, Keys({KEY_9, KEY_ENTER}));
    ASSERT_TRUE(WaitFor([&] { return events == 2; }));
    EXPECT_TRUE(reader.GetCode(code, false));
    EXPECT_EQ(code, "9");
    ::close(second);
    // This descriptor is already closed, and TearDown would close it a second time.
    writers.pop_back();
    ASSERT_TRUE(WaitFor([&] { return reader.Devices().size() == 1; }));

    // Disabling releases the grab, enabling takes it again.
    reader.SetEnabled(false);
    // The grab is released by the reader's thread some time after SetEnabled returns, hence the
    // wait. The lock is taken anew for each look, so that thread can get in between.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(ops->m);
        return !ops->grabs.empty() && ops->grabs.back() == false;
    }));
    reader.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(ops->m);
        return ops->grabs.back() == true;
    }));

    // The thread registry's stop ends the reader's thread.
    app.ThreadRegistry().StopAndWait(3000);
    EXPECT_EQ(app.ThreadRegistry().ActiveCount(), 0);
}

TEST_F(BarcodeFixture, EmptyFilterTakesNothing)
{
    AddNode("event0", "Barcode Scanner");
    station::CBarcodeReader reader(folder.string(), ops);
    reader.Start([] {}, "", 1);
    // There is nothing to wait for when nothing should happen, so a fixed pause gives a wrong
    // pick-up the time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(reader.Devices().empty());
    // Without a filter the reader doesn't even start its thread.
    EXPECT_EQ(app.ThreadRegistry().ActiveCount(), 0);
}
