#include "station/TavoluxApp.h"

#include "app/HostName.h"
#include "app/Profile.h"
#include "app/ResolvePath.h"
#include "app/StationPaths.h"
#include "page/PrintDocument.h"
#include "platform/crash/CrashHandler.h"
#include "platform/ui/QtUi.h"
#include "platform/ui/UiDispatcher.h"
#include "render/PrintRenderer.h"
#include "station/AboutDlg.h"
#include "station/CloseSignals.h"
#include "printers/Printer.h"
#include "station/MainFrame.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tvx::station {
namespace {

std::atomic<int> g_exitCode{0};
std::atomic<CTavoluxApp*> g_app{nullptr};
std::mutex g_factoryMutex;
FilmCounterServerFactory g_filmCounterFactory;
bool g_closeNotifier = false;

} // namespace

bool ShouldServeFilmCounter(bool hostKnown, const std::string& hostName, const std::string& serverName)
{
    return hostKnown && !app::SameHost(hostName, serverName);
}

CTavoluxApp* TheApp() { return g_app.load(); }

CTavoluxApp::CTavoluxApp(registry::RegistryStore* store) : app::CKeyWinApp(store)
{
    g_app.store(this);
}

CTavoluxApp::~CTavoluxApp()
{
    // The film counter's server goes first: its destructor stops the listener.
    filmCounterServer_.reset();
    delete mainFrame_;
    // A thread that still runs keeps its registry: it is never destroyed
    // under it.
    if (threads_->ActiveCount() > 0) {
        std::fprintf(stderr, "tavolux: the thread registry is kept for %d thread(s) still running\n",
                     threads_->ActiveCount());
        (void)threads_.release();
    }
    CTavoluxApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

void CTavoluxApp::SetFilmCounterServerFactory(FilmCounterServerFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_filmCounterFactory = std::move(factory);
}

std::string CTavoluxApp::CrashDumpPath() { return app::StationRoot() + "MiniDump/Tavolux.dmp"; }

int CTavoluxApp::ExitCode() { return g_exitCode.load(); }

void CTavoluxApp::TerminateAfterException()
{
    g_exitCode = crash::kCrashExitCode;
    if (CTavoluxApp* app = TheApp())
        app->ExitInstance();
    std::fflush(nullptr);
    std::_Exit(crash::kCrashExitCode);
}

bool CTavoluxApp::InitInstance()
{
    try {
        // SIGTERM and SIGINT close in order from the first moment on (main
        // installed the handlers already; tests that build the application
        // object themselves get them here).
        InstallCloseSignals();

        // 1. The crash filter, before anything else can fail.
        crash::InstallCrashHandler(CrashDumpPath());

        // 2-4. Common controls, OLE and control containers have no counterpart here;
        // the UI stand-ins take their place: work from worker threads reaches the UI
        // thread through the dispatcher, message boxes through the operator prompt.
        ui::AttachDispatcherToQt([this] { threads_->Nudge(); });
        ui::OperatorPrompt::Install(std::make_shared<ui::QtOperatorPrompt>());
        threads_->SetPump([] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ui::UiDispatcher::Instance().Pump();
        });

        // The print renderer reaches page documents through the page model's factory.
        treeNode::RegisterPrintDocumentFactory();
        // The spooler's printer manager creates its drivers by class name.
        printers::RegisterPrinterClasses();

        // 5. The profile key: HKEY_CURRENT_USER\Software\Orvenda\Tavolux.
        SetRegistryKey("Orvenda");
        SetAppName("Tavolux");

        // One station process per station root: a second one would print the
        // same jobs under the same identity and write the same files.
        std::string lockError;
        if (!stationLock_.Acquire(app::StationRoot(), lockError)) {
            RefuseSecondStation(lockError);
            return false;
        }

        // 7. The spooler identity of this station.
        spoolerId_ = std::atoi(profile::GetText(profile::print::SpoolerID).c_str());
        spoolerIdMin_ = profile::GetText(profile::print::SpoolerIDMin);
        spoolerIdMax_ = profile::GetText(profile::print::SpoolerIDMax);

        // 8. The film counter's server, when this machine is not the counter host.
        std::string host;
        const bool hostKnown = app::GetLocalHostName(host);
        if (hostKnown) {
            const std::string serverName = profile::GetText(profile::program::ServerName);
            if (ShouldServeFilmCounter(hostKnown, host, serverName)) {
                FilmCounterServerFactory factory;
                {
                    std::lock_guard lock(g_factoryMutex);
                    factory = g_filmCounterFactory;
                }
                if (factory)
                    filmCounterServer_ = factory("");
            }
        }

        // 9-10. The main frame, shown.
        mainFrame_ = new CMainFrame;
        ui::QtOperatorPrompt* prompt = dynamic_cast<ui::QtOperatorPrompt*>(&ui::OperatorPrompt::Current());
        if (prompt)
            prompt->SetParent(mainFrame_);
        mainFrame_->show();
        // A close asked for while the frame did not exist yet.
        if (closeRequested_)
            QTimer::singleShot(0, mainFrame_, [this] { RequestClose(); });
        return true;
    } catch (...) {
        TerminateAfterException();
    }
}

void CTavoluxApp::RefuseSecondStation(const std::string& reason)
{
    g_exitCode = 1;
    std::fprintf(stderr, "Tavolux: %s\n", reason.c_str());
    // A box only where somebody can see it.
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        ui::OperatorPrompt::Current().Ask(reason, "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::Warning);
}

void CTavoluxApp::InstallCloseSignals()
{
    InstallCloseSignalHandlers();
    const int fd = CloseSignalFd();
    if (g_closeNotifier || fd < 0)
        return;
    g_closeNotifier = true;
    // A byte written before the loop runs is read at its first pass.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [fd] {
        char buf[16];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        if (CTavoluxApp* app = TheApp())
            app->RequestClose();
        else
            QCoreApplication::quit();
    });
}

void CTavoluxApp::RequestClose()
{
    if (mainFrame_ && mainFrame_->isVisible()) {
        mainFrame_->CloseUnattended();
        return;
    }
    // Start-up has not shown the frame yet: it closes once shown; the loop,
    // when it runs, ends at once.
    closeRequested_ = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

int CTavoluxApp::Run()
{
    try {
        // Ready once the loop runs: the readiness mark of a service manager.
        QTimer::singleShot(0, qApp, [] { NotifyServiceManager("READY=1"); });
        return QApplication::exec();
    } catch (...) {
        TerminateAfterException();
    }
}

int CTavoluxApp::ExitInstance()
{
    if (!exited_) {
        exited_ = true;
        NotifyServiceManager("STOPPING=1");
        // Workers still registered get their stop and, on an orderly end, the
        // close's bounded wait, while their UI work is still served; after a
        // crash the process ends at once anyway.
        QTimer dismiss;
        dismiss.setInterval(50);
        QObject::connect(&dismiss, &QTimer::timeout, RejectOpenMessageBoxes);
        dismiss.start();
        threads_->StopAndWait(g_exitCode.load() == 0 ? threadsExitWaitMs_ : 0);
        if (threads_->ActiveCount() > 0)
            std::fprintf(stderr, "tavolux: %d worker thread(s) did not stop in time\n", threads_->ActiveCount());
        ui::UiDispatcher::Instance().BeginClosing();
        // The global renderer's device goes before the process's Direct3D object.
        render::GlobalPrintRenderer().Shutdown();
    }
    return g_exitCode.load();
}

std::string CTavoluxApp::ResolvePath(int kind, const std::string& name) const
{
    return app::ResolvePath(kind, name);
}

bool CTavoluxApp::OnCommand(int id)
{
    if (id != ID_APP_ABOUT)
        return false;
    CAboutDlg dlg(mainFrame_);
    dlg.exec();
    return true;
}

} // namespace tvx::station
