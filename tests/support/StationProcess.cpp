#include "StationProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tvx::test {

StationProcess::StationProcess(StationProcess&& o) noexcept
    : pid(o.pid), notify(o.notify), root(std::move(o.root)), registry(std::move(o.registry))
{
    o.pid = -1;
    o.notify = -1;
}

StationProcess::~StationProcess()
{
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (notify >= 0)
        close(notify);
}

StationProcess StartStationProcess(const StationLaunch& launch)
{
    StationProcess s;
    s.root = launch.root;
    s.registry = launch.registry;
    std::filesystem::create_directories(s.root);
    s.notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", launch.notifyPath.c_str());
    EXPECT_EQ(bind(s.notify, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << launch.notifyPath;
    int sync[2] = {-1, -1};
    if (launch.startedFd) {
        EXPECT_EQ(pipe2(sync, O_CLOEXEC), 0);
    }
    s.pid = fork();
    if (s.pid == 0) {
        setenv("TAVOLUX_ROOT", launch.root.c_str(), 1);
        setenv("TAVOLUX_REGISTRY", launch.registry.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("NOTIFY_SOCKET", launch.notifyPath.c_str(), 1);
        for (const auto& [name, value] : launch.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (!launch.blockFirst.empty()) {
            sigset_t set;
            sigemptyset(&set);
            for (int sig : launch.blockFirst)
                sigaddset(&set, sig);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
        if (launch.startedFd) {
            const char byte = 1;
            (void)!write(sync[1], &byte, 1);
        }
        execl(launch.program.c_str(), launch.program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (launch.startedFd) {
        close(sync[1]);
        *launch.startedFd = sync[0];
    }
    return s;
}

bool WaitUntilStarted(const StationProcess& s, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{s.notify, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char buf[256];
            const ssize_t n = recv(s.notify, buf, sizeof buf - 1, 0);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)).find("READY=1") != std::string::npos)
                return true;
            continue;
        }
        int status = 0;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid)
            return false;
    }
    return false;
}

int WaitExit(StationProcess& s, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
            s.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= until)
            return -1;  // still running: the object kills it
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace tvx::test
