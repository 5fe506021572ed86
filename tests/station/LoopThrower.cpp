// A station whose message loop meets an exception no handler catches.

#include "app/NumericLocale.h"
#include "station/StationApplication.h"
#include "station/TavoluxApp.h"

#include <QTimer>
#include <stdexcept>

int main(int argc, char** argv)
{
    tvx::station::StationApplication qtApp(argc, argv);
    tvx::app::UseCNumericLocale();
    tvx::station::CTavoluxApp app;
    if (!app.InitInstance())
        return app.ExitInstance();
    QTimer::singleShot(100, [] { throw std::runtime_error("no handler for this"); });
    app.Run();
    return app.ExitInstance();
}
