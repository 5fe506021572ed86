#include "printers/Kodak6800.h"

namespace tvx::printers {
namespace {


// Built-in sizes: a whole 15x22 sheet, or a 10x15 split sheet with the
// second picture 1240 lines below the first.
void Defaults(CChcusbPrinter&, bool split, ChcusbMedia& m)
{
    m = ChcusbMedia{};
    m.mediaSize = split ? 14 : 15;
    m.pixelWidth = 1844;
    m.pixelHeight = split ? 1240 : 2434;
    m.mmHeight = 152;
    m.mmWidth = split ? 152 : 229;
    m.totalPixelHeight = split ? 2480 : 2434;
    m.totalPixelWidth = 1844;
    m.splitPixelDH = split ? 1240 : 0;
    m.mediaType = 6;
    m.printType = split ? 2 : 0;
}

// The paper kind the printer reports (byte 1 of information 0).
std::string PaperName(CChcusbPrinter& unit)
{
    uint8_t info[64] = {};
    if (unit.ReadInfo(CHCUSB_INFO_MEDIA, info, CKodak6800::kTraits.paperInfoSize) >= 2) {
        switch (info[1]) {
        case 0: return "10x15";
        case 1: return "9x13";
        case 6: return "15x22";
        default: break;
        }
    }
    return "A4";
}

} // namespace

const ChcusbTraits CKodak6800::kTraits = {
    .libraryFile = "CHCUSB_KODAK.DLL",
    .symbolPrefix = "",
    .brand = "Kodak Printers",
    .family = "Kodak 6800",
    .familyBit = kFamilyKodak6800,
    .displayPrefix = "Kodak 6800",
    .identity = ChcusbIdentity::Serial,
    .labelTextOffset = 0,
    .unitKeyLength = 8,
    .busyCode = 2100,
    .retriedCalls = ChcusbCall::Open | ChcusbCall::Select | ChcusbCall::Status | ChcusbCall::SetIcctable |
                    ChcusbCall::GetMtf | ChcusbCall::Copies | ChcusbCall::ImageFormat | ChcusbCall::SetPrinterInfo |
                    ChcusbCall::StartPage | ChcusbCall::Write | ChcusbCall::EndPage | ChcusbCall::CancelCopies,
    .statusTexts = kChcusbStatusTexts,
    .readiness = ChcusbReadiness::Listed,
    .mediaNeedsStatus = false,
    .listBeforeSelect = false,
    .colorFilesAtConnection = true,
    .splitHeight = ChcusbSplitHeight::Half,
    .finishSet = 1,
    .finishClear = 0,
    .paperInfoSize = 51,
    .labelInfoSize = 24,
    .valuesInfoSize = 20,
    .twoSheetsWithoutDoublePaper = false,
    .toneCurveKind = 0,
    .toneCurveNumber = 0,
    .mediaDefaults = Defaults,
    .mediaName = PaperName,
};

} // namespace tvx::printers
