// The main frame on three virtual screens: start-up, displays, the frame
// choice and the picture slots, the print request into a real SQLite queue,
// the barcode export, the keypad, the film-counter commands and the close;
// then the station's own pieces in their slots: the queue window, the
// template bar, the video wall, the report, settings, grabber-presets and
// template-size dialogs, and the daily report mailed to the SMTP sink.

#include "DbTestEnv.h"
#include "FreshStation.h"
#include "app/KeyWinApp.h"
#include "app/WaitThreads.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "controls/ColorStatic.h"
#include "controls/ListBoxCtrl.h"
#include "controls/PageListView.h"
#include "controls/ReportDlg.h"
#include "controls/SpoolerDlg.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "platform/ui/OperatorPrompt.h"
#include "platform/ui/QtUi.h"
#include "platform/ui/UiDispatcher.h"
#include "render/DisplayRemapping.h"
#include "render/PrintRenderer.h"
#include "spooler/FrameCollector.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolFoto.h"
#include "spooler/SpoolerSet.h"
#include "station/BarcodeReader.h"
#include "station/ChildView.h"
#include "station/CtrlBar.h"
#include "station/MainFrame.h"
#include "station/GrabberPresets.h"
#include "station/PropertiesDlg.h"
#include "station/StationPrinters.h"
#include "station/TemplateBar.h"
#include "station/TemplateSizeDlg.h"
#include "station/VideoWall.h"

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace tvx;
using namespace tvx::station;

namespace {

struct Screens {
    std::filesystem::path file;
    Screens()
    {
        file = std::filesystem::temp_directory_path() / ("tvx-frame-screens-" + std::to_string(getpid()) + ".json");
        std::ofstream(file) << R"({"screens":[
 {"name":"m0","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"m1","x":1280,"y":0,"width":800,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"m2","x":2080,"y":0,"width":800,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
        const std::string platform = "offscreen:configfile=" + file.string();
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }
    ~Screens()
    {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
} gScreens;

class TestApp : public app::CKeyWinApp {
public:
    using app::CKeyWinApp::CKeyWinApp;
    int SpoolerId() const override { return 7; }
};

// Photo rows in memory, shared between the test and the frame's collector.
struct PhotoRows {
    std::mutex lock;
    std::vector<spooler::PhotoRow> rows;
    long nextId = 1;
    void Add(const std::string& op, long counter)
    {
        std::lock_guard guard(lock);
        spooler::PhotoRow r;
        r.id = nextId++;
        r.op = op;
        r.date = odbc::COleDateTime::GetCurrentTime();
        r.roll = 1;
        r.counter = counter;
        r.file = "p" + std::to_string(counter) + ".jpg";
        rows.push_back(r);
    }
};

class MemorySource final : public spooler::IPhotoSource {
public:
    explicit MemorySource(std::shared_ptr<PhotoRows> rows) : rows_(std::move(rows)) {}
    bool ReadAfter(const std::string& op, long afterId, std::vector<spooler::PhotoRow>& out) override
    {
        std::lock_guard guard(rows_->lock);
        for (const auto& r : rows_->rows)
            if (r.op == op && r.id > afterId)
                out.push_back(r);
        return true;
    }

private:
    std::shared_ptr<PhotoRows> rows_;
};

struct WallLog {
    int first = -100, last = -100;
    bool shared = false, animate = false;
    std::string templ;
    int showCell0 = 0;
    spooler::CFrameCollector* source = nullptr;
};

class RecordingWall final : public IVideoWall {
public:
    explicit RecordingWall(WallLog& log) : log_(log) {}
    void SetAnimation(bool animate, double, double, double) override { log_.animate = animate; }
    void Create(int first, int last, bool shared) override
    {
        log_.first = first;
        log_.last = last;
        log_.shared = shared;
    }
    void LoadTemplate(const std::string& path) override { log_.templ = path; }
    void SetFrameSource(spooler::CFrameCollector* c) override { log_.source = c; }
    void ShowCell(int cell) override
    {
        if (cell == 0)
            ++log_.showCell0;
    }

private:
    WallLog& log_;
};

struct SpoolerLog {
    long jobs = 0;
    int counts = 0, starts = 0, resumes = 0;
    std::vector<std::string> messages;
};

class RecordingSpooler final : public ISpoolerWindow {
public:
    explicit RecordingSpooler(SpoolerLog& log) : log_(log) {}
    long CountJobs(bool reset) override
    {
        log_.counts += reset ? 1 : 0;
        return log_.jobs;
    }
    bool StartSpooler(unsigned) override { return ++log_.starts > 0; }
    void ResumeLoop() override { ++log_.resumes; }
    int ShowMessage(const std::string& text, int) override
    {
        log_.messages.push_back(text);
        return 1;
    }

private:
    SpoolerLog& log_;
};

struct CounterLog {
    std::mutex lock;
    std::vector<std::string> calls;
};

class RecordingCounter final : public IFilmCounter {
public:
    explicit RecordingCounter(std::shared_ptr<CounterLog> log) : log_(std::move(log)) {}
    bool NextFilmNumber(int& v, const std::string& host) override { return Add("next " + host, v = 5); }
    bool SetFilmNumber(int v, const std::string& host) override { return Add("set " + std::to_string(v) + " " + host, 0); }
    bool PowerOff(const std::string& host) override { return Add("off " + host, 0); }

private:
    bool Add(const std::string& call, int)
    {
        // The calls run off the UI thread.
        EXPECT_FALSE(ui::UiDispatcher::Instance().IsUiThread());
        std::lock_guard guard(log_->lock);
        log_->calls.push_back(call);
        return true;
    }
    std::shared_ptr<CounterLog> log_;
};

// Answers the next modal dialog of type D: once it is open, act runs on it
// (and closes it).
template <class D>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(D&)> act)
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this, act] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer_.stop();
            ++answered;
            act(*dialog);
        });
        timer_.start();
    }
    int answered = 0;

private:
    QTimer timer_;
};

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Five pictures with slots 1, 2, 2, 3 and 0, named "keep" until a frame fills them.
const char* kSlotTemplate = R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
<immagine name="keep1.jpg" bookmark="1" pos_x="-0.6" pos_y="0" scale_x="0.2" scale_y="0.2"/>
<immagine name="keep2.jpg" bookmark="2" pos_x="-0.3" pos_y="0" scale_x="0.2" scale_y="0.2"/>
<immagine name="keep3.jpg" bookmark="2" pos_x="0" pos_y="0" scale_x="0.2" scale_y="0.2"/>
<immagine name="keep4.jpg" bookmark="3" pos_x="0.3" pos_y="0" scale_x="0.2" scale_y="0.2"/>
<immagine name="keep5.jpg" bookmark="0" pos_x="0.6" pos_y="0" scale_x="0.2" scale_y="0.2"/>
</pagina></matrimonio>)";

class MainFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::screens().size(), 3);
        station_ = std::make_unique<test::FreshStation>();
        app_ = std::make_unique<TestApp>(&station_->Store());
        ui::AttachDispatcherToQt();
        prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt);
        db = std::make_unique<test::TestDatabase>(test::DbKind::Sqlite);
        ASSERT_TRUE(db->Ok()) << db->Error();
        profile::SetText(profile::database::OdbcDefaultConnection, db->ConnectionString());
        profile::SetText(profile::program::Operator, "CAM1;CAM2");
        profile::SetText(profile::program::DatabasePath, station_->Root() + "db/");
        profile::SetText(profile::program::ApplicationPath, station_->Root());
        templates = profile::GetText(profile::program::PageTemplatePath);
        std::filesystem::create_directories(templates);
        std::ofstream(templates + "default.mtt") << kSlotTemplate;
        rows = std::make_shared<PhotoRows>();
        counter = std::make_shared<CounterLog>();
    }
    void TearDown() override
    {
        frame.reset();
        ui::UiDispatcher::Instance().Detach();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        render::ClearDisplayRemapping();
        db.reset();
        app_.reset();
        station_.reset();
    }

    FrameSlots Slots()
    {
        FrameSlots s;
        auto source = rows;
        s.photoSource = [source] { return std::make_unique<MemorySource>(source); };
        s.videoWall = [this](CMainFrame&) { return std::make_unique<RecordingWall>(wall); };
        s.spoolerWindow = [this](CMainFrame&) { return std::make_unique<RecordingSpooler>(spooler); };
        auto log = counter;
        s.filmCounter = [log] { return std::make_unique<RecordingCounter>(log); };
        s.writeDailyReport = [this] { return ++reports > 0; };
        s.exportAndPrintLabel = [this](const spooler::CSpoolFoto& job, long) {
            labelExports.push_back(job);
            return true;
        };
        s.exportCartovia = [this](const spooler::CSpoolFoto&, long, const std::string& code) {
            std::lock_guard guard(exportLock);
            cartovia.push_back(code);
            return true;
        };
        return s;
    }

    // The station's own pieces, with the photo rows and the film counter of
    // the test.
    FrameSlots StationPieces()
    {
        FrameSlots s = StationSlots();
        auto source = rows;
        s.photoSource = [source] { return std::make_unique<MemorySource>(source); };
        auto log = counter;
        s.filmCounter = [log] { return std::make_unique<RecordingCounter>(log); };
        return s;
    }

    void Start() { Start(Slots()); }
    void Start(FrameSlots pieces)
    {
        frame = std::make_unique<CMainFrame>(std::move(pieces));
        frame->show();
        // The test drives the collector's passes itself.
        frame->Collector()->Stop();
        QCoreApplication::processEvents();
    }
    // Frames of both channels with the given counters, collected and told.
    void AddFrames(std::initializer_list<long> counters)
    {
        for (long c : counters) {
            rows->Add("CAM1", c);
            rows->Add("CAM2", c);
        }
        frame->Collector()->PollOnce();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    std::string Photo(const std::string& op, long counter) const
    {
        return station_->Root() + "db/images/" + op + "/1/p" + std::to_string(counter) + ".jpg";
    }
    treeNode::CImgTreeNode* Picture(int i)
    {
        treeNode::CTreeNode::NodeList nodes;
        frame->CurrentDocument()->CollectByTag("immagine", nodes);
        return dynamic_cast<treeNode::CImgTreeNode*>(nodes.at(static_cast<size_t>(i)));
    }
    std::vector<spooler::CSpoolFoto> QueuedJobs()
    {
        spooler::CSpoolerSet set;
        std::vector<spooler::SpoolerRow> list;
        EXPECT_TRUE(set.ListJobs(list));
        std::vector<spooler::CSpoolFoto> jobs;
        for (const auto& r : list) {
            spooler::CSpoolFoto job;
            EXPECT_TRUE(set.LoadJob(r.id, job));
            jobs.push_back(job);
        }
        return jobs;
    }
    bool Prompted(const std::string& needle) const
    {
        for (const auto& r : prompt->Log())
            if (r.text.find(needle) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<test::FreshStation> station_;
    std::unique_ptr<TestApp> app_;
    std::unique_ptr<test::TestDatabase> db;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt;
    std::string templates;
    std::shared_ptr<PhotoRows> rows;
    std::shared_ptr<CounterLog> counter;
    WallLog wall;
    SpoolerLog spooler;
    int reports = 0;
    std::vector<spooler::CSpoolFoto> labelExports;
    std::mutex exportLock;
    std::vector<std::string> cartovia;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameTest, StartsInOrderWithTwoChannelsAndTheDefaultTemplate)
{
    profile::SetText(profile::general::BarcodeDeviceName, "");
    spooler.jobs = 3;
    Start();
    ASSERT_EQ(frame->Collector()->GetChannelCount(), 2);
    EXPECT_STREQ(frame->Collector()->GetChannelOperator(0), "CAM1");
    EXPECT_STREQ(frame->Collector()->GetChannelOperator(1), "CAM2");
    ASSERT_NE(frame->CurrentDocument(), nullptr);
    EXPECT_FALSE(frame->IsLoading());
    EXPECT_EQ(frame->CurrentDocument()->GetTemplatePath(), templates + "default.mtt");
    // Jobs waiting: the spooler window opens with its text; the loop starts.
    EXPECT_EQ(spooler.counts, 1);
    ASSERT_EQ(spooler.messages.size(), 1u);
    EXPECT_EQ(spooler.messages[0], "Tavolux: Immagini in stampa");
    EXPECT_EQ(spooler.starts, 1);
    EXPECT_EQ(wall.source, frame->Collector());
    EXPECT_EQ(wall.templ, profile::GetText(profile::program::TemplateName));
    // The toolbar's eight commands in their order.
    std::vector<int> ids;
    for (QAction* a : frame->ToolBar()->actions())
        ids.push_back(a->data().toInt());
    EXPECT_EQ(ids, (std::vector<int>{32782, 32783, 32788, 32790, 32794, 32795, 32797, 57602}));
    EXPECT_EQ(frame->dockWidgetArea(frame->ControlBarDock()), Qt::RightDockWidgetArea);
}

TEST_F(MainFrameTest, PreviewDisplaysAndTheWallFollowTheirCount)
{
    struct Case {
        int n, onLast;
        int windows, rows, wallFirst, wallLast;
        bool idle;
    } cases[] = {
        {-1, 0, 0, 0, 0, 10, true},
        {0, 0, 0, 0, 1, 10, false},
        {1, 0, 1, 0, 2, 2, false},
        {2, 0, 2, 2, 3, 2, false},
        {1, 1, 1, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        profile::SetInt(profile::program::NumPreviewDisplay, c.n);
        profile::SetInt(profile::program::PreviewOnLastMonitor, c.onLast);
        wall = WallLog{};
        Start();
        const std::string what = "N " + std::to_string(c.n) + " on last " + std::to_string(c.onLast);
        EXPECT_EQ(static_cast<int>(frame->MainView()->PreviewWindows().size()), c.windows) << what;
        EXPECT_EQ(frame->ControlBar()->PreviewList()->RowCount(), c.rows) << what;
        EXPECT_EQ(wall.first, c.wallFirst) << what;
        EXPECT_EQ(wall.last, c.wallLast) << what;
        EXPECT_EQ(frame->IsIdleTimerRunning(), c.idle) << what;
        if (c.rows > 0) {
            EXPECT_EQ(frame->ControlBar()->PreviewList()->CurrentRow(), 0) << what;
        }
        frame.reset();
    }
}

TEST_F(MainFrameTest, IdleTimerRaisesTheWallsFirstCell)
{
    profile::SetInt(profile::program::NumPreviewDisplay, -1);
    Start();
    ASSERT_TRUE(frame->IsIdleTimerRunning());
    QTest::qWait(CMainFrame::kIdleTimerMs + 400);
    EXPECT_GE(wall.showCell0, 1);
}

TEST_F(MainFrameTest, FramesFillTheirSlotsAndSteppingStopsAtTheEnds)
{
    Start();
    AddFrames({1, 2, 3});
    EXPECT_EQ(frame->ControlBar()->AcquiredText(), "3");

    // Slot 1 takes photo 1, both slots 2 photo 2; slots 3 and 0 keep theirs.
    EXPECT_EQ(frame->ShowFrameNumber(2), 2);
    EXPECT_EQ(frame->CurrentFrameIndex(), 1);
    EXPECT_EQ(Picture(0)->GetName(), Photo("CAM1", 2));
    EXPECT_EQ(Picture(1)->GetName(), Photo("CAM2", 2));
    EXPECT_EQ(Picture(2)->GetName(), Photo("CAM2", 2));
    EXPECT_FALSE(Picture(1)->IsLoaded());
    EXPECT_EQ(Picture(3)->GetName(), "keep4.jpg");
    EXPECT_EQ(Picture(4)->GetName(), "keep5.jpg");

    EXPECT_EQ(frame->ShowNextFrame(), 3);
    EXPECT_EQ(frame->ShowNextFrame(), 3);  // the last frame stays
    EXPECT_EQ(frame->CurrentFrameIndex(), 2);
    frame->ShowFrameNumber(1);
    EXPECT_EQ(frame->ShowPreviousFrame(), 1);  // index 0 stays
    EXPECT_EQ(frame->CurrentFrameIndex(), 0);

    // A number no frame has: index -1, the page keeps its photos; next is frame 0.
    EXPECT_EQ(frame->ShowFrameNumber(99), -1);
    EXPECT_EQ(frame->CurrentFrameIndex(), -1);
    EXPECT_EQ(Picture(0)->GetName(), Photo("CAM1", 1));
    EXPECT_EQ(frame->ShowNextFrame(), 1);

    // A template loaded later gets the frame on show again.
    frame->ShowFrameNumber(3);
    frame->LoadTemplate(templates + "default.mtt");
    EXPECT_EQ(Picture(2)->GetName(), Photo("CAM2", 3));
    // A template that does not load leaves no document and the view blank.
    frame->LoadTemplate(templates + "missing.mtt");
    EXPECT_EQ(frame->CurrentDocument(), nullptr);
    EXPECT_TRUE(frame->IsLoading());
    EXPECT_EQ(frame->ShowFrameNumber(2), 2);
}

TEST_F(MainFrameTest, TheKeypadChoosesTheFrameBeforeAnyWidget)
{
    Start();
    AddFrames({10, 11, 12});
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QTest::keyClick(frame->MainView(), Qt::Key_1);
    QTest::keyClick(frame->MainView(), Qt::Key_1);
    QTest::keyClick(frame->MainView(), Qt::Key_Return);
    EXPECT_EQ(frame->CurrentFrameIndex(), 1);
    EXPECT_EQ(Picture(0)->GetName(), Photo("CAM1", 11));
    QTest::keyClick(frame->MainView(), Qt::Key_Right);
    EXPECT_EQ(frame->CurrentFrameIndex(), 2);
}

TEST_F(MainFrameTest, PrintRequestQueuesEveryFieldOfTheJob)
{
    Start();
    AddFrames({1, 2});
    frame->ShowFrameNumber(2);
    profile::SetInt(profile::print::MediaSize, 0, 6);
    profile::SetInt(profile::print::Mirror, 0, 1);
    profile::SetInt(profile::print::QR, 0, 1);
    frame->ControlBar()->SetCopiesText("3");
    ASSERT_TRUE(frame->OnCommand(CMainFrame::ID_PRINT0));
    auto jobs = QueuedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    const spooler::CSpoolFoto& job = jobs[0];
    EXPECT_EQ(job.m_operator, "Tavolux");
    EXPECT_EQ(job.m_roll, 1);
    EXPECT_EQ(job.m_counter, 1);  // the frame index
    EXPECT_EQ(job.m_copies, 3 | (1 << 16) | (1 << 17));  // laminate and suppress border default on
    EXPECT_EQ(job.m_priority, 200);
    EXPECT_EQ(job.m_spoolerId, 7);
    EXPECT_EQ(job.m_paperMask, 6);
    EXPECT_TRUE(job.m_mirror);
    EXPECT_EQ(job.m_codeLayout, 1);
    EXPECT_EQ(job.m_product, "default");
    EXPECT_NE(job.m_page.find(Photo("CAM2", 2)), std::string::npos);
    EXPECT_TRUE(Prompted("Stampa avviata"));
    EXPECT_EQ(frame->ControlBar()->CopiesText(), "1");

    // Laminate and suppress border off: the copies word is the copies alone.
    profile::SetInt(profile::print::Laminate, 1, 0);
    profile::SetInt(profile::print::SuppressBorder, 1, 0);
    frame->ControlBar()->SetCopiesText("2");
    frame->OnCommand(CMainFrame::ID_PRINT1);
    jobs = QueuedJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].m_copies, 2);
    EXPECT_EQ(jobs[1].m_paperMask, 15);
    EXPECT_TRUE(labelExports.empty());
}

TEST_F(MainFrameTest, PrintSizeOneWithoutMediaOnlyExports)
{
    Start();
    profile::SetInt(profile::print::MediaSize, 1, 0);
    profile::SetInt(profile::print::SendMail, 1, 1);
    frame->ControlBar()->SetCopiesText("4");
    frame->OnCommand(CMainFrame::ID_PRINT1);
    EXPECT_EQ(labelExports.size(), 1u);
    EXPECT_TRUE(Prompted("Esportazione effettuata"));
    EXPECT_TRUE(QueuedJobs().empty());
    EXPECT_FALSE(Prompted("Stampa avviata"));
    EXPECT_EQ(frame->ControlBar()->CopiesText(), "1");
}

TEST_F(MainFrameTest, AJobThatIsNotStoredKeepsTheCopies)
{
    Start();
    profile::SetText(profile::database::OdbcDefaultConnection, "ODBC;DRIVER=NoSuchDriver;Database=x");
    frame->ControlBar()->SetCopiesText("5");
    frame->OnCommand(CMainFrame::ID_PRINT0);
    EXPECT_FALSE(Prompted("Stampa avviata"));
    EXPECT_EQ(frame->ControlBar()->CopiesText(), "5");
    EXPECT_GE(prompt->Count(), 1u);  // the table told the operator why
}

TEST_F(MainFrameTest, NoDocumentMeansPrintButtonsOnlyResetTheCopies)
{
    std::filesystem::remove(templates + "default.mtt");
    Start();
    ASSERT_EQ(frame->CurrentDocument(), nullptr);
    frame->ControlBar()->SetCopiesText("3");
    frame->OnCommand(CMainFrame::ID_PRINT0);
    EXPECT_TRUE(QueuedJobs().empty());
    EXPECT_EQ(frame->ControlBar()->CopiesText(), "1");
}

TEST_F(MainFrameTest, BarcodesWaitForTheActiveWindowAndOnlyTheNewestIsExported)
{
    Start();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    auto scan = [&](std::initializer_list<uint16_t> keys) {
        for (uint16_t k : keys) {
            frame->BarcodeReader()->OnInput("test", {EV_KEY, k, 1});
            frame->BarcodeReader()->OnInput("test", {EV_KEY, k, 0});
        }
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    };
    scan({KEY_A, KEY_ENTER, KEY_B, KEY_ENTER});
    EXPECT_TRUE(frame->WaitExports(2000));
    EXPECT_TRUE(cartovia.empty());
    EXPECT_FALSE(frame->BarcodeReader()->IsEmpty());

    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    scan({KEY_C, KEY_ENTER});
    EXPECT_TRUE(frame->WaitExports(5000));
    {
        std::lock_guard guard(exportLock);
        EXPECT_EQ(cartovia, std::vector<std::string>{"C"});
    }
    EXPECT_TRUE(Prompted("Esportazione effettuata C"));
}

TEST_F(MainFrameTest, FilmNumbersAdvanceOnlyOnGrabbersThatExist)
{
    profile::SetText(profile::program::GrabberName, "grab-a");
    Start();
    frame->OnCommand(CMainFrame::ID_ADVANCE_CHANNEL2);
    EXPECT_TRUE(counter->calls.empty());
    frame->OnCommand(CMainFrame::ID_ADVANCE_CHANNEL1);
    EXPECT_EQ(counter->calls, std::vector<std::string>{"next grab-a"});
}

TEST_F(MainFrameTest, SpoolerFromAWorkerAndPrintCountsThroughTheDispatcher)
{
    Start();
    int result = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const std::string detail = "la stampante";
        result = frame->ShowSpooler("Errore", &detail, 16);
        frame->SendFrameMessage(frame->MessageId("WM_UPDATEPRINTCOUNT"), 2, 0);
        done = true;
    });
    // The UI thread serves the worker's requests meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(spooler.messages.back(), "Errore\nla stampante");
    EXPECT_EQ(frame->ControlBar()->PrintedText(), "2");
    EXPECT_EQ(frame->SendFrameMessage(frame->MessageId("WM_SHOWSPOOLER"), 0, 0), 2);
}

TEST_F(MainFrameTest, ExitConfirmedArchiveCancelledKeepsRunningWithTheReportMailed)
{
    const char* port = std::getenv("TAVOLUX_TEST_SMTP_PORT");
    const char* maildir = std::getenv("TAVOLUX_TEST_SMTP_MAILDIR");
    ASSERT_TRUE(port && maildir) << "TAVOLUX_TEST_SMTP_PORT is not set (scripts/test starts the SMTP sink)";
    ASSERT_TRUE(spooler::EnsureSharedTables());
    // The station's own daily report, mailed to the sink; the message is
    // found by a shop name of this run.
    const std::string shop = "Frame-" + std::to_string(getpid()) + "-exit";
    profile::SetText(profile::exportcfg::SMTPServer, std::string("127.0.0.1:") + port);
    profile::SetText(profile::exportcfg::Sender, "kiosk@example.org");
    profile::SetText(profile::exportcfg::Recipient, "boss@example.org");
    profile::SetText(profile::program::ShopName, shop);
    FrameSlots pieces = Slots();
    pieces.writeDailyReport = StationSlots().writeDailyReport;
    Start(std::move(pieces));
    prompt->AnswerWhenContains("Confermi", ui::PromptAnswer::Yes);
    prompt->AnswerWhenContains("Eliminare", ui::PromptAnswer::Cancel);
    frame->OnCommand(CMainFrame::ID_FILE_CLOSE);
    QCoreApplication::processEvents();

    std::vector<std::string> mails;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::string(maildir) + "/new", ec))
        if (const std::string text = ReadText(e.path()); text.find(shop) != std::string::npos)
            mails.push_back(text);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("Subject: Report " + shop), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("filename=\"Report_"), std::string::npos) << mails[0];
    // The mail went before the archive question, which was cancelled.
    const auto& log = prompt->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().text.find("Eliminare"), std::string::npos);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->WorkersStopped());
    EXPECT_TRUE(app_->ThreadRegistry().IsRunning());
}

TEST_F(MainFrameTest, CloseQuestionsFollowTheGrabberNames)
{
    struct Case {
        const char* grabbers;
        bool asked;
        std::vector<std::string> calls;
    } cases[] = {
        {";grab-a", false, {}},
        {"grab-a;grab-b", true, {"off grab-a", "off grab-b"}},
    };
    for (const Case& c : cases) {
        profile::SetText(profile::program::GrabberName, c.grabbers);
        prompt->ClearLog();
        counter->calls.clear();
        Start();
        prompt->AnswerWhenContains("Confermi", ui::PromptAnswer::Yes);
        prompt->AnswerWhenContains("Eliminare", ui::PromptAnswer::No);
        prompt->AnswerWhenContains("Spegnere", ui::PromptAnswer::Yes);
        frame->OnCommand(CMainFrame::ID_FILE_CLOSE);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, 3000)) << c.grabbers;
        EXPECT_TRUE(frame->WorkersStopped());
        EXPECT_FALSE(app_->ThreadRegistry().IsRunning());
        EXPECT_GE(spooler.resumes, 1);
        EXPECT_EQ(Prompted("Spegnere"), c.asked) << c.grabbers;
        EXPECT_EQ(counter->calls, c.calls) << c.grabbers;
        frame.reset();
        app_ = std::make_unique<TestApp>(&station_->Store());
    }
}

TEST_F(MainFrameTest, AnUnattendedCloseAsksNothingAndPowersNothingOff)
{
    profile::SetText(profile::program::GrabberName, "grab-a");
    Start();
    frame->CloseUnattended();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(frame->WorkersStopped());
    EXPECT_EQ(prompt->Count(), 0u);
    EXPECT_TRUE(counter->calls.empty());
    // A worker's request made while the station closes fails at once.
    int result = 0;
    std::thread([&] { result = frame->ShowSpooler("late", nullptr, 16); }).join();
    EXPECT_EQ(result, 2);
    // Nor does a scanned code start an export once the registry stopped.
    frame->activateWindow();
    frame->BarcodeReader()->OnInput("test", {EV_KEY, KEY_Z, 1});
    frame->BarcodeReader()->OnInput("test", {EV_KEY, KEY_ENTER, 1});
    frame->OnBarcodeEvent();
    EXPECT_EQ(frame->ExportThreadsRunning(), 0);
    EXPECT_TRUE(cartovia.empty());
}

TEST_F(MainFrameTest, TheFilePrinterJoinsDiscoveryOnlyWhenSetOn)
{
    auto has = [] {
        const auto classes = StationPrinterClasses();
        return std::find(classes.begin(), classes.end(), "CFilePrt") != classes.end();
    };
    EXPECT_FALSE(has());
    profile::SetInt(profile::print::FilePrinter, 1);
    EXPECT_TRUE(has());
}

// ---- the station's own pieces in their slots ----

TEST_F(MainFrameTest, TheSpoolerWindowIsTheQueueWindowThatOwnsTheLoop)
{
    // A job of this station waits: the queue window opens at start with its
    // text and the job list, and owns the spooler.
    {
        spooler::CSpoolFoto job;
        job.m_operator = "Tavolux";
        job.m_roll = 1;
        job.m_counter = 4;
        job.m_copies = 2;
        job.m_priority = 200;
        job.m_spoolerId = 7;
        job.m_paperMask = 15;
        job.m_page = kSlotTemplate;
        job.m_date = odbc::COleDateTime::GetCurrentTime();
        spooler::CSpoolerSet set;
        ASSERT_TRUE(set.AddJob(job, false));
    }
    render::GlobalPrintRenderer().Shutdown();
    ASSERT_EQ(render::GlobalPrintRenderer().GetRenderWindow(), nullptr);
    QString text;
    bool details = false;
    int listed = -1;
    ModalAnswer<controls::CSpoolerDlg> atStart([&](controls::CSpoolerDlg& d) {
        text = d.MessageEdit()->toPlainText();
        details = d.Details();
        d.WaitForWorker(5000);
        listed = d.JobList()->GetItemCount();
        d.Button(controls::CSpoolerDlg::kClose)->click();
    });
    Start(StationPieces());
    EXPECT_EQ(atStart.answered, 1);
    EXPECT_EQ(text, "Tavolux: Immagini in stampa");
    EXPECT_TRUE(details);  // type 16
    EXPECT_EQ(listed, 1);
    ASSERT_NE(frame->SpoolerWindow()->Window(), nullptr);
    EXPECT_NE(qobject_cast<controls::CSpoolerDlg*>(frame->SpoolerWindow()->Window()), nullptr);
    // Its construction made the print renderer's device.
    EXPECT_NE(render::GlobalPrintRenderer().GetRenderWindow(), nullptr);

    // A worker's yes/no question: "SI" and "NO", the second answers 2.
    QString yes, no;
    ModalAnswer<controls::CSpoolerDlg> question([&](controls::CSpoolerDlg& d) {
        yes = d.Button(controls::CSpoolerDlg::kClose)->text();
        no = d.Button(controls::CSpoolerDlg::kCancel)->text();
        text = d.MessageEdit()->toPlainText();
        d.Button(controls::CSpoolerDlg::kCancel)->click();
    });
    int result = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const std::string detail = "Riprovare?";
        result = frame->ShowSpooler("Stampante ferma", &detail, 4);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(result, 2);
    EXPECT_EQ(yes, "SI");
    EXPECT_EQ(no, "NO");
    EXPECT_EQ(text, "Stampante ferma\nRiprovare?");

    // The toolbar's "Spooler" opens it with the details.
    ModalAnswer<controls::CSpoolerDlg> command([&](controls::CSpoolerDlg& d) {
        text = d.MessageEdit()->toPlainText();
        d.reject();
    });
    frame->OnCommand(CMainFrame::ID_SPOOLER);
    EXPECT_EQ(command.answered, 1);
    EXPECT_EQ(text, "Tavolux: Spooler di stampa");
}

TEST_F(MainFrameTest, TheTemplateBarAtTheBottomLoadsTemplatesAndHandsKeysOn)
{
    std::ofstream(templates + "second.mtt") << kSlotTemplate;
    std::ofstream(templates + "broken.mtt") << "<<< no template";
    Start(StationPieces());
    ASSERT_NE(frame->TemplateBar(), nullptr);
    CTemplateBar* bar = frame->TemplateBar()->Bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(frame->dockWidgetArea(frame->TemplateBarDock()), Qt::BottomDockWidgetArea);
    ASSERT_TRUE(bar->WaitFilled(60000));
    controls::CPageListView& list = *bar->List();
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->text().toStdString(), "default.mtt");
    EXPECT_EQ(list.RowPath(1), templates + "second.mtt");

    // A double click on the second row makes it the current document.
    QWidget* port = list.viewport();
    const QPoint at = list.visualItemRect(list.item(1)).center();
    // Press, release, double click and release, as the window system sends them.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent e(type, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(port, &e);
    }
    ASSERT_NE(frame->CurrentDocument(), nullptr);
    EXPECT_EQ(frame->CurrentDocument()->GetTemplatePath(), templates + "second.mtt");

    // Keys typed in the bar reach the keypad.
    AddFrames({20, 21});
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_2);
    QTest::keyClick(&list, Qt::Key_1);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(frame->CurrentFrameIndex(), 1);
    // The wheel over it scales the selection of the page on show.
    treeNode::CImgTreeNode* picture = Picture(0);
    frame->CurrentDocument()->GetCurrentPage()->SelectAllChildren(true);
    const float before = picture->GetScaleX();
    QWheelEvent wheel(QPointF(at), QPointF(port->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(port, &wheel);
    EXPECT_NEAR(picture->GetScaleX(), before * 1.05f, 1e-4);
}

TEST_F(MainFrameTest, TheVideoWallTakesTheMonitorsThePreviewsLeave)
{
    profile::SetText(profile::program::TemplateName, templates + "default.mtt");
    struct Case {
        int n;
        int cells, firstScreen;
    } cases[] = {{-1, 3, 0}, {0, 2, 1}, {1, 1, 2}};
    for (const Case& c : cases) {
        profile::SetInt(profile::program::NumPreviewDisplay, c.n);
        rows = std::make_shared<PhotoRows>();
        Start(StationPieces());
        const std::string what = "N " + std::to_string(c.n);
        ASSERT_NE(frame->VideoWall(), nullptr);
        CVideoWall* wall = frame->VideoWall()->Wall();
        ASSERT_NE(wall, nullptr);
        ASSERT_EQ(wall->CellCount(), c.cells) << what;
        EXPECT_EQ(wall->Cell(0)->Window()->geometry(), QGuiApplication::screens()[c.firstScreen]->geometry()) << what;
        ASSERT_NE(wall->Cell(0)->Document(), nullptr) << what;
        // A new frame reaches the first cell with its number.
        AddFrames({30 + c.n});
        EXPECT_TRUE(QTest::qWaitFor([&] { return wall->Cell(0)->Label() == std::to_string(30 + c.n); }, 5000))
            << what;
        frame.reset();
    }

    // N -1: the idle timer raises cell 0 over the station; an input on the
    // cell gives the station back.
    profile::SetInt(profile::program::NumPreviewDisplay, -1);
    Start(StationPieces());
    CVideoWall* wall = frame->VideoWall()->Wall();
    QWidget* cell = wall->Cell(0)->Window();
    cell->hide();
    ASSERT_TRUE(frame->IsIdleTimerRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell->isVisible(); }, CMainFrame::kIdleTimerMs + 2000));
    cell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(cell));
    QTest::mouseClick(cell, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
}

TEST_F(MainFrameTest, TheCommandsOpenTheirDialogsWithTheIdleTimerStopped)
{
    profile::SetInt(profile::program::NumPreviewDisplay, -1);
    profile::SetText(profile::program::GrabberName, "");
    Start(StationPieces());
    ASSERT_TRUE(frame->IsIdleTimerRunning());
    // Each dialog, once open, notes whether the idle timer ran, then is answered.
    bool timerWhileOpen = true;
    auto arm = [&](auto* typed, auto act) {
        using D = std::remove_pointer_t<decltype(typed)>;
        auto* answer = new ModalAnswer<D>([&, act](D& d) {
            timerWhileOpen = frame->IsIdleTimerRunning();
            act(d);
        });
        return std::shared_ptr<ModalAnswer<D>>(answer);
    };
    // The report window.
    {
        auto a = arm(static_cast<controls::CReportDlg*>(nullptr), [](controls::CReportDlg& d) { d.reject(); });
        frame->OnCommand(CMainFrame::ID_REPORT);
        EXPECT_EQ(a->answered, 1);
        EXPECT_FALSE(timerWhileOpen);
        EXPECT_TRUE(frame->IsIdleTimerRunning());
    }
    // The settings: the new label of print button 0 reaches the control bar.
    {
        auto a = arm(static_cast<CPropertiesDlg*>(nullptr), [](CPropertiesDlg& d) {
            auto* selector = qobject_cast<QComboBox*>(d.Control(CPropertiesDlg::IDC_PRINT_SIZE));
            selector->lineEdit()->selectAll();
            QTest::keyClicks(selector->lineEdit(), "20x30");
            d.OnOK();
        });
        timerWhileOpen = true;
        frame->OnCommand(CMainFrame::ID_SETTINGS);
        EXPECT_EQ(a->answered, 1);
        EXPECT_FALSE(timerWhileOpen);
        EXPECT_TRUE(frame->IsIdleTimerRunning());
        EXPECT_EQ(frame->ControlBar()->Static(CCtrlBar::IDC_PRINT_LABEL0)->text(), "20x30");
    }
    // The grabber presets (no grabber: no rows), from Alt+G.
    {
        int hosts = -1;
        auto a = arm(static_cast<CGrabberPresets*>(nullptr), [&](CGrabberPresets& d) {
            hosts = d.HostCount();
            d.reject();
        });
        timerWhileOpen = true;
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        QTest::keyClick(frame.get(), Qt::Key_G, Qt::AltModifier);
        EXPECT_EQ(a->answered, 1);
        EXPECT_EQ(hosts, 0);
        EXPECT_FALSE(timerWhileOpen);
        EXPECT_TRUE(frame->IsIdleTimerRunning());
    }
}

TEST_F(MainFrameTest, CreateTemplateAsksTheSizeAndHandsItToTheEditor)
{
    tvx::test::TempDir dir;
    const std::string log = dir.file("editor.log"), pids = dir.file("editor.pids");
    setenv("FAKE_EDITOR_LOG", log.c_str(), 1);
    setenv("FAKE_EDITOR_PIDS", pids.c_str(), 1);
    unsetenv("FAKE_EDITOR_MODE");
    profile::SetText(profile::general::Pagimo, std::string("\"") + FAKE_EDITOR_EXE + "\"");
    Start(StationPieces());

    QString shown;
    ModalAnswer<CTemplateSizeDlg> size([&](CTemplateSizeDlg& d) {
        shown = d.WidthEdit()->text() + "x" + d.HeightEdit()->text();
        d.WidthEdit()->setText("150");
        d.HeightEdit()->setText("90");
        d.accept();
    });
    frame->OnCommand(CMainFrame::ID_CREATE_TEMPLATE);
    EXPECT_EQ(size.answered, 1);
    EXPECT_EQ(shown, "130x100");
    EXPECT_EQ(profile::GetInt(profile::program::LastTemplateWidth), 150);
    EXPECT_EQ(profile::GetInt(profile::program::LastTemplateHeight), 90);
    const std::string sent = ReadText(log);
    EXPECT_NE(sent.find("0 524 New Template | " + templates + " | 150 90 1"), std::string::npos) << sent;
    frame.reset();
    std::istringstream in(ReadText(pids));
    for (pid_t pid = 0; in >> pid;)
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
}

} // namespace
