#include "XvfbServer.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tvx::test {

bool XvfbServer::Start(const std::string& screen)
{
    Stop();
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return false;
    for (int n = 90 + getpid() % 200; n < 400; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
            continue;
        const std::string display = ":" + std::to_string(n);
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0 && access(socket.c_str(), F_OK) == 0) {
            display_ = display;
            return true;
        }
        Stop();  // another process took the number meanwhile: try the next
    }
    return false;
}

void XvfbServer::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    display_.clear();
}

} // namespace tvx::test
