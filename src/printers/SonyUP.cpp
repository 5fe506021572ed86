/*
 * Drives the printers with raw SCSI commands and keeps the last 16-byte status block as the source
 * for raster size, error bits and the count of copies left. PrintPage runs three steps:
 * SendPicture streams the raster, StartCopies starts a batch of at most 255, and FollowCopies
 * polls the status until the batch ends. The kind of failure decides whether a retry sends the
 * picture again or only restarts the missing copies. Identify sets the model kind, which selects
 * the name and the media table. The list of units is shared by all instances.
 */
#include "printers/SonyUP.h"

#include "app/Profile.h"
#include "image/IplImage.h"
#include "printers/RasterSheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvx::printers {

// Indexed by the model kind, so the order must match kProducts and the count kSonyModelCount.
const std::array<const char*, kSonyModelCount> SonyModelNames = {
    "SONY_UNKNOWN",  "SONY_UP_D7000", "SONY_UP_D8800",  "SONY_UP_D6600", "SONY_UP_D6500",
    "SONY_UP_5500",  "SONY_UP_D5500", "SONY_YP_D9000",  "SONY_UP_D70A",  "SONY_UP_D2600S",
    "SONY_UP_D70XR", "SONY_UP_D50",   "SONY_UP_DR100",
};

namespace {

// The INQUIRY product text of each model kind (kind 0 has none).
constexpr const char* kProducts[kSonyModelCount] = {
    nullptr,   "UP-D7000",  "UP-D8800", "UP-D6600", "UP-D6500", "UP-5500", "UP-D5500",
    "YP-D9000", "UP-D70A", "UP-D2600S", "UP-D70XR", "UP-D50",  "UP-DR100",
};
// Index of UP-DR100 in kProducts; GetMedia reads the media bits of this kind through a table of
// its own.
constexpr int kModelDR100 = 12;

// The operator's texts (string table 9135 to 9142), passed on as they stand.
struct ErrorBitText {
    // Mask for status byte 4. Several bits may be set at once, and GetStatusText joins their texts
    // in table order.
    uint8_t bit;
    const char* text;
};
constexpr ErrorBitText kErrorTexts[] = {
    {0x02, "Carta inceppata, "},     {0x04, "Ribbon terminato, "},  {0x08, "Carta terminata, "},
    {0x10, "Ribbon non presente, "}, {0x20, "Carta non presente, "}, {0x40, "Sportello aperto, "},
    {0x80, "Errore in stampa"},
};
constexpr const char* kTextVerify = "verificare. Si desidera riprovare ?";
// No SCSI buffer of the smallest size could be had.
constexpr const char* kTextNoBuffer = "Memoria insufficiente per inviare la stampa alla stampante";
// The picture could not be prepared for the printer's raster.
constexpr const char* kTextNoImage = "Impossibile preparare l'immagine per la stampa";
// The question when the printer's status cannot be read.
constexpr const char* kTextNoStatus =
    "Impossibile leggere lo stato della stampante, verificare. Si desidera riprovare ?";

struct SenseText {
    int code; // sense key << 16 | additional code << 8 | qualifier
    const char* text;
};
constexpr SenseText kSenseTexts[] = {
    {0x000000, "000000 No Error"},
    {0x024800, "024800 INITIATOR DETECTED ERROR received"},
    {0x023b05, "023b05 Paper Jam"},
    {0x428180, "428180 Out of paper"},
    {0x023a00, "023a00 Paper tray, paper tray cover or ink ribbon cassette not present"},
    {0x028080, "028080 Data not transferred"},
    {0x028580, "028580 Printing yet"},
    {0x020401, "020401 Logical unit is in process of becoming ready"},
    {0x025300, "025300 Feed error. Media load or eject failed."},
    {0x044700, "044700 SCSI parity error"},
    {0x048680, "048680 Motor or sensor trouble"},
    {0x048681, "048681 Thermal head detect"},
    {0x048682, "048682 Magnetic error"},
    {0x048683, "048683 IC encoder error"},
    {0x048684, "048684 Communication error"},
    {0x052500, "052500 Logical unit not supported"},
    {0x053d00, "053d00 Invalid bits in identify message"},
    {0x052000, "052000 Invalid command operation code"},
    {0x052400, "052400 Invalid field in CDB"},
    {0x052600, "052600 Invalid field in parameter list"},
    {0x052602, "052602 Invalid parameter value"},
    {0x058380, "058380 Invalid window size to print"},
    {0x058480, "058480 Invalid command under the condition"},
    {0x062900, "062900 Power on reset, bus device reset, unit attention condition"},
    {0x0b8280, "0b8280 Abort command by stop button"},
    {0x0b4e00, "0b4e00 Overlapped command attempted"},
    {0x423600, "423600 Ribbon failure"},
    {0x028181, "028181 Out of memory"},
};

FamilyUnits g_family;

// Most significant byte first, as the printer's blocks want it: 1844 (0x0734) becomes 07 34.
void PutBE16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace

// Key 0x02, code 0x3B and qualifier 0x05 combine to 0x023B05, the paper jam entry. Each part is
// cut to one byte first, so higher bits cannot spill into its neighbour.
std::string SonySenseText(int senseKey, int asc, int ascq)
{
    const int code = ((senseKey & 0xFF) << 16) | ((asc & 0xFF) << 8) | (ascq & 0xFF);
    for (const SenseText& s : kSenseTexts)
        if (s.code == code)
            return s.text;
    return {};
}

CSonyUP::CSonyUP() = default;
CSonyUP::~CSonyUP() = default;

// ---- SCSI commands ----

int CSonyUP::Identify()
{
    // Cleared first, so a failed or unknown answer does not leave the kind of an earlier device.
    model_ = 0;
    uint8_t answer[36] = {};
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 0x24, 0};
    // Byte 4 of the command is the answer length, 0x24 = 36, and must follow the buffer size. In
    // an INQUIRY answer, type 2 in byte 0 means a printer device.
    if (Execute(cdb, sizeof cdb, scsi::ScsiDirection::FromDevice, answer, sizeof answer) != 1 || answer[0] != 2)
        return 0;
    // Built with an explicit length because the answer is binary and may hold zero bytes that
    // would end a C string early.
    const std::string text(reinterpret_cast<const char*>(answer), sizeof answer);
    if (text.find("SONY    UP") == std::string::npos && text.find("SONY    YP") == std::string::npos)
        return 0;
    const std::string product = text.substr(8);
    // Starts at 1 because kind 0 has a null product text. There is no break, so the last match
    // would win; an unlisted UP or YP product keeps kind 0 and is still accepted.
    for (int kind = 1; kind < kSonyModelCount; ++kind)
        if (product.find(kProducts[kind]) != std::string::npos)
            model_ = kind;
    return 1;
}

// Callers that ignore the result go on with the older block, as StatusByte7 and FollowCopies do.
int CSonyUP::ReadStatus()
{
    // A failed read keeps the last good status.
    std::array<uint8_t, kStatusBytes> answer{};
    // 0x10 is the answer length and has to stay equal to kStatusBytes.
    const uint8_t cdb[6] = {0x01, 0, 0, 0, 0x10, 0};
    if (Execute(cdb, sizeof cdb, scsi::ScsiDirection::FromDevice, answer.data(), answer.size()) != 1)
        return 0;
    status_ = answer;
    return 1;
}

bool CSonyUP::SendCommand(uint8_t opcode)
{
    const uint8_t cdb[6] = {opcode, 0, 0, 0, 0, 0};
    return Execute(cdb, sizeof cdb, scsi::ScsiDirection::None, nullptr, 0) == 1;
}

// Width goes to bytes 9 and 10, height to 11 and 12, and 0x0D in the command is the block's 13
// bytes. The size includes the bleed and must match the rows that follow.
bool CSonyUP::ModeSelect(int width, int height)
{
    uint8_t block[13] = {0, 0, 0, 0, 0x27, 0, 0, 0, 0};
    PutBE16(block + 9, width);
    PutBE16(block + 11, height);
    const uint8_t cdb[6] = {0x15, 0, 0, 0, 0x0D, 0};
    return Execute(cdb, sizeof cdb, scsi::ScsiDirection::ToDevice, block, sizeof block) == 1;
}

// Repeats the size given to ModeSelect, here at bytes 7 to 10 of an 11-byte block.
bool CSonyUP::SendPrintStart(int width, int height)
{
    uint8_t block[11] = {0x00, 0x80};
    PutBE16(block + 7, width);
    PutBE16(block + 9, height);
    const uint8_t cdb[6] = {0x11, 0, 0, 0, 0x0B, 0};
    return Execute(cdb, sizeof cdb, scsi::ScsiDirection::ToDevice, block, sizeof block) == 1;
}

// The count is one byte: 256 would go out as 0, so StartCopies limits it to 255 beforehand.
bool CSonyUP::SetCopies(int count)
{
    uint8_t block[2] = {0, static_cast<uint8_t>(count)};
    const uint8_t cdb[6] = {0x0D, 0, 0, 0, 0x02, 0};
    return Execute(cdb, sizeof cdb, scsi::ScsiDirection::ToDevice, block, sizeof block) == 1;
}

// The length takes four bytes of the command, highest first: 65536 is sent as 00 01 00 00. The
// const_cast only suits Execute's parameter type, since the data direction is to the device.
bool CSonyUP::WriteData(const uint8_t* buffer, size_t length)
{
    if (length > 0xFFFFFFFFu)
        return false;
    const uint8_t cdb[10] = {0x2A, 0, 0, 0, 0,
                             static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0};
    return Execute(cdb, sizeof cdb, scsi::ScsiDirection::ToDevice, const_cast<uint8_t*>(buffer), length) == 1;
}

// The key is the low byte here, the reverse of SonySenseText's table codes: 02/3B/05 gives
// 0x053B02. Split the value into its three parts before looking up a text.
int CSonyUP::RequestSense()
{
    uint8_t answer[19] = {};
    const uint8_t cdb[6] = {0x03, 0, 0, 0, 0x13, 0};
    if (Execute(cdb, sizeof cdb, scsi::ScsiDirection::FromDevice, answer, sizeof answer) != 1)
        return -1;
    return answer[2] + answer[12] * 256 + answer[13] * 65536;
}

// As with ReadStatus, a failed read keeps the previous page.
int CSonyUP::ReadVendorPage()
{
    std::array<uint8_t, 25> answer{};
    const uint8_t cdb[6] = {0x12, 0x01, 0xC0, 0, 0x19, 0};
    if (Execute(cdb, sizeof cdb, scsi::ScsiDirection::FromDevice, answer.data(), answer.size()) != 1)
        return 0;
    vendor_ = answer;
    return 1;
}

int CSonyUP::StatusByte7()
{
    ReadStatus();
    return status_[7];
}

// Works on the block read last and does not ask the printer; call ReadStatus first for current
// numbers.
int CSonyUP::StatusByte7MinusCopies() { return status_[7] - status_[3]; }

// Error byte 0x0C gives the ribbon text, then the paper text, then the closing question. With no
// bit set, only the question is returned.
bool CSonyUP::GetStatusText(std::string& text)
{
    if (!ReadStatus())
        return false;
    std::string out;
    for (const ErrorBitText& e : kErrorTexts)
        if (status_[4] & e.bit)
            out += e.text;
    out += kTextVerify;
    text = out;
    return true;
}

// ---- the family ----

int CSonyUP::GetMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    int code = 0;
    if (ReadStatus()) {
        // Bits 3 to 5 of byte 9 carry the media; a pattern outside the model's table gives code 0.
        const int bits = status_[9] & 0x38;
        if (model_ == kModelDR100) {
            switch (bits) {
            case 0x00: code = 12; break;
            case 0x08: code = 13; break;
            case 0x20: code = 14; break;
            case 0x28: code = 15; break;
            default: code = 0; break;
            }
        } else {
            switch (bits) {
            case 0x00: code = 11; break;
            case 0x08: code = 9; break;
            case 0x10: code = 2; break;
            case 0x18: code = 10; break;
            default: code = 0; break;
            }
        }
        // The axes are exchanged: callers get the raster height as page width. On a failed status
        // read, info stays as the caller passed it.
        if (info) {
            info->widthPx = RasterHeight();
            info->heightPx = RasterWidth();
        }
    }
    // Stored on failure too, so a unit whose status cannot be read shows media 0 and not its
    // previous paper.
    media_ = code;
    return code;
}

std::string CSonyUP::GetName()
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s (%d,%d)", SonyModelNames[static_cast<size_t>(model_)], adapter_, target_);
    return buf;
}

std::string CSonyUP::GetUnitId()
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%d:%d)", adapter_, target_);
    return buf;
}

int CSonyUP::IsReady() { return IdentifyAndReadStatus(); }
void CSonyUP::Enumerate(bool autoSearch) { Rediscover(g_family, autoSearch); }

CPrinter* CSonyUP::GetNext() { return g_family.Next(); }
void CSonyUP::UnloadDriver() { g_family.DeleteAll(); }
void CSonyUP::LeaveFamily() { g_family.Leave(this); }

// ---- printing ----

CSonyUP::Failure CSonyUP::SendPicture(image::CIplImage& picture, int fit, int mirror, bool& resized)
{
    // The buffer: the configured size, halved until the SCSI layer gives one.
    const std::string setting = profile::GetText(profile::print::ASPIBuffer);
    // Empty or non-numeric text converts to 0, which skips the loop and ends in the buffer
    // failure.
    long size = std::strtol(setting.c_str(), nullptr, 10);
    std::vector<uint8_t> buffer;
    bool have = false;
    // A setting of 10000 is tried as 10000, then 5000; 2500 is below kMinBuffer and ends the
    // search.
    while (size >= static_cast<long>(kMinBuffer) && !have) {
        have = RequestBuffer(static_cast<size_t>(size), buffer);
        if (!have)
            size /= 2;
    }
    if (!have)
        return Failure::Buffer;
    std::fill(buffer.begin(), buffer.end(), 0);
    const size_t capacity = buffer.size();

    // In SCSI, 0x16 reserves the unit; PrintPage sends the matching release, 0x17, when its loop
    // ends.
    if (!SendCommand(0x16))
        return Failure::Send;
    // The status is read only if no raster size is known yet; without a size the picture cannot be
    // planned.
    if ((RasterWidth() <= 0 || RasterHeight() <= 0) && !ReadStatus())
        return Failure::Send;
    const int W = RasterWidth(), H = RasterHeight();
    if (W <= 0 || H <= 0)
        return Failure::Send;

    const RasterPlan plan = PlanRaster(picture.GetWidth(), picture.GetHeight(), picture.GetAspect(), W, H, fit);
    resized = resized || plan.resized;
    image::CIplImage print;
    if (!MakePrintImage(picture, plan, mirror != 0, *this, print))
        return Failure::Image;
    const int pw = print.GetWidth(), ph = print.GetHeight();
    // Bleed is added equally on both sides, hence the factor 2 below; other fits send the picture
    // at its own size.
    const int xpad = fit == kFitBleed ? BleedPad(W, pw) : 0;
    const int ypad = fit == kFitBleed ? BleedPad(H, ph) : 0;
    printWidth_ = pw + 2 * xpad;
    printHeight_ = ph + 2 * ypad;
    if (!ModeSelect(printWidth_, printHeight_))
        return Failure::Send;

    // Rows go out whole while they fit the buffer; a row larger than the
    // buffer goes out in pieces of the buffer's size.
    const size_t rowBytes = static_cast<size_t>(printWidth_) * 3;
    // Scratch space for one full row, needed only when a row does not fit the transfer buffer.
    std::vector<uint8_t> wide;
    if (rowBytes > capacity)
        wide.resize(rowBytes);
    size_t used = 0;
    for (int line = 0; line < printHeight_; ++line) {
        const int y = RasterRowSource(line, ph, ypad);
        if (rowBytes <= capacity) {
            // Rows of 6144 bytes in a 65536-byte buffer: ten rows take 61440, the eleventh would
            // pass the end, so the ten are sent first.
            if (used + rowBytes > capacity) {
                if (!WriteData(buffer.data(), used))
                    return Failure::Send;
                used = 0;
            }
            FillRasterRow(print, y, xpad, buffer.data() + used);
            used += rowBytes;
        } else {
            if (used > 0 && !WriteData(buffer.data(), used))
                return Failure::Send;
            used = 0;
            FillRasterRow(print, y, xpad, wide.data());
            // A 6144-byte row through a 4096-byte buffer goes out as 4096 and then 2048 bytes.
            for (size_t off = 0; off < rowBytes; off += capacity)
                if (!WriteData(wide.data() + off, std::min(capacity, rowBytes - off)))
                    return Failure::Send;
        }
    }
    // The last rows rarely fill the buffer exactly, so the rest is sent here.
    if (used > 0 && !WriteData(buffer.data(), used))
        return Failure::Send;
    return Failure::None;
}

// For 600 copies PrintPage comes here three times, asking for 255, 255 and 90. The raster must
// already be in the printer, and asked is handed on to FollowCopies.
CSonyUP::Failure CSonyUP::StartCopies(int printed, int& asked)
{
    // The copy count is one byte: larger jobs go in batches of 255.
    asked = std::clamp(copies_ - printed, 0, 255);
    if (!SetCopies(asked) || !SendPrintStart(printWidth_, printHeight_) || !SendCommand(0x0A))
        return Failure::Start;
    return Failure::None;
}

CSonyUP::Failure CSonyUP::FollowCopies(int asked, int& printed)
{
    // Copies of this batch not yet counted; it only goes down.
    int n = asked;
    // Status byte 3 is the number of copies left: with 5 asked and 3 left, printed grows by 2 and
    // n becomes 3. A counter that stands still or rises changes nothing.
    auto count = [&] {
        const int left = status_[3];
        if (left < n) {
            printed += n - left;
            OnCopiesPrinted(printed);
            n = left;
            return true;
        }
        return false;
    };
    // Checked before the first sleep, so an error already present is reported without a second's
    // delay.
    ReadStatus();
    if (status_[4] != 0)
        return Failure::Printer;
    threads::Clock& clock = Clock();
    uint64_t lastProgress = clock.SteadyMs();
    do {
        clock.SleepMs(1000);
        ReadStatus();
        if (status_[4] != 0)
            return Failure::Printer;
        // Each finished copy restarts the stall limit. A failed status read leaves the old counter
        // and so counts as no progress.
        if (count())
            lastProgress = clock.SteadyMs();
        else if (clock.SteadyMs() - lastProgress > kStallMs)
            return Failure::Printer;
    } while (status_[5] & 0x80);
    // The last copies may finish between the final poll and the end of the printing bit, so the
    // counter is read once more.
    ReadStatus();
    if (status_[4] != 0)
        return Failure::Printer;
    count();
    return Failure::None;
}

// Returns the number of copies printed, also after a failure or a refusal to retry. Rotation and
// centre are ignored.
int CSonyUP::PrintPage(image::CIplImage& image, int fit, int, int, int mirror)
{
    if (!image.IsValid() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return 0;
    int printed = 0;
    // 0 sends the picture first; 1 reuses the raster the printer already holds.
    int stage = 0;
    bool resized = false;
    std::string message;
    for (;;) {
        Failure failure = Failure::None;
        int asked = 0;
        if (stage == 0)
            failure = SendPicture(image, fit, mirror, resized);
        // Also ends a retry when the last copy was counted before the error came.
        if (failure == Failure::None && copies_ - printed <= 0)
            break;
        if (failure == Failure::None)
            failure = StartCopies(printed, asked);
        if (failure == Failure::None)
            failure = FollowCopies(asked, printed);
        if (failure == Failure::None) {
            if (copies_ - printed > 0 && asked > 0) {
                stage = 1; // the next batch of the same raster
                continue;
            }
            break;
        }
        SendCommand(0x1B);
        // A retry would meet the same buffer or picture, so the operator is told and not asked.
        if (failure == Failure::Buffer || failure == Failure::Image) {
            Notify(failure == Failure::Buffer ? kTextNoBuffer : kTextNoImage, kMsgNotice);
            break;
        }
        std::string question;
        message = GetStatusText(question) ? question : kTextNoStatus;
        if (!Ask(message, kMsgRetry))
            break;
        // After a broken transfer the raster must go out again. For later failures only the
        // missing copies are started: 3 of 5 printed leaves 2 to ask for.
        stage = failure == Failure::Send ? 0 : 1;
    }
    SendCommand(0x17);
    return printed;
}

} // namespace tvx::printers
