#pragma once
// What the operator's option dialog needs of the main frame: the report and
// spooler windows (the frame opens them), the frame itself for the settings
// dialog, and the clock. A test implements it to see what was asked.
//
// All calls are made on the user-interface thread.

#include <string>

namespace tvx::station {

class IClockControl;
class IStationFrame;

class IOptionMenuHost {
public:
    virtual ~IOptionMenuHost() = default;
    // The report window, modal.
    virtual void ShowReport() = 0;
    // The spooler window with its title, detail text and type.
    virtual void ShowSpooler(const std::string& title, const std::string& detail, int type) = 0;
    // The main frame (the settings dialog refreshes its print-button
    // labels); null when there is none.
    virtual IStationFrame* Frame() = 0;
    // Sets the machine's clock for "Sincronizza Ora".
    virtual IClockControl& Clock() = 0;
};

} // namespace tvx::station
