/*
 * Describes one printer family to the shared chcusb code: which library to load, how to recognise
 * a unit, and how a paper number becomes page sizes. The constants in the traits table are read by
 * code outside this unit, and the two callbacks in it do the paper work. Defaults reads the
 * printer's paper list and fills the media settings from the built-in table; PaperName later turns
 * the paper number kept in those settings into a display name. Defaults therefore has to run
 * before PaperName can name the loaded paper.
 */
#include "printers/Shinko2145.h"

namespace tvx::printers {
namespace {

// Codes ascend and each occurs once; the gaps are real, so a code such as 2302 has no text here.
constexpr ChcusbStatusText kTexts[] = {
    {0, "The printer is ready"},
    {1000, "Memory Full"},
    {1002, "Cannot load SDKUsbCtrl DLL"},
    {1003, "Cannot load SDKColorMatch DLL"},
    {1004, "Cannot open USBport"},
    {1005, "Cannot accessthe specified profile"},
    {1006, "Specified parameter error"},
    {1008, "Printer with selected number is not found"},
    {1500, "Printer is used another process."},
    {1501, "Cannot generate new thread."},
    {1502, "Now thread is loading."},
    {2000, "The printer cannot be recognized"},
    {2100, "The printer is busy (Buffer full)"},
    {2101, "Initializing MAIN CPU"},
    {2102, "Initializing Ribbon"},
    {2103, "loading Paper Process"},
    {2104, "Thermal protect"},
    {2105, "Using Operation panel"},
    {2106, "Processing Self-Diagnostics"},
    {2107, "Processing download"},
    {2200, "Feeding paper (at print start position)"},
    {2201, "Processing pre-heat"},
    {2202, "Printing Yellow"},
    {2203, "Paper back feeding after printing Yellow"},
    {2204, "Printing Magenta"},
    {2205, "Paper back feeding after printing Magenta"},
    {2206, "printing Cyan"},
    {2207, "Paper back feeding after printing Cyan"},
    {2208, "Printing OP"},
    {2209, "Feeding paper (at paper cut position)"},
    {2210, "Processing paper ejection"},
    {2211, "Paper back feeding (at ready position)"},
    {2212, "Finish printing"},
    {2301, "The specified paper information is not available to the currently selected printer"},
    {2305, "Uncorrespondence paper, no paper etc"},
    {2306, "Uncorrespondence ribbon, no ribbon etc"},
    {2307, "Paper Jam"},
    {2309, "Cover open"},
    {2500, "Serviceman Call"},
    {2504, "Undefined error"},
    {2600, "USB communication error"},
};

// Find compares this paperNumber, not the copy inside media, so a new row must carry the same
// number in both places.
struct Record {
    int paperNumber;
    ChcusbMedia media;
    bool split;
};

// Nine plain ints in a row: a swapped pair still compiles, so check the order against the
// assignments below.
ChcusbMedia Make(int paperNumber, int mediaSize, int pixelHeight, int pixelWidth, int totalPixelHeight,
                 int totalPixelWidth, int splitPixelDH, int mediaType, int printType)
{
    ChcusbMedia m;
    m.paperNumber = paperNumber;
    m.mediaSize = mediaSize;
    m.pixelHeight = pixelHeight;
    m.pixelWidth = pixelWidth;
    m.totalPixelHeight = totalPixelHeight;
    m.totalPixelWidth = totalPixelWidth;
    // First line of the second picture on a split sheet. Paper 6 has 1240, so two areas of 1240
    // lines fill its total of 2480.
    m.splitPixelDH = splitPixelDH;
    m.mediaType = mediaType;
    m.printType = printType;
    return m;
}

// Keyed by (paper number, split). Paper 5's split record places the second
// area at offset 0 like the first: the registry's split key sets it.
const Record kTable[] = {
    {0, Make(0, 14, 1240, 1844, 1240, 1844, 0, 0, 0), false},
    {1, Make(1, 12, 1088, 1548, 1088, 1548, 0, 1, 0), false},
    {3, Make(3, 13, 2140, 1548, 2140, 1548, 0, 3, 0), false},
    {5, Make(5, 15, 2740, 1844, 2740, 1844, 0, 5, 0), false},
    {5, Make(5, 14, 1240, 1844, 2740, 1844, 0, 5, 2), true},
    {6, Make(6, 15, 2434, 1844, 2434, 1844, 0, 6, 0), false},
    {6, Make(6, 14, 1240, 1844, 2480, 1844, 1240, 6, 2), true},
};

// Returns a pointer into the static table, or null when the pair is not listed: paper 1 has no
// split record, so (1, true) gives null.
const Record* Find(int paperNumber, bool split)
{
    for (const Record& r : kTable)
        if (r.paperNumber == paperNumber && r.split == split)
            return &r;
    return nullptr;
}

// The paper list: count at byte 0, the paper number of the first entry at
// byte 1, of the second at byte 11. Two entries of the same paper mean the
// printer can print two pictures on one split sheet.
void Defaults(CChcusbPrinter& unit, bool split, ChcusbMedia& m)
{
    // Both results are reset before the printer is asked, so an early return leaves empty settings
    // and no double paper from an earlier read.
    m = ChcusbMedia{};
    unit.SetDoublePaper(false);
    // Must hold at least paperInfoSize bytes; 101 is the count byte plus ten entries of 10 bytes.
    uint8_t info[128] = {};
    const uint32_t got = unit.ReadInfo(CHCUSB_INFO_MEDIA, info, CShinko2145::kTraits.paperInfoSize);
    // The count and the first paper number take two bytes; a shorter answer or an empty list ends
    // here.
    if (got < 2 || info[0] == 0)
        return;
    const int paper = info[1];
    const Record* r = Find(paper, split);
    if (r)
        m = r->media;
    // A paper the table does not know keeps its number, so it is named
    // "Undefined" rather than after paper 0.
    m.paperNumber = paper;
    // Byte 11 counts only if the printer really sent it. A list starting 2, 6 with 6 at byte 11
    // sets double paper; with 5 there it does not.
    if (info[0] > 1 && got > 11)
        unit.SetDoublePaper(info[1] == info[11]);
}

std::string PaperName(CChcusbPrinter& unit)
{
    // Looks up the whole-sheet record even for split jobs, so paper 6 is named by size 15 and not
    // by the 14 of its halves.
    const Record* r = Find(unit.MediaSettings().paperNumber, false);
    return MediaName(r ? r->media.mediaSize : kMediaUndefined);
}

} // namespace

// Designated initialisers must keep the order in which ChcusbTraits declares its members, so
// insert a new one at its declared place.
const ChcusbTraits CShinko2145::kTraits = {
    .libraryFile = "S2145usb.dll",
    .symbolPrefix = "S2145_",
    .brand = "Shinko Printers",
    .family = "SHINKO2145",
    .familyBit = kFamilyShinko,
    .displayPrefix = "Shinko2145",
    .identity = ChcusbIdentity::Label,
    .labelTextOffset = 1,
    .unitKeyLength = 22,
    .busyCode = 1000,
    .retriedCalls = ChcusbCall::Open | ChcusbCall::SetIcctable | ChcusbCall::ImageFormat,
    .statusTexts = kTexts,
    .readiness = ChcusbReadiness::Lenient,
    .mediaNeedsStatus = true,
    .listBeforeSelect = true,
    .colorFilesAtConnection = false,
    .splitHeight = ChcusbSplitHeight::Half,
    .finishSet = 1,
    .finishClear = 2,
    .paperInfoSize = 101,
    .labelInfoSize = 23,
    .valuesInfoSize = 24,
    .twoSheetsWithoutDoublePaper = true,
    .toneCurveKind = 2,
    .toneCurveNumber = 0,
    .mediaDefaults = Defaults,
    .mediaName = PaperName,
};

} // namespace tvx::printers
