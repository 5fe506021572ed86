/*
 * Turns SIGTERM and SIGINT into bytes on a pipe that an event loop can watch, and sends state
 * lines to a service manager. The handlers and CloseSignalFd share g_pipe, so the descriptor is -1
 * until InstallCloseSignalHandlers has run. NotifyServiceManager stands apart: it opens and closes
 * its own socket on each call.
 */
#include "station/CloseSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tvx::station {
namespace {

int g_pipe[2] = {-1, -1};
std::once_flag g_once;

void OnCloseSignal(int)
{
    const int savedErrno = errno; // the interrupted code may be reading errno
    const char byte = 1;
    // The pipe is non-blocking, so a full one cannot stall the handler; the bytes already waiting
    // wake the reader anyway.
    if (g_pipe[1] >= 0)
        (void)!::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void InstallCloseSignalHandlers()
{
    std::call_once(g_once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_pipe[0] = g_pipe[1] = -1;
        struct sigaction sa{};
        sa.sa_handler = OnCloseSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    });
    // A signal that was blocked until now (and may be pending) is delivered
    // here, to the handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int CloseSignalFd() { return g_pipe[0]; }

void NotifyServiceManager(const char* state)
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t len = std::strlen(path);
    if (len >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path, len);
    if (path[0] == '@')
        addr.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Counts the name without a closing zero, because in the abstract namespace each counted byte
    // belongs to the name.
    const socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
    (void)!::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addrLen);
    ::close(fd);
}

} // namespace tvx::station
