#pragma once
// Print jobs on the scheduler: submit a PDF document as one job, look jobs
// up, cancel this station's own jobs, and watch a job until it ends.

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
    bool Finished() const { return state >= JobState::Canceled; }
};

using JobOptions = std::vector<std::pair<std::string, std::string>>;

// The user name this process's jobs carry.
std::string JobUser();

// Creates a job titled `title` on the queue holding the PDF document `pdf`.
// Returns the job id, 0 on failure with error set.
int SubmitPdf(const std::string& queue, const std::string& title, const std::string& pdf,
              const JobOptions& options = {}, std::string* error = nullptr);

// Jobs of the queue; activeOnly leaves out finished ones.
std::vector<JobInfo> ListJobs(const std::string& queue, bool activeOnly);
std::optional<JobInfo> QueryJob(int jobId);

// Cancels the unfinished jobs of the queue that this process's user owns and
// whose title starts with titlePrefix. Jobs of other users or other programs
// are never touched. Returns how many were cancelled.
int CancelOwnJobs(const std::string& queue, const std::string& titlePrefix);

enum class WatchResult { Completed, Failed, TimedOut, Lost };

// Polls the job every pollMs on the clock until it is finished: Completed when
// it printed, Failed when it was aborted, cancelled or stopped, Lost when the
// scheduler no longer knows it, TimedOut when it is still unfinished after limitMs.
WatchResult WatchJob(int jobId, threads::Clock& clock, uint32_t pollMs, uint64_t limitMs);

} // namespace tvx::cups
