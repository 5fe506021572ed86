#pragma once
// The print-job table "Spooler": every operation opens its own connection,
// works and ends before it returns, so any thread may call any of them.
//
// Values are always bound as parameters. Picking a job claims it with one
// conditional update that also returns the row, so two stations or two
// threads never take the same job and a lost link never leaves a claim
// nobody knows of; pause and priority changes are single conditional updates
// that leave printing jobs alone. Claims and when they end: PrintClaims.h.

#include "platform/odbc/DbException.h"
#include "spooler/SpoolFoto.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::spooler {

// One row as the spooler window lists it.
struct SpoolerRow {
    long id = 0;
    long state = 0;
    CSpoolFoto job;
};

// The columns the spooler window shows of one job.
struct SpoolerListRow {
    long id = 0;
    long state = 0;
    long roll = 0;
    long counter = 0;
    long copies = 0;
    long priority = 0;
    long spoolerId = 0;
    long paperMask = 0;
};

class CSpoolerSet {
public:
    CSpoolerSet();
    virtual ~CSpoolerSet() = default;
    // The desktop database file the recordset would open without a
    // connection string (an Access file of the Windows stations); nothing calls it.
    virtual std::string GetDefaultDBName() const { return "Database\\Spooler.mdb"; }
    // "ODBC Set Type", read at construction.
    int OpenType() const { return openType_; }

    // Inserts the job, queued or paused; newId receives its [ID]. Texts that
    // are not UTF-8 are taken as CP1252. False when the row was not stored:
    // an operator code over 255 or a product over 256 characters, or a
    // database error; the operator is told why, once.
    bool AddJob(const CSpoolFoto& job, bool paused, long* newId = nullptr);
    // Claims the next queued job for media code c (product filter matched
    // with Like when not empty): state printing, claimed by this process,
    // returns its [ID], or -1. Dead claims of this station's rows go back to
    // the queue first (at most once per refresh interval).
    long PickNextJob(CSpoolFoto& job, int mediaCode, const std::string& productFilter);
    // True while this process still holds the claim on a printing job (it
    // refreshes the claim time too). A print thread may ask right before it
    // prints; the keeper refreshes held claims on its own in any case.
    bool RefreshClaim(long id);
    // Puts a job this process claimed but will not print back into the
    // queue. True when it went back.
    bool ReleaseClaim(long id);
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
    // Deletes the row in any state; true when it existed. The claim on it
    // ends; when the delete of a job this process claimed fails, the keeper
    // retries it and keeps the claim alive meanwhile.
    bool DeleteJob(long id);
    // At start-up: puts this station's printing rows whose claim is dead
    // (PrintClaims.h) back into the queue; a live station's print stays with
    // it. Returns the number of this station's rows (-1 on error).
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
    // The same rows with only the columns the window shows (no page text).
    // A database error gives false with its text in error and shows nothing;
    // rows is then left as it was.
    bool ListShownColumns(std::vector<SpoolerListRow>& rows, std::string* error);

    // Fields of the current row.
    long m_ID = 0;
    long m_STATO = 0;
    CSpoolFoto m_job;

private:
    int openType_;
};

// AddJob on a new recordset; nothing in the station calls it.
bool QueueJob(const CSpoolFoto& job, bool paused);

// Jobs queued by this process: AddJob counts every queued (not paused) row it
// stored, so a spooler loop of this station that sleeps for lack of work
// takes a job its own print button just queued at once instead of after
// "Spool Time". Jobs of other stations are still found by the loop's picks.
uint64_t QueuedJobsCount();
// Waits up to ms for a job queued after the count was `seen`; true when one was.
bool WaitForQueuedJob(uint64_t seen, uint32_t ms);

} // namespace tvx::spooler
