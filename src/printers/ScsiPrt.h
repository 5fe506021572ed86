#pragma once
// The shared base of the SCSI printer drivers (Kodak 8650, Sony UP/YP):
// the process-wide SCSI layer (CAspi), one CSCSIPrt per unit with its
// address and the common command execution and discovery, and the parser of
// the "SCSI Targets" setting that says which adapter/target pairs discovery
// may probe.

#include "platform/scsi/ScsiTransport.h"
#include "platform/threads/Clock.h"
#include "printers/FamilyUnits.h"
#include "printers/Printer.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvx::printers {

// The SCSI layer of the process: the transport every SCSI driver sends its
// commands through and the clock their waits run on. Without a transport
// (no SCSI generic nodes on this machine) every command fails at once and
// discovery finds nothing.
class CAspi {
public:
    static CAspi& Instance();

    // The transport in use; null when there is none. The first call sets up
    // the SG_IO transport when the system has SCSI generic nodes.
    std::shared_ptr<scsi::ScsiTransport> Transport();
    // Replaces the transport (tests, or null to turn SCSI off).
    void SetTransport(std::shared_ptr<scsi::ScsiTransport> transport);

    threads::Clock& Clock();
    void SetClock(threads::Clock* clock); // null: the system clock

private:
    CAspi() = default;
    std::mutex lock_;
    bool loaded_ = false;
    std::shared_ptr<scsi::ScsiTransport> transport_;
    threads::Clock* clock_ = nullptr;
};

// Adapters 0 to 8, targets 0 to 7; nonzero: discovery may probe the pair.
struct ScsiTargetTable {
    std::array<std::array<int, 8>, 9> flags{};
    bool Enabled(int adapter, int target) const
    {
        return adapter >= 0 && adapter < 9 && target >= 0 && target < 8 && flags[adapter][target] != 0;
    }
    int Count() const;
};

// Fills the table from "SCSI Targets" of "Print Settings".
void ParseScsiTargets(ScsiTargetTable& table);
// The same from a given text: "[a]" enables every target of adapter a,
// "[a,t1 t2 ...]" the listed targets of a; an empty text enables everything;
// text around the groups, numbers out of range and a remainder without its
// "]" enable nothing.
void ParseScsiTargetsText(const std::string& text, ScsiTargetTable& table);


class CSCSIPrt : public CPrinter {
public:
    CSCSIPrt();
    ~CSCSIPrt() override;

    // Sends INQUIRY and checks the model; the base knows none.
    virtual int Identify() { return 0; }
    // Reads the unit's status into the driver; the base reads nothing.
    virtual int ReadStatus() { return 0; }
    // Nonzero when the unit answered TEST UNIT READY (also "not ready").
    virtual int TestUnitReady();

    // Appends one new driver object per unit found to the family list.
    void ScanBus(bool rescan, std::vector<CPrinter*>& list);
    // Stores the address; with probe, whether the unit answers and is ours.
    int SetAddress(int adapter, int target, int lun, int probe);
    // Looks for a unit of this driver's model; 1 when found.
    int FindDevice();

    int Adapter() const { return adapter_; }
    int Target() const { return target_; }
    int Lun() const { return lun_; }

protected:
    // The class name the driver is registered under (probe objects of
    // discovery are made by it).
    virtual std::string ClassName() const = 0;

    // Executes one command block on this unit; the status value (1 completed,
    // 4 completed with an error from the unit, anything else a failure).
    int Execute(const uint8_t* cdb, size_t cdbLength, scsi::ScsiDirection direction, void* buffer,
                size_t length);
    // A transfer buffer from the SCSI layer; false when it cannot give one.
    bool RequestBuffer(size_t size, std::vector<uint8_t>& buffer);
    threads::Clock& Clock() { return CAspi::Instance().Clock(); }
    // Readiness of the SCSI families: the unit is ours (and its status is
    // read fresh when it is).
    int IdentifyAndReadStatus();
    // A family's discovery: its old units deleted, the bus scanned again.
    void Rediscover(FamilyUnits& family, bool rescan);

    int adapter_ = -1;
    int lun_ = 0;
    int target_ = -1;
};

} // namespace tvx::printers
