/*
 * Keeps an in-memory table of the print jobs this process holds and renews their claim time in the
 * database from a background thread. A job enters through Hold as merely tried, becomes won
 * through Confirm, which also starts the thread, and leaves through Forget or when a refresh finds
 * that its row no longer carries this instance. Failed deletes wait here for the thread to retry,
 * while failed put-backs are stored until a caller takes them. One mutex guards all of this, and
 * SQL runs on copies with the mutex released. The instance identity, built from /proc, lets
 * another process on the same boot tell whether a claim's owner still runs.
 */
#include "spooler/PrintClaims.h"

#include "app/Profile.h"
#include "platform/odbc/ConnectionPool.h"
#include "platform/odbc/OdbcStatement.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tvx::spooler {
namespace {

// A file that cannot be opened gives an empty string, which the callers take as "not available".
std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks after boot.
std::string ProcessStartTime(const std::string& pid)
{
    const std::string stat = ReadLine("/proc/" + pid + "/stat");
    // The second field is the command name in parentheses and may itself hold spaces or ')', as in
    // "812 (my) app) S 1", so only the last ')' marks where the plain fields begin.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    // The first word after the ')' is field 3, so the twentieth read leaves field 22 in the
    // variable.
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field))
            return {};
    return field;
}

std::string PidNamespace()
{
    char buf[128] = {0};
    // readlink adds no terminator, so the string is built from the returned length. The link reads
    // like "pid:[4026531836]", of which the digits are kept.
    const ssize_t n = ::readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string link(buf, static_cast<size_t>(n));
    std::string digits;
    for (char c : link)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

struct LocalIds {
    std::string boot;
    std::string pidNamespace;
    std::string instance;
};

const LocalIds& Local()
{
    // Built once, on first use, so every claim of this process carries the same identity.
    static const LocalIds ids = [] {
        LocalIds l;
        l.boot = ReadLine("/proc/sys/kernel/random/boot_id");
        l.pidNamespace = PidNamespace();
        const std::string pid = std::to_string(::getpid());
        std::string start = ProcessStartTime(pid);
        if (l.boot.empty() || l.pidNamespace.empty() || start.empty()) {
            // Without /proc the instance is a random one that no liveness
            // test here can match: only its time-out ends its claims.
            std::random_device rd;
            char buf[40];
            std::snprintf(buf, sizeof buf, "%08x%08x%08x", rd(), rd(), rd());
            l.boot = std::string("random-") + buf;
            l.pidNamespace = "0";
            start = "0";
        }
        l.instance = l.boot + "/" + l.pidNamespace + "/" + pid + "/" + start;
        return l;
    }();
    return ids;
}

// Empty parts are kept: "a//b" gives three parts and an empty text gives one. ClaimInstanceGone
// relies on this when it counts four parts.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find(sep, pos);
        parts.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            return parts;
        pos = end + 1;
    }
}

struct State {
    std::mutex mutex;
    std::condition_variable cv;
    // connection string -> job id -> claim won (refreshed by the keeper)
    std::map<std::string, std::map<long, bool>> held;
    // The keeper does not look at these; they stay until TakePendingPutBacks is called for their
    // database.
    std::map<std::string, std::set<long>> pendingPutBack;
    std::map<std::string, std::set<long>> pendingDelete;
    // Changed under the mutex: set when the thread is started and cleared when it decides to end.
    // A thread that has ended stays joinable, so joinable() could not tell the two apart.
    bool running = false;
    bool stop = false;
    // The keeper's refresh interval, read from the settings by the threads
    // that claim (the keeper itself never reads settings: it may outlive the
    // application object).
    std::chrono::milliseconds interval{20000};
    std::thread keeper;

    // The flag is set under the mutex so that a keeper about to sleep cannot miss it. The join
    // comes after the lock is released, because the keeper needs the mutex to see the flag and
    // leave.
    ~State()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        cv.notify_all();
        if (keeper.joinable())
            keeper.join();
    }
};

State& TheState()
{
    static State state;
    return state;
}

// Builds one placeholder per id, so three ids give "?, ?, ?"; the values are bound separately in
// the same order.
std::string IdList(const std::vector<long>& ids)
{
    std::string list;
    for (size_t i = 0; i < ids.size(); ++i)
        list += i ? ", ?" : "?";
    return list;
}

// Refreshes the won claims of one database and forgets those that are no
// longer this process's (deleted by the spooler window, or taken back while
// the database could not be reached); retries the deletes that failed.
void RefreshDatabase(const std::string& connect, std::vector<long> ids, const std::vector<long>& deletes)
{
    try {
        odbc::ConnectionLease db = odbc::ConnectionPool::Instance().Acquire(connect);
        // Deletes come first so that a job removed here is not refreshed below. If one throws, its
        // id stays in pendingDelete for the next round.
        for (long id : deletes) {
            odbc::OdbcStatement del(*db);
            del.Prepare("DELETE FROM \"Spooler\" WHERE [ID] = ?");
            del.BindInt(1, int32_t(id));
            del.Execute();
            {
                // This lock must end before Forget is called, since Forget takes the same
                // non-recursive mutex.
                State& s = TheState();
                std::lock_guard<std::mutex> lock(s.mutex);
                s.pendingDelete[connect].erase(id);
            }
            HeldClaims::Forget(connect, id);
            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        }
        // Limits a statement to 101 parameters, the instance and up to 100 ids: 250 ids run as
        // 100, 100 and 50.
        for (size_t from = 0; from < ids.size(); from += 100) {
            const std::vector<long> chunk(ids.begin() + static_cast<long>(from),
                                          ids.begin() + static_cast<long>(std::min(ids.size(), from + 100)));
            std::vector<odbc::SqlValue> params{ClaimInstance()};
            for (long id : chunk)
                params.emplace_back(int32_t(id));
            // Both statements share this condition, so a row counts as still held by the same test
            // that let its time be refreshed.
            const std::string where = " WHERE [STATO] = 1 AND [ISTANZA_STAMPA] = ? AND [ID] IN (" + IdList(chunk) + ")";
            odbc::OdbcStatement up(*db);
            up.Prepare("UPDATE \"Spooler\" SET [ORA_STAMPA] = " + DatabaseNowSql(db->GetDialect()) + where);
            up.BindAll(params);
            up.Execute();
            // The update alone would not say which ids it matched, so they are read back to find
            // the lost claims.
            odbc::OdbcStatement mine(*db);
            mine.Prepare("SELECT [ID] FROM \"Spooler\"" + where);
            mine.BindAll(params);
            mine.Execute();
            std::set<long> still;
            while (mine.Fetch())
                still.insert(mine.GetInt(1));
            mine.CloseCursor();
            State& s = TheState();
            std::lock_guard<std::mutex> lock(s.mutex);
            // The mutex was free while the SQL ran, so other threads may have forgotten some or
            // all of these jobs; the table is looked up afresh.
            auto it = s.held.find(connect);
            if (it == s.held.end())
                continue;
            for (long id : chunk) {
                auto e = it->second.find(id);
                // Only a won claim is dropped: one being tried is not in the table yet.
                if (e != it->second.end() && e->second && !still.count(id))
                    it->second.erase(e);
            }
            if (it->second.empty())
                s.held.erase(it);
        }
    } catch (const odbc::DbException&) {
        // The next round tries again on a fresh connection.
    }
}

void KeeperLoop()
{
    State& s = TheState();
    for (;;) {
        std::unique_lock<std::mutex> lock(s.mutex);
        // A new claim does not wake this wait, so a changed interval counts from the next round
        // on.
        s.cv.wait_for(lock, s.interval, [&] { return s.stop; });
        // The test and the clearing of running share one hold of the mutex. A claim confirmed
        // afterwards therefore finds running false and starts a new thread.
        if (s.stop || (s.held.empty() && s.pendingDelete.empty())) {
            s.running = false;
            return;
        }
        // RefreshAll locks the same mutex, so it must be free here.
        lock.unlock();
        try {
            HeldClaims::RefreshAll();
        } catch (...) {
            // Nothing of a refresh may end the process; the next round tries again.
        }
    }
}

// The caller must hold s.mutex. The interval is stored even when a keeper already runs.
void StartKeeperLocked(State& s, std::chrono::milliseconds interval)
{
    s.interval = interval;
    if (s.running || s.stop)
        return;
    // Assigning to a thread that is still joinable would end the process. Waiting under the mutex
    // cannot deadlock, as the old thread gave it up for the last time when it ended.
    if (s.keeper.joinable())
        s.keeper.join(); // it has ended: running was cleared on its way out
    s.running = true;
    s.keeper = std::thread(KeeperLoop);
}

} // namespace

const std::string& ClaimInstance() { return Local().instance; }

bool ClaimInstanceGone(const std::string& instance)
{
    const std::vector<std::string> parts = Split(instance, '/');
    if (parts.size() != 4)
        return false;
    const LocalIds& local = Local();
    // A pid means nothing under another boot or in another namespace, so such a claim is left to
    // its time-out.
    if (parts[0] != local.boot || parts[1] != local.pidNamespace)
        return false;
    if (parts[2].empty() || parts[2].find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string start = ProcessStartTime(parts[2]);
    // A differing start time means the pid was given to a new process: a claim ending in
    // "/812/5000" is dead when process 812 now shows 9100.
    return start.empty() || start != parts[3];
}

int ClaimTimeoutSeconds() { return std::max(2, profile::GetInt(profile::database::PrintClaimTimeout)); }

std::chrono::milliseconds ClaimRefreshInterval()
{
    // A setting of 60 gives 10000 ms; a setting of 0 is raised to 2 s and gives 333 ms.
    return std::chrono::milliseconds(std::max(200, ClaimTimeoutSeconds() * 1000 / 6));
}

std::string DatabaseNowSql(odbc::Dialect dialect)
{
    switch (dialect) {
    case odbc::Dialect::Sqlite: return "CAST(strftime('%s', 'now') AS INTEGER)";
    case odbc::Dialect::Postgres: return "CAST(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) AS BIGINT)";
    case odbc::Dialect::Other: break;
    }
    // No known clock function: this machine's clock.
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

bool HeldClaims::Hold(const std::string& connect, long id)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // emplace leaves an existing entry alone, so a second attempt returns false and cannot turn a
    // won claim back into a tried one.
    return s.held[connect].emplace(id, false).second;
}

void HeldClaims::Confirm(const std::string& connect, long id)
{
    // Read before locking, so the settings are not accessed while the mutex is held.
    const auto interval = ClaimRefreshInterval();
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.held[connect][id] = true;
    StartKeeperLocked(s, interval);
}

void HeldClaims::Forget(const std::string& connect, long id)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.held.find(connect);
    if (it == s.held.end())
        return;
    it->second.erase(id);
    if (it->second.empty())
        s.held.erase(it);
}

bool HeldClaims::Holds(const std::string& connect, long id)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Uses find because operator[] would add an empty entry, and the keeper would then take held
    // as non-empty.
    auto it = s.held.find(connect);
    return it != s.held.end() && it->second.count(id) != 0;
}

std::vector<long> HeldClaims::HeldIds(const std::string& connect)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<long> ids;
    auto it = s.held.find(connect);
    if (it != s.held.end())
        for (const auto& [id, won] : it->second)
            ids.push_back(id);
    return ids;
}

void HeldClaims::AddPendingPutBack(const std::string& connect, long id)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingPutBack[connect].insert(id);
}

// Hands the ids over and clears them, so a caller whose put-back fails again has to add them
// again.
std::vector<long> HeldClaims::TakePendingPutBacks(const std::string& connect)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.pendingPutBack.find(connect);
    if (it == s.pendingPutBack.end())
        return {};
    std::vector<long> ids(it->second.begin(), it->second.end());
    s.pendingPutBack.erase(it);
    return ids;
}

// This does not register a claim: the job's time is refreshed meanwhile only if it is still in
// held as won, so it should not be forgotten first.
void HeldClaims::AddPendingDelete(const std::string& connect, long id)
{
    const auto interval = ClaimRefreshInterval();
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingDelete[connect].insert(id);
    StartKeeperLocked(s, interval);
}

void HeldClaims::RefreshAll()
{
    // For each database, first holds the claims to refresh and second the deletes to retry; being
    // in either table is enough to get an entry.
    std::map<std::string, std::pair<std::vector<long>, std::vector<long>>> work;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& [connect, ids] : s.held)
            for (const auto& [id, won] : ids)
                if (won)
                    work[connect].first.push_back(id);
        for (const auto& [connect, ids] : s.pendingDelete)
            work[connect].second.assign(ids.begin(), ids.end());
    }
    // Runs without the mutex, so a slow database does not block threads that claim or forget jobs.
    for (auto& [connect, w] : work)
        RefreshDatabase(connect, std::move(w.first), w.second);
}

} // namespace tvx::spooler
