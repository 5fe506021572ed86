#pragma once
// A private D-Bus bus (its own dbus-daemon in a temporary folder) with one
// stand-in system service on it (tests/fakes: "<fake> <record file>
// [refuse]"), for code that talks to logind or timedated. The service
// appends a line per call to its record file. Needs a QCoreApplication.

#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <functional>

#include <fstream>
#include <string>
#include <vector>

namespace tvx::test {

class PrivateBusService {
    // Serves events until done() or the limit passes.
    static bool WaitFor(const std::function<bool()>& done, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

public:
    PrivateBusService(const std::string& fakeProgram, bool refuse)
    {
        const std::string config = dir_.file("bus.conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir_.str()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        bus_.start("/usr/bin/dbus-daemon",
                   {QString::fromStdString("--config-file=" + config), "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted(5000) || !WaitFor([&] { return bus_.waitForReadyRead(10), bus_.canReadLine(); }, 10000))
            return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed().toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
        service_.setProcessEnvironment(env);
        QStringList args{QString::fromStdString(Record())};
        if (refuse)
            args << "refuse";
        service_.start(QString::fromStdString(fakeProgram), args);
        ready_ = service_.waitForStarted(5000) &&
                 WaitFor([&] { return QFile::exists(QString::fromStdString(Record() + ".ready")); }, 10000);
    }
    ~PrivateBusService()
    {
        for (QProcess* p : {&service_, &bus_}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
    PrivateBusService(const PrivateBusService&) = delete;
    PrivateBusService& operator=(const PrivateBusService&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }
    std::string Record() const { return dir_.file("calls.txt"); }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Record());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    TempDir dir_;
    QProcess bus_, service_;
    std::string address_;
    bool ready_ = false;
};

} // namespace tvx::test
