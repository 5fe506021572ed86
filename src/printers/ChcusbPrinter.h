#pragma once
// The engine of the dye-sublimation printers driven through a chcusb vendor
// library (Kodak 6800, Shinko 1245, Shinko 2145). The drivers are thin
// classes over it: each hands the engine its family's quirks as a table
// (ChcusbTraits) and its class-wide state (ChcusbFamily).
//
// Every request of a unit (readiness, paper, one sheet, split sheet) runs
// under the family lock with the library connection opened for it and closed
// after it: the library sees one open connection at a time. A sheet is built
// in memory (white, the photo placed into the print area, the margins
// optionally filled from the photo's edges, the colour adjustment applied)
// and sent line by line, top line first, as RGB.

#include "image/IplImage.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/threads/Clock.h"
#include "printers/ChcusbApi.h"
#include "printers/FamilyUnits.h"
#include "printers/Printer.h"
#include "printers/RasterSheet.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tvx::printers {

class CChcusbPrinter;

// Status codes every family shares.
inline constexpr uint16_t kChcusbOk = 0;
inline constexpr uint16_t kChcusbUndefinedError = 2504;
// The busy retry: at most this many calls, this far apart.
inline constexpr int kChcusbBusyCalls = 30;
inline constexpr uint32_t kChcusbBusyPauseMs = 1000;

// The calls that a family may repeat while the library answers busy.
enum class ChcusbCall : uint32_t {
    Open = 1u << 0,
    Select = 1u << 1,
    Status = 1u << 2,
    SetIcctable = 1u << 3,
    GetMtf = 1u << 4,
    Copies = 1u << 5,
    ImageFormat = 1u << 6,
    SetPrinterInfo = 1u << 7,
    StartPage = 1u << 8,
    Write = 1u << 9,
    EndPage = 1u << 10,
    CancelCopies = 1u << 11,
};
constexpr uint32_t operator|(ChcusbCall a, ChcusbCall b) { return static_cast<uint32_t>(a) | static_cast<uint32_t>(b); }
constexpr uint32_t operator|(uint32_t a, ChcusbCall b) { return a | static_cast<uint32_t>(b); }

struct ChcusbStatusText {
    uint16_t code;
    const char* text;
};

// The media settings of a unit. sheetId and splitJobHeight come only from a
// built-in table (Shinko 1245); paperNumber too (Shinko 2145).
struct ChcusbMedia {
    int mediaSize = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int mmHeight = 0;
    int mmWidth = 0;
    int sheetId = 0;
    int splitJobHeight = 0;
    int totalPixelHeight = 0;
    int totalPixelWidth = 0;
    int totalPixelDH = 0;
    int totalPixelDW = 0;
    int splitPixelDH = 0;
    int splitPixelDW = 0;
    int mediaType = 0;
    int printType = 0;
    int paperNumber = 0;
    bool operator==(const ChcusbMedia&) const = default;
};

enum class ChcusbIdentity {
    Serial, // 8-byte serial number (selectPrinterSN)
    Label,  // label kept in the printer (selectPrinterLbl), written at the first scan
};

enum class ChcusbReadiness {
    Listed,  // every listed unit is ready
    Strict,  // ready when the status reports no error
    Lenient, // also ready without paper or ribbon, with a jam or an open cover
};

enum class ChcusbSplitHeight {
    Half,     // the job set-up of a split sheet gets half the sheet's lines
    FromTable // ... the split job height of the media table
};

// The quirks of one family, as data.
struct ChcusbTraits {
    const char* libraryFile;
    const char* symbolPrefix;
    const char* brand;
    const char* family;
    uint32_t familyBit;
    const char* displayPrefix; // the name is prefix + " (" + unit key + ")"
    ChcusbIdentity identity;
    size_t labelTextOffset; // where a label's text starts in its 23-byte record
    size_t unitKeyLength;   // longest unit key
    uint16_t busyCode;
    uint32_t retriedCalls; // ChcusbCall bits
    std::span<const ChcusbStatusText> statusTexts;
    ChcusbReadiness readiness;
    bool mediaNeedsStatus;     // paper settings read only while the status reports no error
    bool listBeforeSelect;     // the printers are listed before every selection
    bool colorFilesAtConnection; // ICC and MTF passed when connecting (else around a whole sheet)
    ChcusbSplitHeight splitHeight;
    int32_t finishSet;   // information 20 when the job's finish flag is set
    int32_t finishClear; // ... and when it is not
    uint32_t paperInfoSize;
    uint32_t labelInfoSize;
    uint32_t valuesInfoSize;
    bool twoSheetsWithoutDoublePaper; // a split job on a single-paper printer is two whole sheets
    uint16_t toneCurveKind;
    uint16_t toneCurveNumber;
    // The built-in media settings (from the printer's paper list where the
    // family has one), set before every read of the registry.
    void (*mediaDefaults)(CChcusbPrinter& unit, bool split, ChcusbMedia& media);
    // The paper name that keys the registry settings.
    std::string (*mediaName)(CChcusbPrinter& unit);
};

// The entry points of a loaded library.
struct ChcusbApi {
    chcusb_open_fn open = nullptr;
    chcusb_close_fn close = nullptr;
    chcusb_listupPrinter_fn listupPrinter = nullptr;
    chcusb_listupPrinterSN_fn listupPrinterSN = nullptr;
    chcusb_listupPrinterLbl_fn listupPrinterLbl = nullptr;
    chcusb_selectPrinter_fn selectPrinter = nullptr;
    chcusb_selectPrinterSN_fn selectPrinterSN = nullptr;
    chcusb_selectPrinterLbl_fn selectPrinterLbl = nullptr;
    chcusb_getPrinterInfo_fn getPrinterInfo = nullptr;
    chcusb_setPrinterInfo_fn setPrinterInfo = nullptr;
    chcusb_imageformat_fn imageformat = nullptr;
    chcusb_copies_fn copies = nullptr;
    chcusb_startpage_fn startpage = nullptr;
    chcusb_write_fn write = nullptr;
    chcusb_endpage_fn endpage = nullptr;
    chcusb_cancelCopies_fn cancelCopies = nullptr;
    chcusb_status_fn status = nullptr;
    chcusb_statusAll_fn statusAll = nullptr;
    chcusb_setIcctable_fn setIcctable = nullptr;
    chcusb_getMtf_fn getMtf = nullptr;
    chcusb_setmtf_fn setmtf = nullptr;
    chcusb_makeGamma_fn makeGamma = nullptr;
    chcusb_getGamma_fn getGamma = nullptr;
    chcusb_MakeThread_fn MakeThread = nullptr;
    chcusb_AttachThreadCount_fn AttachThreadCount = nullptr;
    chcusb_ReleaseThread_fn ReleaseThread = nullptr;
    chcusb_setPrinterToneCurve_fn setPrinterToneCurve = nullptr;
    chcusb_getPrinterToneCurve_fn getPrinterToneCurve = nullptr;
    chcusb_resetPrinter_fn resetPrinter = nullptr;
};

// The class-wide state of one family.
struct ChcusbFamily {
    std::recursive_mutex lock; // every request, enumeration and labelling of the family
    std::unique_ptr<dynlib::Library> library;
    ChcusbApi api;
    bool loaded = false;
    std::string loadError; // why the last load failed
    FamilyUnits units;
    int threadsStarted = 0; // the count given to MakeThread in this load, 0 before
    threads::Clock* clock = &threads::Clock::System();
};

// Where a placement lands: the area x, y (memory rows, bottom-up), width, height.
struct ChcusbArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// Places the photo into the area of the sheet for that fit (1 and 5 keep the
// aspect, 5 also fills the margins from the photo's edges; others stretch),
// turning it when its orientation differs from the area's. False when the
// photo cannot be placed. With bleedEdgeRow the bottom bleed also fills the
// area's first memory row (the mirror of the row 2 v above it), so no white
// line is left at the sheet's edge.
bool FitPhotoIntoArea(image::CIplImage& photo, image::CIplImage& sheet, int fit, const ChcusbArea& area,
                      bool bleedEdgeRow = false);

// The rectangle of the sheet that FitPhotoIntoArea writes pixel by pixel for
// a photo of that size (the photo scaled or copied, not turned); an empty
// one when the placement turns the photo or cannot be made, since it then
// leaves parts of its area as they were.
ChcusbArea PlacedRect(int photoWidth, int photoHeight, int fit, const ChcusbArea& area);

// A sheet for placements: every pixel white except those of the given
// rectangles (empty ones cover nothing), which their placements write.
// False when the sheet cannot be made.
bool MakeWhiteSheet(image::CIplImage& sheet, int width, int height, std::initializer_list<ChcusbArea> placed);
// The same for a sheet already made (its pixels outside the rectangles).
void WhitenOutside(image::CIplImage& sheet, std::initializer_list<ChcusbArea> placed);


class CChcusbPrinter : public CPrinter {
public:
    ~CChcusbPrinter() override;

    // ---- CPrinter ----
    uint32_t GetTypeMask() override { return Traits().familyBit; }
    std::string GetFamily() override { return Traits().family; }
    std::string GetBrand() override { return Traits().brand; }
    std::string GetName() override;
    std::string GetUnitId() override { return UnitKey(); }
    int LoadDriver() override;
    void UnloadDriver() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    void LeaveFamily() override;
    int IsReady() override;
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    int GetSplitMedia(MediaInfo* info, int* mmFlag) override;
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation, int centre,
                   int mirror) override;

    // ---- the family's operations ----
    virtual int QueryMedia(bool split, MediaInfo* info, int* mmFlag);
    // Colour files and connection of a unit found by the enumeration; 0 keeps it.
    virtual int InitUnit();
    virtual std::string GetMediaName() { return Traits().mediaName(*this); }
    virtual int CancelCopies();
    // Value `index` (0 based) of printer information 4; 0 when it cannot be read.
    virtual int GetInfoValue(int index);
    virtual int SendPage(image::CIplImage& sheet);
    // Two whole sheets in one page (Shinko 2145).
    virtual int SendTwoSheets(image::CIplImage& sheet1, image::CIplImage& sheet2);
    virtual int SetupJob(int width, int height);
    // 0 when the printer reports no error; lenient also passes paper,
    // ribbon, jam and cover codes.
    virtual int CheckStatus(bool lenient = false);
    // FitPhotoIntoArea; the sheet is white only outside PlacedRect, so a
    // replacement must write that rectangle whole as well.
    virtual bool FitImage(image::CIplImage& photo, image::CIplImage& sheet, int fit, const ChcusbArea& area);
    virtual void ReadColorFiles(const std::string& path, bool write);
    virtual void LoadColorFiles();
    virtual void ReadMediaKey(const std::string& path, bool write, bool split);
    virtual void LoadMediaSettings(bool split);
    virtual void SetMediaDefaults(bool split) { Traits().mediaDefaults(*this, split, chcusbMedia_); }
    virtual int SetToneCurve(uint16_t value);

    // The text of a library status code; empty for codes the family does not name.
    std::string StatusText(int code) const;
    // The unit key: the serial or the label text, cut at its terminator.
    std::string UnitKey() const;

    // ---- state, for the family tables and tests ----
    const ChcusbMedia& MediaSettings() const { return chcusbMedia_; }
    ChcusbMedia& MutableMediaSettings() { return chcusbMedia_; }
    int SelectionIndex() const { return selection_; }
    bool DoublePaper() const { return doublePaper_; }
    void SetDoublePaper(bool on) { doublePaper_ = on; }
    const std::array<uint8_t, CHCUSB_LABEL_BYTES>& Identity() const { return identity_; }
    ChcusbFamily& Family() { return FamilyState(); }
    // Reads printer information `number` into `buffer` (at most size bytes);
    // the bytes filled, 0 when the read fails. The library's own count is
    // never trusted beyond the buffer.
    uint32_t ReadInfo(uint16_t number, uint8_t* buffer, uint32_t size);

    struct ColorFiles {
        std::string mtfFile;
        int iccRenderIntent = 0;
        std::string inICCFile;
        std::string outICCFile;
    };
    const ColorFiles& ColorFileSettings() const { return colorFiles_; }

protected:
    CChcusbPrinter() = default;

    virtual const ChcusbTraits& Traits() const = 0;
    virtual ChcusbFamily& FamilyState() const = 0;
    virtual CChcusbPrinter* NewUnit() const = 0;

private:
    template <class F>
    bool Invoke(ChcusbCall call, uint16_t& status, F&& fn);
    // Runs a request under the family lock with the connection open; the
    // request's answer, or `failed` when the connection cannot be opened.
    template <class F>
    int RunRequest(int failed, F&& request);
    int OpenConnection();
    void Close();
    void Labelling();
    int GetMediaInfo(bool split);
    int PrintOne(image::CIplImage& image, int fit);
    int PrintTwo(image::CIplImage& image1, image::CIplImage& image2, int fit);
    int PrintTwoSheets(image::CIplImage& image1, image::CIplImage& image2, int fit);
    // The staged print: prepare builds the sheet(s) (0 or an error kind),
    // send sends them (a status).
    template <class Prepare, class Send>
    int StagedPrint(Prepare&& prepare, Send&& send);
    // Hands the ICC and MTF files to the library; the MTF step's status.
    int ApplyColorFiles();
    int SendSheets(std::initializer_list<image::CIplImage*> sheets);
    void RemoveColorFiles();
    static int Failure(bool ok, uint16_t status);

    std::array<uint8_t, CHCUSB_LABEL_BYTES> identity_{}; // serial (8 bytes) or label record
    int selection_ = -1;
    uint16_t pageId_ = 0;
    // The colour adjustment of the sheet being printed, read when it was
    // built and applied to its lines as they are sent.
    SheetColors sheetColors_;
    ChcusbMedia chcusbMedia_;
    ColorFiles colorFiles_;
    bool doublePaper_ = false;
    int reportedFailure_ = 0; // the connection failure last shown to the operator
};

// A family's thin class: its traits and state, and units of its own type.
template <class Derived>
class CChcusbFamilyPrinter : public CChcusbPrinter {
public:
    // Paces the busy retry of the family (the system clock by default).
    static void SetClock(threads::Clock* clock)
    {
        State().clock = clock ? clock : &threads::Clock::System();
    }
    static const std::vector<CPrinter*>& Units() { return State().units.units; }
    static ChcusbFamily& State()
    {
        static ChcusbFamily family;
        return family;
    }

protected:
    const ChcusbTraits& Traits() const override { return Derived::kTraits; }
    ChcusbFamily& FamilyState() const override { return State(); }
    CChcusbPrinter* NewUnit() const override { return new Derived(); }
};

} // namespace tvx::printers
