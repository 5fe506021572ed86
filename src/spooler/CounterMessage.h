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

// The film numbers of "Next Film Number" ("Film Settings"), which the
// server and the local shortcuts count on; key gives the default of a missing
// value. Callers hold FilmCounterLock().
//
// A take reads the value and stores it advanced by one under the settings
// file's lock, so two processes never read the same value. The advanced value
// is written into the file in place without waiting for the disk: the end of
// the process loses nothing (the system's cache keeps it). For a power cut,
// "Film Number Reserved" keeps, durably, a number above every number handed
// out since the machine started (with the machine's boot id), a block of
// kFilmNumberBlock numbers ahead; it is moved on, and saved with the file's
// fsync, only when the takes reach it. After the machine restarted, the next
// number resumes at that mark when the saved value lags behind it: a gap
// after a power cut, never a number twice. In normal running numbers stay
// consecutive and the value read is the next number exactly.
inline constexpr uint32_t kFilmNumberBlock = 64;
inline constexpr const char* kFilmNumberReservedName = "Film Number Reserved";

// Takes the next number: returns it; saved (when given) tells whether the
// store could save (otherwise the advance stays in memory).
int32_t TakeNextFilmNumber(const profile::IntKey& key, bool* saved = nullptr);
// The next number, as a take would give it.
int32_t ReadNextFilmNumber(const profile::IntKey& key);
// Stores the next number durably, with the reservation brought to it, so
// that a lower number set on purpose also holds after a power cut.
bool SetNextFilmNumber(const profile::IntKey& key, int32_t value);
// Brings the reservation down to the next number (durably) so that a restart
// of the machine after a normal stop resumes with no gap.
void CloseFilmNumberReservation(const profile::IntKey& key);
// The id of this run of the machine ("" when the system does not tell).
const std::string& MachineBootId();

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
