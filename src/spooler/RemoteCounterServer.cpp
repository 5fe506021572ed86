#include "spooler/RemoteCounterServer.h"

#include "app/Helpers.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "platform/net/AuthExchange.h"
#include "platform/net/PowerControl.h"
#include "platform/net/Socket.h"
#include "platform/odbc/OleDateTime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tvx::spooler {
namespace {

constexpr int kBacklog = 64;
constexpr auto kWakeTimeout = std::chrono::milliseconds(2000);
constexpr auto kReplyTimeout = std::chrono::milliseconds(10000);

// Log lines about peers are limited to one a second per kind, so a flood of
// bad connections cannot flood the log.
void LogPeer(std::atomic<int64_t>& last, const std::string& text)
{
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t prev = last.load();
    if (now == prev || !last.compare_exchange_strong(prev, now))
        return;
    std::fprintf(stderr, "tavolux: film counter: %s\n", text.c_str());
}

struct ServerState {
    // Guarded by FilmCounterLock().
    std::atomic<bool> run{false};
    std::thread listener;
    std::string listenerSuffix;
    std::string unixPath;
    std::string listenAddress;
    uint16_t port = 0;
    CounterValueHandler valueHandler;
    std::shared_ptr<net::IPowerControl> power;

    bool listening = false; // the listener's sockets are open
    threads::ManualResetEvent ready{true}; // set once the listener opened its sockets (or failed to)
    std::unique_ptr<net::StopSignal> stop; // lives while a listener runs
    std::atomic<int> readTimeoutMs{10000};
    std::mutex objectsMutex;
    int objects = 0;
    std::mutex stopMutex; // one Stop at a time
    std::atomic<int64_t> lastRefusalLog{0};
    std::atomic<int64_t> lastBusyLog{0};
};

ServerState& S()
{
    static ServerState* s = new ServerState; // outlives detached connection threads
    return *s;
}

CReferenceCount& Connections()
{
    static CReferenceCount* c = new CReferenceCount;
    return *c;
}

bool PowerOffCommand()
{
    if (profile::GetInt(profile::film::AllowRemotePowerOff) != 1) {
        std::fprintf(stderr, "tavolux: film counter: a power-off request was refused (\"%s\" is not 1)\n",
                     profile::film::AllowRemotePowerOff.key);
        return false;
    }
    std::shared_ptr<net::IPowerControl> power;
    {
        std::lock_guard lock(FilmCounterLock());
        if (!S().power)
            S().power = std::make_shared<net::LogindPowerControl>();
        power = S().power;
    }
    std::string error;
    if (!power->PowerOff(error)) {
        std::fprintf(stderr, "tavolux: film counter: the system refused to power off: %s\n", error.c_str());
        return false;
    }
    std::fprintf(stderr, "tavolux: film counter: powering off on a peer's request\n");
    return true;
}

void ServeConnection(int fd, net::AuthSession& session)
{
    std::vector<uint8_t> request;
    const auto peer = [fd] { return net::PeerName(fd); };
    while (S().run.load()) {
        const auto next = session.ReadRequest(request, std::chrono::milliseconds(S().readTimeoutMs.load()));
        if (next != net::AuthSession::Next::Request) {
            if (next == net::AuthSession::Next::BadAuth || next == net::AuthSession::Next::WrongService ||
                next == net::AuthSession::Next::Malformed || next == net::AuthSession::Next::TimedOut)
                LogPeer(S().lastRefusalLog,
                        "closed a connection from " + peer() + ": " + net::DescribeSessionNext(next));
            break;
        }
        CounterMessage message;
        if (request.size() != kCounterMessageSize) {
            LogPeer(S().lastRefusalLog, "closed a connection from " + peer() + ": a message that is not 24 bytes");
            break;
        }
        std::memcpy(message.bytes.data(), request.data(), kCounterMessageSize);
        if (message.Tag() != kCounterTag) {
            LogPeer(S().lastRefusalLog, "closed a connection from " + peer() + ": a message with a wrong tag");
            break;
        }
        if (!ExecuteCounterCommand(message))
            break;
        message.SetCommand(kCounterReply);
        if (!session.SendReply(message.bytes, kReplyTimeout))
            break;
    }
}

void SessionThread(int rawFd, net::AuthSession session)
{
    net::Fd fd(rawFd);
    try {
        ServeConnection(fd.get(), session);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolux: film counter: a connection ended on an error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavolux: film counter: a connection ended on an error\n");
    }
    fd.Reset();
    Connections().Decrement();
}

// The listener's sockets, opened when its thread starts.
struct Sockets {
    net::Fd tcp, local;
    std::string unixPath;
    std::string address; // "Film Counter Listen" as used
    net::SecretKey key;
};

bool OpenSockets(const std::string& suffix, Sockets& out)
{
    app::MakeDirectories(app::StationRoot()); // the key file and the socket folder live there
    if (!LoadFilmCounterKey(out.key, true)) {
        std::fprintf(stderr, "tavolux: film counter: not serving without a key\n");
        return false;
    }
    std::string error;
    const std::string unixPath = CounterSocketPath(suffix);
    if (unixPath.empty()) {
        std::fprintf(stderr, "tavolux: film counter: the suffix \"%s\" cannot name a local socket\n",
                     suffix.c_str());
    } else {
        const std::string folder = unixPath.substr(0, unixPath.rfind('/'));
        ::mkdir(folder.c_str(), 0700);
        out.local = net::ListenUnix(unixPath, kBacklog, error);
        if (out.local.valid())
            out.unixPath = unixPath;
        else
            std::fprintf(stderr, "tavolux: film counter: no local socket: %s\n", error.c_str());
    }
    const int port = profile::GetInt(profile::film::FilmCounterPort);
    const std::string address = profile::GetText(profile::film::FilmCounterListen);
    out.address = address;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "tavolux: film counter: \"%s\" %d is not a port\n", profile::film::FilmCounterPort.key,
                     port);
    } else {
        out.tcp = net::ListenTcp(address, static_cast<uint16_t>(port), kBacklog, error);
        if (!out.tcp.valid())
            std::fprintf(stderr, "tavolux: film counter: not listening on TCP: %s\n", error.c_str());
    }
    if (!out.local.valid() && !out.tcp.valid()) {
        std::fprintf(stderr, "tavolux: film counter: the service does not run\n");
        return false;
    }
    return true;
}

void ListenThread(std::string suffix, int stopFd)
{
    ServerState& s = S();
    Sockets sockets;
    bool open = false;
    try {
        open = OpenSockets(suffix, sockets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolux: film counter: the service does not run: %s\n", e.what());
    }
    {
        std::lock_guard lock(FilmCounterLock());
        s.listening = open;
        s.port = sockets.tcp.valid() ? net::LocalPort(sockets.tcp.get()) : 0;
        s.unixPath = sockets.unixPath;
        s.listenAddress = sockets.address;
    }
    s.ready.Set();
    if (!open)
        return;

    const std::string service = CounterServiceName(suffix);
    std::vector<pollfd> fds;
    if (sockets.tcp.valid())
        fds.push_back({sockets.tcp.get(), POLLIN, 0});
    if (sockets.local.valid())
        fds.push_back({sockets.local.get(), POLLIN, 0});
    fds.push_back({stopFd, POLLIN, 0});
    while (s.run.load()) {
        for (auto& p : fds)
            p.revents = 0;
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "tavolux: film counter: the listener stops: %s\n", std::strerror(errno));
            break;
        }
        if (fds.back().revents)
            break; // stopped
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            net::Fd client = net::Accept(fds[i].fd);
            if (!client.valid())
                continue;
            if (!s.run.load())
                break; // the stop's wake-up, or a late client
            if (Connections().Count() >= kMaxCounterConnections) {
                LogPeer(s.lastBusyLog, "refused a connection from " + net::PeerName(client.get()) + ": " +
                                           std::to_string(kMaxCounterConnections) + " connections are open");
                continue;
            }
            // The challenge goes out before the thread starts, so the client
            // computes its answer while the thread comes up.
            net::AuthSession session(client.get(), sockets.key, service, stopFd);
            if (session.SendChallenge() != net::AuthSession::Next::Request)
                continue;
            Connections().Increment();
            try {
                std::thread(SessionThread, client.get(), std::move(session)).detach();
                client.Release();
            } catch (const std::system_error&) {
                Connections().Decrement();
            }
        }
    }
    sockets.tcp.Reset();
    sockets.local.Reset();
    if (!sockets.unixPath.empty())
        ::unlink(sockets.unixPath.c_str());
    {
        std::lock_guard lock(FilmCounterLock());
        s.listening = false;
    }
    Connections().Wait(kWaitInfinite);
}

// Starts the listener thread, which opens its sockets itself, so the
// station's start-up does not wait for them.
void StartUnderLock(const std::string& suffix)
{
    std::lock_guard lock(FilmCounterLock());
    ServerState& s = S();
    if (s.run.load() || s.listener.joinable())
        return;
    s.run = true;
    s.listening = false;
    s.listenerSuffix = suffix;
    s.ready.Reset();
    s.stop = std::make_unique<net::StopSignal>();
    try {
        s.listener = std::thread(ListenThread, suffix, s.stop->fd());
    } catch (const std::system_error&) {
        s.run = false;
        s.stop.reset();
        s.ready.Set();
    }
}

} // namespace

void CReferenceCount::Increment()
{
    std::lock_guard lock(mutex_);
    if (count_.fetch_add(1) + 1 != 0)
        event_.Reset();
}

void CReferenceCount::Decrement()
{
    std::lock_guard lock(mutex_);
    if (count_.fetch_sub(1) - 1 <= 0)
        event_.Set();
}

int CReferenceCount::Wait(uint32_t ms)
{
    if (ms == kWaitInfinite) {
        event_.WaitForever();
        return 0;
    }
    return event_.Wait(ms) ? 0 : kWaitTimeout;
}

bool ExecuteCounterCommand(CounterMessage& message)
{
    switch (message.Command()) {
    case kCounterRead: {
        std::lock_guard lock(FilmCounterLock());
        message.SetInt(ReadNextFilmNumber(profile::film::NextFilmNumberServer));
        return true;
    }
    case kCounterTakeNext: {
        std::lock_guard lock(FilmCounterLock());
        message.SetInt(TakeNextFilmNumber(profile::film::NextFilmNumberServer));
        return true;
    }
    case kCounterSet: {
        std::lock_guard lock(FilmCounterLock());
        SetNextFilmNumber(profile::film::NextFilmNumberServer, message.Int());
        return true;
    }
    case kCounterServerTime: {
        std::lock_guard lock(FilmCounterLock());
        message.SetDate(odbc::COleDateTime::GetCurrentTime().Days());
        return true;
    }
    case kCounterPowerOff: return PowerOffCommand();
    case kCounterValue: {
        std::lock_guard lock(FilmCounterLock());
        if (S().valueHandler)
            S().valueHandler(message.Payload());
        return true;
    }
    default: return true; // answered without action
    }
}

CRemoteCounterServer::CRemoteCounterServer(std::string pipeSuffix) : suffix_(std::move(pipeSuffix))
{
    {
        std::lock_guard lock(S().objectsMutex);
        ++S().objects;
    }
    StartUnderLock(suffix_);
}

CRemoteCounterServer::~CRemoteCounterServer()
{
    bool last;
    {
        std::lock_guard lock(S().objectsMutex);
        last = --S().objects == 0;
    }
    if (last)
        Stop();
}

void CRemoteCounterServer::StartListener() { StartUnderLock(suffix_); }

void CRemoteCounterServer::Stop()
{
    ServerState& s = S();
    std::lock_guard stopping(s.stopMutex);
    {
        std::lock_guard lock(FilmCounterLock());
        s.run = false;
        if (!s.listener.joinable())
            return;
    }
    s.ready.WaitForever(); // a listener still opening its sockets finishes that first
    std::string unixPath, suffix, address;
    uint16_t port;
    {
        std::lock_guard lock(FilmCounterLock());
        unixPath = s.unixPath;
        port = s.port;
        suffix = s.listenerSuffix;
        address = s.listenAddress;
    }
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // The wake-up: one signed request to the listener's own socket, which the
    // listener takes and closes; the stop signal then ends the connections that
    // wait for a request (and the listener, should the wake-up not get through).
    net::SecretKey key;
    if (LoadFilmCounterKey(key, false)) {
        CounterMessage wake = CounterMessage::Request(kCounterRead);
        std::vector<uint8_t> reply;
        const net::Endpoint target =
            !unixPath.empty() ? net::Endpoint::Unix(unixPath)
                              : net::Endpoint::Tcp(address.empty() ? "localhost" : address, port);
        net::Exchange(target, key, CounterServiceName(suffix), wake.bytes, reply, kWakeTimeout);
    }
    s.stop->Signal();
    s.listener.join(); // without the lock: connections finishing a command need it
    std::lock_guard lock(FilmCounterLock());
    // A normal stop: a restart of the machine resumes at the next number.
    try {
        CloseFilmNumberReservation(profile::film::NextFilmNumberServer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolux: film counter: %s\n", e.what());
    }
    s.listener = std::thread();
    s.stop.reset();
    s.unixPath.clear();
    s.port = 0;
}

bool CRemoteCounterServer::WaitUntilReady(std::chrono::milliseconds timeout)
{
    if (!S().ready.Wait(static_cast<uint32_t>(timeout.count())))
        return false;
    return IsListening();
}

bool CRemoteCounterServer::IsListening()
{
    std::lock_guard lock(FilmCounterLock());
    return S().run.load() && S().listening;
}

uint16_t CRemoteCounterServer::ListeningPort()
{
    std::lock_guard lock(FilmCounterLock());
    return S().port;
}

int CRemoteCounterServer::OpenConnections() { return Connections().Count(); }

void CRemoteCounterServer::SetValueHandler(CounterValueHandler handler)
{
    std::lock_guard lock(FilmCounterLock());
    S().valueHandler = std::move(handler);
}

void CRemoteCounterServer::SetPowerControl(std::shared_ptr<net::IPowerControl> power)
{
    std::lock_guard lock(FilmCounterLock());
    S().power = std::move(power);
}

void CRemoteCounterServer::SetReadTimeout(std::chrono::milliseconds timeout)
{
    S().readTimeoutMs = static_cast<int>(timeout.count());
}

std::unique_ptr<app::CFilmCounterServerBase> MakeRemoteCounterServer(const std::string& pipeSuffix)
{
    return std::make_unique<CRemoteCounterServer>(pipeSuffix);
}

} // namespace tvx::spooler
