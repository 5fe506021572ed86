#include "platform/cups/CupsJobs.h"

#include "platform/cups/CupsConnection.h"

#include <cups/cups.h>

namespace tvx::cups {
namespace {

const char* const kJobAttributes[] = {"job-id", "job-name", "job-originating-user-name", "job-state"};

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
    for (const JobInfo& job : ListJobs(queue, true)) {
        if (job.Finished() || job.user != me || job.name.compare(0, titlePrefix.size(), titlePrefix) != 0)
            continue;
        CupsConnection conn;
        if (conn.IsOpen() && cupsCancelJob2(conn.Http(), queue.c_str(), job.id, 0) <= IPP_STATUS_OK_CONFLICTING)
            ++cancelled;
    }
    return cancelled;
}

WatchResult WatchJob(int jobId, threads::Clock& clock, uint32_t pollMs, uint64_t limitMs)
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
        default: break;
        }
        if (clock.SteadyMs() - start >= limitMs)
            return WatchResult::TimedOut;
        clock.SleepMs(pollMs);
    }
}

} // namespace tvx::cups
