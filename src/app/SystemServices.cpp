#include "app/SystemServices.h"

#include "app/Helpers.h"
#include "app/RunProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tvx::app {
namespace {

constexpr int kCapSysBoot = 22;

bool HasEffectiveCapability(int capability)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> capability) & 1ULL;
    }
    return false;
}

bool LogindAllowsPowerOff()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "CanPowerOff");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // "challenge" would need an authentication agent, which a kiosk does not run.
    return reply.arguments().first().toString() == QLatin1String("yes");
}

} // namespace

bool EnablePrivilege(const std::string& privilege, bool /*enable*/)
{
    if (privilege != "SeShutdownPrivilege")
        return false;
    return HasEffectiveCapability(kCapSysBoot) || LogindAllowsPowerOff();
}

bool IsUnitName(const std::string& name)
{
    if (name.empty() || name.front() == '-' || name.size() > 255)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                        c == '-' || c == '_' || c == '.' || c == '@' || c == '\\';
        if (!ok)
            return false;
    }
    return true;
}

bool RunServiceControl(const std::string& service, const std::string& command)
{
    std::string verb;
    if (command == "start" || command == "stop" || command == "restart")
        verb = command;
    else if (command == "pause")
        verb = "freeze";
    else if (command == "continue")
        verb = "thaw";
    if (verb.empty() || !IsUnitName(service))
        return false;
    return RunProcess({"systemctl", "--no-ask-password", verb, "--", service}) == 0;
}

int GetServiceState(const std::string& service)
{
    if (!IsUnitName(service))
        return -1;
    std::string out;
    if (RunProcess({"systemctl", "show", "--property=LoadState,ActiveState,FreezerState", "--", service}, &out,
                   std::chrono::seconds(10)) != 0)
        return -1;
    std::string load, active, freezer;
    if (!ScanKeyValueLines(out, "LoadState=%s", load) || !ScanKeyValueLines(out, "ActiveState=%s", active))
        return -1;
    ScanKeyValueLines(out, "FreezerState=%s", freezer);
    if (load != "loaded")
        return -1;
    if (freezer == "frozen")
        return ServicePaused;
    if (freezer == "freezing")
        return ServicePausePending;
    if (freezer == "thawing")
        return ServiceContinuePending;
    if (active == "active" || active == "reloading")
        return ServiceRunning;
    if (active == "activating")
        return ServiceStartPending;
    if (active == "deactivating")
        return ServiceStopPending;
    if (active == "inactive" || active == "failed")
        return ServiceStopped;
    return -1;
}

} // namespace tvx::app
