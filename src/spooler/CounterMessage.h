#pragma once
// The film counter's message and what its server and client share: the
// 24-byte request and reply, the process-wide lock around the counter, the
// installation key, and where the local socket lives.

#include "app/ProfileKeys.h"
#include "platform/net/SecretKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tvx::spooler {

// Request and reply, 24 bytes, little-endian: the tag at 0, the command at 4
// (0xFF in every reply), the payload at 5.
inline constexpr uint32_t kCounterTag = 0x44554542;
inline constexpr size_t kCounterMessageSize = 24;
inline constexpr size_t kCounterPayloadOffset = 5;
inline constexpr size_t kCounterPayloadSize = kCounterMessageSize - kCounterPayloadOffset;
inline constexpr size_t kCounterMaxBytes = 16; // what SendBytes carries at most
inline constexpr uint8_t kCounterReply = 0xFF;

enum CounterCommand : uint8_t {
    kCounterRead = 0,       // reply: "Next Film Number"
    kCounterTakeNext = 1,   // reply: "Next Film Number" before it was advanced by one
    kCounterSet = 2,        // request: the new "Next Film Number"
    kCounterServerTime = 3, // reply: the server's local time as an OLE date
    kCounterPowerOff = 4,   // the server's machine shuts down and powers off
    kCounterValue = 5,      // the payload goes through the server's value handler
};

struct CounterMessage {
    std::array<uint8_t, kCounterMessageSize> bytes{};

    // The tag, the command, a zero payload.
    static CounterMessage Request(uint8_t command);

    uint32_t Tag() const;
    uint8_t Command() const { return bytes[4]; }
    void SetCommand(uint8_t command) { bytes[4] = command; }
    uint8_t* Payload() { return bytes.data() + kCounterPayloadOffset; }
    const uint8_t* Payload() const { return bytes.data() + kCounterPayloadOffset; }
    // The 32-bit integer at offset 5.
    int32_t Int() const;
    void SetInt(int32_t value);
    // The 8-byte OLE date (days since 30 December 1899) at offset 5.
    double Date() const;
    void SetDate(double days);
    // A well-formed reply: the tag and the command byte 0xFF.
    bool IsReply() const { return Tag() == kCounterTag && Command() == kCounterReply; }
};

// The lock that serialises every read and write of "Film Settings" by the
// server and the local client operations, and the value handler calls.
std::mutex& FilmCounterLock();

// Reads an integer of the profile and stores it advanced by one, holding the
// settings file's lock from the read to the save, so two processes never read
// the same value. A missing value (or one of another type) counts as its key's
// default. Returns the value read; saved (when given) tells whether the store
// could save the advanced value (otherwise it stays in memory).
int32_t TakeNextProfileInt(const profile::IntKey& key, bool* saved = nullptr);

// The installation key file, "filmcounter.key" under the station root.
std::string FilmCounterKeyPath();
// Reads the key; with createWhenMissing makes the file first. Logs why when
// there is no usable key.
bool LoadFilmCounterKey(net::SecretKey& key, bool createWhenMissing);

// The service name carried in each exchange: "remotecounter" and the suffix.
std::string CounterServiceName(const std::string& suffix);
// The local (AF_UNIX) socket of the listener with this suffix, under the
// station root; empty when the suffix cannot be part of a file name.
std::string CounterSocketPath(const std::string& suffix);

} // namespace tvx::spooler
