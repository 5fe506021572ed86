#pragma once
// A SCSI bus of fake units behind the transport interface: device models of
// the Kodak 8650 and the Sony UP/YP printers that answer the commands those
// drivers send, record every command and the data sent, and can be told to
// be busy, fail or report errors.

#include "platform/scsi/ScsiTransport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvx::fakes {

struct RecordedCommand {
    scsi::ScsiAddress address;
    std::vector<uint8_t> cdb;
    scsi::ScsiDirection direction = scsi::ScsiDirection::None;
    size_t length = 0;
    std::vector<uint8_t> dataOut; // what was sent to the unit
};

class FakeScsiDevice {
public:
    virtual ~FakeScsiDevice() = default;
    virtual scsi::ScsiStatus Handle(const std::vector<uint8_t>& cdb, scsi::ScsiDirection direction,
                                    uint8_t* buffer, size_t length) = 0;
};

class FakeScsiBus : public scsi::ScsiTransport {
public:
    void Attach(scsi::ScsiAddress address, std::shared_ptr<FakeScsiDevice> device);
    scsi::ScsiStatus Execute(const scsi::ScsiAddress& address, const uint8_t* cdb, size_t cdbLength,
                             scsi::ScsiDirection direction, uint8_t* buffer, size_t length) override;
    size_t MaxTransfer(const scsi::ScsiAddress&) override { return maxTransfer; }
    bool Rescan(int adapter) override;

    size_t maxTransfer = 1u << 20;
    // Off: commands are not recorded (benchmarks).
    bool record = true;
    std::vector<RecordedCommand> commands;
    std::vector<int> rescans;
    // Every address a command was sent to, in order (probes included).
    std::vector<scsi::ScsiAddress> Probed() const;
    // The commands with this opcode.
    std::vector<RecordedCommand> WithOpcode(uint8_t opcode) const;

private:
    std::mutex lock_;
    std::map<std::pair<int, int>, std::shared_ptr<FakeScsiDevice>> devices_;
};

// A unit that answers TEST UNIT READY and nothing else (another device type).
class FakeOtherDevice : public FakeScsiDevice {
public:
    scsi::ScsiStatus Handle(const std::vector<uint8_t>& cdb, scsi::ScsiDirection, uint8_t*, size_t) override;
};

// Kodak 8650: INQUIRY, status read (3017 bytes), TEST UNIT READY and PRINT
// carrying control blocks (0x47 0x06 sub-command) and data blocks.
class FakeKodak8650 : public FakeScsiDevice {
public:
    scsi::ScsiStatus Handle(const std::vector<uint8_t>& cdb, scsi::ScsiDirection direction, uint8_t* buffer,
                            size_t length) override;

    std::string product = "DS 8650 PS";
    int mediaIndex = 6;
    // TEST UNIT READY answers "not ready" (a check condition) this many
    // times first; unreachable: it gets no answer at all this many times.
    int notReady = 0;
    int unreachable = 0;
    // The next space questions (sub-command 5) answered "no" before "yes".
    int busyAnswers = 0;
    // Status text appended after the copy count ("status: Ribbon end;error").
    std::string statusExtra;
    // Status reads after the end of a job before each copy comes out.
    int readsPerCopy = 1;
    // When set, the copy count stops moving after the end of the job.
    bool stuck = false;
    // Report the copy count in the status text instead of section 1.
    bool countInText = false;
    // Fail every PRINT transfer from this one on (counting from 1; 0 never).
    int failSendFrom = 0;

    // What the unit received: the payload of every data block, back to
    // back, and the control sub-commands in order.
    std::vector<uint8_t> payload;
    std::vector<int> controls;
    std::vector<size_t> blockLengths;
    int copiesLeft = 0;

private:
    int JobCopies() const;
    int sends_ = 0;
    int readsSinceCopy_ = 0;
    bool askedSpace_ = false;
    bool spaceOk_ = false;
};

// Sony UP/YP: INQUIRY, status (16 bytes), MODE SELECT, print start, copies,
// reserve/release/start/stop and WRITE(10) of raster data.
class FakeSonyUP : public FakeScsiDevice {
public:
    scsi::ScsiStatus Handle(const std::vector<uint8_t>& cdb, scsi::ScsiDirection direction, uint8_t* buffer,
                            size_t length) override;

    std::string product = "UP-DR100";
    int rasterWidth = 1200;
    int rasterHeight = 1800;
    uint8_t paperBits = 0x20;
    // Error bits reported from the status read with this number on (1 = the
    // first read after the print started; 0 never).
    int errorFromRead = 0;
    uint8_t errorBits = 0;
    // Reads per step of the copy count while printing, and copies per step.
    int readsPerCopy = 1;
    int copiesPerStep = 1;
    bool stuck = false;
    // The next this many WRITE commands fail.
    int failWrites = 0;

    std::vector<uint8_t> raster;
    std::vector<size_t> writeLengths;
    int modeWidth = 0, modeHeight = 0;
    int startWidth = 0, startHeight = 0;
    std::vector<int> copiesAsked;
    std::vector<uint8_t> opcodes;
    int copiesLeft = 0;
    bool printing = false;

private:
    int readsSinceStart_ = 0;
    int readsSinceCopy_ = 0;
};

} // namespace tvx::fakes
