#pragma once
// Claims on printing jobs: which process holds a job of the "Spooler" table
// while it prints, and when a claim left behind may go back to the queue.
//
// A claimed row carries the claiming station's name ([STAZIONE_STAMPA],
// host name and "Spooler ID", for people), this process's instance identity
// ([ISTANZA_STAMPA]) and the database's clock in seconds at the claim or its
// last refresh ([ORA_STAMPA]). Names never decide anything: two kiosks cloned
// with one host name and "Spooler ID", or two processes on one machine, have
// different instances.
//
// While this process holds a claim, a keeper thread of its own refreshes the
// claim time every ClaimRefreshInterval(), so a claim stays alive for as long
// as the process that made it runs, however long the print or the wait of a
// held split job takes. A claim is dead, and may go back to the queue, when
//   - it has no instance (a station without the claim columns, or a row left
//     printing without any claim): only the start-up reset takes these, as
//     an older station's reset always did, never a pick, or
//   - its instance is this process and this process no longer holds it, or
//   - its instance ran on this machine since its last boot, in this process
//     namespace, on a host of the same name (SameHost), and its process is
//     gone (so a restart takes back its own jobs at once), or
//   - its time was not refreshed for more than "Print Claim Timeout" seconds
//     of the database's clock (a station that stopped elsewhere).

#include "platform/odbc/OdbcConnection.h"

#include <chrono>
#include <string>
#include <vector>

namespace tvx::spooler {

// This process's instance identity: "<boot id>/<pid namespace>/<pid>/<start
// time>", unique among the processes of every machine.
const std::string& ClaimInstance();

// True when the instance certainly does not run any more: it was made on this
// machine since its last boot, in this process namespace, and no process with
// its pid and start time exists.
bool ClaimInstanceGone(const std::string& instance);

// "Print Claim Timeout" of "Database Settings" in seconds (at least 2).
int ClaimTimeoutSeconds();
// How often held claims are refreshed: a sixth of the time-out, at least 200 ms.
std::chrono::milliseconds ClaimRefreshInterval();

// The database's clock as whole seconds since 1970, as an SQL expression.
std::string DatabaseNowSql(odbc::Dialect dialect);

// The claims this process holds, per connection string. Hold registers a job
// before its claim is tried (so no put-back of this process takes it for
// dead while the claim runs), and is false when a thread of this process
// already holds or tries that job; Confirm marks the claim won, which the
// keeper then refreshes; Forget ends it.
class HeldClaims {
public:
    static bool Hold(const std::string& connect, long id);
    static void Confirm(const std::string& connect, long id);
    static void Forget(const std::string& connect, long id);
    static bool Holds(const std::string& connect, long id);
    // Every job this process holds or tries on that database.
    static std::vector<long> HeldIds(const std::string& connect);

    // Jobs whose put-back failed after a failed claim: the next pick of this
    // process puts them back first.
    static void AddPendingPutBack(const std::string& connect, long id);
    static std::vector<long> TakePendingPutBacks(const std::string& connect);

    // Printed jobs whose delete failed: the keeper keeps their claim alive and
    // retries the delete at each refresh.
    static void AddPendingDelete(const std::string& connect, long id);

    // Refreshes now, on the calling thread (the keeper's work; tests use it).
    static void RefreshAll();
};

} // namespace tvx::spooler
