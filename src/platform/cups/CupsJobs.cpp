#include "platform/cups/CupsJobs.h"

#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsDestinations.h"

#include <cups/cups.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace tvx::cups {
namespace {

const char* const kJobAttributes[] = {"job-id", "job-name", "job-originating-user-name", "job-state",
                                     "job-state-reasons"};

// The jobs this process submitted and has not seen end yet.
std::mutex g_submittedLock;
std::set<int> g_submitted;

void Remember(int jobId)
{
    std::lock_guard lock(g_submittedLock);
    g_submitted.insert(jobId);
}

bool Submitted(int jobId)
{
    std::lock_guard lock(g_submittedLock);
    return g_submitted.count(jobId) != 0;
}

void Forget(int jobId)
{
    std::lock_guard lock(g_submittedLock);
    g_submitted.erase(jobId);
}

ipp_t* NewJobRequest(ipp_op_t op)
{
    ipp_t* request = ippNewRequest(op);
    return request;
}

void AddUser(ipp_t* request)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

void AddRequested(ipp_t* request)
{
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kJobAttributes / sizeof *kJobAttributes), nullptr, kJobAttributes);
}

std::vector<JobInfo> ReadJobs(ipp_t* response)
{
    std::vector<JobInfo> jobs;
    JobInfo cur;
    bool inJob = false;
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            if (inJob && cur.id > 0)
                jobs.push_back(cur);
            cur = JobInfo{};
            inJob = false;
            continue;
        }
        inJob = true;
        const char* name = ippGetName(attr);
        if (!name)
            continue;
        const std::string n = name;
        if (n == "job-id")
            cur.id = ippGetInteger(attr, 0);
        else if (n == "job-name")
            cur.name = ippGetString(attr, 0, nullptr);
        else if (n == "job-originating-user-name")
            cur.user = ippGetString(attr, 0, nullptr);
        else if (n == "job-state")
            cur.state = static_cast<JobState>(ippGetInteger(attr, 0));
        else if (n == "job-state-reasons")
            for (int i = 0; i < ippGetCount(attr); ++i)
                if (const char* r = ippGetString(attr, i, nullptr))
                    cur.reasons.emplace_back(r);
    }
    if (inJob && cur.id > 0)
        jobs.push_back(cur);
    return jobs;
}

} // namespace

std::string JobUser() { return cupsUser(); }

int SubmitPdf(const std::string& queue, const std::string& title, const std::string& pdf,
              const JobOptions& options, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return 0;
    };
    if (pdf.empty())
        return fail("empty document");
    CupsConnection conn;
    if (!conn.IsOpen())
        return fail(conn.Error());
    cups_option_t* opts = nullptr;
    int numOpts = 0;
    for (const auto& [name, value] : options)
        numOpts = cupsAddOption(name.c_str(), value.c_str(), numOpts, &opts);
    const int jobId = cupsCreateJob(conn.Http(), queue.c_str(), title.c_str(), numOpts, opts);
    if (jobId <= 0) {
        cupsFreeOptions(numOpts, opts);
        return fail(cupsLastErrorString());
    }
    http_status_t status =
        cupsStartDocument(conn.Http(), queue.c_str(), jobId, title.c_str(), CUPS_FORMAT_PDF, 1);
    if (status == HTTP_STATUS_CONTINUE)
        status = cupsWriteRequestData(conn.Http(), pdf.data(), pdf.size());
    const bool sent = status == HTTP_STATUS_CONTINUE;
    const ipp_status_t finished = cupsFinishDocument(conn.Http(), queue.c_str());
    cupsFreeOptions(numOpts, opts);
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
        const std::string why = cupsLastErrorString();
        cupsCancelJob2(conn.Http(), queue.c_str(), jobId, 0);
        return fail(why.empty() ? "the document could not be sent" : why);
    }
    Remember(jobId);
    return jobId;
}

std::vector<JobInfo> ListJobs(const std::string& queue, bool activeOnly)
{
    CupsConnection conn;
    if (!conn.IsOpen())
        return {};
    ipp_t* request = NewJobRequest(IPP_OP_GET_JOBS);
    const std::string uri = PrinterUri(queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    AddUser(request);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 activeOnly ? "not-completed" : "all");
    AddRequested(request);
    ipp_t* response = conn.Request(request);
    if (!response)
        return {};
    std::vector<JobInfo> jobs = ReadJobs(response);
    ippDelete(response);
    return jobs;
}

std::optional<JobInfo> QueryJob(int jobId)
{
    CupsConnection conn;
    if (!conn.IsOpen() || jobId <= 0)
        return std::nullopt;
    ipp_t* request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d",
                     jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    AddUser(request);
    AddRequested(request);
    ipp_t* response = conn.Request(request);
    if (!response)
        return std::nullopt;
    std::vector<JobInfo> jobs = ReadJobs(response);
    ippDelete(response);
    if (jobs.empty())
        return std::nullopt;
    return jobs.front();
}

int CancelOwnJobs(const std::string& queue, const std::string& titlePrefix)
{
    const std::string me = JobUser();
    int cancelled = 0;
    for (const JobInfo& job : ListJobs(queue, false)) {
        if (!Submitted(job.id))
            continue;
        if (job.Finished()) {
            Forget(job.id);
            continue;
        }
        if (job.user != me || job.name.compare(0, titlePrefix.size(), titlePrefix) != 0)
            continue;
        if (CancelJob(queue, job.id))
            ++cancelled;
    }
    return cancelled;
}

bool CancelJob(const std::string& queue, int jobId)
{
    if (jobId <= 0 || !Submitted(jobId))
        return false;
    CupsConnection conn;
    if (!conn.IsOpen())
        return false;
    if (cupsCancelJob2(conn.Http(), queue.c_str(), jobId, 0) <= IPP_STATUS_OK_CONFLICTING) {
        Forget(jobId);
        return true;
    }
    // A job that ended meanwhile cannot be cancelled, and needs not be.
    const std::optional<JobInfo> job = QueryJob(jobId);
    if (job && !job->Finished())
        return false;
    Forget(jobId);
    return true;
}

bool ReasonsReportAProblem(const std::vector<std::string>& reasons)
{
    // Device conditions that keep a printer from printing; without a
    // severity suffix a reason is an error.
    static const char* const kDeviceProblems[] = {
        "media-empty", "media-needed", "media-jam", "media-low-error", "door-open", "cover-open",
        "interlock-open", "input-tray-missing", "output-tray-missing", "output-area-full",
        "marker-supply-empty", "marker-waste-full", "toner-empty", "offline", "shutdown", "paused",
        "stopped-partly", "stopping", "printer-stopped", "resources-are-not-ready", "job-hold-until-specified",
        "job-stopped",
    };
    auto endsWith = [](const std::string& s, const char* suffix) {
        const size_t n = std::char_traits<char>::length(suffix);
        return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
    };
    for (const std::string& r : reasons) {
        if (endsWith(r, "-error"))
            return true;
        if (endsWith(r, "-warning") || endsWith(r, "-report"))
            continue;
        if (std::find_if(std::begin(kDeviceProblems), std::end(kDeviceProblems),
                         [&](const char* p) { return r == p; }) != std::end(kDeviceProblems))
            return true;
    }
    return false;
}

WatchResult WatchJob(int jobId, const std::string& queue, threads::Clock& clock, uint32_t pollMs,
                     uint64_t limitMs)
{
    const uint64_t start = clock.SteadyMs();
    for (;;) {
        const std::optional<JobInfo> job = QueryJob(jobId);
        if (!job)
            return WatchResult::Lost;
        switch (job->state) {
        case JobState::Completed: return WatchResult::Completed;
        case JobState::Canceled:
        case JobState::Aborted:
        case JobState::Stopped: return WatchResult::Failed;
        case JobState::Held: return WatchResult::PrinterError; // we never hold our jobs: the scheduler did
        default: break;
        }
        if (ReasonsReportAProblem(job->reasons))
            return WatchResult::PrinterError;
        if (const std::optional<QueueInfo> q = QueryQueue(queue))
            if (q->state == QueueState::Stopped || ReasonsReportAProblem(q->reasons))
                return WatchResult::PrinterError;
        if (clock.SteadyMs() - start >= limitMs)
            return WatchResult::TimedOut;
        clock.SleepMs(pollMs);
    }
}

} // namespace tvx::cups
