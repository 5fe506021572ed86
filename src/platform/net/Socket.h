#pragma once
// Stream sockets over TCP (IPv4 and IPv6) and AF_UNIX, with every wait bound
// by a deadline and, where given, cut short by a stop descriptor becoming
// readable. Descriptors are close-on-exec; writes never raise SIGPIPE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineIn(std::chrono::milliseconds ms) { return Clock::now() + ms; }

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

enum class IoResult {
    Ok,
    Closed,   // the peer closed the connection before everything was read
    TimedOut, // the deadline passed
    Stopped,  // the stop descriptor became readable
    Failed,   // a socket error
};

// Waits that expect the peer within microseconds may look for a while
// without sleeping (spin) before they sleep: a thread that sleeps pays a
// wake-up of tens of microseconds on a virtual machine, more than the whole
// answer takes. The look is bounded by spin and the deadline, once per wait,
// so a slow peer costs at most that much processor time per wait.
using Spin = std::chrono::microseconds;

// Whether looking without sleeping pays now: only while the machine has
// processors to spare. On a busy machine a thread that spins takes the
// processor from the threads it waits for, or is itself put aside for a
// whole time slice, where a sleeping thread would have been woken at once.
// Looked up from the system's load at most four times a second.
bool SpinPays();

// One pause of such a look: gives the processor to any thread waiting for
// it here (the scheduler often puts a thread woken by a socket on the
// processor of the thread that woke it, so that thread may well be the
// peer being looked for; a look that kept the processor would hold it up
// until the look ends). False when the processor went to others for long,
// as to a busy neighbour: the look should then end and the thread sleep.
bool LookAgain();

// Reads exactly n bytes.
IoResult ReadExact(int fd, void* buffer, size_t n, Deadline deadline, int stopFd = -1);
// Waits for data first (for a reply that cannot be there yet), then reads
// what has come, at least min bytes and at most max; got gets how many.
IoResult ReadAtLeast(int fd, void* buffer, size_t min, size_t max, size_t& got, Deadline deadline,
                     int stopFd = -1, Spin spin = Spin::zero());
// Writes all n bytes.
IoResult WriteAll(int fd, const void* data, size_t n, Deadline deadline);
// Waits until fd is readable (Ok), or the deadline or the stop comes first.
IoResult WaitReadable(int fd, Deadline deadline, int stopFd = -1, Spin spin = Spin::zero());
// Waits until one of fds (the stop descriptor among them, when the caller
// wants one) is readable: Ok, with ready[i] set for those that are, or
// TimedOut at the deadline (Deadline::max(): no limit).
IoResult WaitAnyReadable(const int* fds, bool* ready, size_t n, Deadline deadline, Spin spin = Spin::zero());

// Where a stream socket goes: a TCP host (name, IPv4 or IPv6 address, without
// brackets) and port, or an AF_UNIX socket path.
struct Endpoint {
    std::string host;
    uint16_t port = 0;
    std::string unixPath; // when not empty, the endpoint is this AF_UNIX socket

    static Endpoint Tcp(std::string host, uint16_t port) { return {std::move(host), port, {}}; }
    static Endpoint Unix(std::string path) { return {{}, 0, std::move(path)}; }
    bool IsUnix() const { return !unixPath.empty(); }
    std::string Describe() const;
};

// Connects, trying each address the host resolves to in turn, until the
// deadline, which also bounds the name look-up. An invalid Fd on failure
// (errno set).
Fd Connect(const Endpoint& endpoint, Deadline deadline);

// A TCP listener on address (empty: every address, IPv6 and IPv4 alike) and
// port (0: one the system chooses). error explains a failure.
Fd ListenTcp(const std::string& address, uint16_t port, int backlog, std::string& error);

// An AF_UNIX listener at path, mode 0600. A socket file left by a process that
// no longer listens is replaced; one that still answers is an error.
Fd ListenUnix(const std::string& path, int backlog, std::string& error);

// Takes a connection from a listener (TCP ones without Nagle's delay); an
// invalid Fd when none could be taken.
Fd Accept(int listenFd);

// The local port of a bound TCP socket; 0 when there is none.
uint16_t LocalPort(int fd);

// The peer of a connected socket as text ("192.0.2.7:50412", "[::1]:4711",
// "local"), for log lines.
std::string PeerName(int fd);

// A pipe whose read end becomes readable, and stays so, once Signal() ran:
// what a thread polls to learn that it should stop waiting.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    int fd() const { return read_; }
    void Signal();

private:
    int read_ = -1;
    int write_ = -1;
};

} // namespace tvx::net
