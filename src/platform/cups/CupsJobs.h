#pragma once
// Print jobs on the scheduler: submit a PDF document as one job, look jobs
// up, cancel this process's own jobs, and watch a job until it ends or its
// printer reports a problem.

#include "platform/threads/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvx::cups {

enum class JobState { Unknown = 0, Pending = 3, Held = 4, Processing = 5, Stopped = 6, Canceled = 7, Aborted = 8, Completed = 9 };

struct JobInfo {
    int id = 0;
    std::string name;
    std::string user;
    JobState state = JobState::Unknown;
    std::vector<std::string> reasons; // job-state-reasons
    bool Finished() const { return state >= JobState::Canceled; }
};

using JobOptions = std::vector<std::pair<std::string, std::string>>;

// The user name this process's jobs carry.
std::string JobUser();

// Creates a job titled `title` on the queue holding the PDF document `pdf`.
// Returns the job id, 0 on failure with error set. The id is remembered as
// one of this process's jobs (see CancelOwnJobs).
int SubmitPdf(const std::string& queue, const std::string& title, const std::string& pdf,
              const JobOptions& options = {}, std::string* error = nullptr);

// Jobs of the queue; activeOnly leaves out finished ones.
std::vector<JobInfo> ListJobs(const std::string& queue, bool activeOnly);
std::optional<JobInfo> QueryJob(int jobId);

// Cancels the unfinished jobs of the queue that this process submitted, that
// this process's user owns and whose title starts with titlePrefix. Jobs of
// other processes (another station with the same user and titles), of other
// users or of other programs are never touched. Returns how many were cancelled.
int CancelOwnJobs(const std::string& queue, const std::string& titlePrefix);
// Cancels one job of this process; true when it is cancelled or had already
// ended.
bool CancelJob(const std::string& queue, int jobId);

// Whether printer-state-reasons or job-state-reasons report a problem that
// keeps jobs from printing: a reason of error severity (the suffix "-error",
// or no severity suffix on a device condition such as media-empty or
// door-open), a stopped printer, or a job held back by the scheduler.
bool ReasonsReportAProblem(const std::vector<std::string>& reasons);

enum class WatchResult { Completed, Failed, TimedOut, Lost, PrinterError };

// Polls the job every pollMs on the clock until it is finished: Completed when
// it printed, Failed when it was aborted, cancelled or stopped, Lost when the
// scheduler no longer knows it. PrinterError as soon as, while the job is
// unfinished, the job is held by the scheduler (a retry-job error policy),
// the queue stops (stop-printer), or the queue or the job reports a problem;
// TimedOut when it is still unfinished without any of these after limitMs.
WatchResult WatchJob(int jobId, const std::string& queue, threads::Clock& clock, uint32_t pollMs,
                     uint64_t limitMs);

} // namespace tvx::cups
