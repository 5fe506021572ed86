#include "station/StationApplication.h"

#include "station/TavoluxApp.h"

#include <cstdio>
#include <exception>

namespace tvx::station {

StationApplication::StationApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool StationApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolux: unhandled exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavolux: unhandled exception\n");
    }
    CTavoluxApp::TerminateAfterException();
}

} // namespace tvx::station
