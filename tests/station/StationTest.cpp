// Station start-up and shut-down: the film-counter rule, the defaults left in
// the profile, an orderly stop on SIGTERM and a crash that leaves its dump.

#include "TestEnv.h"
#include "app/HostName.h"
#include "app/Profile.h"
#include "platform/registry/RegistryStore.h"
#include "station/AboutDlg.h"
#include "station/MainFrame.h"

#include <QLabel>
#include "station/TavoluxApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using tvx::station::CTavoluxApp;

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

class CountingServer : public tvx::app::CFilmCounterServerBase {};

int StartAppWithServerName(const std::string& serverName, bool& served)
{
    int created = 0;
    CTavoluxApp::SetFilmCounterServerFactory([&](const std::string& suffix) {
        EXPECT_EQ(suffix, "");
        ++created;
        return std::make_unique<CountingServer>();
    });
    CTavoluxApp app;
    app.WriteProfileString("Program Settings", "Server Name", serverName);
    EXPECT_TRUE(app.InitInstance());
    EXPECT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->isVisible());
    served = app.HasFilmCounterServer();
    app.ExitInstance();
    CTavoluxApp::SetFilmCounterServerFactory({});
    return created;
}

} // namespace

TEST(TavoluxApp, ServerNameOfThisHostInOtherCaseMakesNoServer)
{
    std::string host;
    ASSERT_TRUE(tvx::app::GetLocalHostName(host));
    std::string upper = host;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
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

// Killed on destruction when still running, so a failed test never leaves a
// station behind.
struct Station {
    pid_t pid = -1;
    std::string root;
    std::string registry;
    Station() = default;
    Station(Station&& o) noexcept : pid(o.pid), root(std::move(o.root)), registry(std::move(o.registry)) { o.pid = -1; }
    ~Station()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

Station StartStation(const tvx::test::TempDir& dir)
{
    Station s;
    s.root = dir.str() + "/root/";
    s.registry = dir.str() + "/registry.reg";
    fs::create_directories(s.root);
    s.pid = fork();
    if (s.pid == 0) {
        setenv("TAVOLUX_ROOT", s.root.c_str(), 1);
        setenv("TAVOLUX_REGISTRY", s.registry.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(TAVOLUX_EXE, TAVOLUX_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    return s;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The station has started once its start-up readers left their defaults in the profile.
bool WaitUntilStarted(const Station& s)
{
    for (int i = 0; i < 200; ++i) {
        if (ReadFile(s.registry).find("Spooler ID Max") != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int WaitExit(Station& s)
{
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
            s.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1; // still running: the Station guard kills it
}

} // namespace

TEST(StationProcess, StartsHeadlessLeavesDefaultsAndStopsOnSigterm)
{
    tvx::test::TempDir dir;
    Station s = StartStation(dir);
    ASSERT_TRUE(WaitUntilStarted(s));
    kill(s.pid, SIGTERM);
    EXPECT_EQ(WaitExit(s), 0);

    tvx::registry::RegistryStore store(s.registry);
    const std::string print = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Print Settings";
    const std::string program = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Program Settings";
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
    EXPECT_TRUE(fs::exists(folder + "test_station"));
}

TEST(StationProcess, ExceptionInTheLoopExitsTwoWithoutADump)
{
    tvx::test::TempDir dir;
    const std::string root = dir.str() + "/root/";
    fs::create_directories(root + "MiniDump");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TAVOLUX_ROOT", root.c_str(), 1);
        setenv("TAVOLUX_REGISTRY", (dir.str() + "/registry.reg").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(LOOP_THROWER_EXE, LOOP_THROWER_EXE, static_cast<char*>(nullptr));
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
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0); // the first one runs on
    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
    // Once the first has ended, a station starts there again.
    Station third = StartStation(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waitpid(third.pid, nullptr, WNOHANG), 0);
    kill(third.pid, SIGTERM);
    EXPECT_EQ(WaitExit(third), 0);
}
