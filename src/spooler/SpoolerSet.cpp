/*
 * Keeps the print queue in the "Spooler" table: it adds jobs, hands them out one at a time, and
 * pauses, reorders, lists, returns and deletes them. A pick turns a row from state 0 to 1 and
 * writes a claim into it (station, instance, database time), while HeldClaims keeps the matching
 * list of held ids inside the process. A picked job is later deleted, released or returned, and
 * each of these also drops the hold. Claims that died with their process go back to the queue at
 * start-up and, at intervals, from inside the pick. Apart from the table, the threads of a process
 * share the queued-job counter, HeldClaims and the time of the last put-back.
 */
#include "spooler/SpoolerSet.h"

#include "app/HostName.h"
#include "app/KeyWinApp.h"
#include "platform/odbc/OdbcStatement.h"
#include "spooler/PrintClaims.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SqlLiterals.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace tvx::spooler {
namespace {

// The count of jobs this process queued, and the loops waiting for the next.
struct QueuedJobs {
    std::mutex lock;
    std::condition_variable changed;
    // Only grows, so a loop that remembers an earlier value can tell that a job came in even
    // before it began to wait.
    uint64_t count = 0;
};

QueuedJobs& Queued()
{
    // Created on the first call; C++ makes that initialisation safe when several threads arrive
    // together.
    static QueuedJobs queued;
    return queued;
}

void CountQueuedJob()
{
    QueuedJobs& q = Queued();
    {
        // The lock ends before the notification, so the woken loops do not run straight into a
        // mutex that is still taken.
        std::lock_guard guard(q.lock);
        ++q.count;
    }
    q.changed.notify_all();
}
using odbc::OdbcStatement;
using odbc::SqlValue;

// ReadJob reads these by position, 1 to 14. A column added, removed or moved here needs the same
// change there, and it reaches the SELECTs as well as the claim's RETURNING list.
const char* const kJobColumns = "[ID], [STATO], [PAGE], [OPERATORE], [RULLINO], [CONTATORE], [DATA], "
                                "[NUMERO_COPIE], [PRIORITA], [SPOOLERID], [FORMATO_CARTA], [MIRROR], "
                                "[PRINT_LAYOUT], [PRODOTTO]";

struct StationIds {
    int id;
    int min;
    int max;
};

// The station's spooler id and the id range the central spooler (id 0) picks from. Without an
// application object the id is -1, which counts as an ordinary station and so matches only rows
// with spooler id -1. Range texts that are not numbers become 0 through atoi.
StationIds Ids()
{
    app::CKeyWinApp* a = app::AfxGetApp();
    if (!a)
        return {-1, 0, 0};
    return {a->SpoolerId(), std::atoi(a->SpoolerIdMin().c_str()), std::atoi(a->SpoolerIdMax().c_str())};
}

// The rows this station counts: its own, or every station's on the central spooler.
void StationFilter(std::string& where, std::vector<SqlValue>& params, bool listing)
{
    const StationIds ids = Ids();
    // On the central spooler the listing also shows rows with spooler id 0, while the count leaves
    // them out: with rows of ids 0, 3 and 5 the window lists three and the count gives two.
    if (ids.id != 0) {
        where = "[SPOOLERID] = ?";
        params.emplace_back(std::in_place_type<int32_t>, ids.id);
    } else {
        where = listing ? "[SPOOLERID] >= 0" : "[SPOOLERID] > 0";
    }
}

// Runs the window's listing of this station's rows in [ID] order.
void RunListing(OdbcStatement& st, const char* columns)
{
    std::string where;
    std::vector<SqlValue> params;
    StationFilter(where, params, true);
    st.Prepare(std::string("SELECT ") + columns + " FROM \"Spooler\" WHERE " + where + " ORDER BY [ID]");
    st.BindAll(params);
    st.Execute();
}

// Expects a fetched row whose columns stand in the order of kJobColumns.
void ReadJob(const OdbcStatement& st, long& id, long& state, CSpoolFoto& job)
{
    id = st.GetInt(1);
    state = st.GetInt(2);
    job.m_page = st.GetText(3);
    job.m_operator = st.GetText(4);
    job.m_roll = st.GetInt(5);
    job.m_counter = st.GetInt(6);
    // A NULL date becomes a default-constructed one instead of being read as a date.
    job.m_date = st.IsNull(7) ? odbc::COleDateTime() : st.GetDate(7);
    job.m_copies = st.GetInt(8);
    job.m_priority = st.GetInt(9);
    job.m_spoolerId = st.GetInt(10);
    job.m_paperMask = st.GetInt(11);
    job.m_mirror = st.GetInt(12) != 0;
    job.m_codeLayout = st.GetInt(13);
    job.m_product = st.GetText(14);
}

// The number of rows changed is how callers learn whether their WHERE condition still held, so a
// check and its change happen in one statement. Database errors leave as DbException for the
// caller to handle.
long RunUpdate(odbc::OdbcConnection& c, const std::string& sql, const std::vector<SqlValue>& params)
{
    OdbcStatement st(c);
    st.Prepare(sql);
    st.BindAll(params);
    st.Execute();
    return st.RowCount();
}

// State and claim columns are cleared together, so a row put back into the queue carries no trace
// of its last holder.
const char* const kClearClaim = "[STATO] = 0, [STAZIONE_STAMPA] = NULL, [ISTANZA_STAMPA] = NULL, [ORA_STAMPA] = NULL";

// Puts back a job this process claimed, unless it holds it again.
bool PutBackOwnClaim(odbc::OdbcConnection& c, long id)
{
    // State 1 and this process's instance must both still match. A row that was deleted, or that
    // another instance has claimed since, is left alone and gives false.
    return RunUpdate(c,
                     std::string("UPDATE \"Spooler\" SET ") + kClearClaim
                         + " WHERE [ID] = ? AND [STATO] = 1 AND [ISTANZA_STAMPA] = ?",
                     {int32_t(id), ClaimInstance()})
           > 0;
}

// After a claim whose outcome is unknown (the link failed during the claim or
// while its row came back): the row goes back on a connection of its own;
// when that fails too, the next pick of this process puts it back.
void PutBackAfterFailedClaim(const std::string& connect, long id)
{
    try {
        odbc::OdbcConnection fresh;
        fresh.Open(connect);
        PutBackOwnClaim(fresh, id);
    } catch (const odbc::DbException&) {
        // Noted before the hold is dropped below, so the id is always either held or waiting for
        // its put-back.
        HeldClaims::AddPendingPutBack(connect, id);
    }
    HeldClaims::Forget(connect, id);
}

// The rows this station puts back at start-up: its own spooler id, or on the
// central spooler every id above 0 and the range it picks from.
void PutBackFilter(std::string& where, std::vector<SqlValue>& params)
{
    // Must cover the rows PickNextJob can claim on this station; a claim outside this filter would
    // not be judged here when its holder dies.
    const StationIds ids = Ids();
    if (ids.id != 0) {
        where = "[SPOOLERID] = ?";
        params.emplace_back(int32_t(ids.id));
    } else {
        where = "([SPOOLERID] > 0 OR ([SPOOLERID] >= ? AND [SPOOLERID] <= ?))";
        params.emplace_back(int32_t(ids.min));
        params.emplace_back(int32_t(ids.max));
    }
}

// The host part of a station name "host/spooler id".
std::string ClaimHost(const std::string& name) { return name.substr(0, name.rfind('/')); }

// Puts this station's printing rows whose claim is dead back into the queue
// (PrintClaims.h says when a claim is dead). Each row goes back only when
// its claim is still the one judged, so a claim refreshed meanwhile stays.
// Rows without a claim go back only at start-up: an older station that
// prints without claims may be printing one right now.
void PutBackDeadClaims(odbc::OdbcConnection& c, const std::string& connect, bool startUp)
{
    // First the put-backs that failed earlier. An id held again by now belongs to a newer claim of
    // this process and must stay in state 1.
    for (long id : HeldClaims::TakePendingPutBacks(connect))
        if (!HeldClaims::Holds(connect, id))
            PutBackOwnClaim(c, id);

    std::string where;
    std::vector<SqlValue> params;
    PutBackFilter(where, params);
    struct Claim {
        long id;
        std::string station, instance;
        bool hasTime;
        // Both times come from the database clock, so differing clocks on the stations cannot make
        // a live claim look old.
        int64_t time, now;
    };
    // The rows are collected first and the statement ends with its block, so no cursor is open on
    // this connection when the updates below run.
    std::vector<Claim> claims;
    {
        OdbcStatement st(c);
        st.Prepare("SELECT [ID], [STAZIONE_STAMPA], [ISTANZA_STAMPA], [ORA_STAMPA], " + DatabaseNowSql(c.GetDialect())
                   + " FROM \"Spooler\" WHERE [STATO] = 1 AND " + where);
        st.BindAll(params);
        st.Execute();
        while (st.Fetch())
            claims.push_back({st.GetInt(1), st.GetText(2), st.GetText(3), !st.IsNull(4), st.GetInt64(4), st.GetInt64(5)});
    }
    if (claims.empty())
        return;
    std::string host;
    // Without a known host name the check for a vanished process is skipped, and a foreign claim
    // dies only by its age.
    const bool hostKnown = app::GetLocalHostName(host);
    const int timeout = ClaimTimeoutSeconds();
    for (const Claim& k : claims) {
        bool dead;
        // Three cases. A row without an instance is dead only at start-up. A claim of this process
        // is dead when no thread here holds the id. A foreign claim is dead when it has no time,
        // is older than the timeout, or names a process of this same host that is gone. With a
        // timeout of 60 seconds, an age of 60 still lives and 61 is dead.
        if (k.instance.empty())
            dead = startUp; // no claim: a station without the claim columns, or none at all
        else if (k.instance == ClaimInstance())
            dead = !HeldClaims::Holds(connect, k.id);
        else
            dead = !k.hasTime || k.now - k.time > timeout
                   || (hostKnown && app::SameHost(ClaimHost(k.station), host) && ClaimInstanceGone(k.instance));
        if (!dead)
            continue;
        // NULL never equals anything in SQL, so both sides replace it: a missing instance compares
        // as '' and a missing time as -1. A claim read with time 1000 and refreshed to 1030
        // meanwhile no longer matches, and the update changes nothing.
        RunUpdate(c,
                  std::string("UPDATE \"Spooler\" SET ") + kClearClaim
                      + " WHERE [ID] = ? AND [STATO] = 1 AND COALESCE([ISTANZA_STAMPA], '') = ? "
                        "AND COALESCE([ORA_STAMPA], -1) = ?",
                  {int32_t(k.id), k.instance, int64_t(k.hasTime ? k.time : -1)});
    }
}

// When the pick last looked for dead claims (steady clock, ms).
std::atomic<int64_t> g_lastPutBack{INT64_MIN / 2};

// The steady clock does not jump when the system time is set, so the interval between put-backs
// stays true.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CSpoolerSet::CSpoolerSet() : openType_(GetOdbcSetType()) {}

// Stores the job as a new row with empty claim columns, either queued or paused. Every failure is
// shown to the operator here, so callers need only the result.
bool CSpoolerSet::AddJob(const CSpoolFoto& job, bool paused, long* newId)
{
    // The texts are converted before they are measured, because the limits apply to what is
    // actually bound.
    const std::string op = DatabaseText(job.m_operator), page = DatabaseText(job.m_page),
                      product = DatabaseText(job.m_product);
    if (CharacterCount(op) > 255 || CharacterCount(product) > 256) {
        ShowDBMessage(CharacterCount(op) > 255
                          ? "The print job was not queued: its operator code is longer than 255 characters."
                          : "The print job was not queued: its product name is longer than 256 characters.");
        return false;
    }
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        // The new id comes back in a different way for each database: RETURNING on PostgreSQL, a
        // second query on SQLite. With any other dialect the row is stored but newId receives -1.
        const bool returning = db->GetDialect() == odbc::Dialect::Postgres;
        OdbcStatement st(*db);
        st.Prepare(std::string("INSERT INTO \"Spooler\" ([STATO], [OPERATORE], [RULLINO], [CONTATORE], [DATA], "
                               "[PRIORITA], [SPOOLERID], [PRINT_LAYOUT], [MIRROR], [FORMATO_CARTA], [NUMERO_COPIE], "
                               "[PAGE], [PRODOTTO]) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                   + (returning ? " RETURNING [ID]" : ""));
        st.BindAll({int32_t(paused ? JobPaused : JobQueued), op, int32_t(job.m_roll), int32_t(job.m_counter),
                    job.m_date, int32_t(job.m_priority), int32_t(job.m_spoolerId), int32_t(job.m_codeLayout),
                    int32_t(job.m_mirror ? 1 : 0), int32_t(job.m_paperMask), int32_t(job.m_copies), page, product});
        st.Execute();
        long id = -1;
        if (returning) {
            if (st.Fetch())
                id = st.GetInt(1);
        } else if (db->GetDialect() == odbc::Dialect::Sqlite) {
            // Must come before the query below: after an insert that stored nothing,
            // last_insert_rowid() would still give the id of an earlier insert on this connection.
            if (st.RowCount() != 1) {
                ShowDBMessage("The print job was not queued: the database stored no row.");
                return false;
            }
            OdbcStatement last(*db);
            last.ExecuteDirect("SELECT last_insert_rowid()");
            if (last.Fetch())
                id = last.GetInt(1);
        }
        if (newId)
            *newId = id;
        // A paused job wakes no loop, since the pick takes only rows in state 0.
        if (!paused)
            CountQueuedJob();
        return true;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

bool QueueJob(const CSpoolFoto& job, bool paused)
{
    CSpoolerSet set;
    return set.AddJob(job, paused);
}

// Read this before looking for a job and pass it to WaitForQueuedJob afterwards; a job queued
// between the two calls then ends the wait at once.
uint64_t QueuedJobsCount()
{
    QueuedJobs& q = Queued();
    std::lock_guard guard(q.lock);
    return q.count;
}

bool WaitForQueuedJob(uint64_t seen, uint32_t ms)
{
    QueuedJobs& q = Queued();
    std::unique_lock guard(q.lock);
    // The condition is tested before the first wait and after every wake-up: with seen 7 and a
    // count of 8 it returns true immediately. False means that ms passed without a new job.
    return q.changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return q.count != seen; });
}

// Tries priority 0, then 100, then 200, and claims the first row that fits the paper, the station
// and the product filter. Returns its id with job filled, or -1 both when nothing fits and after a
// database error, which is shown. The claimed row stays in state 1 until the caller deletes,
// releases or returns it.
long CSpoolerSet::PickNextJob(CSpoolFoto& job, int mediaCode, const std::string& productFilter)
{
    // One bit per media code: code 3 gives mask 8. Keeping the low five bits keeps the shift
    // within 32 bits, so code 35 gives the same mask as code 3.
    const int32_t mask = static_cast<int32_t>(1u << (static_cast<unsigned>(mediaCode) & 31u));
    const StationIds ids = Ids();
    struct Priority {
        int value;
        const char* order;
    };
    // Within 100 the newest job goes first; within 0 and 200 the oldest.
    const Priority priorities[] = {{0, "[ID]"}, {100, "[ID] DESC"}, {200, "[ID]"}};
    const std::string connect = SharedConnectionString();
    // The id whose claim may have reached the database without its outcome being known, else -1.
    // It is declared outside the try block so that the catch can put that row back.
    long claiming = -1;
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        const odbc::Dialect dialect = db->GetDialect();
        const int64_t now = SteadyMs();
        // The last time starts at INT64_MIN / 2, so the first pick always looks for dead claims,
        // and the subtraction cannot overflow as it would with INT64_MIN itself.
        if (now - g_lastPutBack.load() >= ClaimRefreshInterval().count()) {
            g_lastPutBack = now;
            PutBackDeadClaims(*db, connect, false);
        }
        const std::string claimName = StationClaimName();
        // The claim returns the row it took, so nothing can fail between
        // winning a job and knowing it. The SQLite3 driver gives a result
        // only to statements that begin with SELECT or WITH.
        const bool returning = dialect == odbc::Dialect::Sqlite || dialect == odbc::Dialect::Postgres;
        // The condition on state 0 settles the race between stations: only one update finds the
        // row still queued, and the others change nothing.
        const std::string claimSql = std::string(dialect == odbc::Dialect::Sqlite ? "WITH [w] AS (SELECT 1) " : "")
                                     + "UPDATE \"Spooler\" SET [STATO] = 1, [STAZIONE_STAMPA] = ?, "
                                       "[ISTANZA_STAMPA] = ?, [ORA_STAMPA] = " + DatabaseNowSql(dialect)
                                     + " WHERE [ID] = ? AND [STATO] = 0"
                                     + (returning ? std::string(" RETURNING ") + kJobColumns : std::string());
        OdbcStatement claim(*db);
        claim.Prepare(claimSql);
        OdbcStatement find(*db);
        // A few candidates for each look: when another station wins the first, the next is tried
        // without a new query.
        find.SetMaxRows(4);
        const std::string product = DatabaseText(productFilter);
        for (const Priority& p : priorities) {
            // A job fits when its paper mask shares a bit with the loaded paper: a job mask of 12
            // (bits 2 and 3) matches mask 8 but not mask 2.
            std::string where = "[PRIORITA] = ? AND [STATO] = 0 AND ([FORMATO_CARTA] & ?) <> 0";
            std::vector<SqlValue> params{int32_t(p.value), mask};
            if (ids.id != 0) {
                where += " AND [SPOOLERID] = ?";
                params.push_back(int32_t(ids.id));
            } else {
                where += " AND [SPOOLERID] >= ? AND [SPOOLERID] <= ?";
                params.push_back(int32_t(ids.min));
                params.push_back(int32_t(ids.max));
            }
            // An empty filter accepts every product. Otherwise LIKE applies, so % and _ in the
            // filter act as wildcards.
            if (!product.empty()) {
                where = "(" + where + ") AND [PRODOTTO] LIKE ?";
                params.push_back(product);
            }
            // Another station may take a candidate first: then look again.
            for (int round = 0; round < 10000; ++round) {
                // Jobs this process holds or tries are not candidates; one
                // queued again by someone else is forgotten by the keeper.
                const std::vector<long> held = HeldClaims::HeldIds(connect);
                // Starts from the fixed parameters in each round, because the held ids may have
                // changed. They are appended last, as their placeholders stand last in the
                // statement.
                std::vector<SqlValue> values = params;
                std::string notHeld;
                for (long h : held) {
                    // Two held ids give " AND [ID] NOT IN (?, ?)". With none held the condition is
                    // left out, since an empty list is not valid SQL everywhere.
                    notHeld += notHeld.empty() ? " AND [ID] NOT IN (?" : ", ?";
                    values.emplace_back(int32_t(h));
                }
                if (!notHeld.empty())
                    notHeld += ")";
                find.Prepare("SELECT [ID] FROM \"Spooler\" WHERE " + where + notHeld + " ORDER BY " + p.order);
                find.BindAll(values);
                find.Execute();
                std::vector<long> candidates;
                while (find.Fetch())
                    candidates.push_back(find.GetInt(1));
                // Closed before the claims run, and so that the statement can be prepared again in
                // the next round.
                find.CloseCursor();
                // Nothing is left at this priority, so the next one is tried.
                if (candidates.empty())
                    break;
                for (long id : candidates) {
                    // Held before it is tried: no put-back of this process
                    // takes the claim for an abandoned one meanwhile. A job
                    // another thread here holds or tries is not this one's.
                    if (!HeldClaims::Hold(connect, id))
                        continue;
                    // Set just before the update is sent: from here until the row is read, an
                    // exception leaves open whether the claim was stored.
                    claiming = id;
                    claim.BindAll({claimName, ClaimInstance(), int32_t(id)});
                    claim.Execute();
                    bool won = false;
                    if (returning) {
                        // A row comes back only when the update matched, so no row means that
                        // another station was faster or the job is no longer queued.
                        won = claim.Fetch();
                        if (won)
                            ReadJob(claim, m_ID, m_STATO, m_job);
                        // Frees the statement so that it can be bound again for the next
                        // candidate.
                        claim.CloseCursor();
                    } else if (claim.RowCount() == 1) {
                        // Other databases report the win through the row count and need a second
                        // read. If the row has been deleted in between, the job counts as not won.
                        OdbcStatement load(*db);
                        load.Prepare(std::string("SELECT ") + kJobColumns + " FROM \"Spooler\" WHERE [ID] = ?");
                        load.BindInt(1, int32_t(id));
                        load.Execute();
                        won = load.Fetch();
                        if (won)
                            ReadJob(load, m_ID, m_STATO, m_job);
                    }
                    claiming = -1;
                    if (won) {
                        HeldClaims::Confirm(connect, id);
                        job = m_job;
                        return m_ID;
                    }
                    // A lost candidate must not stay held, or this process would leave it out of
                    // its later picks even after it is queued again.
                    HeldClaims::Forget(connect, id);
                }
            }
        }
        return -1;
    } catch (const odbc::DbException& e) {
        if (claiming >= 0)
            PutBackAfterFailedClaim(connect, claiming);
        ShowDBError(e);
        return -1;
    }
}

// Renews the claim's time so that other stations do not judge it dead. False means that the id is
// not held here, that the row no longer carries this process's claim, or that the database failed;
// no message is shown for any of them.
bool CSpoolerSet::RefreshClaim(long id)
{
    const std::string connect = SharedConnectionString();
    if (!HeldClaims::Holds(connect, id))
        return false;
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        return RunUpdate(*db,
                         "UPDATE \"Spooler\" SET [ORA_STAMPA] = " + DatabaseNowSql(db->GetDialect())
                             + " WHERE [ID] = ? AND [STATO] = 1 AND [ISTANZA_STAMPA] = ?",
                         {int32_t(id), ClaimInstance()})
               > 0;
    } catch (const odbc::DbException&) {
        return false;
    }
}

// Puts one claimed job back into the queue. False also covers a row that no longer carried this
// process's claim, which is then left as it is.
bool CSpoolerSet::ReleaseClaim(long id)
{
    const std::string connect = SharedConnectionString();
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        const bool back = PutBackOwnClaim(*db, id);
        HeldClaims::Forget(connect, id);
        return back;
    } catch (const odbc::DbException& e) {
        // The put-back is noted before the hold is dropped, so a later search for dead claims in
        // this process can still free the row.
        HeldClaims::AddPendingPutBack(connect, id);
        HeldClaims::Forget(connect, id);
        ShowDBError(e);
        return false;
    }
}

void CSpoolerSet::CopyToJob(CSpoolFoto& job) const { job = m_job; }

// Reads a row whatever its state and without claiming it. When the row is missing, job stays
// unchanged and false is returned without a message.
bool CSpoolerSet::LoadJob(long id, CSpoolFoto& job)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        OdbcStatement st(*db);
        st.Prepare(std::string("SELECT ") + kJobColumns + " FROM \"Spooler\" WHERE [ID] = ?");
        st.BindInt(1, int32_t(id));
        st.Execute();
        if (!st.Fetch())
            return false;
        ReadJob(st, m_ID, m_STATO, m_job);
        CopyToJob(job);
        return true;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

// State 0 does not mean "set to queued" but "switch": a paused row (2) becomes queued and any
// other row paused. Other values are stored as given. A printing row (1) is never touched, because
// its print thread relies on its claim; the result is then false.
bool CSpoolerSet::TogglePause(long id, long state)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        // The switch happens inside one statement, so it acts on the row's present state and not
        // on what a window last displayed.
        if (state == 0)
            return RunUpdate(*db,
                             "UPDATE \"Spooler\" SET [STATO] = CASE WHEN [STATO] = 2 THEN 0 ELSE 2 END "
                             "WHERE [ID] = ? AND [STATO] <> 1",
                             {int32_t(id)})
                   > 0;
        return RunUpdate(*db, "UPDATE \"Spooler\" SET [STATO] = ? WHERE [ID] = ? AND [STATO] <> 1",
                         {int32_t(state), int32_t(id)})
               > 0;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

// Value 1 is a switch and not a priority: 100 becomes 200, and anything else, such as 0 or 200,
// becomes 100. Other values are stored as given; the pick looks only for 0, 100 and 200. Printing
// rows are left alone.
bool CSpoolerSet::SetPriority(long id, long value)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        if (value == 1)
            return RunUpdate(*db,
                             "UPDATE \"Spooler\" SET [PRIORITA] = CASE WHEN [PRIORITA] = 100 THEN 200 ELSE 100 END "
                             "WHERE [ID] = ? AND [STATO] <> 1",
                             {int32_t(id)})
                   > 0;
        return RunUpdate(*db, "UPDATE \"Spooler\" SET [PRIORITA] = ? WHERE [ID] = ? AND [STATO] <> 1",
                         {int32_t(value), int32_t(id)})
               > 0;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

// Deletes the row in any state and whoever has claimed it. False means either that the row was
// already gone or that the delete failed; only the failure shows a message.
bool CSpoolerSet::DeleteJob(long id)
{
    const std::string connect = SharedConnectionString();
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        const bool existed = RunUpdate(*db, "DELETE FROM \"Spooler\" WHERE [ID] = ?", {int32_t(id)}) > 0;
        // Dropped only after the delete succeeded, so a printed row keeps its live claim until
        // then.
        HeldClaims::Forget(connect, id);
        return existed;
    } catch (const odbc::DbException& e) {
        // A printed job must not print again: its claim stays alive until
        // the keeper's delete succeeds.
        if (HeldClaims::Holds(connect, id))
            HeldClaims::AddPendingDelete(connect, id);
        ShowDBError(e);
        return false;
    }
}

// Counts the station's rows in every state, including paused and printing ones, since the filter
// looks only at the spooler id. Returns -1 after a database error.
long CSpoolerSet::CountQueued()
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        std::string where;
        std::vector<SqlValue> params;
        StationFilter(where, params, false);
        OdbcStatement st(*db);
        st.Prepare("SELECT COUNT(*) FROM \"Spooler\" WHERE " + where);
        st.BindAll(params);
        st.Execute();
        return st.Fetch() ? st.GetInt(1) : 0;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return -1;
    }
}

// The start-up form of the put-back, which also frees rows in state 1 that carry no claim. Returns
// the count of rows afterwards, not the number put back.
long CSpoolerSet::ResetInterrupted()
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        PutBackDeadClaims(*db, SharedConnectionString(), true);
        // Restarts the interval, so the first pick after this does not search for dead claims
        // again at once.
        g_lastPutBack = SteadyMs();
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return -1;
    }
    return CountQueued();
}

// Moves several claimed jobs out of printing into the given state in one statement. Returns how
// many rows changed, which is fewer than the ids given when some no longer carry this process's
// claim, or -1 after an error, in which case the holds are kept.
long CSpoolerSet::ReturnClaimed(const std::vector<long>& ids, long state)
{
    if (ids.empty())
        return 0;
    const std::string connect = SharedConnectionString();
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        // Only rows this process still holds (its own claim identity) change.
        std::string sql = "UPDATE \"Spooler\" SET [STATO] = ?, [STAZIONE_STAMPA] = NULL, [ISTANZA_STAMPA] = NULL, "
                          "[ORA_STAMPA] = NULL WHERE [STATO] = 1 AND [ISTANZA_STAMPA] = ? AND [ID] IN (";
        std::vector<SqlValue> params{int32_t(state), ClaimInstance()};
        // One placeholder for each id: ids 5 and 9 give "IN (?, ?)", bound after the state and the
        // instance.
        for (size_t i = 0; i < ids.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.emplace_back(std::in_place_type<int32_t>, int32_t(ids[i]));
        }
        const long changed = RunUpdate(*db, sql + ")", params);
        // The keeper stops refreshing them.
        for (long id : ids)
            HeldClaims::Forget(connect, id);
        return changed;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return -1;
    }
}

bool CSpoolerSet::ListJobs(std::vector<SpoolerRow>& rows)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        OdbcStatement st(*db);
        RunListing(st, kJobColumns);
        // Emptied only once the query has run, so a failed connection or query leaves the caller's
        // old list in place.
        rows.clear();
        while (st.Fetch()) {
            SpoolerRow r;
            ReadJob(st, r.id, r.state, r.job);
            rows.push_back(std::move(r));
        }
        return true;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

// A lighter listing that leaves out the page text and the other columns ReadJob needs. It shows no
// message: the error text goes to the caller, when a string is given for it.
bool CSpoolerSet::ListShownColumns(std::vector<SpoolerListRow>& rows, std::string* error)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        OdbcStatement st(*db);
        RunListing(st, "[ID], [STATO], [RULLINO], [CONTATORE], [NUMERO_COPIE], [PRIORITA], [SPOOLERID], "
                       "[FORMATO_CARTA]");
        // Filled apart and moved over at the end, so an error halfway through leaves the caller's
        // rows as they were.
        std::vector<SpoolerListRow> read;
        while (st.Fetch()) {
            SpoolerListRow r;
            r.id = st.GetInt(1);
            r.state = st.GetInt(2);
            r.roll = st.GetInt(3);
            r.counter = st.GetInt(4);
            r.copies = st.GetInt(5);
            r.priority = st.GetInt(6);
            r.spoolerId = st.GetInt(7);
            r.paperMask = st.GetInt(8);
            read.push_back(r);
        }
        rows = std::move(read);
        return true;
    } catch (const odbc::DbException& e) {
        if (error)
            *error = FormatDBError(e);
        return false;
    }
}

} // namespace tvx::spooler
