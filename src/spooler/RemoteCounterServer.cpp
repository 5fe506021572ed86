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
#include <condition_variable>
#include <fcntl.h>
#include <optional>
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
    std::atomic<uint64_t> threadsStarted{0};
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

// Serves requests until the client goes; afterReply runs after each reply.
void ServeConnection(int fd, net::AuthSession& session, const std::function<void()>& afterReply)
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
        afterReply();
    }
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

// The threads that wait for the next connection, started by the listener
// before connections come, so that a client never waits for a thread to
// start (which can take milliseconds on a busy machine). One of them at a
// time polls the listening sockets (a connection then wakes that thread on
// the client's processor, as a socket's waiter is woken); the others wait
// for their turn. The thread that takes a connection hands the turn on once
// the client has its challenge and serves that connection alone. When its
// client is gone it waits for the next connection again, unless enough
// threads wait already; then it ends. Every open connection thus has a
// thread of its own, and clients that come one after another do not each
// pay for the start and end of a thread (here about as much as a whole
// exchange with an echo). The listener starts threads when few are left.
constexpr int kWaitingThreads = 4;
// The listener is told to start more once fewer than this many wait.
constexpr int kFewWaiting = 2;
// How long a connection's request may take before the listener is told at
// once to start more waiting threads (else after the first reply).
constexpr auto kHandOverWait = std::chrono::milliseconds(2);

CReferenceCount& Waiting()
{
    static CReferenceCount* c = new CReferenceCount;
    return *c;
}

// The right to poll the listening sockets, passed from one waiting thread to
// the next. On a virtual machine waking a sleeping thread costs the waker
// tens of microseconds, which would fall between the challenge and the
// request; so one waiting thread at a time looks for the turn for a while
// before it sleeps, and passing the turn to it needs no wake-up. The thread
// that takes the turn asks a sleeping one to look next. (lock and unlock, so
// that std::unique_lock holds it.)
class Turn {
public:
    void lock()
    {
        bool look = looking_.load() == 0 && net::SpinPays(); // one looking thread is enough
        for (;;) {
            if (look && Look()) {
                AskNextToLook();
                return;
            }
            std::unique_lock lock(mutex_);
            ++sleeping_;
            woken_.wait(lock, [this] { return free_.load() || askedToLook_; });
            --sleeping_;
            if (TryTake()) {
                lock.unlock();
                AskNextToLook();
                return;
            }
            askedToLook_ = false;
            look = net::SpinPays();
        }
    }
    void unlock()
    {
        free_.store(true);
        // A thread that stops looking checks again under the mutex before
        // it sleeps, so a looking one takes the turn either way.
        if (looking_.load() > 0)
            return;
        bool wake;
        {
            std::lock_guard lock(mutex_);
            wake = sleeping_ > 0;
        }
        if (wake) // after the mutex is free, so that the woken thread need not wait for it
            woken_.notify_one();
    }

private:
    // How long a thread looks: while connections come one after another, the
    // turn comes round within a few exchanges.
    static constexpr auto kLook = std::chrono::microseconds(300);

    bool TryTake()
    {
        bool expected = true;
        return free_.load(std::memory_order_relaxed) && free_.compare_exchange_strong(expected, false);
    }
    bool Look()
    {
        looking_.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + kLook;
        bool taken = false;
        do
            taken = TryTake();
        while (!taken && net::LookAgain() && std::chrono::steady_clock::now() < until);
        looking_.fetch_sub(1);
        return taken;
    }
    void AskNextToLook()
    {
        if (looking_.load() > 0)
            return;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (sleeping_ > 0 && !askedToLook_)
                wake = askedToLook_ = true;
        }
        if (wake)
            woken_.notify_one();
    }
    std::atomic<bool> free_{true};
    std::atomic<int> looking_{0};
    std::mutex mutex_;
    std::condition_variable woken_;
    int sleeping_ = 0;         // guarded by mutex_
    bool askedToLook_ = false; // guarded by mutex_
};

// What a waiting thread needs of the listener, shared by the threads it
// started. The listening sockets close only after no thread waits on them.
struct Listening {
    std::vector<int> sockets; // non-blocking
    std::string service;
    net::SecretKey key;
    int stopFd = -1;
    net::StopSignal taken; // few threads are left waiting
    Turn turn;             // held by the thread that polls the sockets
    std::mutex pool;       // joining the waiting threads, and closing
    bool closing = false;  // guarded by pool: the sockets are about to close

    // Counts one more waiting thread, unless enough wait or the listener
    // is closing its sockets.
    bool JoinWaiting()
    {
        std::lock_guard lock(pool);
        if (closing || !S().run.load() || Waiting().Count() >= kWaitingThreads)
            return false;
        Waiting().Increment();
        return true;
    }
};

// Counts a connection unless kMaxCounterConnections are open.
bool Admit()
{
    static std::mutex m;
    std::lock_guard lock(m);
    if (Connections().Count() >= kMaxCounterConnections)
        return false;
    Connections().Increment();
    return true;
}

// How long the thread whose turn it is looks for a connection before it
// sleeps: when clients come one after another, the next one comes while the
// exchange before it ends.
constexpr net::Spin kAcceptSpin{200};

// Waits for a connection and takes it; invalid once stopped.
net::Fd WaitForConnection(const Listening& l)
{
    ServerState& s = S();
    std::vector<int> fds = l.sockets;
    fds.push_back(l.stopFd);
    const auto ready = std::make_unique<bool[]>(fds.size());
    net::Spin spin = kAcceptSpin;
    while (s.run.load()) {
        const net::IoResult r = net::WaitAnyReadable(fds.data(), ready.get(), fds.size(), net::Deadline::max(), spin);
        spin = net::Spin::zero();
        if (r == net::IoResult::Failed) {
            std::fprintf(stderr, "tavolux: film counter: the listener stops: %s\n", std::strerror(errno));
            break;
        }
        if (r != net::IoResult::Ok)
            continue;
        if (ready[fds.size() - 1])
            return {};
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!ready[i])
                continue;
            net::Fd c = net::Accept(fds[i]);
            if (!c.valid() || !s.run.load())
                continue; // the stop's wake-up, or a late client
            if (Admit())
                return c;
            LogPeer(s.lastBusyLog, "refused a connection from " + net::PeerName(c.get()) + ": " +
                                       std::to_string(kMaxCounterConnections) + " connections are open");
        }
    }
    return {};
}

// Waits for a connection and serves it; false once stopped. Called while
// the thread is counted among the waiting ones.
bool ServeNextConnection(Listening& l)
{
    // The session, with its first nonces, is made before the connection
    // comes (when that fails, it is made again below and says why).
    std::optional<net::AuthSession> session;
    try {
        session.emplace(-1, l.key, l.service, l.stopFd);
        session->DrawNonces();
    } catch (const std::exception&) {
        session.reset();
    }
    std::unique_lock<Turn> turn(l.turn);
    net::Fd client = WaitForConnection(l);
    // From here this thread is a connection (or gone).
    Waiting().Decrement();
    bool told = false;
    auto tellListener = [&] {
        if (!told && Waiting().Count() < kFewWaiting)
            l.taken.Signal();
        told = true;
    };
    if (!client.valid()) {
        turn.unlock();
        return false;
    }
    try {
        // The listener is told once the client has its first reply, so that
        // starting more threads never runs between the client's steps (the
        // other waiting threads serve meanwhile); or at once when the
        // request is slow to come.
        if (!session)
            session.emplace(client.get(), l.key, l.service, l.stopFd);
        session->Attach(client.get());
        const bool challenged = session->SendChallenge() == net::AuthSession::Next::Request;
        turn.unlock();
        if (challenged) {
            if (net::WaitReadable(client.get(), net::DeadlineIn(kHandOverWait), l.stopFd, net::kAnswerSpin) !=
                net::IoResult::Ok)
                tellListener();
            ServeConnection(client.get(), *session, tellListener);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolux: film counter: a connection ended on an error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavolux: film counter: a connection ended on an error\n");
    }
    if (turn.owns_lock())
        turn.unlock();
    tellListener();
    client.Reset();
    return true;
}

// A connection thread: serves one connection at a time until it is no
// longer needed among the waiting threads, or the service stops. Started
// counted among the waiting threads.
void ConnectionThread(std::shared_ptr<Listening> l)
{
    while (ServeNextConnection(*l)) {
        // Counted again among the waiting threads before the connection is
        // uncounted, so that the listener, which closes its sockets once no
        // thread waits and then waits for the connections, never closes them
        // under a thread that is about to poll them.
        const bool again = l->JoinWaiting();
        Connections().Decrement();
        if (!again)
            return;
    }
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

    auto l = std::make_shared<Listening>();
    l->service = CounterServiceName(suffix);
    l->key = sockets.key;
    l->stopFd = stopFd;
    for (const net::Fd* fd : {&sockets.tcp, &sockets.local}) {
        if (!fd->valid())
            continue;
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
        l->sockets.push_back(fd->get());
    }
    pollfd wait[2] = {{stopFd, POLLIN, 0}, {l->taken.fd(), POLLIN, 0}};
    while (s.run.load()) {
        bool creationFailed = false;
        while (!creationFailed && l->JoinWaiting()) {
            try {
                std::thread(ConnectionThread, l).detach();
                s.threadsStarted.fetch_add(1);
            } catch (const std::system_error&) {
                Waiting().Decrement(); // tried again shortly
                creationFailed = true;
            }
        }
        wait[0].revents = wait[1].revents = 0;
        const int rc = ::poll(wait, 2, creationFailed ? 100 : -1);
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "tavolux: film counter: the listener stops: %s\n", std::strerror(errno));
            break;
        }
        if (wait[0].revents)
            break; // stopped
        if (wait[1].revents) {
            char drain[64];
            while (::read(l->taken.fd(), drain, sizeof drain) > 0) {
            }
        }
    }
    // The waiting threads see the stop too; the sockets close after they
    // ended, and no thread joins them any more.
    {
        std::lock_guard lock(l->pool);
        l->closing = true;
    }
    Waiting().Wait(kWaitInfinite);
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

uint64_t CRemoteCounterServer::ConnectionThreadsStarted() { return S().threadsStarted.load(); }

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
