#pragma once
// SIGTERM and SIGINT as an orderly close of the station, and the readiness
// mark for a service manager.
//
// The handlers only write a byte to a self-pipe; the UI thread reads it and
// closes the main frame. They are installed first thing in main, before the
// Qt application exists, and only then are the two signals unblocked, so a
// signal that arrives at any moment of start-up (even one already pending
// when the process started) ends the process in order with exit code 0,
// never by the signal's default action.

namespace tvx::station {

// Installs the handlers (once; later calls do nothing) and unblocks SIGTERM
// and SIGINT for the calling thread. Async-signal-safe handlers; errno kept.
void InstallCloseSignalHandlers();

// The read end of the self-pipe (non-blocking), -1 when it could not be made.
int CloseSignalFd();

// Sends a state line ("READY=1", "STOPPING=1") to the service manager named by
// NOTIFY_SOCKET (a datagram socket path, '@' for the abstract namespace), as
// systemd's Type=notify services do. Nothing happens when it is not set.
void NotifyServiceManager(const char* state);

} // namespace tvx::station
