#pragma once
// Printers installed as local print queues. The paper is read from words in
// the queue name (A4, 10X15, A4_SPLIT, 15X22_CUT...); every copy is a job of
// its own, carrying a one-page PDF of the prepared picture, and each job is
// watched until it ends, with a retry question when it fails.

#include "platform/cups/CupsDestinations.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/PdfWriter.h"
#include "platform/threads/Clock.h"
#include "printers/Printer.h"

#include <optional>
#include <string>
#include <vector>

namespace tvx::printers {

// Paper of a queue from its name (case-sensitive words; the last match wins).
int PaperFromQueueName(const std::string& name);
int SplitPaperFromQueueName(const std::string& name);

// Where a picture of picW x picH lands on a page of pageW x pageH device pixels.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};
Placement PlaceByFit(int fit, int picW, int picH, int pageW, int pageH);
// Whether the picture is turned for that rotation argument and page.
bool TurnForPage(int rotation, int picW, int picH, int pageW, int pageH);

// Title prefix of the station's jobs; only jobs of this station's user whose
// title starts with it are ever cancelled.
inline constexpr const char* kJobTitlePrefix = "STRANDINO - Foto";

class CWindowsPrt : public CPrinter {
public:
    CWindowsPrt();
    ~CWindowsPrt() override;

    uint32_t GetTypeMask() override { return kFamilyWindows; }
    std::string GetFamily() override { return "WindowsPrt"; }
    std::string GetBrand() override { return "Windows Printers"; }
    std::string GetName() override { return queue_; }
    std::string GetUnitId() override { return queue_; }
    int IsReady() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    int LoadDriver() override { return 1; }
    void UnloadDriver() override;
    void LeaveFamily() override;
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    int GetSplitMedia(MediaInfo* info, int* mmFlag) override;
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation, int centre,
                   int mirror) override;

    // Opens the unit of one queue (what enumeration does for each queue it
    // takes); false when the queue cannot be asked for its page.
    bool Open(const std::string& queue);
    bool HasContext() const { return hasContext_; }

    // The page as the driver lays it out: printable area in device pixels at
    // the resolution used (the queue's, capped by "Max Res Windows Printer").
    struct Page {
        cups::PageGeometry geometry;
        int dpi = 300;
        int width = 0;  // printable pixels
        int height = 0;
    };
    std::optional<Page> QueryPage();

    // The document of one sheet: one PDF page, or two on a "_CUT" queue for a
    // split, with the page size it was laid out on. Empty pdf with error set
    // (the operator's text) when it cannot be built.
    struct Sheet {
        std::string pdf;
        std::string media; // PWG name of the page
        std::string error;
    };
    Sheet BuildSheet(image::CIplImage& image1, image::CIplImage* image2, bool split, int fit, int rotation,
                     int mirror);

    // What every job of the sheet states itself, so no default of the queue
    // changes it: one copy (each copy is a job of its own), the page the
    // sheet was laid out on, portrait (the page's transform turns the
    // picture) and no scaling (the document has the page's exact size).
    static cups::JobOptions JobOptionsFor(const Sheet& sheet);

    // Job watch pacing, on the given clock (the system clock by default).
    void SetJobWatch(threads::Clock* clock, uint32_t pollMs, uint64_t limitMs);

    // The family's unit list, for tests and the manager.
    static const std::vector<CPrinter*>& Units();

private:
    int PrintDocuments(const Sheet& sheet);
    // Prepares one picture for a part of the page (0 whole, 1 upper, 2 lower
    // half) and returns its JPEG and placement in points.
    bool AddPicture(image::CIplImage& image, int part, const Page& page, int fit, int rotation, int mirror,
                    std::vector<cups::PdfImage>& out);

    std::string queue_;
    bool hasContext_ = false;
    threads::Clock* clock_;
    uint32_t pollMs_ = 1000;
    uint64_t limitMs_ = 300000;
};

} // namespace tvx::printers
