#pragma once
// SCSI command execution for the SCSI printer drivers. A transport executes
// one command block on one unit (adapter, target, LUN) and reports whether it
// completed, completed with an error status from the unit (a check condition:
// the unit is there but refused or is not ready), or failed (no unit, no
// answer, an error of the host or the transport).
//
// Adapter numbers are the station's own: the host adapters of the system,
// each (host, channel) pair counted from 0 in sorted order, so the
// "SCSI Targets" setting names the same adapters on every start.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvx::scsi {

// Results of Execute, with the values the drivers compare against.
enum class ScsiStatus : uint8_t {
    Completed = 1,
    CompletedWithError = 4,
    Failed = 0x80,
};

enum class ScsiDirection { None, FromDevice, ToDevice };

struct ScsiAddress {
    int adapter = -1;
    int target = -1;
    int lun = 0;
    friend bool operator==(const ScsiAddress&, const ScsiAddress&) = default;
};

// Every command waits at most this long for its unit.
inline constexpr unsigned kCommandTimeoutMs = 20000;
// The sense data kept of a command that completed with an error.
inline constexpr size_t kSenseLength = 14;

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;

    // Executes a 6- or 10-byte command block. For FromDevice the buffer
    // receives up to length bytes, for ToDevice it supplies them.
    virtual ScsiStatus Execute(const ScsiAddress& address, const uint8_t* cdb, size_t cdbLength,
                               ScsiDirection direction, uint8_t* buffer, size_t length) = 0;

    // The largest single transfer the unit's host accepts (bytes).
    virtual size_t MaxTransfer(const ScsiAddress& address) = 0;

    // Asks the host adapter to look for new units; false when it cannot.
    virtual bool Rescan(int adapter) = 0;

    // The sense bytes of the last command on this thread that completed with
    // an error (empty otherwise).
    virtual std::vector<uint8_t> LastSense() { return {}; }

    // A data buffer for transfers to or from the unit: refused (false) when
    // size exceeds the unit's maximum transfer or memory is short. Not
    // zero-filled beyond what a vector does.
    bool RequestBuffer(const ScsiAddress& address, size_t size, std::vector<uint8_t>& buffer);
};

// One SCSI generic node found in sysfs.
struct SgNode {
    std::string device; // "/dev/sgN"
    int host = 0, channel = 0, target = 0, lun = 0;
    ScsiAddress address; // adapter number assigned from the sorted (host, channel) pairs
};

// Lists the SCSI generic nodes under <sysfsRoot>/class/scsi_generic, with
// adapter numbers given to the distinct (host, channel) pairs in sorted order.
// devRoot is the folder of the device nodes ("/dev").
std::vector<SgNode> DiscoverSgNodes(const std::string& sysfsRoot, const std::string& devRoot);

// The system calls the SG_IO transport makes, so tests can record them.
class SgSystem {
public:
    virtual ~SgSystem() = default;
    virtual int Open(const std::string& path, int flags);
    virtual int Ioctl(int fd, unsigned long request, void* argument);
    virtual int Close(int fd);
    // Writes text to a file (the host's scan file); false when not permitted.
    virtual bool WriteFile(const std::string& path, const std::string& text);
    virtual bool ReadFile(const std::string& path, std::string& text);
};

// Linux SG_IO on the /dev/sg* nodes.
class SgIoTransport final : public ScsiTransport {
public:
    // sysfsRoot is normally "/sys" and devRoot "/dev"; sys may be null for the
    // real system calls.
    SgIoTransport(std::string sysfsRoot = "/sys", std::string devRoot = "/dev",
                  std::shared_ptr<SgSystem> sys = nullptr);

    ScsiStatus Execute(const ScsiAddress& address, const uint8_t* cdb, size_t cdbLength,
                       ScsiDirection direction, uint8_t* buffer, size_t length) override;
    size_t MaxTransfer(const ScsiAddress& address) override;
    bool Rescan(int adapter) override;
    std::vector<uint8_t> LastSense() override;

    const std::vector<SgNode>& Nodes() const { return nodes_; }

private:
    const SgNode* Find(const ScsiAddress& address) const;

    std::string sysfsRoot_;
    std::shared_ptr<SgSystem> sys_;
    std::vector<SgNode> nodes_;
};

} // namespace tvx::scsi
