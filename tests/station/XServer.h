#pragma once
// A private X server (Xvfb) for one test program, started before its
// QApplication: DISPLAY and QT_QPA_PLATFORM=xcb point at it. Where Xvfb is
// missing (or the program only lists its tests) pid stays -1.

#include "XvfbServer.h"

#include <QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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
    tvx::test::XvfbServer server;
    pid_t pid = -1;
    XServer()
    {
        if (ListingOnly() || !server.Start("1280x800x24"))
            return;
        pid = server.Pid();
        setenv("DISPLAY", server.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void Stop()
    {
        server.Stop();
        pid = -1;
    }
};

// Whether the tests run on that server.
inline bool OnXvfb(const XServer& x) { return x.pid > 0 && QGuiApplication::platformName() == "xcb"; }

} // namespace tvx::station::test
