#pragma once
// The film counter's client: each operation sends one request to the counter
// host and waits at most 10 s for its reply. The host argument is a host name,
// an IPv4 address or a bracketed IPv6 address, optionally followed by a colon
// and the listener's suffix. "localhost" (the whole argument, any letter case)
// is served from this station's "Film Settings" without a connection; a host
// part "localhost" with a suffix goes to the local listener's socket; every
// other host is reached over TCP on "Film Counter Port". The calls block their
// thread: the user-interface thread hands them to a worker.

#include "platform/odbc/OleDateTime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx::spooler {

struct CounterMessage;

class RemoteCounterClient {
public:
    // "\\host\pipe\remotecounter<suffix>", the name of the host's counter.
    static std::string GetPipeName(const std::string& host);
    // Splits the host argument at its first ':' after the host part, unless
    // that colon is the first or the last character (then everything is the
    // host and the suffix is empty). A host part in brackets ("[::1]") keeps
    // its brackets here.
    static void SplitHost(const std::string& host, std::string& hostPart, std::string& suffix);

    // Command 0. "localhost": Offset + Delta x (Next - 1).
    bool GetFilmNumber(int& value, const std::string& host);
    // Command 1. "localhost": Offset + Delta x (Next - 1), and Next advanced.
    bool NextFilmNumber(int& value, const std::string& host);
    // Command 2. "localhost": stores Next.
    bool SetFilmNumber(int value, const std::string& host);
    // Command 3. "localhost": the local time.
    bool GetServerTime(odbc::COleDateTime& date, const std::string& host);
    // Command 4; always through the service.
    bool PowerOff(const std::string& host);
    // Command 5 with the integer (0 when value is null); the reply's integer
    // is written back.
    bool SendValue(int* value, const std::string& host);
    // Command 5 with at most 16 bytes of buffer, copied back from the reply.
    bool SendBytes(uint8_t* buffer, size_t length, const std::string& host);

    // One exchange with the host's counter; true when the reply carries the
    // tag and the command byte 0xFF (message then holds it).
    static bool Exchange(const std::string& host, CounterMessage& message);

    static constexpr std::chrono::milliseconds kTimeout{10000};
};

} // namespace tvx::spooler
