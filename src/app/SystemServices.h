#pragma once
// Process privileges, system services and the hosts of the local network,
// on what Linux offers for them: capabilities and logind, systemd units, and
// DNS-SD through Avahi.

#include <string>
#include <vector>

namespace tvx::app {

// Whether this process holds the named privilege; the station asks only for
// "SeShutdownPrivilege": may it power the machine off (the CAP_SYS_BOOT
// capability, or logind answering "yes" to CanPowerOff). Linux has no per-
// process switch to turn it on or off, so enable changes nothing; the result
// tells whether the privilege is there. Unknown names give false.
bool EnablePrivilege(const std::string& privilege, bool enable);

// The states GetServiceState returns (the Windows service states, which the
// callers know).
inline constexpr int ServiceStopped = 1;
inline constexpr int ServiceStartPending = 2;
inline constexpr int ServiceStopPending = 3;
inline constexpr int ServiceRunning = 4;
inline constexpr int ServiceContinuePending = 5;
inline constexpr int ServicePausePending = 6;
inline constexpr int ServicePaused = 7;

// Runs a service command on a systemd unit through systemctl (an argument
// vector, no shell, no password question) and waits for it to end. Commands:
// "start", "stop", "restart", "pause" (the unit is frozen) and "continue"
// (thawed). True when systemctl succeeded; false for an unknown command, a
// service name that is not a unit name, or a failure.
bool RunServiceControl(const std::string& service, const std::string& command);

// The unit's current state as one of the constants above; -1 when systemctl
// cannot be run, the unit does not exist or the name is not a unit name.
int GetServiceState(const std::string& service);

// Appends the host names that announce a workstation or file service
// ("_workstation._tcp", "_smb._tcp") on the local network through DNS-SD,
// each once, in the order found; waits at most timeoutMs for the answers.
// False, with names unchanged, when the Avahi daemon cannot be reached.
bool ListNetworkServers(std::vector<std::string>& names, int timeoutMs = 3000);

// True for a systemd unit name that can go on a command line unquoted: not
// empty, no leading '-', only letters, digits and ":-_.@\".
bool IsUnitName(const std::string& name);

} // namespace tvx::app
