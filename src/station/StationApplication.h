#pragma once
// The Qt application of the station process: every event is delivered under a
// catch-all, so an exception that escapes a handler ends the process with exit
// code 2 (no dump) instead of unwinding through Qt.

#include <QApplication>

namespace tvx::station {

class StationApplication : public QApplication {
public:
    StationApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tvx::station
