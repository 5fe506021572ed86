#include "printers/Shinko.h"

#include "printers/Kodak6800.h"

#include <cstdio>

namespace tvx::printers {
namespace {

struct Record {
    ChcusbMedia media;
    bool split;
};

ChcusbMedia Make(int mediaType, int mediaSize, int pixelHeight, int pixelWidth, int mmHeight, int mmWidth, int sheetId,
                 int splitJobHeight, int totalPixelHeight, int totalPixelWidth, int dh, int dw, int splitDH,
                 int splitDW, int printType)
{
    ChcusbMedia m;
    m.mediaType = mediaType;
    m.mediaSize = mediaSize;
    m.pixelHeight = pixelHeight;
    m.pixelWidth = pixelWidth;
    m.mmHeight = mmHeight;
    m.mmWidth = mmWidth;
    m.sheetId = sheetId;
    m.splitJobHeight = splitJobHeight;
    m.totalPixelHeight = totalPixelHeight;
    m.totalPixelWidth = totalPixelWidth;
    m.totalPixelDH = dh;
    m.totalPixelDW = dw;
    m.splitPixelDH = splitDH;
    m.splitPixelDW = splitDW;
    m.printType = printType;
    return m;
}

// Keyed by (totalPixelHeight, split).
const Record kTable[] = {
    {Make(16, 2, 3636, 2446, 152, 229, 3636, 0, 3636, 2446, 0, 0, 0, 0, 0), false},
    {Make(16, 15, 1831, 2446, 152, 152, 3636, 1831, 3672, 2446, 0, 0, 1831, 0, 7), true},
    {Make(16, 4, 3036, 2446, 0, 0, 3036, 0, 3036, 2446, 0, 0, 0, 0, 0), false},
    {Make(16, 15, 1535, 2446, 0, 0, 3036, 1530, 3070, 2446, 0, 0, 1535, 0, 1), true},
};

const Record* Find(int length, bool split)
{
    for (const Record& r : kTable)
        if (r.media.totalPixelHeight == length && r.split == split)
            return &r;
    return nullptr;
}

constexpr size_t kEntryBytes = 10;
constexpr size_t kFirstEntry = 4;

// The printer's paper list: count at byte 0, then entries of 10 bytes from
// byte 4 (length in lines at bytes 0-1, kind at byte 3). Kind 0 entries are
// whole sheets, kinds 1 and 7 split sheets; the last entry that counts
// decides. A count larger than the block holds is cut to what it holds.
void Defaults(CChcusbPrinter& unit, bool split, ChcusbMedia& m)
{
    m = ChcusbMedia{};
    m.mediaType = -1;
    uint8_t info[160] = {};
    const uint32_t got = unit.ReadInfo(CHCUSB_INFO_MEDIA, info, CShinko::kTraits.paperInfoSize);
    if (got == 0)
        return;
    const size_t fits = got > kFirstEntry ? (got - kFirstEntry) / kEntryBytes : 0;
    const size_t count = std::min<size_t>(info[0], fits);
    std::printf("Number of Media Information = %d\n\n", info[0]);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = info + kFirstEntry + i * kEntryBytes;
        const int length = e[0] | e[1] << 8;
        const int kind = e[3];
        const bool counts = split ? (kind == 1 || kind == 7) : kind == 0;
        if (!counts)
            continue;
        const Record* r = Find(length, split);
        m = r ? r->media : ChcusbMedia{};
    }
}

// The name of the whole sheet whose length is the sheet id.
std::string PaperName(CChcusbPrinter& unit)
{
    const Record* r = Find(unit.MediaSettings().sheetId, false);
    return MediaName(r ? r->media.mediaSize : kMediaUndefined);
}

} // namespace

const ChcusbTraits CShinko::kTraits = {
    .libraryFile = "chcusb.dll",
    .symbolPrefix = "",
    .brand = "Shinko Printers",
    .family = "SHINKO",
    .familyBit = kFamilyShinko,
    .displayPrefix = "Shinko1245",
    .identity = ChcusbIdentity::Label,
    .labelTextOffset = 0,
    .unitKeyLength = 23,
    .busyCode = 1000,
    .retriedCalls = ChcusbCall::Open | ChcusbCall::SetIcctable | ChcusbCall::ImageFormat,
    .statusTexts = kChcusbStatusTexts,
    .readiness = ChcusbReadiness::Strict,
    .mediaNeedsStatus = true,
    .listBeforeSelect = false,
    .colorFilesAtConnection = true,
    .splitHeight = ChcusbSplitHeight::FromTable,
    .finishSet = 1,
    .finishClear = 0,
    .paperInfoSize = 151,
    .labelInfoSize = 24,
    .valuesInfoSize = 20,
    .twoSheetsWithoutDoublePaper = false,
    .toneCurveKind = 2,
    .toneCurveNumber = 1,
    .mediaDefaults = Defaults,
    .mediaName = PaperName,
};

} // namespace tvx::printers
