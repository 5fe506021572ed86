// The station process.

#include "app/NumericLocale.h"
#include "spooler/RemoteCounterServer.h"
#include "station/StationApplication.h"
#include "station/TavoluxApp.h"

int main(int argc, char** argv)
{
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
    return app.ExitInstance();
}
