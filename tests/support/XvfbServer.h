#pragma once
// A private X server (Xvfb) on a display number nobody uses, stopped with
// the object. Not running where Xvfb is missing.

#include <string>
#include <sys/types.h>

namespace tvx::test {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts one screen of the given geometry ("1280x800x24"); true once
    // its socket is there.
    bool Start(const std::string& screen);
    void Stop();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // ":N" while running.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace tvx::test
