// The spooler loop and its print threads on both databases, with scripted
// printer units and virtual time: pairing of split jobs and the copies that go
// back to the queue, the counts and the print-count message, print sizes,
// failed prints, an error in the loop, and the pace of an idle loop.

#include "SpoolerTestApp.h"
#include "SpoolerTestSupport.h"

#include "app/Profile.h"
#include "app/WaitThreads.h"
#include "printers/PrinterMgr.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolerSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace tvx::test {
namespace {

using spooler::CSpoolFoto;

constexpr long kSplit = static_cast<long>(0x80000000u);
constexpr unsigned kPrintCountMessage = 0xC123;

struct JobSpec {
    std::string page;
    long paper;  // media bits, kSplit for a split half
    int copies;
    std::string op = "OP1";
    std::string product = "";
};

class SpoolerLoopTest : public SharedDbTest {
protected:
    void SetUp() override
    {
        SharedDbTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(spooler::EnsureSharedTables());
        RegisterScriptPrinter();
        CScriptPrinter::Reset();
        profile::SetText(profile::print::SpoolTime, "5000");
    }
    void TearDown() override
    {
        spooler_.reset();
        SharedDbTest::TearDown();
    }

    long Queue(const JobSpec& j, bool paused = false)
    {
        CSpoolFoto job;
        job.m_page = j.page;
        job.m_operator = j.op;
        job.m_product = j.product;
        job.m_copies = j.copies;
        job.m_paperMask = j.paper;
        job.m_priority = 200;
        job.m_spoolerId = -1;
        job.m_date = odbc::COleDateTime::GetCurrentTime();
        long id = -1;
        EXPECT_TRUE(spooler::CSpoolerSet().AddJob(job, paused, &id));
        return id;
    }
    // The scripted printers, no render device, time on the virtual clock
    // (or the real one).
    spooler::SpoolerOptions ScriptOptions(bool virtualClock = true)
    {
        spooler::SpoolerOptions options;
        options.classTable = {"CScriptPrinter"};
        options.clock = virtualClock ? &clock_ : nullptr;
        options.createRenderDevice = false;
        return options;
    }
    ObservedSpooler& Start()
    {
        spooler_ = std::make_unique<ObservedSpooler>(ScriptOptions());
        spooler_->SetFrame(&frame_);
        EXPECT_TRUE(spooler_->StartSpooler(kPrintCountMessage));
        return *spooler_;
    }
    // "page:state:copies:priority" of every row, in [ID] order.
    std::vector<std::string> Rows()
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.ExecuteDirect("SELECT [PAGE], [STATO], [NUMERO_COPIE], [PRIORITA] FROM \"Spooler\" ORDER BY [ID]");
        std::vector<std::string> rows;
        while (st.Fetch())
            rows.push_back(st.GetText(1) + ":" + std::to_string(st.GetInt(2)) + ":" +
                           std::to_string(st.GetInt(3) & 0xFFFF) + ":" + std::to_string(st.GetInt(4)));
        return rows;
    }
    // "operator:format:printed:product", sorted.
    std::vector<std::string> Story()
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.ExecuteDirect("SELECT [OPERATORE], [FORMATO_CARTA], [STAMPATE], [PRODOTTO] FROM \"Story\"");
        std::vector<std::string> rows;
        while (st.Fetch()) {
            std::ostringstream s;
            s << st.GetText(1) << ":" << std::hex << static_cast<uint32_t>(st.GetInt(2)) << std::dec << ":"
              << st.GetInt(3) << ":" << st.GetText(4);
            rows.push_back(s.str());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<long> Counted() const
    {
        std::vector<long> out;
        for (auto [message, pictures] : frame_.Messages()) {
            EXPECT_EQ(message, kPrintCountMessage);
            out.push_back(pictures);
        }
        return out;
    }
    size_t Told(const std::string& needle) const
    {
        size_t n = 0;
        for (const auto& r : prompt_->Log())
            n += r.text.find(needle) != std::string::npos;
        return n;
    }

    StepClock clock_;
    RecordingFrame frame_;
    std::unique_ptr<ObservedSpooler> spooler_;
};

// One script: jobs queued before the start, the sheets the unit printed
// ("mode:copies"), the counts and messages, and the rows left after the stop.
struct Script {
    const char* name;
    std::vector<JobSpec> jobs;
    int unitResult;
    std::vector<std::string> sheets;
    std::vector<long> counted;
    std::vector<std::string> story;
    std::vector<std::string> rowsAfterStop;
    size_t toldFailed;
};

const Script kScripts[] = {
    {"one page", {{"P", 1 << 2, 1}}, -1, {"0:1"}, {1}, {"OP1:2:1:"}, {}, 0},
    {"three copies of a page", {{"P", 1 << 2, 3, "OP1", "MUG"}}, -1, {"0:3"}, {3}, {"OP1:2:3:MUG"}, {}, 0},
    // Five copies of a split half: two sheets of two, four pictures; one copy
    // goes back with priority 0 and then waits for a partner.
    {"split with five copies", {{"S", kSplit | 1 << 2, 5}}, -1, {"2:2"}, {4}, {"OP1:80000002:4:"}, {"S:0:1:0"}, 0},
    // One copy waits, three copies pair with it on one sheet, the other two go
    // back and print as one sheet of two halves.
    {"split of one then three copies",
     {{"S1", kSplit | 1 << 2, 1, "OP1"}, {"S3", kSplit | 1 << 2, 3, "OP2"}},
     -1,
     {"1:1", "2:1"},
     {2, 2},
     {"OP1:80000002:1:", "OP2:80000002:3:"},
     {},
     0},
    {"a split job alone waits", {{"S", kSplit | 1 << 2, 1}}, -1, {}, {}, {}, {"S:0:1:200"}, 0},
    {"a job for other paper stays", {{"X", 1 << 5, 1}}, -1, {}, {}, {}, {"X:0:1:200"}, 0},
    // Failures keep the rows, paused in their place; nothing is counted.
    {"the printer prints nothing", {{"P", 1 << 2, 2}, {"Q", 1 << 2, 1}}, 0, {"0:2", "0:1"}, {}, {},
     {"P:2:2:200", "Q:2:1:200"}, 2},
    {"the render fails", {{"FAIL", 1 << 2, 1}}, -1, {}, {}, {}, {"FAIL:2:1:200"}, 1},
    {"the printer throws", {{"P", 1 << 2, 1}}, -2, {"0:1"}, {}, {}, {"P:2:1:200"}, 1},
    {"a split pair whose render fails", {{"S1", kSplit | 1 << 2, 1}, {"FAIL", kSplit | 1 << 2, 2}}, -1, {}, {}, {},
     {"S1:2:1:200", "FAIL:2:2:200"}, 1},
};

TEST_P(SpoolerLoopTest, Scripts)
{
    for (const Script& s : kScripts) {
        SCOPED_TRACE(s.name);
        Exec("DELETE FROM \"Spooler\"");
        Exec("DELETE FROM \"Story\"");
        prompt_->ClearLog();
        frame_.Clear();
        UnitScript unit;
        unit.result = s.unitResult;
        CScriptPrinter::Reset({unit});
        for (const JobSpec& j : s.jobs)
            Queue(j);
        ObservedSpooler& sp = Start();
        ASSERT_TRUE(sp.WaitIdle(s.sheets.size()));
        std::vector<std::string> sheets;
        for (const Sheet& sh : CScriptPrinter::Sheets()) {
            sheets.push_back(std::to_string(sh.mode) + ":" + std::to_string(sh.copies));
            EXPECT_EQ(sh.rotation, 2);
            EXPECT_EQ(sh.fit, 1);
        }
        EXPECT_EQ(sheets, s.sheets);
        EXPECT_EQ(Counted(), s.counted);
        EXPECT_EQ(Story(), s.story);
        EXPECT_EQ(Told("Stampa non riuscita"), s.toldFailed);
        EXPECT_EQ(sp.PrinterCount(), 1);
        spooler_.reset();
        EXPECT_EQ(Rows(), s.rowsAfterStop);
    }
}

TEST_P(SpoolerLoopTest, SplitHalvesRenderTheSecondJobFirstAtTheShortSide)
{
    UnitScript unit;
    unit.info = {150, 100, 1800, 1200};
    CScriptPrinter::Reset({unit});
    Queue({"S1", kSplit | 1 << 2, 1});
    ObservedSpooler& sp = Start();
    // Only once the first half waits does its partner arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sp.idlePicks.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"S1:1:1:200"}));  // held: still printing
    Queue({"S2", kSplit | 1 << 2, 1});
    ASSERT_TRUE(sp.WaitIdle(1));
    EXPECT_EQ(sp.Renders(), (std::vector<std::pair<std::string, int>>{{"S2", 1200}, {"S1", 1200}}));
    EXPECT_EQ(Rows(), std::vector<std::string>{});
}

TEST_P(SpoolerLoopTest, MillimetrePagesRenderAtMaxResAndCountWithBit30)
{
    profile::SetText(profile::print::MaxResWindowsPrinter, "254");
    EXPECT_EQ(spooler::DotsPerMillimetre("254"), 10);
    EXPECT_EQ(spooler::DotsPerMillimetre("300"), 12);
    UnitScript unit;
    unit.mm = 1;
    unit.info = {102, 152, 1180, 1790};  // the pixel height is the larger side
    unit.media = 3;
    CScriptPrinter::Reset({unit});
    Queue({"P", 1 << 3, 1});
    Queue({"S1", kSplit | 1 << 3, 1});
    Queue({"S2", kSplit | 1 << 3, 1});
    ObservedSpooler& sp = Start();
    ASSERT_TRUE(sp.WaitIdle(2));
    EXPECT_EQ(sp.Renders(),
              (std::vector<std::pair<std::string, int>>{{"P", 1520}, {"S2", 1020}, {"S1", 1020}}));
    EXPECT_EQ(Story(), (std::vector<std::string>{"OP1:40000003:1:", "OP1:c0000003:2:"}));
    EXPECT_EQ(Counted(), (std::vector<long>{1, 2}));
}

// A station that dies between counting a sheet and deleting its row prints it
// again at its next start; the other order would lose the sheet's count. A
// trigger notes what "Story" holds when the row goes.
TEST_P(SpoolerLoopTest, ASheetIsCountedBeforeItsRowIsDeleted)
{
    Exec(R"(CREATE TABLE "SeenAtDelete" ("N" INTEGER))");
    const std::string note = R"(INSERT INTO "SeenAtDelete" SELECT COALESCE(SUM("STAMPATE"), 0) FROM "Story";)";
    if (GetParam() == DbKind::Sqlite) {
        Exec(R"(CREATE TRIGGER "NoteStory" BEFORE DELETE ON "Spooler" BEGIN )" + note + " END");
    } else {
        Exec(R"(CREATE FUNCTION "NoteStory"() RETURNS trigger AS $$ BEGIN )" + note +
             " RETURN OLD; END $$ LANGUAGE plpgsql");
        Exec(R"(CREATE TRIGGER "NoteStory" BEFORE DELETE ON "Spooler" FOR EACH ROW EXECUTE FUNCTION "NoteStory"())");
    }
    CScriptPrinter::Reset({UnitScript{}});
    Queue({"P", 1 << 2, 3});
    ObservedSpooler& sp = Start();
    ASSERT_TRUE(sp.WaitIdle(1));
    spooler_.reset();
    EXPECT_EQ(QueryInt(R"(SELECT COUNT(*) FROM "SeenAtDelete")"), 1);
    EXPECT_EQ(QueryInt(R"(SELECT MAX("N") FROM "SeenAtDelete")"), 3);
    EXPECT_EQ(Story(), std::vector<std::string>{"OP1:2:3:"});
}

TEST_P(SpoolerLoopTest, FitMirrorAndFinishComeFromTheJob)
{
    CScriptPrinter::Reset();
    CSpoolFoto job;
    job.m_page = "P";
    job.m_operator = "OP1";
    job.m_copies = 2 | (1 << 16) | (1 << 18);
    job.m_paperMask = 1 << 2;
    job.m_priority = 200;
    job.m_spoolerId = -1;
    job.m_mirror = true;
    ASSERT_TRUE(spooler::CSpoolerSet().AddJob(job, false));
    ObservedSpooler& sp = Start();
    ASSERT_TRUE(sp.WaitIdle(1));
    const auto sheets = CScriptPrinter::Sheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].fit, 5);
    EXPECT_EQ(sheets[0].mirror, 1);
    EXPECT_EQ(sheets[0].copies, 2);
    EXPECT_EQ(CScriptPrinter::units.at(0)->Finish(), 1);
}

TEST_P(SpoolerLoopTest, IdleLoopPicksAtMostOncePerSpoolTime)
{
    ObservedSpooler& sp = Start();
    while (clock_.SteadyMs() < 600000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t elapsed = clock_.SteadyMs();
    const int picks = sp.picks.load();
    spooler_.reset();
    EXPECT_GT(picks, 10);
    EXPECT_LE(static_cast<uint64_t>(picks), elapsed / 5000 + 1);
    const auto sleeps = clock_.Sleeps();
    EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), 5000u), picks - 1);
}

TEST_P(SpoolerLoopTest, SpoolTimeZeroPollsWithoutWaiting)
{
    profile::SetText(profile::print::SpoolTime, "0");
    ObservedSpooler& sp = Start();
    while (sp.picks.load() < 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    spooler_.reset();
    const auto sleeps = clock_.Sleeps();
    // The only pauses are the manager's one second at each wrap of its list,
    // which it sleeps in slices so that a stop is seen at once.
    for (uint32_t ms : sleeps)
        EXPECT_TRUE(ms == 0 || ms == printers::CPrinterMgr::kPauseSliceMs) << ms;
}

// On the real clock an idle loop sleeps "Spool Time", but a job queued by
// this process ends the sleep at once; a paused one does not.
TEST_P(SpoolerLoopTest, AJobQueuedByThisStationEndsTheIdleWait)
{
    profile::SetText(profile::print::SpoolTime, "60000");
    spooler_ = std::make_unique<ObservedSpooler>(ScriptOptions(false));
    ASSERT_TRUE(spooler_->StartSpooler(0));
    auto waitFor = [](const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return spooler_->idlePicks.load() >= 1; }, 10000));

    ASSERT_GE(Queue({"Q", 1 << 2, 1}, true), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(spooler_->picks.load(), 1);

    const auto queued = std::chrono::steady_clock::now();
    Queue({"P", 1 << 2, 1});
    ASSERT_TRUE(waitFor([] { return CScriptPrinter::Sheets().size() == 1; }, 10000));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - queued).count();
    EXPECT_LT(ms, 5000) << "the loop waited for its \"Spool Time\"";
    spooler_.reset();
    EXPECT_EQ(Rows(), std::vector<std::string>{"Q:2:1:200"});
}

// The station stops while a page renders: nothing goes to the printer, the
// job goes back to the queue in its place and nothing is counted.
TEST_P(SpoolerLoopTest, AStopWhileThePageRendersPutsTheJobBack)
{
    CScriptPrinter::Reset();
    Queue({"P", 1 << 2, 1});
    spooler_ = std::make_unique<ObservedSpooler>(ScriptOptions());
    spooler_->SetFrame(&frame_);
    std::atomic<bool> rendering{false}, stopped{false};
    spooler_->duringRender = [&](const std::string&) {
        rendering = true;
        while (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(spooler_->StartSpooler(kPrintCountMessage));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!rendering && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(rendering.load());
    app_.ThreadRegistry().StopAndWait(0);
    stopped = true;
    EXPECT_TRUE(spooler_->WaitThreadsEnded(10000));
    EXPECT_TRUE(CScriptPrinter::Sheets().empty());
    EXPECT_TRUE(Counted().empty());
    EXPECT_TRUE(Story().empty());
    EXPECT_EQ(Rows(), std::vector<std::string>{"P:0:1:200"});
}

TEST_P(SpoolerLoopTest, AStationThatDoesNotSpoolOnlyOpensTheGate)
{
    app_.id = 3;
    Queue({"P", 1 << 2, 1});
    spooler_ = std::make_unique<ObservedSpooler>(ScriptOptions());
    EXPECT_FALSE(spooler_->RunGate().IsSet());
    EXPECT_FALSE(spooler_->StartSpooler(kPrintCountMessage));
    EXPECT_TRUE(spooler_->RunGate().IsSet());
    EXPECT_FALSE(spooler_->IsLoopRunning());
    EXPECT_EQ(spooler_->PrintCountMessage(), kPrintCountMessage);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(spooler_->picks.load(), 0);
}

TEST_P(SpoolerLoopTest, AClosedGateHoldsTheNextJob)
{
    Queue({"P", 1 << 2, 1});
    spooler_ = std::make_unique<ObservedSpooler>(ScriptOptions());
    spooler_->StartSpooler(0);
    ASSERT_TRUE(spooler_->WaitIdle(1));
    spooler_->PauseLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pass under way ends
    const int picks = spooler_->picks.load();
    Queue({"Q", 1 << 2, 1});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(spooler_->picks.load(), picks);
    EXPECT_EQ(CScriptPrinter::Sheets().size(), 1u);
    spooler_->ResumeLoop();
    ASSERT_TRUE(spooler_->WaitIdle(2));
    EXPECT_EQ(Rows(), std::vector<std::string>{});
    EXPECT_TRUE(frame_.Messages().empty());  // message id 0: nothing sent
}

// An error in the loop while a print thread prints and a split half waits:
// the loop starts again, the waiting half goes back to the queue (and is
// taken again), the job in print is neither put back nor printed twice, and
// the printers are not discovered again until the print has let its unit go.
TEST_P(SpoolerLoopTest, AnErrorInTheLoopRestartsItAndFreesOnlyWhatTheLoopHeld)
{
    UnitScript a, b;
    a.name = "A";
    b.name = "B";
    CScriptPrinter::Reset({a, b});
    std::mutex m;
    std::condition_variable cv;
    bool release = false, inPrint = false;
    CScriptPrinter::duringPrint = [&] {
        std::unique_lock l(m);
        inPrint = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    const long split = Queue({"S", kSplit | 1 << 2, 1});
    const long page = Queue({"P", 1 << 2, 1});
    ObservedSpooler& sp = Start();
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return inPrint; }));
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"S:1:1:200", "P:1:1:200"}));
    CScriptPrinter::throwOnLoopMedia = 1;
    // The loop meets the error and gives the waiting half back; it cannot
    // discover again (nor take S again) while P's unit is out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Rows().at(0) != "S:0:1:200" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"S:0:1:200", "P:1:1:200"}));
    {
        std::lock_guard l(m);
        release = true;
        cv.notify_all();
    }
    ASSERT_TRUE(sp.WaitIdle(1));
    std::vector<std::string> events;
    {
        std::lock_guard l(CScriptPrinter::lock);
        events = CScriptPrinter::events;
    }
    EXPECT_EQ(events, (std::vector<std::string>{"enumerate", "throw", "printed", "enumerate"}));
    const auto picked = sp.Picked();
    EXPECT_EQ(std::count(picked.begin(), picked.end(), page), 1);
    EXPECT_EQ(std::count(picked.begin(), picked.end(), split), 2);  // given back, then held again
    EXPECT_EQ(Story(), std::vector<std::string>{"OP1:2:1:"});
    EXPECT_EQ(Rows(), std::vector<std::string>{"S:1:1:200"});
    EXPECT_TRUE(sp.IsLoopRunning());
    spooler_.reset();
    EXPECT_EQ(Rows(), std::vector<std::string>{"S:0:1:200"});
}

TEST_P(SpoolerLoopTest, CountJobsPutsBackOnlyWithResetOnASpoolingStation)
{
    const long a = Queue({"A", 1 << 2, 1});
    Queue({"B", 1 << 2, 1});
    Exec("UPDATE \"Spooler\" SET [STATO] = 1, [STAZIONE_STAMPA] = ? WHERE [ID] = ?",
         {spooler::StationClaimName(), int32_t(a)});
    spooler::SpoolerOptions options;
    options.createRenderDevice = false;
    options.classTable = {};
    spooler::CSpooler sp(options);
    EXPECT_EQ(sp.CountJobs(false), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A:1:1:200", "B:0:1:200"}));
    EXPECT_EQ(sp.CountJobs(true), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A:0:1:200", "B:0:1:200"}));
}

TEST(CustomPrinterMgrTest, PrintErrorTextsGoToTheSpoolerWindow)
{
    app::CKeyWinApp app;
    spooler::CCustomPrinterMgr mgr(std::vector<std::string>{});
    mgr.ReportPrintError("detail", 0, 3, 4);  // no frame: nothing, no crash
    EXPECT_FALSE(mgr.AskPrintError("detail", -4, 1, 2));
    RecordingFrame frame;
    mgr.SetFrame(&frame);
    mgr.ReportPrintError("carta finita", 7, 3, 4);
    frame.answer = 2;
    EXPECT_FALSE(mgr.AskPrintError("d", 1, 5, 6));
    frame.answer = 1;
    EXPECT_TRUE(mgr.AskPrintError("d", -4, 5, 6));
    EXPECT_EQ(frame.Shown(), (std::vector<std::string>{"STRANDINO: errore in stampa (3,4)|carta finita|0",
                                                       "STRANDINO: errore in stampa (5,6)|d|4",
                                                       "STRANDINO: errore in stampa|d|4"}));
}

INSTANTIATE_TEST_SUITE_P(Db, SpoolerLoopTest, DbKinds(), DbParamName);

} // namespace
} // namespace tvx::test
