/*
 * Carries out film counter operations either on this station's own settings or by one request and
 * reply with a counter service. The number and time operations first check for the plain local
 * host; the others go straight to Exchange. Exchange picks a Unix socket or TCP, and replaces the
 * message with the answer only after it has passed every check. Callers' output values are
 * therefore left untouched when an operation returns false.
 */
#include "spooler/RemoteCounterClient.h"

#include "app/Profile.h"
#include "platform/net/AuthExchange.h"
#include "spooler/CounterMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace tvx::spooler {
namespace {

bool IsLocalShortcut(const std::string& host) { return ::strcasecmp(host.c_str(), "localhost") == 0; }

// Unsigned arithmetic wraps modulo 2^32, where an overflow of int would be undefined.
uint32_t Wrap(int v) { return static_cast<uint32_t>(v); }

// Offset + Delta x (Next - 1), in the 32-bit arithmetic of the stored values.
int LocalFilmNumber(int next)
{
    const int offset = profile::GetInt(profile::film::OffsetFilmNumber);
    const int delta = profile::GetInt(profile::film::DeltaFilmNumber);
    // With offset 1000 and delta 2, a next of 5 gives 1008, and a next of 0 wraps round to give
    // 998.
    return static_cast<int>(Wrap(offset) + Wrap(delta) * (Wrap(next) - 1u));
}

} // namespace

void RemoteCounterClient::SplitHost(const std::string& host, std::string& hostPart, std::string& suffix)
{
    hostPart = host;
    suffix.clear();
    size_t colon = std::string::npos;
    // An IPv6 address has colons of its own, so with a leading bracket only a colon right after
    // the closing one separates: "[::1]:7" gives "[::1]" and "7".
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
            colon = close + 1;
    } else {
        colon = host.find(':');
    }
    // Here "host:" and ":7" stay whole, colon included.
    if (colon == std::string::npos || colon == 0 || colon + 1 == host.size())
        return;
    hostPart = host.substr(0, colon);
    suffix = host.substr(colon + 1);
}

std::string RemoteCounterClient::GetPipeName(const std::string& host)
{
    std::string hostPart, suffix;
    SplitHost(host, hostPart, suffix);
    return "\\\\" + hostPart + "\\pipe\\remotecounter" + suffix;
}

bool RemoteCounterClient::Exchange(const std::string& host, CounterMessage& message)
{
    std::string hostPart, suffix;
    SplitHost(host, hostPart, suffix);
    net::Endpoint endpoint;
    if (IsLocalShortcut(hostPart)) {
        const std::string path = CounterSocketPath(suffix);
        if (path.empty())
            return false;
        endpoint = net::Endpoint::Unix(path);
    } else {
        const int port = profile::GetInt(profile::film::FilmCounterPort);
        // Checked before the cast to 16 bits, which would silently turn 70000 into 4464.
        if (port <= 0 || port > 65535)
            return false;
        std::string name = hostPart;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        endpoint = net::Endpoint::Tcp(name, static_cast<uint16_t>(port));
    }
    net::SecretKey key;
    if (!LoadFilmCounterKey(key, false))
        return false;
    std::vector<uint8_t> reply;
    // The service name is derived from the suffix on both sides, so client and listener must use
    // the same suffix.
    const net::ExchangeResult result =
        net::Exchange(endpoint, key, CounterServiceName(suffix), message.bytes, reply, kTimeout);
    // The size has to be checked before the copy below, which reads a full message from the reply.
    if (result != net::ExchangeResult::Ok || reply.size() != kCounterMessageSize)
        return false;
    CounterMessage answer;
    std::memcpy(answer.bytes.data(), reply.data(), kCounterMessageSize);
    if (!answer.IsReply())
        return false;
    message = answer;
    return true;
}

bool RemoteCounterClient::GetFilmNumber(int& value, const std::string& host)
{
    if (IsLocalShortcut(host)) {
        std::lock_guard lock(FilmCounterLock());
        // This path uses NextFilmNumber, while the server's commands use NextFilmNumberServer, so
        // the two count separately.
        value = LocalFilmNumber(ReadNextFilmNumber(profile::film::NextFilmNumber));
        return true;
    }
    CounterMessage m = CounterMessage::Request(kCounterRead);
    if (!Exchange(host, m))
        return false;
    // The server sends its stored number as it is; no offset or delta is applied on this path.
    value = m.Int();
    return true;
}

// False does not prove that no number was taken: the server advances its counter before it
// replies, so after a lost reply a retry takes a further number.
bool RemoteCounterClient::NextFilmNumber(int& value, const std::string& host)
{
    if (IsLocalShortcut(host)) {
        std::lock_guard lock(FilmCounterLock());
        const int next = TakeNextFilmNumber(profile::film::NextFilmNumber);
        value = LocalFilmNumber(next);
        return true;
    }
    CounterMessage m = CounterMessage::Request(kCounterTakeNext);
    if (!Exchange(host, m))
        return false;
    value = m.Int();
    return true;
}

bool RemoteCounterClient::SetFilmNumber(int value, const std::string& host)
{
    if (IsLocalShortcut(host)) {
        std::lock_guard lock(FilmCounterLock());
        // Stores the raw next value, not a film number: setting 5 with offset 1000 and delta 2
        // makes GetFilmNumber return 1008.
        SetNextFilmNumber(profile::film::NextFilmNumber, value);
        return true;
    }
    CounterMessage m = CounterMessage::Request(kCounterSet);
    m.SetInt(value);
    return Exchange(host, m);
}

bool RemoteCounterClient::GetServerTime(odbc::COleDateTime& date, const std::string& host)
{
    if (IsLocalShortcut(host)) {
        date = odbc::COleDateTime::GetCurrentTime();
        return true;
    }
    CounterMessage m = CounterMessage::Request(kCounterServerTime);
    if (!Exchange(host, m))
        return false;
    date = odbc::COleDateTime(m.Date());
    return true;
}

// A server that refuses closes the connection without a reply, so refusal and an unreachable host
// both come back as false.
bool RemoteCounterClient::PowerOff(const std::string& host)
{
    CounterMessage m = CounterMessage::Request(kCounterPowerOff);
    return Exchange(host, m);
}

bool RemoteCounterClient::SendValue(int* value, const std::string& host)
{
    CounterMessage m = CounterMessage::Request(kCounterValue);
    m.SetInt(value ? *value : 0);
    if (!Exchange(host, m))
        return false;
    if (value)
        *value = m.Int();
    return true;
}

bool RemoteCounterClient::SendBytes(uint8_t* buffer, size_t length, const std::string& host)
{
    CounterMessage m = CounterMessage::Request(kCounterValue);
    // Bytes beyond the limit are neither sent nor changed. A null buffer gives 0, and the request
    // still goes out.
    const size_t n = buffer ? std::min(length, kCounterMaxBytes) : 0;
    if (n)
        std::memcpy(m.Payload(), buffer, n);
    if (!Exchange(host, m))
        return false;
    if (n)
        std::memcpy(buffer, m.Payload(), n);
    return true;
}

} // namespace tvx::spooler
