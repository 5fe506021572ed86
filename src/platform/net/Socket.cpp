/*
 * Opens, accepts, reads and writes TCP and Unix stream sockets, with deadlines on connecting and
 * on transfers. Their waits go through WaitFor, which adds the stop descriptor, to PollUntil,
 * which polls without sleeping for a short spin where one is asked for and then sleeps. Whether
 * spinning pays is one process-wide answer kept in SpinPays. Transfers pass MSG_DONTWAIT, so they
 * work alike on the non-blocking sockets from Connect and the blocking ones from Accept.
 */
#include "platform/net/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tvx::net {
namespace {

// Milliseconds left until the deadline, for poll: 0 when it has passed.
int MsLeft(Deadline deadline)
{
    // The cast drops the fraction, so one is added to keep poll from waking early: 2.7 ms left
    // gives 2, then 3. Less than a whole millisecond gives 0 although the deadline is still ahead,
    // which is why PollUntil also looks at the clock.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 60000 ? 60000 : static_cast<int>(left) + 1;
}

// The text of a small system file, or "" when it cannot be read.
std::string SmallFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// Spare processors: fewer threads runnable now than three quarters of the
// processors (true when the system does not tell).
bool ProcessorsToSpare()
{
    static const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    // "0.52 0.58 0.59 3/282 4711": the threads runnable now come after the third space.
    const std::string load = SmallFile("/proc/loadavg");
    size_t at = 0;
    for (int spaces = 0; at < load.size() && spaces < 3; ++at)
        spaces += load[at] == ' ';
    // strtol stops at the slash, so "3/282" gives 3. With 4 processors 3 threads pass (12 <= 12)
    // and 4 do not (16 > 12). An empty text leaves at at its end and counts as spare.
    return at >= load.size() || std::strtol(load.c_str() + at, nullptr, 10) * 4 <= processors * 3;
}

// Polls p until an event, the deadline or a failure: first without
// sleeping for up to spin, then sleeping. The number of descriptors with
// events (> 0), 0 at the deadline, -1 on a failure (errno set); late is set
// when the events were found by the last look after the deadline.
int PollUntil(pollfd* p, nfds_t n, Deadline deadline, Spin spin, bool* late = nullptr)
{
    if (spin > Spin::zero() && SpinPays()) {
        const Deadline until = std::min(deadline, Clock::now() + spin);
        do {
            const int rc = ::poll(p, n, 0);
            if (rc != 0 && !(rc < 0 && errno == EINTR))
                return rc;
        } while (LookAgain() && Clock::now() < until);
    }
    for (;;) {
        const int ms = MsLeft(deadline);
        if (ms == 0 && Clock::now() >= deadline) {
            // One last look without waiting, so what is there is taken.
            const int rc = ::poll(p, n, 0);
            if (late)
                *late = true;
            return rc < 0 && errno == EINTR ? 0 : rc;
        }
        const int rc = ::poll(p, n, ms);
        if (rc < 0 && errno == EINTR)
            continue;
        // 0 is no final answer here: MsLeft caps a wait at a minute, so the loop checks the clock
        // again.
        if (rc != 0)
            return rc;
    }
}

// Waits for events on fd. Ok when they came; otherwise why not.
IoResult WaitFor(int fd, short events, Deadline deadline, int stopFd, Spin spin = Spin::zero())
{
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const nfds_t n = stopFd >= 0 ? 2 : 1;
    bool late = false;
    const int rc = PollUntil(p, n, deadline, spin, &late);
    if (rc < 0)
        return late ? IoResult::TimedOut : IoResult::Failed;
    if (rc == 0)
        return IoResult::TimedOut;
    // Past the deadline what has come is still taken; before it a stop
    // comes first.
    if (late && (p[0].revents & (events | POLLHUP | POLLERR)))
        return IoResult::Ok;
    if (n == 2 && p[1].revents)
        return IoResult::Stopped;
    // A hang-up or error on fd also gives Ok before the deadline; the recv, send or SO_ERROR query
    // that follows finds out what happened.
    return late ? IoResult::TimedOut : IoResult::Ok;
}

// TCP_NODELAY sends small frames at once instead of holding them back for earlier
// acknowledgements. A failure costs only speed and is ignored.
void TuneStream(int fd, int family)
{
    if (family == AF_INET || family == AF_INET6) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

// A connect on a non-blocking socket, finished within the deadline.
Fd ConnectAddress(const sockaddr* addr, socklen_t len, int family, Deadline deadline)
{
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    TuneStream(fd.get(), family);
    int rc;
    do rc = ::connect(fd.get(), addr, len);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return {};
        if (WaitFor(fd.get(), POLLOUT, deadline, -1) != IoResult::Ok) {
            errno = ETIMEDOUT;
            return {};
        }
        // Becoming writable only means that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int err = 0;
        socklen_t elen = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) {
            errno = err ? err : ECONNREFUSED;
            return {};
        }
    }
    return fd;
}

// False for a path that is empty, holds a null byte (the name would end there) or leaves no room
// for the terminator. The memset supplies that terminator, so a 108-byte sun_path takes at most
// 107 bytes.
bool FillUnixAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// getaddrinfo has no time limit of its own: a name is looked up on a thread
// of its own while the caller waits until the deadline at most. A lookup
// that comes too late ends on its thread and cleans up after itself.
struct Lookup {
    // Guards the fields below, which the lookup thread fills and the waiting caller reads. Both
    // sides hold the struct through a shared_ptr, so the last one to let go runs the destructor
    // and frees a result nobody took.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = EAI_FAIL;
    addrinfo* result = nullptr;
    ~Lookup()
    {
        if (result)
            ::freeaddrinfo(result);
    }
};

// The addresses of host, or null; the caller frees them.
addrinfo* Resolve(const std::string& host, const std::string& port, Deadline deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) == 0)
        return list; // an address: nothing to look up
    auto lookup = std::make_shared<Lookup>();
    try {
        // host and port are captured by value, since the detached thread can outlive this call and
        // its references.
        std::thread([lookup, host, port] {
            addrinfo h{};
            h.ai_family = AF_UNSPEC;
            h.ai_socktype = SOCK_STREAM;
            h.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
            addrinfo* found = nullptr;
            const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &h, &found);
            std::lock_guard lock(lookup->mutex);
            lookup->rc = rc;
            lookup->result = rc == 0 ? found : nullptr;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate handles a result that came before the wait as well as spurious wake-ups. At
    // the deadline the caller leaves with null while the thread keeps its own hold on the Lookup.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }) || lookup->rc != 0)
        return nullptr;
    addrinfo* result = lookup->result;
    // Ownership moves to the caller; left in place, the list would be freed a second time by
    // ~Lookup.
    lookup->result = nullptr;
    return result;
}

} // namespace

// Answers from a load reading that is renewed at most every 250 ms: a look at 1000 puts the next
// at 1250. The exchange lets one thread win each renewal while the others go on with the last
// answer. Relaxed order is enough because a stale answer only affects speed.
bool SpinPays()
{
    static std::atomic<int64_t> nextLook{0};
    static std::atomic<bool> pays{true};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    int64_t next = nextLook.load(std::memory_order_relaxed);
    if (now >= next && nextLook.compare_exchange_strong(next, now + 250))
        pays.store(ProcessorsToSpare(), std::memory_order_relaxed);
    return pays.load(std::memory_order_relaxed);
}

bool LookAgain()
{
    // A yield with nobody else waiting for the processor returns within a
    // microsecond or two; a peer's answer takes tens of microseconds.
    constexpr auto kLong = std::chrono::microseconds(50);
    // A yield of 50 microseconds or more is taken as a sign that another thread wanted the
    // processor; false then sends the spinning caller to sleep in poll.
    const auto start = Clock::now();
    ::sched_yield();
    return Clock::now() - start < kLong;
}

void Fd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// Takes what is already in the socket before it looks at the deadline or stopFd; both count only
// once recv finds nothing. On a result other than Ok the buffer may hold part of the data, and how
// much is not reported.
IoResult ReadExact(int fd, void* buffer, size_t n, Deadline deadline, int stopFd)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        if (r == 0)
            return IoResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == ECONNRESET ? IoResult::Closed : IoResult::Failed;
        const IoResult w = WaitFor(fd, POLLIN, deadline, stopFd);
        if (w != IoResult::Ok)
            return w;
    }
    return IoResult::Ok;
}

// Waits before each recv, unlike ReadExact, so a stop is noticed even while data is there. It may
// take more than min: with min 3 and max 100, a first recv of 40 bytes ends the loop with got at
// 40. On failure got still counts the bytes taken. max must not be below min, since a recv with no
// room returns 0 and would read as Closed.
IoResult ReadAtLeast(int fd, void* buffer, size_t min, size_t max, size_t& got, Deadline deadline, int stopFd,
                     Spin spin)
{
    auto* p = static_cast<uint8_t*>(buffer);
    got = 0;
    while (got < min) {
        if (const IoResult w = WaitFor(fd, POLLIN, deadline, stopFd, spin); w != IoResult::Ok)
            return w;
        spin = Spin::zero(); // the rest of a frame comes with it or not soon
        const ssize_t r = ::recv(fd, p + got, max - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r == 0)
            return IoResult::Closed;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == ECONNRESET ? IoResult::Closed : IoResult::Failed;
    }
    return IoResult::Ok;
}

// Sends first and waits only when the socket has no room. After a result other than Ok part of the
// data may already be on its way. No stop descriptor cuts this short, only the deadline.
IoResult WriteAll(int fd, const void* data, size_t n, Deadline deadline)
{
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE; without it SIGPIPE would end the process
        // by default.
        const ssize_t w = ::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return (errno == EPIPE || errno == ECONNRESET) ? IoResult::Closed : IoResult::Failed;
        const IoResult r = WaitFor(fd, POLLOUT, deadline, -1);
        if (r != IoResult::Ok)
            return r;
    }
    return IoResult::Ok;
}

IoResult WaitReadable(int fd, Deadline deadline, int stopFd, Spin spin)
{
    return WaitFor(fd, POLLIN, deadline, stopFd, spin);
}

IoResult WaitAnyReadable(const int* fds, bool* ready, size_t n, Deadline deadline, Spin spin)
{
    std::vector<pollfd> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = {fds[i], POLLIN, 0};
    const int rc = PollUntil(p.data(), n, deadline, spin);
    // Filled in whatever the result, with false on a time-out or failure. A hang-up or error
    // counts as ready too, so that the caller's next read meets it.
    for (size_t i = 0; i < n; ++i)
        ready[i] = rc > 0 && p[i].revents != 0;
    return rc < 0 ? IoResult::Failed : rc == 0 ? IoResult::TimedOut : IoResult::Ok;
}

std::string Endpoint::Describe() const
{
    if (IsUnix())
        return unixPath;
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

// Tries the addresses of a name in the resolver's order until one connects. Lookup and attempts
// share the one deadline, so a silent address can use up the time of those after it.
Fd Connect(const Endpoint& endpoint, Deadline deadline)
{
    if (endpoint.IsUnix()) {
        sockaddr_un addr;
        if (!FillUnixAddress(endpoint.unixPath, addr)) {
            errno = ENAMETOOLONG;
            return {};
        }
        return ConnectAddress(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, AF_UNIX, deadline);
    }
    addrinfo* list = endpoint.host.empty() ? nullptr
                                           : Resolve(endpoint.host, std::to_string(endpoint.port), deadline);
    if (!list) {
        errno = EHOSTUNREACH;
        return {};
    }
    Fd fd;
    int lastErrno = EHOSTUNREACH;
    for (addrinfo* a = list; a && !fd.valid(); a = a->ai_next) {
        fd = ConnectAddress(a->ai_addr, a->ai_addrlen, a->ai_family, deadline);
        if (!fd.valid())
            lastErrno = errno;
        if (Clock::now() >= deadline)
            break;
    }
    ::freeaddrinfo(list);
    // Set last, because freeaddrinfo may change errno.
    if (!fd.valid())
        errno = lastErrno;
    return fd;
}

// Returns the first socket that can be bound and set to listen. An empty address means all
// interfaces; a name is resolved without a time limit. When nothing works, error holds the last
// failure.
Fd ListenTcp(const std::string& address, uint16_t port, int backlog, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    const std::string portText = std::to_string(port);
    std::string host = address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    // Every address: one IPv6 socket that takes IPv4 too, else IPv4 alone.
    struct Try {
        int family;
        sockaddr_storage addr;
        socklen_t len;
    };
    std::vector<Try> tries;
    if (host.empty()) {
        // IPv6 must come first: it serves both families, and the IPv4 entry is reached only when
        // it fails, for example on a system without IPv6.
        Try v6{AF_INET6, {}, sizeof(sockaddr_in6)};
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&v6.addr);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = in6addr_any;
        s6->sin6_port = htons(port);
        tries.push_back(v6);
        Try v4{AF_INET, {}, sizeof(sockaddr_in)};
        auto* s4 = reinterpret_cast<sockaddr_in*>(&v4.addr);
        s4->sin_family = AF_INET;
        s4->sin_addr.s_addr = htonl(INADDR_ANY);
        s4->sin_port = htons(port);
        tries.push_back(v4);
    } else {
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list);
        if (rc != 0) {
            error = "cannot resolve \"" + address + "\": " + ::gai_strerror(rc);
            return {};
        }
        for (addrinfo* a = list; a; a = a->ai_next) {
            Try t{a->ai_family, {}, static_cast<socklen_t>(a->ai_addrlen)};
            std::memcpy(&t.addr, a->ai_addr, a->ai_addrlen);
            tries.push_back(t);
        }
        ::freeaddrinfo(list);
    }
    error.clear();
    for (const Try& t : tries) {
        Fd fd(::socket(t.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            error = std::strerror(errno);
            continue;
        }
        // SO_REUSEADDR allows a restart to bind while connections of the previous run are still in
        // TIME_WAIT.
        const int one = 1, zero = 0;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (t.family == AF_INET6 && host.empty())
            ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&t.addr), t.len) != 0 ||
            ::listen(fd.get(), backlog) != 0) {
            error = std::string("cannot listen on port ") + portText + ": " + std::strerror(errno);
            continue;
        }
        return fd;
    }
    if (error.empty())
        error = "no address to listen on";
    return {};
}

Fd ListenUnix(const std::string& path, int backlog, std::string& error)
{
    sockaddr_un addr;
    if (!FillUnixAddress(path, addr)) {
        error = "socket path too long: " + path;
        return {};
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return {};
    }
    int rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EADDRINUSE) {
        // A listener that still answers keeps its socket; a stale file goes.
        Fd probe = ConnectAddress(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, AF_UNIX,
                                  DeadlineIn(std::chrono::milliseconds(500)));
        if (probe.valid()) {
            error = "another process listens on " + path;
            return {};
        }
        // lstat does not follow links, so only a socket itself is removed. Anything else stays,
        // and the second bind fails again.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(path.c_str());
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    // The mode is set before listen: until then connects are refused, so nobody gets in under the
    // mode that the umask left.
    if (rc == 0)
        ::chmod(path.c_str(), 0600);
    if (rc != 0 || ::listen(fd.get(), backlog) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return {};
    }
    return fd;
}

Fd Accept(int listenFd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    Fd fd(::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC));
    if (fd.valid())
        TuneStream(fd.get(), ss.ss_family);
    return fd;
}

// Tells the port the kernel picked when a socket was bound to port 0. A result of 0 means a failed
// query or a socket without a port, such as a Unix one.
uint16_t LocalPort(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

std::string PeerName(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return "unknown peer";
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* s = reinterpret_cast<sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &s->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(s->sin_port));
    }
    // An IPv4 client on a socket that takes both families also lands here, as an IPv4-mapped IPv6
    // address.
    if (ss.ss_family == AF_INET6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &s->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(s->sin6_port));
    }
    return "local";
}

// Makes a pipe whose read end can be polled beside a socket. Both ends are non-blocking, so Signal
// cannot hang on a full pipe.
StopSignal::StopSignal()
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_ = p[0];
        write_ = p[1];
    }
}

StopSignal::~StopSignal()
{
    if (read_ >= 0)
        ::close(read_);
    if (write_ >= 0)
        ::close(write_);
}

void StopSignal::Signal()
{
    const char b = 1;
    // Nothing here reads the byte back, so one Signal stays visible to later waits. A write that
    // fails on a full pipe loses nothing: the read end is readable already.
    if (write_ >= 0)
        (void)!::write(write_, &b, 1);
}

} // namespace tvx::net
