// The station process.

#include "app/NumericLocale.h"
#include "spooler/RemoteCounterServer.h"
#include "station/CloseSignals.h"
#include "station/StationApplication.h"
#include "station/TavoluxApp.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Before anything else: SIGTERM and SIGINT close the station in order.
    tvx::station::InstallCloseSignalHandlers();
    tvx::station::StationApplication qtApp(argc, argv);
    tvx::app::UseCNumericLocale();
    qtApp.setApplicationName("Tavolux");
    qtApp.setOrganizationName("Orvenda");
    qtApp.setQuitOnLastWindowClosed(true);

    tvx::station::CTavoluxApp::SetFilmCounterServerFactory(tvx::spooler::MakeRemoteCounterServer);
    tvx::station::CTavoluxApp app;
    if (!app.InitInstance())
        return app.ExitInstance();
    app.Run();
    const int code = app.ExitInstance();
    if (app.ThreadsStillRunning()) {
        // Destructors must not run under a worker that did not stop.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
