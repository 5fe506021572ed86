#pragma once
// Powering the machine off: an interface, so callers can be given another
// implementation, and the one the station uses, logind's PowerOff over D-Bus.

#include <memory>
#include <string>

namespace tvx::net {

class IPowerControl {
public:
    virtual ~IPowerControl() = default;
    // Asks the system to shut down and power off, without forcing running
    // programs; true when the request was accepted. error explains a refusal.
    virtual bool PowerOff(std::string& error) = 0;
};

// org.freedesktop.login1.Manager.PowerOff(false) on the system bus, or on the
// bus at busAddress when one is given (a private bus for tests). Needs a
// QCoreApplication; may be called from any thread.
class LogindPowerControl : public IPowerControl {
public:
    LogindPowerControl() = default;
    explicit LogindPowerControl(std::string busAddress) : busAddress_(std::move(busAddress)) {}
    bool PowerOff(std::string& error) override;

private:
    std::string busAddress_;
};

} // namespace tvx::net
