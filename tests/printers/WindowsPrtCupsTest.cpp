// End to end against the private cupsd that scripts/test starts
// (scripts/services/cups.sh): queues with file devices, one of them offline,
// one rejecting, one whose device cannot be written.
#include "../platform/cups/JpegDecode.h"
#include "../platform/cups/PdfInspect.h"
#include "TestImages.h"
#include "app/KeyWinApp.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/PrinterMgr.h"
#include "printers/WindowsPrt.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

using namespace tvx::printers;
using tvx::ui::PromptAnswer;
using tvx::ui::ScriptedOperatorPrompt;

namespace {

class CupsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* server = std::getenv("CUPS_SERVER");
        const char* out = std::getenv("TAVOLUX_TEST_CUPS_OUT");
        if (!server || !*server || !out || !*out)
            GTEST_FAIL() << "CUPS_SERVER and TAVOLUX_TEST_CUPS_OUT are not set: run scripts/test, or "
                            "source scripts/services/cups.sh and call cups_start first";
        outDir = out;
        RegisterPrinterClasses();
        prompt = std::make_shared<ScriptedOperatorPrompt>();
        tvx::ui::OperatorPrompt::Install(prompt);
        sink = std::make_unique<CPrinterMgr>(std::vector<std::string>{});
    }
    void TearDown() override { tvx::ui::OperatorPrompt::Install(std::make_shared<ScriptedOperatorPrompt>()); }

    std::unique_ptr<CWindowsPrt> OpenUnit(const std::string& queue)
    {
        auto unit = std::make_unique<CWindowsPrt>();
        EXPECT_TRUE(unit->Open(queue)) << queue;
        unit->SetSink(sink.get());
        unit->SetJobWatch(nullptr, 50, 30000);
        return unit;
    }

    std::string JobDocument(const std::string& queue, int jobId)
    {
        std::ifstream in(outDir + "/" + queue + "/job-" + std::to_string(jobId) + ".pdf", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The station's jobs on the queue, oldest first.
    std::vector<tvx::cups::JobInfo> OwnJobs(const std::string& queue)
    {
        std::vector<tvx::cups::JobInfo> jobs;
        for (const auto& j : tvx::cups::ListJobs(queue, false))
            if (j.name.rfind(kJobTitlePrefix, 0) == 0)
                jobs.push_back(j);
        std::sort(jobs.begin(), jobs.end(), [](auto& a, auto& b) { return a.id < b.id; });
        return jobs;
    }

    tvx::app::CKeyWinApp app;
    std::string outDir;
    std::shared_ptr<ScriptedOperatorPrompt> prompt;
    std::unique_ptr<CPrinterMgr> sink;
};

void RedTopBlueBottom(int, int y, uint8_t* p, int h)
{
    const bool top = y < h / 2;
    p[0] = top ? 0 : 255;
    p[1] = 0;
    p[2] = top ? 255 : 0;
}

} // namespace

TEST_F(CupsFixture, DiscoverySkipsNossOfflineAndRejectingQueues)
{
    CPrinterMgr mgr({"CWindowsPrt"});
    mgr.Rescan();
    std::vector<std::string> names;
    for (int i = 0; CPrinter* p = mgr.GetPrinter(i); ++i)
        names.push_back(p->GetName());
    for (const char* expected : {"Photo_10X15", "Photo_A4_SPLIT", "Photo_15X22_CUT", "Photo_A4", "Photo_13X18_FAIL"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const char* skipped : {"Label_NOSS", "Photo_A5_OFFLINE", "Photo_A5_REJECTING"})
        EXPECT_EQ(std::find(names.begin(), names.end(), skipped), names.end()) << skipped;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    CPrinter* free = mgr.GetFreePrinter();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->IsReady(), 1);
    free->Unlock();
}

TEST_F(CupsFixture, PageSizeAndResolutionComeFromTheQueueDefaults)
{
    auto a4 = OpenUnit("Photo_A4");
    MediaInfo info;
    int mm = 0;
    EXPECT_EQ(a4->GetMedia(&info, &mm), 2);
    EXPECT_EQ(mm, 1);
    // A4 with 12 pt margins: 201 x 288 mm printable at 300 dpi.
    EXPECT_EQ(info.widthMm, 201);
    EXPECT_EQ(info.heightMm, 288);
    EXPECT_NEAR(info.widthPx, 2380, 3);
    EXPECT_NEAR(info.heightPx, 3407, 3);

    // "Max Res Windows Printer" caps the resolution.
    app.WriteProfileString("Print Settings", "Max Res Windows Printer", "150");
    a4->GetMedia(&info, &mm);
    EXPECT_NEAR(info.widthPx, 1190, 2);

    auto split = OpenUnit("Photo_A4_SPLIT");
    EXPECT_EQ(split->GetMedia(nullptr, nullptr), 0);
    EXPECT_EQ(split->GetSplitMedia(nullptr, nullptr), 9);
    EXPECT_EQ(split->Media(), 9);
}

TEST_F(CupsFixture, CopiesAreJobsTitledInOrderHoldingThePlacedPicture)
{
    auto unit = OpenUnit("Photo_10X15");
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 500, 400, [](int x, int y, uint8_t* p) { RedTopBlueBottom(x, y, p, 400); }));
    const auto before = OwnJobs("Photo_10X15").size();
    unit->SetJobParams(3, 0, 0, 0, 1, 9200);
    EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 3);
    EXPECT_EQ(prompt->Count(), 0u);
    auto jobs = OwnJobs("Photo_10X15");
    ASSERT_EQ(jobs.size(), before + 3);
    for (int i = 0; i < 3; ++i) {
        const auto& job = jobs[before + static_cast<size_t>(i)];
        EXPECT_EQ(job.name, "STRANDINO - Foto " + std::to_string(i + 1) + "/3");
        EXPECT_EQ(job.state, tvx::cups::JobState::Completed);
        auto pages = tvx::test::InspectPdf(JobDocument("Photo_10X15", job.id));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_DOUBLE_EQ(pages[0].width, 288);
        EXPECT_DOUBLE_EQ(pages[0].height, 432);
        ASSERT_EQ(pages[0].images.size(), 1u);
        const auto& img = pages[0].images[0];
        // Landscape picture on a portrait page: turned to 400 x 500, fitted
        // to 1200 x 1500 px of 1200 x 1800 at 300 dpi, centred vertically.
        EXPECT_EQ(img.pixelWidth, 500);
        EXPECT_EQ(img.pixelHeight, 400);
        EXPECT_TRUE(img.turned);
        EXPECT_FALSE(img.mirrored);
        EXPECT_NEAR(img.x, 0, 0.01);
        EXPECT_NEAR(img.width, 288, 0.01);
        EXPECT_NEAR(img.height, 360, 0.01);
        EXPECT_NEAR(img.y, 36, 0.01);
        auto decoded = tvx::test::DecodeJpeg(img.jpeg);
        ASSERT_EQ(decoded.width, 500);
        EXPECT_GT(decoded.At(250, 20)[2], 200); // red top, blue bottom, as handed over
        EXPECT_GT(decoded.At(250, 380)[0], 200);
    }
}

TEST_F(CupsFixture, SplitSheetsAreTwoHalvesOrTwoPagesOnCutQueues)
{
    tvx::image::CIplImage a, b, none;
    ASSERT_TRUE(tvx::test::MakePicture(a, 300, 200, [](int, int, uint8_t* p) { p[0] = 255; }));
    ASSERT_TRUE(tvx::test::MakePicture(b, 300, 200, [](int, int, uint8_t* p) { p[2] = 255; }));

    auto split = OpenUnit("Photo_A4_SPLIT");
    split->SetJobParams(1, 0, 0, 0, 1, 9200);
    EXPECT_EQ(split->PrintSplit(a, b, kFitKeepAspect, kRotateByOrientation, 1, 0), 1);
    auto pages = tvx::test::InspectPdf(JobDocument("Photo_A4_SPLIT", OwnJobs("Photo_A4_SPLIT").back().id));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].images.size(), 2u);
    EXPECT_GT(pages[0].images[0].y, pages[0].images[1].y); // first picture in the upper half
    EXPECT_LE(pages[0].images[0].height, pages[0].height / 2);

    EXPECT_EQ(split->PrintSplit(a, none, kFitKeepAspect, kRotateByOrientation, 1, 0), 1);
    pages = tvx::test::InspectPdf(JobDocument("Photo_A4_SPLIT", OwnJobs("Photo_A4_SPLIT").back().id));
    ASSERT_EQ(pages[0].images.size(), 1u);

    auto cut = OpenUnit("Photo_15X22_CUT");
    cut->SetJobParams(2, 0, 0, 0, 1, 9200);
    EXPECT_EQ(cut->PrintSplit(a, b, kFitKeepAspect, kRotateByOrientation, 1, 0), 2);
    pages = tvx::test::InspectPdf(JobDocument("Photo_15X22_CUT", OwnJobs("Photo_15X22_CUT").back().id));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].images.size(), 1u);
}

TEST_F(CupsFixture, ForeignJobsSurviveAndOnlyOwnLeftoversAreCancelled)
{
    const std::string queue = "Photo_9X13_SHARED";
    const std::string pdf = tvx::cups::WritePdf({tvx::cups::PdfPage{100, 100, {}}});
    const tvx::cups::JobOptions hold{{"job-hold-until", "indefinite"}};
    const int leftover = tvx::cups::SubmitPdf(queue, "STRANDINO - Foto 1/1", pdf, hold);
    const int otherProgram = tvx::cups::SubmitPdf(queue, "Invoice 42", pdf, hold);
    cupsSetUser("guest");
    const int otherUser = tvx::cups::SubmitPdf(queue, "STRANDINO - Foto 1/1", pdf, hold);
    cupsSetUser(nullptr);
    ASSERT_GT(leftover, 0);
    ASSERT_GT(otherProgram, 0);
    ASSERT_GT(otherUser, 0);
    ASSERT_EQ(tvx::cups::QueryJob(otherUser)->user, "guest");

    CWindowsPrt family;
    family.Enumerate(false); // takes the queues, cancelling this station's leftovers
    EXPECT_EQ(tvx::cups::QueryJob(leftover)->state, tvx::cups::JobState::Canceled);
    EXPECT_EQ(tvx::cups::QueryJob(otherProgram)->state, tvx::cups::JobState::Held);
    EXPECT_EQ(tvx::cups::QueryJob(otherUser)->state, tvx::cups::JobState::Held);

    // Held foreign jobs do not block a print, and a retry never touches them.
    auto unit = OpenUnit(queue);
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 60, 40, [](int, int, uint8_t* p) { p[1] = 200; }));
    EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 1);
    EXPECT_EQ(tvx::cups::QueryJob(otherProgram)->state, tvx::cups::JobState::Held);
    family.UnloadDriver();

    // Clean up, each job by its owner.
    EXPECT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), otherProgram, 0), IPP_STATUS_OK);
    cupsSetUser("guest");
    EXPECT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), otherUser, 0), IPP_STATUS_OK);
    cupsSetUser(nullptr);
}

TEST_F(CupsFixture, AbortedJobBringsTheRetryQuestion)
{
    auto unit = OpenUnit("Photo_13X18_FAIL");
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 60, 40, [](int, int, uint8_t* p) { p[1] = 200; }));
    unit->SetJobParams(2, 0, 0, 0, 1, 9200);
    int asked = 0;
    prompt->SetFallback([&](const tvx::ui::PromptRequest&) { return ++asked == 1 ? PromptAnswer::Yes : PromptAnswer::No; });
    EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 0); // never completed
    ASSERT_EQ(prompt->Count(), 2u);                                                    // retry once, then give up
    EXPECT_EQ(prompt->Log()[0].text, "Photo_13X18_FAIL\n");
    EXPECT_EQ(prompt->Log()[0].buttons, tvx::ui::PromptButtons::YesNo);
    const auto jobs = OwnJobs("Photo_13X18_FAIL");
    ASSERT_GE(jobs.size(), 2u);
    EXPECT_EQ(jobs.back().state, tvx::cups::JobState::Aborted);
}

TEST_F(CupsFixture, JobThatNeverEndsIsGivenUpAfterTheWatchLimit)
{
    // The device takes its time and reports no problem; the watch runs on
    // virtual time. Declined, the job is cancelled: it never prints later.
    const std::string queue = "Photo_10X15_SLOW";
    auto unit = OpenUnit(queue);
    tvx::threads::VirtualClock clock;
    unit->SetJobWatch(&clock, 1000, 60000);
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 60, 40, [](int, int, uint8_t* p) { p[1] = 200; }));
    EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 0);
    EXPECT_EQ(prompt->Count(), 1u);
    EXPECT_GE(clock.SteadyMs(), 60000u);
    ASSERT_FALSE(OwnJobs(queue).empty());
    EXPECT_EQ(OwnJobs(queue).back().state, tvx::cups::JobState::Canceled);
    EXPECT_EQ(tvx::cups::CancelOwnJobs(queue, kJobTitlePrefix), 0);
}

TEST_F(CupsFixture, DefaultsOfTheQueueNeverReachTheJob)
{
    // The queue asks for two copies, landscape and filling the page by default.
    const std::string queue = "Photo_10X15_DEFAULTS";
    auto unit = OpenUnit(queue);
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 300, 200, [](int, int, uint8_t* p) { p[2] = 200; }));
    const size_t before = OwnJobs(queue).size();
    unit->SetJobParams(2, 0, 0, 0, 1, 9200);
    EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 2);
    const auto jobs = OwnJobs(queue);
    ASSERT_EQ(jobs.size(), before + 2);
    for (size_t i = before; i < jobs.size(); ++i) {
        // What the device was handed: one sheet per job, as laid out.
        std::ifstream in(outDir + "/" + queue + "/job-" + std::to_string(jobs[i].id) + ".args");
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string args = ss.str();
        EXPECT_NE(args.find("copies=1\n"), std::string::npos) << args;
        EXPECT_NE(args.find("orientation-requested=3"), std::string::npos) << args;
        EXPECT_NE(args.find("print-scaling=none"), std::string::npos) << args;
        EXPECT_NE(args.find("4x6"), std::string::npos) << args; // the page the sheet was laid out on
    }
    EXPECT_EQ(prompt->Count(), 0u);
}

TEST_F(CupsFixture, ErrorPoliciesOfTheQueueBringTheQuestionAtOnce)
{
    // The device fails; one queue holds the job to retry it later, the other
    // stops. Neither ends the job, and neither must wait for the watch limit.
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 60, 40, [](int, int, uint8_t* p) { p[1] = 200; }));
    for (const std::string queue : {"Photo_13X18_RETRY", "Photo_13X18_STOPS"}) {
        SCOPED_TRACE(queue);
        prompt->ClearLog();
        auto unit = OpenUnit(queue);
        unit->SetJobWatch(nullptr, 50, 20000);
        unit->SetJobParams(1, 0, 0, 0, 1, 9200);
        const size_t before = OwnJobs(queue).size();
        int asked = 0;
        prompt->SetFallback([&](const tvx::ui::PromptRequest&) { return ++asked == 1 ? PromptAnswer::Yes : PromptAnswer::No; });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(asked, 2); // retried once, then given up
        EXPECT_EQ(prompt->Log()[0].text, queue + "\n");
        // Given up, nothing of ours is left to print later uncounted.
        const auto jobs = OwnJobs(queue);
        EXPECT_EQ(jobs.size(), before + 2);
        for (size_t i = before; i < jobs.size(); ++i)
            EXPECT_EQ(jobs[i].state, tvx::cups::JobState::Canceled) << jobs[i].id;
    }
    // The stopped queue is started again for the next run.
    ipp_t* request = ippNewRequest(IPP_OP_RESUME_PRINTER);
    const std::string uri = tvx::cups::PrinterUri("Photo_13X18_STOPS");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
}

TEST_F(CupsFixture, JobsOfAnotherStationProcessAreNeverCancelled)
{
    // Same user, same titles, another process: its held job is not ours.
    const std::string queue = "Photo_9X13_SHARED";
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string pdf = tvx::cups::WritePdf({tvx::cups::PdfPage{100, 100, {}}});
        const int id = tvx::cups::SubmitPdf(queue, "STRANDINO - Foto 1/1", pdf, {{"job-hold-until", "indefinite"}});
        (void)!::write(pipeFd[1], &id, sizeof id);
        ::_exit(id > 0 ? 0 : 1);
    }
    ::close(pipeFd[1]);
    int theirs = 0;
    ASSERT_EQ(::read(pipeFd[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(theirs, 0);

    CWindowsPrt family;
    family.Enumerate(false);
    EXPECT_EQ(tvx::cups::CancelOwnJobs(queue, kJobTitlePrefix), 0);
    EXPECT_FALSE(tvx::cups::CancelJob(queue, theirs));
    EXPECT_EQ(tvx::cups::QueryJob(theirs)->state, tvx::cups::JobState::Held);
    family.UnloadDriver();
    EXPECT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), theirs, 0), IPP_STATUS_OK);
}

TEST_F(CupsFixture, APageThatCannotBeBuiltSaysWhy)
{
    auto unit = OpenUnit("Photo_10X15");
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 60, 40, [](int, int, uint8_t* p) { p[1] = 200; }));
    // The scheduler is gone between discovery and the print.
    cupsSetServer("/nonexistent/tavolux-cups.sock");
    const int printed = unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0);
    cupsSetServer(nullptr);
    EXPECT_EQ(printed, 0);
    ASSERT_EQ(prompt->Count(), 1u);
    EXPECT_EQ(prompt->Log()[0].buttons, tvx::ui::PromptButtons::Ok);
    EXPECT_EQ(prompt->Log()[0].text, "Photo_10X15\nImpossibile leggere il formato della carta dalla stampante");
}

namespace {

// Stops or starts a queue, as cupsdisable and cupsenable do.
void SetQueueRunning(const std::string& queue, bool running)
{
    ipp_t* request = ippNewRequest(running ? IPP_OP_RESUME_PRINTER : IPP_OP_PAUSE_PRINTER);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    ASSERT_LE(cupsLastError(), IPP_STATUS_OK_CONFLICTING) << cupsLastErrorString();
}

// Waits (in real time) until the job has ended; its last state.
tvx::cups::JobState WaitForEnd(int jobId)
{
    for (int i = 0; i < 200; ++i) {
        const auto job = tvx::cups::QueryJob(jobId);
        if (job && job->Finished())
            return job->state;
        tvx::threads::Clock::System().SleepMs(50);
    }
    return tvx::cups::JobState::Unknown;
}

} // namespace

TEST_F(CupsFixture, JobThatPrintsWhileTheRetryQuestionIsOpenCountsOnce)
{
    // The queue is stopped, so the watch gives up; while the question is open
    // the operator starts the printer and the job prints. Whatever the answer,
    // that copy is printed: it is counted and not printed a second time.
    const std::string queue = "Photo_10X15_PAUSED";
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 60, 40, [](int, int, uint8_t* p) { p[1] = 200; }));
    for (const PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
        SCOPED_TRACE(answer == PromptAnswer::Yes ? "retry" : "give up");
        SetQueueRunning(queue, false);
        auto unit = OpenUnit(queue);
        unit->SetJobWatch(nullptr, 50, 1500);
        unit->SetJobParams(1, 0, 0, 0, 1, 9200);
        const size_t before = OwnJobs(queue).size();
        int asked = 0;
        tvx::cups::JobState stateWhenAnswered = tvx::cups::JobState::Unknown;
        prompt->SetFallback([&](const tvx::ui::PromptRequest&) {
            ++asked;
            const auto jobs = OwnJobs(queue);
            if (jobs.size() == before + 1) {
                SetQueueRunning(queue, true);
                stateWhenAnswered = WaitForEnd(jobs.back().id);
            }
            return answer;
        });
        EXPECT_EQ(unit->PrintPage(pic, kFitKeepAspect, kRotateByOrientation, 1, 0), 1);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(stateWhenAnswered, tvx::cups::JobState::Completed);
        EXPECT_EQ(OwnJobs(queue).size(), before + 1);
    }
    SetQueueRunning(queue, false);
}
