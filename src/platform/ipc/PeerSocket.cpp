#include "platform/ipc/PeerSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tvx::ipc {
namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, Remaining(deadline));
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        if (r == 0)
            return false;
        if (errno == EAGAIN || errno == EINTR) {
            if (!WaitFor(fd, POLLIN, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string RuntimeBase()
{
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = std::getenv(var);
        struct stat st;
        if (v && *v == '/' && ::stat(v, &st) == 0 && S_ISDIR(st.st_mode))
            return v;
    }
    return "/tmp";
}

} // namespace

PeerListener::~PeerListener() { Close(); }

bool PeerListener::Open(const std::string& name)
{
    Close();
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::string tmpl = RuntimeBase() + "/tavolux-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return false;
    folder_ = tmpl;
    ::chmod(folder_.c_str(), 0700);
    path_ = folder_ + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) {
        Close();
        return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
        Close();
        return false;
    }
    return true;
}

void PeerListener::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty())
        ::unlink(path_.c_str());
    if (!folder_.empty())
        ::rmdir(folder_.c_str());
    path_.clear();
    folder_.clear();
}

int PeerListener::AcceptFrom(pid_t pid, uint32_t ms)
{
    if (fd_ < 0)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == pid)
                return c;
            ::close(c); // not the program we started
            continue;
        }
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
            return -1;
        if (Remaining(deadline) == 0 || !WaitFor(fd_, POLLIN, deadline))
            return -1;
    }
}

bool WriteFrame(int fd, const Frame& frame, uint32_t ms)
{
    if (fd < 0 || frame.data.size() > kMaxFrameBytes)
        return false;
    std::vector<uint8_t> bytes(8 + frame.data.size());
    PutLE32(bytes.data(), frame.command);
    PutLE32(bytes.data() + 4, static_cast<uint32_t>(frame.data.size()));
    if (!frame.data.empty())
        std::memcpy(bytes.data() + 8, frame.data.data(), frame.data.size());
    return WriteAll(fd, bytes.data(), bytes.size(), Clock::now() + std::chrono::milliseconds(ms));
}

bool ReadFrame(int fd, Frame& frame, uint32_t ms)
{
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    uint8_t head[8];
    if (!ReadAll(fd, head, sizeof head, deadline))
        return false;
    const uint32_t size = GetLE32(head + 4);
    if (size > kMaxFrameBytes)
        return false;
    frame.command = GetLE32(head);
    frame.data.assign(size, 0);
    return size == 0 || ReadAll(fd, frame.data.data(), size, deadline);
}

} // namespace tvx::ipc
