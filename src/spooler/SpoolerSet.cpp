#include "spooler/SpoolerSet.h"

#include "app/KeyWinApp.h"
#include "platform/odbc/OdbcStatement.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SqlLiterals.h"

#include <cstdlib>

namespace tvx::spooler {
namespace {
using odbc::OdbcStatement;
using odbc::SqlValue;

const char* const kJobColumns = "[ID], [STATO], [PAGE], [OPERATORE], [RULLINO], [CONTATORE], [DATA], "
                                "[NUMERO_COPIE], [PRIORITA], [SPOOLERID], [FORMATO_CARTA], [MIRROR], "
                                "[PRINT_LAYOUT], [PRODOTTO]";

struct StationIds {
    int id;
    int min;
    int max;
};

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
    if (ids.id != 0) {
        where = "[SPOOLERID] = ?";
        params.emplace_back(std::in_place_type<int32_t>, ids.id);
    } else {
        where = listing ? "[SPOOLERID] >= 0" : "[SPOOLERID] > 0";
    }
}

void ReadJob(const OdbcStatement& st, long& id, long& state, CSpoolFoto& job)
{
    id = st.GetInt(1);
    state = st.GetInt(2);
    job.m_page = st.GetText(3);
    job.m_operator = st.GetText(4);
    job.m_roll = st.GetInt(5);
    job.m_counter = st.GetInt(6);
    job.m_date = st.IsNull(7) ? odbc::COleDateTime() : st.GetDate(7);
    job.m_copies = st.GetInt(8);
    job.m_priority = st.GetInt(9);
    job.m_spoolerId = st.GetInt(10);
    job.m_paperMask = st.GetInt(11);
    job.m_mirror = st.GetInt(12) != 0;
    job.m_codeLayout = st.GetInt(13);
    job.m_product = st.GetText(14);
}

long RunUpdate(odbc::OdbcConnection& c, const std::string& sql, const std::vector<SqlValue>& params)
{
    OdbcStatement st(c);
    st.Prepare(sql);
    st.BindAll(params);
    st.Execute();
    return st.RowCount();
}
} // namespace

CSpoolerSet::CSpoolerSet() : openType_(GetOdbcSetType()) {}

bool CSpoolerSet::AddJob(const CSpoolFoto& job, bool paused, long* newId)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        const bool returning = db->GetDialect() == odbc::Dialect::Postgres;
        OdbcStatement st(*db);
        st.Prepare(std::string("INSERT INTO \"Spooler\" ([STATO], [OPERATORE], [RULLINO], [CONTATORE], [DATA], "
                               "[PRIORITA], [SPOOLERID], [PRINT_LAYOUT], [MIRROR], [FORMATO_CARTA], [NUMERO_COPIE], "
                               "[PAGE], [PRODOTTO]) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                   + (returning ? " RETURNING [ID]" : ""));
        st.BindAll({int32_t(paused ? JobPaused : JobQueued), job.m_operator, int32_t(job.m_roll),
                    int32_t(job.m_counter), job.m_date, int32_t(job.m_priority), int32_t(job.m_spoolerId),
                    int32_t(job.m_codeLayout), int32_t(job.m_mirror ? 1 : 0), int32_t(job.m_paperMask),
                    int32_t(job.m_copies), job.m_page, job.m_product});
        st.Execute();
        long id = -1;
        if (returning) {
            if (st.Fetch())
                id = st.GetInt(1);
        } else if (db->GetDialect() == odbc::Dialect::Sqlite) {
            if (st.RowCount() != 1)
                return false;
            OdbcStatement last(*db);
            last.ExecuteDirect("SELECT last_insert_rowid()");
            if (last.Fetch())
                id = last.GetInt(1);
        }
        if (newId)
            *newId = id;
        return true;
    } catch (const odbc::DbException&) {
        return false;
    }
}

bool QueueJob(const CSpoolFoto& job, bool paused)
{
    CSpoolerSet set;
    return set.AddJob(job, paused);
}

long CSpoolerSet::PickNextJob(CSpoolFoto& job, int mediaCode, const std::string& productFilter)
{
    const int32_t mask = static_cast<int32_t>(1u << (static_cast<unsigned>(mediaCode) & 31u));
    const StationIds ids = Ids();
    struct Priority {
        int value;
        const char* order;
    };
    // Within 100 the newest job goes first; within 0 and 200 the oldest.
    const Priority priorities[] = {{0, "[ID]"}, {100, "[ID] DESC"}, {200, "[ID]"}};
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        const std::string claimName = StationClaimName();
        OdbcStatement claim(*db);
        claim.Prepare("UPDATE \"Spooler\" SET [STATO] = 1, [STAZIONE_STAMPA] = ? WHERE [ID] = ? AND [STATO] = 0");
        OdbcStatement find(*db);
        find.SetMaxRows(4);
        for (const Priority& p : priorities) {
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
            if (!productFilter.empty()) {
                where = "(" + where + ") AND [PRODOTTO] LIKE ?";
                params.push_back(productFilter);
            }
            find.Prepare("SELECT [ID] FROM \"Spooler\" WHERE " + where + " ORDER BY " + p.order);
            // Another station may take a candidate first: then look again.
            for (int round = 0; round < 10000; ++round) {
                find.BindAll(params);
                find.Execute();
                std::vector<long> candidates;
                while (find.Fetch())
                    candidates.push_back(find.GetInt(1));
                find.CloseCursor();
                if (candidates.empty())
                    break;
                for (long id : candidates) {
                    claim.BindAll({claimName, int32_t(id)});
                    claim.Execute();
                    if (claim.RowCount() == 1) {
                        OdbcStatement load(*db);
                        load.Prepare(std::string("SELECT ") + kJobColumns + " FROM \"Spooler\" WHERE [ID] = ?");
                        load.BindInt(1, int32_t(id));
                        load.Execute();
                        if (!load.Fetch())
                            return -1; // deleted right after the claim
                        ReadJob(load, m_ID, m_STATO, m_job);
                        job = m_job;
                        return m_ID;
                    }
                }
            }
        }
        return -1;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return -1;
    }
}

void CSpoolerSet::CopyToJob(CSpoolFoto& job) const { job = m_job; }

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

bool CSpoolerSet::TogglePause(long id, long state)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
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

bool CSpoolerSet::DeleteJob(long id)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        return RunUpdate(*db, "DELETE FROM \"Spooler\" WHERE [ID] = ?", {int32_t(id)}) > 0;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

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

long CSpoolerSet::ResetInterrupted()
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        // Only the jobs this station claimed: another live station's print
        // stays with it, whatever its [SPOOLERID].
        RunUpdate(*db,
                  "UPDATE \"Spooler\" SET [STATO] = 0, [STAZIONE_STAMPA] = NULL "
                  "WHERE [STATO] = 1 AND [STAZIONE_STAMPA] = ?",
                  {StationClaimName()});
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return -1;
    }
    return CountQueued();
}

long CSpoolerSet::ReturnClaimed(const std::vector<long>& ids, long state)
{
    if (ids.empty())
        return 0;
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        std::string sql = "UPDATE \"Spooler\" SET [STATO] = ?, [STAZIONE_STAMPA] = NULL "
                          "WHERE [STATO] = 1 AND [STAZIONE_STAMPA] = ? AND [ID] IN (";
        std::vector<SqlValue> params{int32_t(state), StationClaimName()};
        for (size_t i = 0; i < ids.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.emplace_back(std::in_place_type<int32_t>, int32_t(ids[i]));
        }
        return RunUpdate(*db, sql + ")", params);
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return -1;
    }
}

bool CSpoolerSet::ListJobs(std::vector<SpoolerRow>& rows)
{
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        std::string where;
        std::vector<SqlValue> params;
        StationFilter(where, params, true);
        OdbcStatement st(*db);
        st.Prepare(std::string("SELECT ") + kJobColumns + " FROM \"Spooler\" WHERE " + where + " ORDER BY [ID]");
        st.BindAll(params);
        st.Execute();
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

} // namespace tvx::spooler
