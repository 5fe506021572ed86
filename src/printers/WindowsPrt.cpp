/*
 * Prints pictures through CUPS, with one unit in the shared list g_units for each usable local
 * queue. Enumerate rebuilds that list and GetNext walks it. A print has two stages: BuildSheet
 * reads the page geometry, places the pictures and writes one PDF, then PrintDocuments submits
 * that PDF once per copy and watches each job. Paper codes come from words in the queue's name,
 * while sizes come from the geometry, going from hundredths of a millimetre to pixels and then to
 * points.
 */
#include "printers/WindowsPrt.h"

#include "app/KeyWinApp.h"
#include "app/Language.h"
#include "app/Profile.h"
#include "image/IplImage.h"
#include "platform/cups/CupsJobs.h"
#include "image/JpegCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tvx::printers {
namespace {

// Owns its units: UnloadDriver deletes what is listed here, but not a unit that has left through
// LeaveFamily.
std::vector<CPrinter*> g_units;
size_t g_next = 0;

bool Has(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

// "Max Res Windows Printer" (text, default "300"); 0 or less: no cap.
int MaxResolution()
{
    if (!app::AfxGetApp())
        return 300;
    const std::string text = profile::GetText(profile::print::MaxResWindowsPrinter);
    // Text that is not a number gives 0 from atoi and so means no cap.
    return std::atoi(text.c_str());
}

// True when the job is known to have printed.
bool JobCompleted(int jobId)
{
    if (jobId <= 0)
        return false;
    // A job the scheduler no longer reports counts as not printed.
    const auto job = cups::QueryJob(jobId);
    return job && job->state == cups::JobState::Completed;
}

constexpr double kPointsPerHmm = 72.0 / 2540.0;
constexpr int kJpegQuality = 95;

} // namespace

// Later matches overwrite earlier ones. With "_CUT" the code is that of the piece, not the sheet:
// "A4_CUT" gives 9, the same as "A5", and "15X22_CUT" gives 14, the same as "10X15". Split queues
// give 0 and are left to SplitPaperFromQueueName.
int PaperFromQueueName(const std::string& name)
{
    if (Has(name, "SPLIT"))
        return 0;
    const bool cut = Has(name, "_CUT");
    int code = kMediaSupporto;
    if (Has(name, "A6")) code = 11;
    if (Has(name, "A5")) code = 9;
    if (Has(name, "A4")) code = cut ? 9 : 2;
    if (Has(name, "A3")) code = 10;
    if (Has(name, "9X13")) code = 12;
    if (Has(name, "13X18")) code = 13;
    if (Has(name, "10X15")) code = 14;
    if (Has(name, "15X22")) code = cut ? 14 : 15;
    return code;
}

// Gives the code of half the sheet: a split A4 queue yields 9, which PaperFromQueueName uses for
// A5. Queues without "SPLIT" give 0, so at most one of the two functions names a paper for a
// queue.
int SplitPaperFromQueueName(const std::string& name)
{
    if (!Has(name, "SPLIT"))
        return 0;
    int code = kMediaSupporto;
    if (Has(name, "A5")) code = 11;
    if (Has(name, "A4")) code = 9;
    if (Has(name, "A3")) code = 2;
    if (Has(name, "13X18")) code = 12;
    if (Has(name, "15X22")) code = 14;
    return code;
}

bool TurnForPage(int rotation, int picW, int picH, int pageW, int pageH)
{
    if (rotation == kRotateAlways)
        return true;
    if (rotation != kRotateByOrientation)
        return false;
    // A 3000 x 2000 picture is turned on a 1200 x 1800 page but not on an 1800 x 1200 one. A
    // square page never causes a turn.
    const bool landscape = picW >= picH; // a square counts as landscape
    return (landscape && pageW < pageH) || (!landscape && pageH < pageW);
}

Placement PlaceByFit(int fit, int picW, int picH, int pageW, int pageH)
{
    Placement p;
    if (picW <= 0 || picH <= 0)
        return p;
    switch (fit) {
    case kFitKeepAspect:
    case kFitBleed: {
        // The height is filled first and the width only if that overflows. For 3000 x 2000 on 1200
        // x 1800 the width would be 2700, so the result is 1200 x 800 with y = 500.
        const double aspect = static_cast<double>(picW) / picH;
        p.height = pageH;
        p.width = static_cast<int>(aspect * pageH);
        if (p.width > pageW) {
            p.width = pageW;
            p.height = static_cast<int>(pageW / aspect);
        }
        p.x = (pageW - p.width) / 2;
        p.y = (pageH - p.height) / 2;
        break;
    }
    // Keeps the picture's own pixel size, which may be larger than the page.
    case kFitNone:
        p.width = picW;
        p.height = picH;
        break;
    default: // 3, and the values the station never passes: stretch
        p.width = pageW;
        p.height = pageH;
        break;
    }
    return p;
}

CWindowsPrt::CWindowsPrt() : clock_(&threads::Clock::System()) {}

CWindowsPrt::~CWindowsPrt() = default;

const std::vector<CPrinter*>& CWindowsPrt::Units() { return g_units; }

bool CWindowsPrt::Open(const std::string& queue)
{
    queue_ = queue;
    // Only records whether the queue had a geometry when opened; QueryPage asks again for each
    // print, since the paper may have changed.
    hasContext_ = cups::QueryPageGeometry(queue).has_value();
    return hasContext_;
}

int CWindowsPrt::IsReady()
{
    if (!hasContext_)
        return 0;
    const auto info = cups::QueryQueue(queue_);
    return info && info->Usable() ? 1 : 0;
}

// Call it on an object outside the list, as the listed units are deleted first and pointers from
// earlier GetNext calls end with them. New units copy this object's watch settings, so SetJobWatch
// has to come before.
void CWindowsPrt::Enumerate(bool)
{
    UnloadDriver();
    for (const cups::QueueInfo& q : cups::ListLocalQueues()) {
        if (Has(q.name, "NOSS") || !q.Usable())
            continue;
        auto* unit = new CWindowsPrt();
        unit->clock_ = clock_;
        unit->pollMs_ = pollMs_;
        unit->limitMs_ = limitMs_;
        if (!unit->Open(q.name)) {
            delete unit;
            continue;
        }
        // Jobs this station left behind in the queue; nobody else's.
        cups::CancelOwnJobs(q.name, kJobTitlePrefix);
        g_units.push_back(unit);
    }
    g_next = 0;
}

CPrinter* CWindowsPrt::GetNext() { return g_next < g_units.size() ? g_units[g_next++] : nullptr; }

void CWindowsPrt::UnloadDriver()
{
    std::vector<CPrinter*> units;
    // The list is emptied before the first delete, so it never holds a pointer to a deleted unit.
    units.swap(g_units);
    g_next = 0;
    for (CPrinter* u : units)
        delete u;
}

void CWindowsPrt::LeaveFamily()
{
    auto it = std::find(g_units.begin(), g_units.end(), this);
    if (it == g_units.end())
        return;
    const size_t index = static_cast<size_t>(it - g_units.begin());
    g_units.erase(it);
    // Removing an earlier unit shifts the rest down. With g_next at 2 and unit 0 removed, the next
    // unit now sits at 1; without this step GetNext would skip it.
    if (g_next > index)
        --g_next;
}

void CWindowsPrt::SetJobWatch(threads::Clock* clock, uint32_t pollMs, uint64_t limitMs)
{
    clock_ = clock ? clock : &threads::Clock::System();
    pollMs_ = pollMs;
    limitMs_ = limitMs;
}

std::optional<CWindowsPrt::Page> CWindowsPrt::QueryPage()
{
    if (!hasContext_)
        return std::nullopt;
    auto geo = cups::QueryPageGeometry(queue_);
    if (!geo || geo->PrintableWidthHmm() <= 0 || geo->PrintableLengthHmm() <= 0)
        return std::nullopt;
    Page page;
    page.geometry = *geo;
    // One resolution serves both axes, the lower of the two, so that pixels stay square and
    // proportions hold.
    page.dpi = std::min(geo->xdpi, geo->ydpi);
    const int cap = MaxResolution();
    if (cap > 0 && page.dpi > cap)
        page.dpi = cap;
    if (page.dpi <= 0)
        page.dpi = 300;
    // Multiplied before dividing, in 64 bits, to keep precision without overflow: 21000 at 300 dpi
    // gives 2480 pixels, the fraction dropped.
    page.width = static_cast<int>(static_cast<long long>(geo->PrintableWidthHmm()) * page.dpi / 2540);
    page.height = static_cast<int>(static_cast<long long>(geo->PrintableLengthHmm()) * page.dpi / 2540);
    return page;
}

static void FillInfo(const CWindowsPrt::Page& page, MediaInfo* info)
{
    if (!info)
        return;
    info->widthMm = page.geometry.PrintableWidthHmm() / 100;
    info->heightMm = page.geometry.PrintableLengthHmm() / 100;
    info->widthPx = page.width;
    info->heightPx = page.height;
}

// The code comes from the name alone, so it is returned even when the page cannot be read; info is
// then left as it was. A code of 0 does not replace the last media_.
int CWindowsPrt::GetMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 1;
    if (info)
        if (auto page = QueryPage())
            FillInfo(*page, info);
    const int code = PaperFromQueueName(queue_);
    if (code != 0)
        media_ = code;
    return code;
}

// The sizes in info are those of the whole sheet, although the returned code names the half.
int CWindowsPrt::GetSplitMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 1;
    if (info)
        if (auto page = QueryPage())
            FillInfo(*page, info);
    const int code = SplitPaperFromQueueName(queue_);
    if (code != 0)
        media_ = code;
    return code;
}

// Part 0 uses the whole page, 1 the upper half and 2 the lower half. Nothing is added to out
// unless every step succeeds.
bool CWindowsPrt::AddPicture(image::CIplImage& source, int part, const Page& page, int fit, int rotation,
                             int mirror, std::vector<cups::PdfImage>& out)
{
    const int pageW = page.width;
    const int pageH = part == 0 ? page.height : page.height / 2;
    // Turning and mirroring are left to the page's transform: the pixels are
    // only colour-adjusted (on a copy) and encoded as they are.
    const bool turn = TurnForPage(rotation, source.GetWidth(), source.GetHeight(), pageW, pageH);
    image::CIplImage work;
    if (!PreparePicture(source, false, false, work))
        return false;
    // Placement needs the size as the picture will lie on the page, so a turned 3000 x 2000
    // picture is placed as 2000 x 3000. The pixel sizes given to the PDF below stay unturned,
    // matching the JPEG.
    const int turnedW = turn ? work.GetHeight() : work.GetWidth();
    const int turnedH = turn ? work.GetWidth() : work.GetHeight();
    const Placement place = PlaceByFit(fit, turnedW, turnedH, pageW, pageH);
    work.SetDpi(page.dpi, page.dpi);
    cups::PdfImage img;
    if (!image::EncodeJpeg(work, kJpegQuality, false, img.jpeg))
        return false;
    img.pixelWidth = work.GetWidth();
    img.pixelHeight = work.GetHeight();
    img.turn = turn;
    img.mirror = mirror != 0;
    // Turns page pixels into points: 1200 pixels at 300 dpi are 288 points, whatever cap was put
    // on the resolution.
    const double ptPerPx = 72.0 / page.dpi;
    const int y = part == 2 ? place.y + pageH : place.y;
    // Placement counts from the printable area, while the PDF page is the full sheet, so the
    // margins are added here.
    img.x = page.geometry.leftHmm * kPointsPerHmm + place.x * ptPerPx;
    img.y = page.geometry.topHmm * kPointsPerHmm + y * ptPerPx;
    img.width = place.width * ptPerPx;
    img.height = place.height * ptPerPx;
    out.push_back(std::move(img));
    return true;
}

// Returns either a PDF with its media name or an error text, which PrintDocuments shows to the
// operator.
CWindowsPrt::Sheet CWindowsPrt::BuildSheet(image::CIplImage& image1, image::CIplImage* image2, bool split, int fit,
                                           int rotation, int mirror)
{
    Sheet sheet;
    const auto page = QueryPage();
    if (!page) {
        // The queue is gone, the scheduler cannot be reached, or the queue
        // names no page size.
        sheet.error = app::TranslateText("Impossibile leggere il formato della carta dalla stampante");
        return sheet;
    }
    const double widthPt = page->geometry.widthHmm * kPointsPerHmm;
    const double heightPt = page->geometry.lengthHmm * kPointsPerHmm;
    std::vector<cups::PdfPage> pages;
    // A missing second picture is no error: its half stays blank, or its page is left out on a
    // "_CUT" queue.
    const bool second = image2 && image2->IsValid() && image2->GetWidth() > 0;
    bool placed = true;
    if (!split) {
        pages.push_back({widthPt, heightPt, {}});
        placed = AddPicture(image1, 0, *page, fit, rotation, mirror, pages[0].images);
    } else if (Has(queue_, "_CUT")) {
        // The printer cuts the sheet itself: one whole page per picture.
        pages.push_back({widthPt, heightPt, {}});
        placed = AddPicture(image1, 0, *page, fit, rotation, mirror, pages[0].images);
        if (placed && second) {
            pages.push_back({widthPt, heightPt, {}});
            placed = AddPicture(*image2, 0, *page, fit, rotation, mirror, pages[1].images);
        }
    } else {
        pages.push_back({widthPt, heightPt, {}});
        placed = AddPicture(image1, 1, *page, fit, rotation, mirror, pages[0].images) &&
                 (!second || AddPicture(*image2, 2, *page, fit, rotation, mirror, pages[0].images));
    }
    if (placed)
        sheet.pdf = cups::WritePdf(pages);
    // An empty PDF stands for both a picture that could not be placed and a failed write.
    if (sheet.pdf.empty()) {
        sheet.error = app::TranslateText("Impossibile preparare la pagina da stampare");
        return sheet;
    }
    sheet.media = page->geometry.mediaName;
    return sheet;
}

cups::JobOptions CWindowsPrt::JobOptionsFor(const Sheet& sheet)
{
    // One copy per job, because PrintDocuments counts copies by watching jobs. Orientation 3 is
    // portrait and scaling is off, since turn and size are already set in the PDF.
    cups::JobOptions options{{"copies", "1"}, {"orientation-requested", "3"}, {"print-scaling", "none"}};
    if (!sheet.media.empty())
        options.emplace_back("media", sheet.media);
    return options;
}

// Returns how many copies are known to have printed, which may be fewer than asked. The queue has
// to be clear of unheld jobs first; declining that question ends with 0.
int CWindowsPrt::PrintDocuments(const Sheet& sheet)
{
    // Jobs still waiting on the printer (held jobs do not block it).
    for (;;) {
        bool waiting = false;
        for (const cups::JobInfo& job : cups::ListJobs(queue_, true))
            if (job.state != cups::JobState::Held)
                waiting = true;
        if (!waiting)
            break;
        if (!Ask("", kMsgRetry))
            return 0;
    }
    if (sheet.pdf.empty()) {
        Notify(sheet.error, kMsgNotice);
        return 0;
    }
    const cups::JobOptions options = JobOptionsFor(sheet);
    int printed = 0;
    const int copies = copies_;
    // The number moves on only when a copy has printed. If copy 2 of 3 fails and the operator
    // retries, 2/3 is sent again.
    for (int i = 1; i <= copies;) {
        char title[64];
        std::snprintf(title, sizeof title, "STRANDINO - Foto %d/%d", i, copies);
        std::string why;
        const int jobId = cups::SubmitPdf(queue_, title, sheet.pdf, options, &why);
        if (jobId <= 0) {
            // Refused by the scheduler: nothing is queued, the operator is told why.
            Notify(app::TranslateText("La stampa non è stata accettata") + "\n" + why, kMsgNotice);
        }
        const cups::WatchResult result =
            jobId > 0 ? cups::WatchJob(jobId, queue_, *clock_, pollMs_, limitMs_) : cups::WatchResult::Failed;
        if (result == cups::WatchResult::Completed) {
            ++printed;
            ++i;
            continue;
        }
        // Failed, held back or stopped by a printer error, lost, or still not
        // printed after the watch's limit. The operator may put the printer
        // right while the question is open, so the job can still end printed:
        // it counts then, and is not sent again. Otherwise it is cancelled
        // whatever the answer, so it never prints later uncounted.
        const bool retry = Ask("", kMsgRetry);
        // Cancelled before the state is read: once the job can no longer run, the answer is final.
        // Asked the other way round, a job finishing in between would print uncounted and be sent
        // again.
        if (jobId > 0)
            cups::CancelJob(queue_, jobId);
        if (JobCompleted(jobId)) {
            ++printed;
            ++i;
        }
        // Checked after the count, so a copy that printed while the question was open still counts
        // when the operator declines.
        if (!retry)
            break;
    }
    return printed;
}

int CWindowsPrt::PrintPage(image::CIplImage& image, int fit, int rotation, int, int mirror)
{
    if (!image.IsValid() || image.GetWidth() <= 0 || !hasContext_)
        return 0;
    return PrintDocuments(BuildSheet(image, nullptr, false, fit, rotation, mirror));
}

int CWindowsPrt::PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation, int,
                            int mirror)
{
    // Only the first picture is required; BuildSheet copes with an invalid second one.
    if (!image1.IsValid() || image1.GetWidth() <= 0 || !hasContext_)
        return 0;
    return PrintDocuments(BuildSheet(image1, &image2, true, fit, rotation, mirror));
}

} // namespace tvx::printers
