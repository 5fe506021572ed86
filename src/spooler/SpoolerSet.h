#pragma once
// The print-job table "Spooler": every operation opens its own connection,
// works and ends before it returns, so any thread may call any of them.
//
// Values are always bound as parameters. Picking a job claims it with one
// conditional update whose row count says who won, so two stations or two
// threads never take the same job; pause and priority changes are single
// conditional updates that leave printing jobs alone.

#include "platform/odbc/DbException.h"
#include "spooler/SpoolFoto.h"

#include <string>
#include <vector>

namespace tvx::spooler {

// One row as the spooler window lists it.
struct SpoolerRow {
    long id = 0;
    long state = 0;
    CSpoolFoto job;
};

class CSpoolerSet {
public:
    CSpoolerSet();
    virtual ~CSpoolerSet() = default;
    // The desktop database file name of the original; nothing calls it.
    virtual std::string GetDefaultDBName() const { return "Database\\Spooler.mdb"; }
    // "ODBC Set Type", read at construction.
    int OpenType() const { return openType_; }

    // Inserts the job, queued or paused. False when the row was not stored;
    // newId receives its [ID].
    bool AddJob(const CSpoolFoto& job, bool paused, long* newId = nullptr);
    // Claims the next queued job for media code c (product filter matched
    // with Like when not empty): state printing, returns its [ID], or -1.
    long PickNextJob(CSpoolFoto& job, int mediaCode, const std::string& productFilter);
    // The current row's job fields (after LoadJob or PickNextJob).
    void CopyToJob(CSpoolFoto& job) const;
    // True when the row exists; job receives its fields.
    bool LoadJob(long id, CSpoolFoto& job);
    // state 0: paused becomes queued, anything else paused; another state is
    // stored as given. Printing jobs do not change. True when a row changed.
    bool TogglePause(long id, long state);
    // value 1: 100 becomes 200, any other 100; another value is stored as
    // given. Printing jobs do not change. True when a row changed.
    bool SetPriority(long id, long value);
    // Deletes the row in any state; true when it existed.
    bool DeleteJob(long id);
    // At start-up: puts the jobs this station was printing back into the
    // queue; returns the number of this station's rows (-1 on error).
    long ResetInterrupted();
    // The number of this station's rows (-1 on error).
    long CountQueued();
    // Gives back jobs this station claimed and did not print: each listed row
    // still printing under this station's claim takes the state given
    // (queued or paused), in one conditional update; its [ID], and so its
    // place in the queue, stays. The number of rows changed (-1 on error).
    long ReturnClaimed(const std::vector<long>& ids, long state);
    // This station's rows in [ID] order, as the spooler window lists them.
    bool ListJobs(std::vector<SpoolerRow>& rows);

    // Fields of the current row.
    long m_ID = 0;
    long m_STATO = 0;
    CSpoolFoto m_job;

private:
    int openType_;
};

// AddJob on a new recordset; nothing in the station calls it.
bool QueueJob(const CSpoolFoto& job, bool paused);

} // namespace tvx::spooler
