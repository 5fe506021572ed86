#include "FakeScsi.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tvx::fakes {

using scsi::ScsiDirection;
using scsi::ScsiStatus;

namespace {

void PutPadded(uint8_t* dst, const std::string& text, size_t width)
{
    std::memset(dst, ' ', width);
    std::memcpy(dst, text.data(), std::min(width, text.size()));
}

int BE16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

} // namespace

void FakeScsiBus::Attach(scsi::ScsiAddress address, std::shared_ptr<FakeScsiDevice> device)
{
    std::lock_guard lock(lock_);
    devices_[{address.adapter, address.target}] = std::move(device);
}

ScsiStatus FakeScsiBus::Execute(const scsi::ScsiAddress& address, const uint8_t* cdb, size_t cdbLength,
                                ScsiDirection direction, uint8_t* buffer, size_t length)
{
    std::shared_ptr<FakeScsiDevice> device;
    {
        std::lock_guard lock(lock_);
        if (record) {
        RecordedCommand rec;
        rec.address = address;
        rec.cdb.assign(cdb, cdb + cdbLength);
        rec.direction = direction;
        rec.length = length;
        if (direction == ScsiDirection::ToDevice && buffer)
            rec.dataOut.assign(buffer, buffer + length);
        commands.push_back(std::move(rec));
        }
        auto it = devices_.find({address.adapter, address.target});
        if (it != devices_.end() && address.lun == 0)
            device = it->second;
    }
    if (!device)
        return ScsiStatus::Failed;
    return device->Handle(std::vector<uint8_t>(cdb, cdb + cdbLength), direction, buffer, length);
}

bool FakeScsiBus::Rescan(int adapter)
{
    std::lock_guard lock(lock_);
    rescans.push_back(adapter);
    return true;
}

std::vector<scsi::ScsiAddress> FakeScsiBus::Probed() const
{
    std::vector<scsi::ScsiAddress> out;
    for (const RecordedCommand& c : commands)
        if (out.empty() || !(out.back() == c.address))
            out.push_back(c.address);
    return out;
}

std::vector<RecordedCommand> FakeScsiBus::WithOpcode(uint8_t opcode) const
{
    std::vector<RecordedCommand> out;
    for (const RecordedCommand& c : commands)
        if (!c.cdb.empty() && c.cdb[0] == opcode)
            out.push_back(c);
    return out;
}

ScsiStatus FakeOtherDevice::Handle(const std::vector<uint8_t>& cdb, ScsiDirection, uint8_t* buffer, size_t length)
{
    if (cdb[0] == 0x00)
        return ScsiStatus::Completed;
    if (cdb[0] == 0x12 && buffer) {
        std::memset(buffer, 0, length);
        buffer[0] = 0; // a disk
        if (length >= 32) {
            PutPadded(buffer + 8, "ACME", 8);
            PutPadded(buffer + 16, "DISK", 16);
        }
        return ScsiStatus::Completed;
    }
    return ScsiStatus::CompletedWithError;
}

// ---- Kodak 8650 ----

int FakeKodak8650::JobCopies() const
{
    const std::string text(payload.begin(), payload.begin() + std::min<size_t>(payload.size(), 4096));
    const size_t at = text.find("NUMBER_OF_COPIES ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 17);
}

ScsiStatus FakeKodak8650::Handle(const std::vector<uint8_t>& cdb, ScsiDirection, uint8_t* buffer, size_t length)
{
    switch (cdb[0]) {
    case 0x00:
        if (unreachable > 0) {
            --unreachable;
            return ScsiStatus::Failed;
        }
        if (notReady > 0) {
            --notReady;
            return ScsiStatus::CompletedWithError;
        }
        return ScsiStatus::Completed;
    case 0x12:
        if (length < 32)
            return ScsiStatus::CompletedWithError;
        std::memset(buffer, 0, length);
        buffer[0] = 2;
        PutPadded(buffer + 8, "Kodak", 8);
        PutPadded(buffer + 16, product, 16);
        return ScsiStatus::Completed;
    case 0x08: {
        if (length != 3017)
            return ScsiStatus::CompletedWithError;
        if (copiesLeft > 0 && !stuck && ++readsSinceCopy_ >= readsPerCopy) {
            --copiesLeft;
            readsSinceCopy_ = 0;
        }
        std::memset(buffer, 0, length);
        std::string text = countInText ? "copiestoprint:" + std::to_string(copiesLeft) + ";" : "";
        text += statusExtra;
        buffer[9] = 2;
        buffer[10] = 6;
        buffer[11] = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
        buffer[12] = 0;
        buffer[17] = 0x01;                     // selector: byte 1 of section 0
        buffer[18] = spaceOk_ ? 0x04 : 0x00;   // the space answer
        buffer[19] = countInText ? 0 : static_cast<uint8_t>(copiesLeft);
        buffer[21] = static_cast<uint8_t>(mediaIndex);
        std::memcpy(buffer + 25, text.data(), buffer[11]);
        return ScsiStatus::Completed;
    }
    case 0x0A: {
        const size_t n = (static_cast<size_t>(cdb[2]) << 16) | (static_cast<size_t>(cdb[3]) << 8) | cdb[4];
        if (n != length || n < 8)
            return ScsiStatus::CompletedWithError;
        ++sends_;
        if (failSendFrom > 0 && sends_ >= failSendFrom)
            return ScsiStatus::Failed;
        if (buffer[0] != 0x47 || buffer[1] != 0x06)
            return ScsiStatus::CompletedWithError;
        const int sub = buffer[2];
        const uint32_t value = (uint32_t(buffer[4]) << 24) | (uint32_t(buffer[5]) << 16) |
                               (uint32_t(buffer[6]) << 8) | buffer[7];
        if (sub == 0) {
            if (value != n - 8)
                return ScsiStatus::CompletedWithError;
            blockLengths.push_back(n);
            payload.insert(payload.end(), buffer + 8, buffer + n);
            spaceOk_ = false;
            return ScsiStatus::Completed;
        }
        controls.push_back(sub);
        if (sub == 5) {
            if (busyAnswers > 0) {
                --busyAnswers;
                spaceOk_ = false;
            } else {
                spaceOk_ = value <= 65535;
            }
        } else if (sub == 2) {
            copiesLeft = JobCopies();
            readsSinceCopy_ = 0;
        }
        return ScsiStatus::Completed;
    }
    default: return ScsiStatus::CompletedWithError;
    }
}

// ---- Sony UP/YP ----

ScsiStatus FakeSonyUP::Handle(const std::vector<uint8_t>& cdb, ScsiDirection, uint8_t* buffer, size_t length)
{
    const uint8_t op = cdb[0];
    switch (op) {
    case 0x00: return ScsiStatus::Completed;
    case 0x12:
        std::memset(buffer, 0, length);
        if (cdb[1] == 0x01 && cdb[2] == 0xC0)
            return ScsiStatus::Completed;
        if (length < 32)
            return ScsiStatus::CompletedWithError;
        buffer[0] = 2;
        PutPadded(buffer + 8, "SONY", 8);
        PutPadded(buffer + 16, product, 16);
        return ScsiStatus::Completed;
    case 0x01: {
        if (length != 16)
            return ScsiStatus::CompletedWithError;
        if (printing) {
            ++readsSinceStart_;
            if (!stuck && copiesLeft > 0 && ++readsSinceCopy_ >= readsPerCopy) {
                copiesLeft = std::max(0, copiesLeft - copiesPerStep);
                readsSinceCopy_ = 0;
            }
            if (copiesLeft == 0)
                printing = false;
        }
        std::memset(buffer, 0, length);
        buffer[3] = static_cast<uint8_t>(copiesLeft);
        if (errorFromRead > 0 && readsSinceStart_ >= errorFromRead)
            buffer[4] = errorBits;
        buffer[5] = printing ? 0x80 : 0;
        buffer[9] = paperBits;
        buffer[10] = static_cast<uint8_t>(rasterWidth >> 8);
        buffer[11] = static_cast<uint8_t>(rasterWidth);
        buffer[12] = static_cast<uint8_t>(rasterHeight >> 8);
        buffer[13] = static_cast<uint8_t>(rasterHeight);
        return ScsiStatus::Completed;
    }
    case 0x15:
        if (length != 13 || buffer[4] != 0x27)
            return ScsiStatus::CompletedWithError;
        modeWidth = BE16(buffer + 9);
        modeHeight = BE16(buffer + 11);
        return ScsiStatus::Completed;
    case 0x11:
        if (length != 11 || buffer[1] != 0x80)
            return ScsiStatus::CompletedWithError;
        startWidth = BE16(buffer + 7);
        startHeight = BE16(buffer + 9);
        return ScsiStatus::Completed;
    case 0x0D:
        if (length != 2)
            return ScsiStatus::CompletedWithError;
        copiesAsked.push_back(buffer[1]);
        return ScsiStatus::Completed;
    case 0x2A: {
        if (cdb.size() != 10)
            return ScsiStatus::CompletedWithError;
        const size_t n = (size_t(cdb[5]) << 24) | (size_t(cdb[6]) << 16) | (size_t(cdb[7]) << 8) | cdb[8];
        if (n != length)
            return ScsiStatus::CompletedWithError;
        if (failWrites > 0) {
            --failWrites;
            return ScsiStatus::Failed;
        }
        writeLengths.push_back(n);
        raster.insert(raster.end(), buffer, buffer + n);
        return ScsiStatus::Completed;
    }
    case 0x0A:
        opcodes.push_back(op);
        copiesLeft = copiesAsked.empty() ? 0 : copiesAsked.back();
        printing = copiesLeft > 0;
        readsSinceStart_ = 0;
        readsSinceCopy_ = 0;
        return ScsiStatus::Completed;
    case 0x16:
    case 0x17:
    case 0x1B: opcodes.push_back(op); return ScsiStatus::Completed;
    case 0x03:
        std::memset(buffer, 0, length);
        return ScsiStatus::Completed;
    default: return ScsiStatus::CompletedWithError;
    }
}

} // namespace tvx::fakes
