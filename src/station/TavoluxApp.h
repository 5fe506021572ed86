#pragma once
// The station's application object: start-up (crash handling, profile key,
// spooler identity, film-counter server, main frame), the message loop under
// a catch-all, and the end of the process.

#include "app/FilmCounterServerBase.h"
#include "app/KeyWinApp.h"
#include "app/StationLock.h"
#include "app/WaitThreads.h"

#include <functional>
#include <memory>
#include <string>

namespace tvx::station {

class CMainFrame;

// Creates the film counter's server (pipe-name suffix given); the film-counter
// service fills this slot. Empty: no server can be created.
using FilmCounterServerFactory =
    std::function<std::unique_ptr<app::CFilmCounterServerBase>(const std::string& pipeSuffix)>;

// Whether this machine serves the film counter: when its host name can be read
// and differs, ignoring case and comparing short host names, from "Server
// Name" (an empty "Server Name" therefore also makes this station a server).
bool ShouldServeFilmCounter(bool hostKnown, const std::string& hostName, const std::string& serverName);

// The station's command ids handled by the application object.
inline constexpr int ID_APP_ABOUT = 57664;

class CTavoluxApp : public app::CKeyWinApp {
public:
    // The QApplication must exist. store: settings store (null: the default).
    explicit CTavoluxApp(registry::RegistryStore* store = nullptr);
    ~CTavoluxApp() override;

    // True when the station started; the message loop may then run.
    bool InitInstance();
    // Runs the message loop; returns its result.
    int Run();
    // The framework's end of the run; returns the process exit code (0, 1
    // when another station process holds the station root, 2 after a crash).
    int ExitInstance();

    // The application's own commands (the about box); true when handled.
    bool OnCommand(int id);

    // A stored picture name (photo, frame, effect, image) to its full path;
    // empty when the name would leave its folder. See app/ResolvePath.h.
    std::string ResolvePath(int kind, const std::string& name) const;

    CMainFrame* MainFrame() const { return mainFrame_; }
    bool HasFilmCounterServer() const { return filmCounterServer_ != nullptr; }

    app::CWaitThreads& ThreadRegistry() override { return *threads_; }
    // How long ExitInstance waits for registered threads (the close's 5000 ms).
    void SetThreadsExitWait(uint32_t ms) { threadsExitWaitMs_ = ms; }
    // Whether registered threads still run (after ExitInstance: they did not
    // stop in time, and the process must end without running destructors).
    bool ThreadsStillRunning() const { return threads_ && threads_->ActiveCount() > 0; }
    int SpoolerId() const override { return spoolerId_; }
    std::string SpoolerIdMin() const override { return spoolerIdMin_; }
    std::string SpoolerIdMax() const override { return spoolerIdMax_; }

    static void SetFilmCounterServerFactory(FilmCounterServerFactory factory);

    // Exit code 2, the framework's exit clean-up, and the end of the process.
    [[noreturn]] static void TerminateAfterException();
    static int ExitCode();

    // Asks the station to close in order (what SIGTERM and SIGINT do).
    void RequestClose();

    // The dump file of the crash handler: "MiniDump/Tavolux.dmp" under the station root.
    static std::string CrashDumpPath();

private:
    void InstallCloseSignals();
    void RefuseSecondStation(const std::string& reason);

    CMainFrame* mainFrame_ = nullptr;
    std::unique_ptr<app::CWaitThreads> threads_ = std::make_unique<app::CWaitThreads>();
    uint32_t threadsExitWaitMs_ = 5000;
    bool closeRequested_ = false;
    int spoolerId_ = -1;
    std::string spoolerIdMin_;
    std::string spoolerIdMax_;
    std::unique_ptr<app::CFilmCounterServerBase> filmCounterServer_;
    app::StationLock stationLock_;
    bool exited_ = false;
};

// The process's application object, or null.
CTavoluxApp* TheApp();

} // namespace tvx::station
