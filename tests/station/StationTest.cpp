// Station start-up and shut-down: the film-counter rule, the defaults left in
// the profile, an orderly stop on SIGTERM and a crash that leaves its dump.

#include "StationProcess.h"
#include "TestEnv.h"
#include "app/HostName.h"
#include "app/Profile.h"
#include "platform/registry/RegistryStore.h"
#include "station/AboutDlg.h"
#include "station/MainFrame.h"

#include <QLabel>
#include "station/TavoluxApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using tvx::station::CTavoluxApp;

// Each row is checked on its own, and the last host pair shows that a prefix is no match: "kiosk"
// is not "kiosk1", so the station serves.
TEST(FilmCounterRule, ServesUnlessThisMachineIsTheCounterHost)
{
    struct Case {
        bool hostKnown;
        const char* host;
        const char* serverName;
        bool serves;
    } cases[] = {
        {true, "kiosk1", "kiosk1", false},
        {true, "kiosk1", "KIOSK1", false},              // letter case is ignored
        {true, "kiosk1.example.org", "Kiosk1", false},  // short host names are compared
        {true, "kiosk1", "kiosk1.lan", false},
        {true, "kiosk1", "", true},                     // empty "Server Name": a server here too
        {true, "kiosk1", "kiosk2", true},
        {true, "kiosk1", "kiosk", true},
        {false, "", "", false},                         // host name unreadable: no server
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvx::station::ShouldServeFilmCounter(c.hostKnown, c.host, c.serverName), c.serves)
            << c.host << " / " << c.serverName;
}

namespace {

// Adds nothing to its base: the tests need only an object to hand out, and the counting is done in
// the factory of StartAppWithServerName.
class CountingServer : public tvx::app::CFilmCounterServerBase {};

// Runs one application from InitInstance to ExitInstance with the given "Server Name". It returns
// how often the server factory was called, and served tells whether the running application held a
// server, so a caller can check both the creation and the result.
int StartAppWithServerName(const std::string& serverName, bool& served)
{
    int created = 0;
    // The factory belongs to the class and not to an object, so it has to be in place before
    // InitInstance and stays set after app has gone.
    CTavoluxApp::SetFilmCounterServerFactory([&](const std::string& suffix) {
        EXPECT_EQ(suffix, "");
        ++created;
        return std::make_unique<CountingServer>();
    });
    CTavoluxApp app;
    // Written before InitInstance, because the decision to serve is made during start-up.
    app.WriteProfileString("Program Settings", "Server Name", serverName);
    EXPECT_TRUE(app.InitInstance());
    EXPECT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->isVisible());
    served = app.HasFilmCounterServer();
    app.ExitInstance();
    // The installed factory refers to the local variable created. It is replaced by an empty one
    // before returning, or a later start would count through a dangling reference.
    CTavoluxApp::SetFilmCounterServerFactory({});
    return created;
}

} // namespace

TEST(TavoluxApp, ServerNameOfThisHostInOtherCaseMakesNoServer)
{
    std::string host;
    ASSERT_TRUE(tvx::app::GetLocalHostName(host));
    std::string upper = host;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char outside ASCII may have.
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Starts as the opposite of the expected result, so the check below cannot pass on the initial
    // value.
    bool served = true;
    EXPECT_EQ(StartAppWithServerName(upper, served), 0);
    EXPECT_FALSE(served);
}

TEST(TavoluxApp, EmptyServerNameMakesThisStationAServer)
{
    bool served = false;
    EXPECT_EQ(StartAppWithServerName("", served), 1);
    EXPECT_TRUE(served);
}

TEST(TavoluxApp, SpoolerIdThatIsNoNumberMakesThisStationSpool)
{
    CTavoluxApp app;
    // The two values are treated differently: "abc" is read as a number and gives 0, while " 3x"
    // comes back unchanged, leading space included.
    app.WriteProfileString("Print Settings", "Spooler ID", "abc");
    app.WriteProfileString("Print Settings", "Spooler ID Min", " 3x");
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.SpoolerId(), 0);
    EXPECT_EQ(app.SpoolerIdMin(), " 3x"); // kept as text
    EXPECT_EQ(app.SpoolerIdMax(), "0");
    app.ExitInstance();
}

// The station as a process.
namespace {

using Station = tvx::test::StationProcess;
using tvx::test::WaitExit;
using tvx::test::WaitUntilStarted;

// blockFirst: the child starts with these signals blocked (pending ones wait
// until the station unblocks them); it tells the parent through startedFd
// just before it runs the program.
Station StartStation(const tvx::test::TempDir& dir, const std::vector<int>& blockFirst = {},
                     int* startedFd = nullptr)
{
    tvx::test::StationLaunch launch;
    launch.program = TAVOLUX_EXE;
    // The trailing slash matters, since the tests append names such as "MiniDump" directly to the
    // root.
    launch.root = dir.str() + "/root/";
    launch.registry = dir.str() + "/registry.reg";
    // Each station of a test has its own readiness socket.
    static int stations = 0;
    // Only the socket name changes from call to call: two stations started from one TempDir get
    // notify1.sock and notify2.sock, for example, but share the root and the registry file. The
    // test of the second station relies on that.
    launch.notifyPath = dir.str() + "/notify" + std::to_string(++stations) + ".sock";
    launch.blockFirst = blockFirst;
    launch.startedFd = startedFd;
    return tvx::test::StartStationProcess(launch);
}

// A file that cannot be opened gives an empty string, so a check that some text is absent means
// something only after other text has been found.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(StationProcess, StartsHeadlessLeavesDefaultsAndStopsOnSigterm)
{
    tvx::test::TempDir dir;
    Station s = StartStation(dir);
    ASSERT_TRUE(WaitUntilStarted(s));
    kill(s.pid, SIGTERM);
    EXPECT_EQ(WaitExit(s), 0);

    // The store is opened after the process has ended, so it reads what the station left behind.
    tvx::registry::RegistryStore store(s.registry);
    const std::string print = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Print Settings";
    const std::string program = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Program Settings";
    // A missing value becomes "<missing>", which keeps it apart from one that is present but
    // empty; the "Server Name" check depends on this difference.
    auto text = [&](const std::string& key, const char* name) {
        auto v = store.GetValue(key, name);
        return v ? v->text : std::string("<missing>");
    };
    EXPECT_EQ(text(print, "Spooler ID"), "-1");
    EXPECT_EQ(text(print, "Spooler ID Min"), "0");
    EXPECT_EQ(text(print, "Spooler ID Max"), "0");
    EXPECT_EQ(text(program, "Server Name"), "");
    EXPECT_FALSE(fs::exists(s.root + "MiniDump"));
}

TEST(StationProcess, SigintAlsoClosesInOrder)
{
    tvx::test::TempDir dir;
    Station s = StartStation(dir);
    ASSERT_TRUE(WaitUntilStarted(s));
    kill(s.pid, SIGINT);
    EXPECT_EQ(WaitExit(s), 0);
}

// A close asked for at the very first moment, before the station could do
// anything, still ends it in order: the signal waits (blocked, as a parent may
// hand it over) until the close handlers are there.
TEST(StationProcess, CloseSignalsPendingAtStartEndInOrder)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        tvx::test::TempDir dir;
        int started = -1;
        Station s = StartStation(dir, {sig}, &started);
        char byte = 0;
        // Blocks until the child reports that it is about to run the program. By then the signal
        // is blocked in it, so the kill below leaves the signal pending; unblocked, its default
        // action would end the process without an exit code.
        ASSERT_EQ(read(started, &byte, 1), 1);
        close(started);
        kill(s.pid, sig);
        EXPECT_EQ(WaitExit(s), 0);
    }
}

TEST(StationProcess, CrashLeavesTheDumpWhenTheFolderExists)
{
    for (bool withFolder : {true, false}) {
        SCOPED_TRACE(withFolder ? "MiniDump present" : "MiniDump missing");
        tvx::test::TempDir dir;
        if (withFolder)
            fs::create_directories(dir.str() + "/root/MiniDump");
        Station s = StartStation(dir);
        ASSERT_TRUE(WaitUntilStarted(s));
        kill(s.pid, SIGSEGV);
        // The exit code is 2 with or without the folder: being unable to write the dump does not
        // change how the crash ends.
        EXPECT_EQ(WaitExit(s), 2);
        const std::string dump = s.root + "MiniDump/Tavolux.dmp";
        EXPECT_EQ(fs::exists(dump), withFolder);
        if (withFolder) {
            const std::string report = ReadFile(dump);
            EXPECT_NE(report.find("SIGSEGV"), std::string::npos);
            // Never settings: the profile's values do not appear in the report.
            EXPECT_EQ(report.find("Spooler ID"), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(s.root + "MiniDump"));
        }
    }
}

// The end of the run waits, bounded, for the registered threads, and a thread
// that outlives the wait keeps its registry.
TEST(TavoluxApp, ExitWaitsForRegisteredThreadsAndKeepsTheRegistryOfOneThatRuns)
{
    {
        CTavoluxApp app;
        ASSERT_TRUE(app.InitInstance());
        tvx::app::CWaitThreads& reg = app.ThreadRegistry();
        // Entered here and not in the worker, so the thread is already counted when ExitInstance
        // begins to wait, however late the worker gets to run.
        ASSERT_TRUE(reg.Enter());
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            while (reg.WaitStop(10)) {
            }
            // This delay tells waiting from mere signalling: if ExitInstance only asked for the
            // stop, finished would still be false at the check.
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // winding down
            // Set before Leave, because Leave is what lets ExitInstance go on to the check.
            finished = true;
            reg.Leave();
        });
        app.ExitInstance();
        EXPECT_TRUE(finished.load());
        EXPECT_EQ(reg.ActiveCount(), 0);
        worker.join();
    }
    {
        // Held by pointer so that the application can be destroyed while the stuck thread still
        // runs.
        auto app = std::make_unique<CTavoluxApp>();
        ASSERT_TRUE(app->InitInstance());
        // The thread below ignores the stop request, so this wait of 100 ms is certain to run out.
        app->SetThreadsExitWait(100);
        tvx::app::CWaitThreads& reg = app->ThreadRegistry();
        ASSERT_TRUE(reg.Enter());
        std::atomic<bool> release{false};
        std::thread stuck([&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Runs after the application has been destroyed, so it works only because the registry
            // outlives it.
            EXPECT_FALSE(reg.IsRunning());
            reg.Leave();
        });
        app->ExitInstance();
        EXPECT_TRUE(app->ThreadsStillRunning());
        // Captures just the destructor's output, where the message about the kept registry is
        // expected.
        testing::internal::CaptureStderr();
        app.reset();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("thread registry is kept"), std::string::npos) << said;
        // Released only after the reset, so the thread is still registered while the application
        // is destroyed.
        release = true;
        stuck.join();
    }
}

TEST(TavoluxApp, AboutBoxIsOfferedWithItsTexts)
{
    tvx::station::CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Informazioni su Tavolux");
    bool found = false;
    for (auto* label : dlg.findChildren<QLabel*>())
        found = found || label->text() == "Tavolux Version 1.0";
    EXPECT_TRUE(found);
    EXPECT_TRUE(dlg.isModal());
}

TEST(TavoluxApp, ModuleFolderIsTheProgramFolder)
{
    CTavoluxApp app;
    const std::string folder = app.GetModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The running test program, test_station, serves as the known file in its own folder.
    EXPECT_TRUE(fs::exists(folder + "test_station"));
}

TEST(StationProcess, ExceptionInTheLoopExitsTwoWithoutADump)
{
    tvx::test::TempDir dir;
    const std::string root = dir.str() + "/root/";
    // The folder is created so that a missing dump cannot be put down to a missing folder, as in
    // the crash test.
    fs::create_directories(root + "MiniDump");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TAVOLUX_ROOT", root.c_str(), 1);
        setenv("TAVOLUX_REGISTRY", (dir.str() + "/registry.reg").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(LOOP_THROWER_EXE, LOOP_THROWER_EXE, static_cast<char*>(nullptr));
        // Reached only if execl fails. It stops the child from running on as a second copy of the
        // test program, and 127 cannot be mistaken for the expected 2.
        _exit(127);
    }
    Station s;
    s.pid = pid;
    EXPECT_EQ(WaitExit(s), 2);
    EXPECT_FALSE(fs::exists(root + "MiniDump/Tavolux.dmp"));
}

TEST(StationProcess, ASecondStationWithTheSameRootRefusesToStart)
{
    tvx::test::TempDir dir;
    Station first = StartStation(dir);
    ASSERT_TRUE(WaitUntilStarted(first));
    Station second = StartStation(dir);
    EXPECT_EQ(WaitExit(second), 1);
    // With WNOHANG, 0 means the child exists and has not ended. It is not reaped here, so WaitExit
    // can still collect it below.
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0); // the first one runs on
    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
    // Once the first has ended, a station starts there again.
    Station third = StartStation(dir);
    // A refused station exits by itself, as the second one did, so still running after this pause
    // shows that the third was let in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waitpid(third.pid, nullptr, WNOHANG), 0);
    kill(third.pid, SIGTERM);
    EXPECT_EQ(WaitExit(third), 0);
}
