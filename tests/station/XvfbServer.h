#pragma once
// A private X server (Xvfb) for one test program, started before its
// QApplication: DISPLAY and QT_QPA_PLATFORM=xcb point at it. Where Xvfb is
// missing (or the program only lists its tests) pid stays -1.

#include <QGuiApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tvx::station::test {

// Whether the program only lists its tests (no X server needed then).
inline bool ListingOnly()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return args.find("--gtest_list_tests") != std::string::npos;
}

// A private X server for this process, started before the QApplication.
struct XServer {
    pid_t pid = -1;
    XServer()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || ListingOnly())
            return;
        for (int n = 90 + getpid() % 200; n < 400; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
                continue;
            const std::string display = ":" + std::to_string(n);
            pid = fork();
            if (pid == 0) {
                execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0 && access(socket.c_str(), F_OK) == 0) {
                setenv("DISPLAY", display.c_str(), 1);
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                return;
            }
            Stop();
        }
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~XServer() { Stop(); }
};

// Whether the tests run on that server.
inline bool OnXvfb(const XServer& x) { return x.pid > 0 && QGuiApplication::platformName() == "xcb"; }

} // namespace tvx::station::test
