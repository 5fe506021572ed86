#pragma once
// The film counter's server: a listener thread takes connections on the
// local socket and on TCP ("Film Counter Port", every address unless "Film
// Counter Listen" names one) and serves each on a thread of its own. Every
// exchange is authenticated with the installation key (CounterMessage.h).
// One listener runs per process, started by the first server object and
// stopped when the last one goes.

#include "app/FilmCounterServerBase.h"
#include "platform/threads/Events.h"
#include "spooler/CounterMessage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tvx::net {
class IPowerControl;
}

namespace tvx::spooler {

// A count with an event that is signalled exactly while the count is 0 or
// below: the open connections, which the listener waits for before it ends.
class CReferenceCount {
public:
    CReferenceCount() : event_(true) {}
    virtual ~CReferenceCount() = default;
    CReferenceCount(const CReferenceCount&) = delete;
    CReferenceCount& operator=(const CReferenceCount&) = delete;

    void Increment();
    void Decrement();
    // Waits for the event: 0 when signalled, 258 after ms (0xFFFFFFFF waits
    // without limit); -1 when there is no event.
    int Wait(uint32_t ms);
    int32_t Count() const { return count_.load(); }

private:
    std::atomic<int32_t> count_{0};
    std::mutex mutex_; // keeps the count and the event in step
    threads::ManualResetEvent event_;
};

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
inline constexpr int kWaitTimeout = 258;
// Connections served at once; further ones are closed at once.
inline constexpr int kMaxCounterConnections = 32;

// The payload of command 5 (19 bytes), which the handler may change.
using CounterValueHandler = std::function<void(uint8_t* payload)>;

class CRemoteCounterServer : public app::CFilmCounterServerBase {
public:
    explicit CRemoteCounterServer(std::string pipeSuffix = {});
    ~CRemoteCounterServer() override;
    CRemoteCounterServer(const CRemoteCounterServer&) = delete;
    CRemoteCounterServer& operator=(const CRemoteCounterServer&) = delete;

    // Starts the listener with this object's suffix unless one runs.
    void StartListener();
    // Stops the listener: no new connections, open ones end at their next
    // wait for a request; returns when the listener and every connection ended.
    static void Stop();

    const std::string& PipeSuffix() const { return suffix_; }

    // The process's listener state, for the station and for tests. The
    // listener opens its sockets on its own thread: WaitUntilReady waits for
    // that and tells whether it listens.
    static bool WaitUntilReady(std::chrono::milliseconds timeout);
    static bool IsListening();
    static uint16_t ListeningPort(); // 0 when not on TCP
    static int OpenConnections();
    // How many connection threads the listener has started since the
    // process began (a thread serves one connection after another).
    static uint64_t ConnectionThreadsStarted();

    // The host program's handler of command 5; none by default (the payload
    // then comes back unchanged).
    static void SetValueHandler(CounterValueHandler handler);
    // What command 4 calls; logind on the system bus by default.
    static void SetPowerControl(std::shared_ptr<net::IPowerControl> power);
    // The time a connection has to deliver a whole request (10 s).
    static void SetReadTimeout(std::chrono::milliseconds timeout);

private:
    std::string suffix_;
};

// The start-up factory of the station: one server with the given suffix.
std::unique_ptr<app::CFilmCounterServerBase> MakeRemoteCounterServer(const std::string& pipeSuffix);

// Carries out one request on the local counter, as a connection does; false
// when no reply may be sent (a refused power-off). The command byte is left
// to the caller.
bool ExecuteCounterCommand(CounterMessage& message);

} // namespace tvx::spooler
