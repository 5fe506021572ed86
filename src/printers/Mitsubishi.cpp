/*
 * Drives dye-sublimation printers through a vendor library loaded at run time, with one
 * process-wide state shared by all units. The library must be loaded before a search; the search
 * stores one raw record per printer and creates one object per record, which finds its record
 * again by index. Printing checks the printer, loads the media settings, composes a full-sheet
 * raster, then sends parameters, pixels and the print command in that order. Virtual methods swap
 * in the calls that fit each model group, while the retry loop stays common to them.
 */
#include "printers/Mitsubishi.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "printers/ChcusbPrinter.h"
#include "printers/FamilyUnits.h"
#include "printers/MemPool.h"
#include "printers/RasterSheet.h"
#include "printers/Registry.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tvx::printers {
namespace {

// A number and its text; the same pair type serves the result codes and the model codes, and both
// tables are searched linearly, so their order does not matter.
struct ErrorName {
    int code;
    const char* name;
};

constexpr ErrorName kErrorNames[] = {
    {0, "Error_NoError"},
    {1, "Error_Something"},
    {100, "Error_DeviceNotFound"},
    {101, "Error_Busy"},
    {102, "Error_Printing_Busy"},
    {103, "Error_Printing_Ready"},
    {201, "Error_FuncParamError"},
    {202, "Error_MemAllocError"},
    {1000, "Error_InvalidParam"},
    {1001, "Error_SheetEnd"},
    {1002, "Error_PaperEnd"},
    {1003, "Error_PaperJam"},
    {1004, "Error_SheetJam"},
    {1005, "Error_SheetCassetNotSet"},
    {1006, "Error_PaperSheetIllegal"},
    {1007, "Error_PaperCassetNotSet"},
    {1008, "Error_PaperSizeIllegal"},
    {1010, "Error_OHPReverse"},
    {1011, "Error_HeatError"},
    {1012, "Error_DewError"},
    {1013, "Error_DoorOpen"},
    {1014, "Error_UnusableSheet"},
    {1015, "Error_SheetCassetIllegal"},
    {1016, "Error_PaperRemain"},
    {1017, "Error_SheetRemain"},
    {1018, "Error_NotSupported"},
    {1101, "Error_SheetMarkError"},
    {1102, "Error_PaperJam_D"},
    {1103, "Error_MechaError"},
    {1104, "Error_MechaError_D"},
    {1105, "Error_MechaInitReq"},
    {1106, "Error_PrintingTurnOff"},
    {1107, "Error_ContrastDataError"},
    {1108, "Error_TableError"},
    {1109, "Error_PrinterError"},
};

constexpr ErrorName kModelNames[] = {
    {1, "CP8000D"},    {2, "CP770D"},     {3, "CP900D"},     {4, "CP980D"},     {5, "CP3020D"},
    {6, "CP900DID"},   {14, "CP9000D"},   {15, "CP9000AM"},  {16, "CP9500D"},   {17, "CP9550D"},
    {120, "CP9000DK"}, {121, "CP9000DD"}, {130, "CP9500DK"}, {150, "CP9550DZK"}, {151, "CP9550DZS"},
    {152, "CP9550DZD"}, {153, "CP9550DZF"},
};

constexpr const char* kLibraryFile = "CPUSBXPK.dll";
// Equals the table's Error_MemAllocError, so running out of memory in this driver is named and
// retried like a code returned by the library.
constexpr int kMemAllocError = 202;

// The family's process-wide state: the library, the last search and the units.
struct Family {
    // Recursive, so a family method that already holds the lock can reach another one on the same
    // thread without blocking itself.
    std::recursive_mutex lock;
    std::unique_ptr<dynlib::Library> library;
    MitsuApi api;
    bool loaded = false;
    // The raw answer of the last successful search, MITSU_RECORD_BYTES per printer. Units keep an
    // index into it, not a pointer, because the buffer is replaced by later searches.
    std::vector<uint8_t> records;
    FamilyUnits units;
    // Times the busy wait and the retry pauses; replaceable, so tests need not really wait.
    threads::Clock* clock = &threads::Clock::System();
};

// A function-local static is built on first use, so no other file's static initialisation can meet
// it unbuilt.
Family& F()
{
    static Family f;
    return f;
}

// Stores the low 16 bits, low byte first: 2152 (0x0868) becomes 68 08, and -1 becomes FF FF.
void Put16(uint8_t* block, size_t at, int value)
{
    block[at] = static_cast<uint8_t>(value & 0xFF);
    block[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Low byte first as well: 0x4F5 becomes F5 04 00 00.
void Put32(uint8_t* block, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + static_cast<size_t>(i)] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

// The step through int16_t restores the sign: bytes 96 00 give 150, while FF FF give -1 rather
// than 65535.
int Get16Signed(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

// Each entry carries the address of a slot in the caller's table, so that table must outlive the
// load that fills it. The last field is false for the entries printing can do without; their
// callers test the slot for null.
std::vector<dynlib::EntryPoint> EntryPoints(MitsuApi& a)
{
    // The three counters are offered by the library but nothing here calls
    // them: a library without them still prints.
    return {
        {"CPUXInit", reinterpret_cast<void**>(&a.CPUXInit), true},
        {"CPUXSearchPrinters", reinterpret_cast<void**>(&a.CPUXSearchPrinters), true},
        {"CPUXCheckPrinter", reinterpret_cast<void**>(&a.CPUXCheckPrinter), true},
        {"CPU9CheckPrinter", reinterpret_cast<void**>(&a.CPU9CheckPrinter), true},
        {"CPUXSetPrintParameter", reinterpret_cast<void**>(&a.CPUXSetPrintParameter), true},
        {"CPU9SetPrintParameter", reinterpret_cast<void**>(&a.CPU9SetPrintParameter), true},
        {"CPU9SetPrintParameter2", reinterpret_cast<void**>(&a.CPU9SetPrintParameter2), true},
        {"CPUXSendImage", reinterpret_cast<void**>(&a.CPUXSendImage), true},
        {"CPU9SendImage2", reinterpret_cast<void**>(&a.CPU9SendImage2), true},
        {"CPU955SendImage2", reinterpret_cast<void**>(&a.CPU955SendImage2), true},
        {"CPUXSendImagePrint3020Ex", reinterpret_cast<void**>(&a.CPUXSendImagePrint3020Ex), true},
        {"CPUXPrintOut", reinterpret_cast<void**>(&a.CPUXPrintOut), true},
        {"CPU9PrintOut", reinterpret_cast<void**>(&a.CPU9PrintOut), true},
        {"CPU9PrintJobCancel", reinterpret_cast<void**>(&a.CPU9PrintJobCancel), true},
        {"CPU9CheckPrintEnd", reinterpret_cast<void**>(&a.CPU9CheckPrintEnd), true},
        {"CPU9CheckPaperRemain", reinterpret_cast<void**>(&a.CPU9CheckPaperRemain), false},
        {"CPUXGetTotalPrintCount", reinterpret_cast<void**>(&a.CPUXGetTotalPrintCount), false},
        {"CPU9GetTotalPrintCount", reinterpret_cast<void**>(&a.CPU9GetTotalPrintCount), false},
    };
}

// The print raster: a block of the print pool when it has one, else heap
// pixels of the image itself. The block goes back when the raster is
// remade or dropped.
class Raster {
public:
    ~Raster() { Drop(); }
    // White except in the rectangles the placements will write whole.
    bool Make(int width, int height, std::initializer_list<ChcusbArea> placed)
    {
        // The old block goes back first, so remaking the raster on a retry does not hold two large
        // blocks at once.
        Drop();
        if (width < 1 || height < 1 || width > image::kMaxImageSide || height > image::kMaxImageSide)
            return false;
        // Rows are padded to a multiple of four bytes: a width of 2150 needs 6450 bytes and takes
        // 6452, while 2152 needs 6456 and gets no padding.
        const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
        const size_t bytes = rowBytes * static_cast<size_t>(height);
        void* block = MemPool::Print().Get(bytes);
        if (block) {
            // The image must use exactly the row length the block was sized for; with another one
            // its rows would not match the block, so the heap is used instead.
            if (image.Create(width, height, false, false, 0, block) && image.GetRowBytes() == static_cast<int>(rowBytes)) {
                // Recorded only once the image has accepted the block. On the failing path below
                // block_ stays null, so the block is not given back twice.
                block_ = block;
                bytes_ = bytes;
                WhitenOutside(image, placed);
                // The bytes past each row's pixels are white as well, as
                // in a block made white whole.
                const size_t used = static_cast<size_t>(width) * 3;
                if (rowBytes > used)
                    for (int y = 0; y < height; ++y)
                        std::memset(image.GetRowPtr(y) + used, 255, rowBytes - used);
                return true;
            }
            // The image lets go of the pixels before the pool may hand them to someone else.
            image.Destroy();
            MemPool::Print().Put(block, bytes);
        }
        return MakeWhiteSheet(image, width, height, placed);
    }
    void Drop()
    {
        // The image goes before its memory. Clearing the fields afterwards makes a second Drop
        // harmless, as when the destructor follows a failed Make.
        image.Destroy();
        if (block_)
            MemPool::Print().Put(block_, bytes_);
        block_ = nullptr;
        bytes_ = 0;
    }
    bool FromPool() const { return block_ != nullptr; }
    image::CIplImage image;

private:
    // Null while the image owns its own pixels; otherwise the block to return, with bytes_ holding
    // the size it was requested with.
    void* block_ = nullptr;
    size_t bytes_ = 0;
};

} // namespace

std::string MitsuErrorName(int code)
{
    for (const ErrorName& e : kErrorNames)
        if (e.code == code)
            return e.name;
    return {};
}

std::string MitsuModelName(int model)
{
    for (const ErrorName& e : kModelNames)
        if (e.code == model)
            return e.name;
    return std::to_string(model);
}

// All model classes pass through here, so each starts with finish 1; SetPrintParameter of the CPU9
// classes puts it in the parameter block.
CMitsu9X::CMitsu9X() { finish_ = 1; }
CMitsu9X::~CMitsu9X() = default;

// The slots are null until LoadDriver succeeds. The unit methods check Record() before calling
// through them, and records exist only after a search with the library loaded.
MitsuApi& CMitsu9X::Api() { return F().api; }

void CMitsu9X::SetClock(threads::Clock* clock) { F().clock = clock ? clock : &threads::Clock::System(); }

// A reference to the live list: Enumerate and UnloadDriver empty it, so neither the list's
// contents nor its pointers should be kept across those calls.
const std::vector<CPrinter*>& CMitsu9X::Units() { return F().units.units; }

bool CMitsu9X::NoPrintSwitch()
{
    struct stat st {};
    // Existence alone counts; the content is not read, and a directory of that name works too.
    return ::stat((app::StationRoot() + kMitsuNoPrintFile).c_str(), &st) == 0;
}

// The pointer leads into the shared buffer and is good only until the next Enumerate or
// UnloadDriver, so the methods fetch it anew instead of storing it. Null means the unit has no
// record, either because it was never enumerated (index -1) or because the records were cleared.
const uint8_t* CMitsu9X::Record() const
{
    const Family& f = F();
    if (index_ < 0)
        return nullptr;
    const size_t at = static_cast<size_t>(index_) * MITSU_RECORD_BYTES;
    return at + MITSU_RECORD_BYTES <= f.records.size() ? f.records.data() + at : nullptr;
}

// Zero stands for no record and matches no entry of the model table.
int CMitsu9X::ModelCode() const
{
    const uint8_t* r = Record();
    return r ? Get16Signed(r + 2) : 0;
}

// The fallback is -1 because 0 is a real paper code for some models, such as A4 on the CMitsu3020.
int CMitsu9X::PaperCode() const
{
    const uint8_t* r = Record();
    return r ? Get16Signed(r + 10) : -1;
}

// ---- the library and the units ------------------------------------------------------

int CMitsu9X::LoadDriver()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    // Later calls succeed at once, so the library is opened and initialised a single time.
    if (f.loaded)
        return 1;
    // The entry points go into a local table first; a failed load leaves the shared one as it was.
    MitsuApi api;
    auto library = OpenVendorLibrary(kLibraryFile, "", EntryPoints(api), "Mitsubishi");
    if (!library)
        return 0;
    f.library = std::move(library);
    f.api = api;
    // Runs before loaded is set, so no search can start on an uninitialised library.
    f.api.CPUXInit();
    f.loaded = true;
    return 1;
}

void CMitsu9X::UnloadDriver()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    // The units go before the records they index.
    f.units.DeleteAll();
    // The library stays loaded for the rest of the process.
    f.records.clear();
    f.records.shrink_to_fit();
}

// Chooses the class, and with it the set of library calls. A model without a case, listed or not,
// still gets an object: 15 and an unknown 999 both become CMitsu8. The caller takes over the new
// object.
CMitsu9X* CMitsu9X::NewLike(int model) const
{
    switch (model) {
    case 5: return new CMitsu3020();
    case 120:
    case 121:
    case 130: return new CMitsu9();
    case 150:
    case 152: return new CMitsu9X();
    default: return new CMitsu8();
    }
}

void CMitsu9X::Enumerate(bool)
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    // Removes the units of the previous search, even when the library is not loaded or the new
    // search finds nothing.
    f.units.DeleteAll();
    if (!f.loaded)
        return;
    int32_t unused = 0, count = 0;
    // With no buffer this call only asks for the number of printers, which sizes the buffer of the
    // second call.
    f.api.CPUXSearchPrinters(nullptr, 0, &unused, &count);
    if (count <= 0)
        return;
    std::vector<uint8_t> records(static_cast<size_t>(count) * MITSU_RECORD_BYTES, 0);
    int32_t found = count;
    if (f.api.CPUXSearchPrinters(records.data(), static_cast<int32_t>(records.size()), &unused, &found) != 0)
        return;
    // The library's count is never trusted beyond the buffer it filled.
    const int n = std::clamp(found, 0, count);
    // Must happen before the units are created, since InitUnit already reads its record from here.
    f.records = std::move(records);
    for (int i = 0; i < n; ++i) {
        const int model = Get16Signed(f.records.data() + static_cast<size_t>(i) * MITSU_RECORD_BYTES + 2);
        CMitsu9X* unit = NewLike(model);
        // Set before InitUnit, because the model, the paper and the library calls all depend on
        // it.
        unit->index_ = i;
        // Called on the finished object, so the model's own override runs. The result is ignored:
        // a unit that fails here is still listed.
        unit->InitUnit();
        f.units.units.push_back(unit);
    }
}

CPrinter* CMitsu9X::GetNext()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    return f.units.Next();
}

void CMitsu9X::LeaveFamily()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    f.units.Leave(this);
}

std::string CMitsu9X::GetUnitId()
{
    const uint8_t* r = Record();
    if (!r)
        return {};
    // The id fills bytes 4 to 9 and has no terminator when all six are used, so the length is
    // limited here instead of by strlen.
    size_t n = 0;
    while (n < 6 && r[4 + n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(r + 4), n);
}

std::string CMitsu9X::GetName()
{
    if (!Record())
        return "Mitsubishi - Stampante non trovata ()";
    return "Mitsubishi - " + MitsuModelName(ModelCode()) + " (" + GetUnitId() + ")";
}

// Any code but 0 means not ready, including those for a print in progress; GetMediaEx then reports
// no media.
int CMitsu9X::IsReady() { return Record() && CheckPrinter() == 0 ? 1 : 0; }

int CMitsu9X::IsBusy()
{
    // A unit without a record counts as not busy, because CheckPrintEnd reports 1 for it.
    int done = 1;
    CheckPrintEnd(&done);
    return done == 0 ? 1 : 0;
}

// ---- settings ------------------------------------------------------------------------------

std::string CMitsu9X::GetPaperName()
{
    // Codes 65 to 70 mean the same sizes as 1 to 6, for example 66 and 2 are both 10x15. The text
    // becomes part of the settings path, so renaming a size also moves its settings.
    switch (PaperCode()) {
    case 1:
    case 65: return "9x13";
    case 2:
    case 3:
    case 6:
    case 66:
    case 67:
    case 70: return "10x15";
    case 4:
    case 68: return "13x18";
    case 5:
    case 69: return "15x22";
    default: return "Undefined";
    }
}

std::string CMitsu8::GetPaperName()
{
    if (!Record())
        return "Undefined";
    // This model reports 10x15 whatever its paper code says.
    if (ModelCode() == 15)
        return "10x15";
    // These codes differ from the base class: 1 is 13x18 here but 9x13 there.
    switch (PaperCode()) {
    case 0: return "10x15";
    case 1:
    case 3: return "13x18";
    case 6: return "15x22";
    default: return "Undefined";
    }
}

std::string CMitsu3020::GetPaperName()
{
    switch (Record() ? PaperCode() : -1) {
    case 0: return "A4";
    case 1: return "A4 XL";
    default: return "Undefined";
    }
}

void CMitsu9X::ReadAptSettings(const std::string& path, bool write)
{
    // The fields are passed by address and read in place, so they must hold their defaults before
    // the call. sendStepSize belongs to the media struct but is loaded here with the modes.
    ReadSettingInts(*this, path, write,
                    {{"aptMode0", &modes_.aptMode0},
                     {"aptMode1", &modes_.aptMode1},
                     {"colorTableIdx", &modes_.colorTableIdx},
                     {"sendStepSize", &mediaSettings_.sendStepSize}});
}

void CMitsu9X::LoadAptSettings()
{
    // Starting from defaults keeps values of an earlier load from surviving. The family path is
    // read first and the unit's own path second, so a value set for one unit wins.
    modes_ = MitsuModes{};
    mediaSettings_.sendStepSize = 0;
    ReadAptSettings(FamilyKeyPath(), true);
    const std::string unit = UnitKeyPath();
    if (!unit.empty())
        ReadAptSettings(unit, false);
}

void CMitsu9X::ReadMediaSettings(const std::string& path, bool write, bool withSplit)
{
    MitsuMedia& m = mediaSettings_;
    ReadSettingInts(*this, path, write,
                    {{"mediaSize", &m.mediaSize},
                     {"pixelWidth", &m.pixelWidth},
                     {"pixelHeight", &m.pixelHeight},
                     {"mmHeight", &m.mmHeight},
                     {"mmWidth", &m.mmWidth},
                     {"totalPixelHeight", &m.totalPixelHeight},
                     {"totalPixelWidth", &m.totalPixelWidth},
                     {"totalPixelDH", &m.totalPixelDH},
                     {"totalPixelDW", &m.totalPixelDW}});
    // The offsets of the second picture matter only on a split sheet.
    if (withSplit)
        ReadSettingInts(*this, path, write, {{"splitPixelDH", &m.splitPixelDH}, {"splitPixelDW", &m.splitPixelDW}});
}

void CMitsu9X::LoadMediaSettings(bool split)
{
    MitsuMedia& m = mediaSettings_;
    // Saved because the assignment below replaces the whole struct, and the step came from
    // LoadAptSettings rather than from the media paths.
    const int step = m.sendStepSize;
    // The values follow the field order of MitsuMedia, where the picture size is width then height
    // but the sheet totals are height then width. Reordering the fields would silently change
    // these defaults.
    m = split ? MitsuMedia{14, 2076, 1394, 152, 152, 3146, 2152, 0, 10, 21, 1466, 21}
              : MitsuMedia{15, 2140, 2792, 152, 229, 2792, 2152, 0, 0, 10, 0, 0};
    m.sendStepSize = step;
    // Escaped so that the name stays a single component of the path.
    const std::string paper = EscapeKeyComponent(GetPaperName());
    ReadMediaSettings(FamilyKeyPath() + "\\" + paper + (split ? "\\split" : ""), true, split);
    const std::string unit = UnitKeyPath();
    // Unit paths come after the family path so they override it; for a split sheet the unit's
    // plain paper path is read before its split path, which has the last word.
    if (!unit.empty()) {
        ReadMediaSettings(unit + "\\" + paper, false, false);
        if (split)
            ReadMediaSettings(unit + "\\" + paper + "\\split", false, true);
    }
}

// Returns the media size code, or 0 when the printer is not ready. Single and split sheets share
// mediaSettings_, so the latest call decides which layout it holds; Print therefore asks for its
// own kind before composing.
int CMitsu9X::GetMediaEx(MediaInfo* info, int* mmFlag, bool split)
{
    if (mmFlag)
        *mmFlag = 0;
    int result = 0;
    // When the printer is not ready, info is not written and the earlier settings stay in place.
    if (IsReady()) {
        LoadMediaSettings(split);
        const MitsuMedia& m = mediaSettings_;
        result = m.mediaSize;
        if (info)
            *info = MediaInfo{m.mmWidth, m.mmHeight, m.pixelWidth, m.pixelHeight};
    }
    // media_ follows the single sheet only, and drops to 0 when the printer is not ready.
    if (!split)
        media_ = result;
    return result;
}

int CMitsu9X::GetMedia(MediaInfo* info, int* mmFlag) { return GetMediaEx(info, mmFlag, false); }
int CMitsu9X::GetSplitMedia(MediaInfo* info, int* mmFlag) { return GetMediaEx(info, mmFlag, true); }

int CMitsu9X::InitUnit()
{
    // Comes before the media calls, which carry the loaded sendStepSize over into the new
    // settings.
    LoadAptSettings();
    GetMedia(nullptr, nullptr);
    GetSplitMedia(nullptr, nullptr);
    // Sent only by CMitsu9X itself; the other model classes override InitUnit with one that does
    // nothing.
    uint8_t block[MITSU_PARAMS2_BYTES] = {};
    Put32(block, 0, 5);
    Put32(block, 4, 0);
    Put16(block, 8, 1);
    Put16(block, 12, 1);
    const uint8_t* r = Record();
    return r ? Api().CPU9SetPrintParameter2(block, r) : 0;
}

// ---- the library calls of each model group --------------------------------------------

int CMitsu9X::CheckPrinter()
{
    // Without a record the answer is 100, the device-not-found code, so callers handle a missing
    // printer like any other error.
    const uint8_t* r = Record();
    return r ? Api().CPU9CheckPrinter(0, r) : 100;
}

int CMitsu8::CheckPrinter()
{
    const uint8_t* r = Record();
    return r ? Api().CPUXCheckPrinter(r) : 100;
}

int CMitsu9X::CancelJob()
{
    const uint8_t* r = Record();
    return r ? Api().CPU9PrintJobCancel(r) : 0;
}

int CMitsu9X::PrintOut()
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    if (NoPrintSwitch()) {
        // A dry run: everything was prepared and sent, nothing is printed,
        // and the job still counts as done.
        std::fprintf(stderr,
                     "tavolux: WARNING: %s: \"%s\" exists under the station root: this print was sent and "
                     "counted but NOT printed; remove the file to print again\n",
                     GetName().c_str(), kMitsuNoPrintFile);
        // Discards the job that was already sent. The 0 returned next makes Print report its
        // copies as usual. CMitsu8 and CMitsu3020 have their own PrintOut without this check.
        CancelJob();
        return 0;
    }
    return Api().CPU9PrintOut(&jobId_, r);
}

int CMitsu8::PrintOut()
{
    const uint8_t* r = Record();
    return r ? Api().CPUXPrintOut(r) : 100;
}

int CMitsu9X::CheckPrintEnd(int* done)
{
    const uint8_t* r = Record();
    // Starts as ended, so a caller waiting for the end does not wait forever on a printer that has
    // no record.
    int32_t out = 1;
    const int result = r ? Api().CPU9CheckPrintEnd(jobId_, &out, r) : 100;
    if (done)
        *done = out;
    return result;
}

int CMitsu8::CheckPrintEnd(int* done)
{
    // These models have no job number to ask about, so the end is derived from the printer status.
    // Code 102 gives done 0 and result 0, since printing is no error; 1002 gives done 1 and result
    // 1002.
    const int r = CheckPrinter();
    const bool printing = r == MITSU_PRINTING_BUSY || r == MITSU_PRINTING_READY;
    if (done)
        *done = printing ? 0 : 1;
    return printing ? 0 : r;
}

int CMitsu9X::GetPaperRemain()
{
    const uint8_t* r = Record();
    // The entry point is optional, hence the null test; -1 means unknown, as opposed to an empty
    // 0.
    if (!r || !Api().CPU9CheckPaperRemain)
        return -1;
    uint32_t remain[2] = {};
    if (Api().CPU9CheckPaperRemain(remain, r) != 0)
        return -1;
    return static_cast<int>(remain[0] & 0xFFFF);
}

int CMitsu9X::GetTotalPrintCount()
{
    const uint8_t* r = Record();
    int32_t count = 0;
    if (!r || !Api().CPU9GetTotalPrintCount || Api().CPU9GetTotalPrintCount(&count, r) != 0)
        return -1;
    return count;
}

int CMitsu8::GetTotalPrintCount()
{
    const uint8_t* r = Record();
    int32_t count = 0;
    if (!r || !Api().CPUXGetTotalPrintCount || Api().CPUXGetTotalPrintCount(&count, r) != 0)
        return -1;
    return count;
}

int CMitsu9X::SetPrintParameter(int width, int height, bool mirror, bool split)
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    // Cleared so no word of the last job remains. The block is a member because SendImage hands
    // the same bytes to the library again, so this method must run before it.
    params_.fill(0);
    Put32(params_.data(), 0, 0x4F5);
    Put16(params_.data(), 8, width);
    Put16(params_.data(), 10, height);
    // The library gets the number of copies, so the raster is sent once for all of them.
    Put16(params_.data(), 14, copies_ & 0xFFFF);
    Put16(params_.data(), 24, 0);
    Put16(params_.data(), 26, 1);
    Put16(params_.data(), 28, split ? 1 : 0);
    Put16(params_.data(), 36, mirror ? 1 : 0);
    Put16(params_.data(), 38, finish_ & 0xFFFF);
    Put16(params_.data(), 44, 0);
    // The library receives its address below, and PrintOut and CheckPrintEnd later use the number
    // to name the job.
    jobId_ = 0;
    // A printer still busy with the last job is waited out, but not forever.
    threads::Clock& clock = *F().clock;
    // Only the busy answer is repeated; any other code returns at once. With 100 ms steps and a
    // 10000 ms limit that is about 100 repeats, after which the busy code itself is returned and
    // Print counts a failed attempt.
    const uint64_t start = clock.SteadyMs();
    int result = Api().CPU9SetPrintParameter(params_.data(), 1, &jobId_, r);
    while (result == MITSU_PRINTING_BUSY && clock.SteadyMs() - start < kMitsuBusyLimitMs) {
        clock.SleepMs(kMitsuBusyStepMs);
        result = Api().CPU9SetPrintParameter(params_.data(), 1, &jobId_, r);
    }
    return result;
}

int CMitsu8::SetPrintParameter(int width, int height, bool, bool split)
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    // A local block is enough, since the CPUX send calls do not take the parameters again. The
    // mirror argument is unused because PrepareImage has already flipped the pixels.
    uint8_t block[MITSU_PARAMSX_BYTES] = {};
    Put32(block, 0, split ? 0x31 : 0x11);
    Put16(block, 8, width);
    Put16(block, 10, height);
    Put16(block, 14, copies_ & 0xFFFF);
    Put16(block, 22, 1);
    if (split)
        Put32(block, 24, 1);
    return Api().CPUXSetPrintParameter(block, r);
}

namespace {

// The descriptor points into the image without copying it, so the image must stay unchanged during
// the call. Right and bottom are exclusive: x 0 and width 2152 give right 2152.
MitsuImageDesc Describe(image::CIplImage& img, int memoryRow, int left, int top, int right, int bottom)
{
    return MitsuImageDesc{img.GetRowPtr(memoryRow), img.GetRowBytes(), left, top, right, bottom};
}

} // namespace

int CMitsu9X::SendImage(image::CIplImage& img, int x, int y)
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    const int w = img.GetWidth(), h = img.GetHeight();
    // A step of 0, or a band taller than the raster, sends everything in one piece.
    int band = mediaSettings_.sendStepSize * 16;
    if (band <= 0 || band > h)
        band = h;
    // Memory row 0 is the raster's bottom line: the bands go from the
    // bottom up, each described by its place in the raster.
    int row = 0, remaining = h, result = 0;
    while (remaining > 0) {
        const int b = std::min(band, remaining);
        const MitsuImageDesc desc = Describe(img, row, x, y + remaining - b, x + w, y + remaining);
        result = Api().CPU955SendImage2(&desc, 0, static_cast<int16_t>(modes_.aptMode1),
                                        static_cast<int16_t>(modes_.aptMode0),
                                        static_cast<int16_t>(modes_.colorTableIdx), params_.data(), r);
        // One refused band ends the send; Print then cancels the job and starts again from the
        // parameters and the first band.
        if (result != 0)
            break;
        row += b;
        remaining -= b;
    }
    return result;
}

int CMitsu9::SendImage(image::CIplImage& img, int x, int y)
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    // The whole raster goes in one call; sendStepSize and the loaded modes play no part for this
    // class.
    const MitsuImageDesc desc = Describe(img, 0, x, y, x + img.GetWidth(), y + img.GetHeight());
    return Api().CPU9SendImage2(&desc, 0, 7, params_.data(), r);
}

int CMitsu8::SendImage(image::CIplImage& img, int x, int y)
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    const MitsuImageDesc desc = Describe(img, 0, x, y, x + img.GetWidth(), y + img.GetHeight());
    return Api().CPUXSendImage(&desc, 0, -1, r);
}

int CMitsu3020::SendImage(image::CIplImage& img, int x, int y)
{
    const uint8_t* r = Record();
    if (!r)
        return 100;
    // The printing happens within this call, which is why PrintOut of this class only returns 0.
    const MitsuImageDesc desc = Describe(img, 0, x, y, x + img.GetWidth(), y + img.GetHeight());
    return Api().CPUXSendImagePrint3020Ex(&desc, 0, -1, -1, 0, 0, r);
}

// ---- printing ----------------------------------------------------------------------------

bool CMitsu9X::PrepareImage(image::CIplImage& picture, image::CIplImage& printImage, int fit, bool, int width,
                            int height, int x, int y)
{
    // The CP9 models mirror on the printer (the parameters' mirror word).
    return FitPhotoIntoArea(picture, printImage, fit, ChcusbArea{x, y, width, height}, true);
}

bool CMitsu8::PrepareImage(image::CIplImage& picture, image::CIplImage& printImage, int fit, bool mirror,
                           int width, int height, int x, int y)
{
    if (!CMitsu9X::PrepareImage(picture, printImage, fit, mirror, width, height, x, y))
        return false;
    // Without mirroring, placing the picture is enough. With it the flip is done in the pixels,
    // because this class sends no mirror word.
    return !mirror || printImage.Mirror(1) != 0;
}

// Rotation and centring are not used by this driver; the null second picture marks a single sheet.
int CMitsu9X::PrintPage(image::CIplImage& image, int fit, int, int, int mirror)
{
    return Print(image, nullptr, fit, mirror);
}

int CMitsu9X::PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int, int, int mirror)
{
    return Print(image1, &image2, fit, mirror);
}

// Returns the number of copies once the print command is accepted, without waiting for the paper,
// or 0 when the print is given up. Stage 0 checks the printer and builds the raster; stage 1 sends
// the raster already built.
int CMitsu9X::Print(image::CIplImage& image1, image::CIplImage* image2, int fit, int mirror)
{
    const bool split = image2 != nullptr;
    // The raster is large: the heap gives back what it can first.
    malloc_trim(0);
    // A split sheet counts only with both pictures on it.
    if (!image1.IsValid() || (split && !image2->IsValid()) || !Record() || index_ < 0)
        return 0;
    // Lives outside the loop so a resend can reuse it; every return gives its block back.
    Raster raster;
    std::string message;
    // c1 counts failures while preparing and c2 failures while sending, each with its own limit.
    int stage = 0, c1 = 0, c2 = 0;
    // A reference, so it shows the values that GetMedia or GetSplitMedia loads later in the loop.
    const MitsuMedia& m = mediaSettings_;
    for (;;) {
        // Here -1 means no failure, 0 gives up, 1 prepares again and 2 sends again.
        int failure = -1, status = 0;
        if (stage == 0) {
            MediaInfo info;
            // Asked again on each preparation, because a new search or an unload during a pause
            // may have removed the record.
            if (!Record()) {
                failure = 0;
            } else if ((status = CheckPrinter()) != 0) {
                // The status is tested before the media, since a printer that is not ready also
                // has no media; in the other order a passing error would end the print instead of
                // being retried.
                failure = 1;
            } else if ((split ? GetSplitMedia(&info, nullptr) : GetMedia(&info, nullptr)) == 0) {
                failure = 0;
            } else {
                // A sheet size set to 0 falls back to the picture size.
                MitsuMedia& mm = mediaSettings_;
                if (mm.totalPixelWidth == 0)
                    mm.totalPixelWidth = info.widthPx;
                if (mm.totalPixelHeight == 0)
                    mm.totalPixelHeight = info.heightPx;
                // The offsets count from the sheet's top but memory row 0 is its bottom, so they
                // are turned round. With the split defaults y1 is 3146 - 10 - 1394 = 1742 and y2
                // is 3146 - 1466 - 1394 = 286: the second picture fills rows 286 to 1679 and the
                // first 1742 to 3135.
                const int y1 = m.totalPixelHeight - m.totalPixelDH - m.pixelHeight;
                const int y2 = m.totalPixelHeight - m.splitPixelDH - m.pixelHeight;
                // A mirroring driver moves the raster between placements, so
                // it is made white all over then.
                auto covered = [&](image::CIplImage& photo, int x, int y) {
                    return mirror == 0 && photo.IsValid()
                               ? PlacedRect(photo.GetWidth(), photo.GetHeight(), fit,
                                            ChcusbArea{x, y, m.pixelWidth, m.pixelHeight})
                               : ChcusbArea{};
                };
                // These rectangles are left unwhitened, so they must match what PrepareImage
                // writes: the same fit, origin and size. Otherwise old pool contents would show on
                // the print.
                if (!raster.Make(m.totalPixelWidth, m.totalPixelHeight,
                                 {covered(image1, m.totalPixelDW, y1),
                                  split ? covered(*image2, m.splitPixelDW, y2) : ChcusbArea{}})) {
                    failure = 1;
                    status = kMemAllocError;
                } else {
                    bool placed = PrepareImage(image1, raster.image, fit, mirror != 0, m.pixelWidth, m.pixelHeight,
                                               m.totalPixelDW, y1);
                    if (placed && split) {
                        placed = PrepareImage(*image2, raster.image, fit, mirror != 0, m.pixelWidth, m.pixelHeight,
                                              m.splitPixelDW, y2);
                    }
                    if (!placed) {
                        // A picture that cannot be placed will not fit on a retry either, so this
                        // gives up at once.
                        failure = 0;
                    } else {
                        // The colour adjustment must cover the whole sheet, not a region a
                        // placement may have left selected.
                        raster.image.ResetRoi();
                        // Works on the raster itself, so it must run once per composed sheet.
                        // Moving to stage 1 ensures that, as a resend skips this block.
                        if (SheetColors(*this).AdjustInPlace(raster.image)) {
                            stage = 1;
                        } else {
                            failure = 1;
                            status = kMemAllocError;
                        }
                    }
                }
            }
        }
        // Each step runs only if the one before returned 0, so status keeps the first error. The
        // parameters are sent again on every attempt, because the failed job was cancelled.
        if (failure < 0) {
            status = SetPrintParameter(m.totalPixelWidth, m.totalPixelHeight, mirror != 0, split);
            if (status == 0)
                status = SendImage(raster.image, 0, 0);
            if (status == 0)
                status = PrintOut();
            if (status == 0)
                return copies_;
            failure = 2;
        }
        // Nothing to retry: the notice carries the text of the last failed attempt, or is empty if
        // there was none.
        if (failure == 0) {
            Notify(message, kMsgNotice);
            CancelJob();
            return 0;
        }
        int& count = failure == 1 ? c1 : c2;
        // Drops what the library may hold of a half-sent job before the pause or the question.
        CancelJob();
        ++count;
        const std::string name = MitsuErrorName(status);
        message = (name.empty() ? "Error " + std::to_string(status) : name) +
                  (failure == 1 ? "PRINTER_ERROR_1" : "PRINTER_ERROR_2");
        // Failures one to nine each wait 2 seconds, about 18 seconds together, and the tenth asks
        // the operator. The counter is not reset, so after a yes each further failure of that kind
        // asks again.
        if (count < kMitsuSilentRetries) {
            F().clock->SleepMs(kMitsuRetryPauseMs);
        } else if (!Ask(message, kMsgRetry)) {
            CancelJob();
            return 0;
        }
        // A preparation error starts over with a new raster; a sending error keeps the finished
        // one.
        stage = failure == 1 ? 0 : 1;
    }
}

} // namespace tvx::printers
