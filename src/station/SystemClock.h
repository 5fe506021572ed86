#pragma once
// Setting the machine's clock: an interface, so callers can be given another
// implementation, and the one the station uses, systemd's timedated over
// D-Bus (SetTime without interaction: the station's user must be allowed by
// the system's policy; otherwise the call is refused and the operator told).

#include <cstdint>
#include <string>

namespace tvx::station {

class IClockControl {
public:
    virtual ~IClockControl() = default;
    // Sets the clock to utcMicroseconds since the epoch; true when done.
    // error says why not.
    virtual bool SetTime(int64_t utcMicroseconds, std::string& error) = 0;
};

// org.freedesktop.timedate1.SetTime(usec_utc, relative false, interactive
// false) on the system bus, or on the bus at busAddress when one is given.
class TimedatedClock : public IClockControl {
public:
    TimedatedClock() = default;
    explicit TimedatedClock(std::string busAddress) : busAddress_(std::move(busAddress)) {}
    bool SetTime(int64_t utcMicroseconds, std::string& error) override;

private:
    std::string busAddress_;
};

} // namespace tvx::station
