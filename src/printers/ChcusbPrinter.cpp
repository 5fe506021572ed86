#include "printers/ChcusbPrinter.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "printers/Registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace tvx::printers {
namespace {

uint32_t LittleEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Text of a fixed-size library field: cut at its terminator and at `limit`.
std::string FieldText(const uint8_t* bytes, size_t size, size_t limit)
{
    const size_t n = std::min(size, limit);
    size_t len = 0;
    while (len < n && bytes[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(bytes), len);
}

// The entry-point table of a family: which names it looks up and which of
// them its driver calls (a library without one of those is refused).
std::vector<dynlib::EntryPoint> EntryPoints(ChcusbApi& a, ChcusbIdentity identity)
{
    const bool serial = identity == ChcusbIdentity::Serial;
    const bool label = !serial;
    std::vector<dynlib::EntryPoint> t = {
        {"chcusb_open", reinterpret_cast<void**>(&a.open), true},
        {"chcusb_close", reinterpret_cast<void**>(&a.close), true},
        {"chcusb_listupPrinter", reinterpret_cast<void**>(&a.listupPrinter), label},
        {"chcusb_selectPrinter", reinterpret_cast<void**>(&a.selectPrinter), label},
        {"chcusb_getPrinterInfo", reinterpret_cast<void**>(&a.getPrinterInfo), true},
        {"chcusb_setPrinterInfo", reinterpret_cast<void**>(&a.setPrinterInfo), true},
        {"chcusb_imageformat", reinterpret_cast<void**>(&a.imageformat), true},
        {"chcusb_copies", reinterpret_cast<void**>(&a.copies), true},
        {"chcusb_startpage", reinterpret_cast<void**>(&a.startpage), true},
        {"chcusb_write", reinterpret_cast<void**>(&a.write), true},
        {"chcusb_endpage", reinterpret_cast<void**>(&a.endpage), true},
        {"chcusb_cancelCopies", reinterpret_cast<void**>(&a.cancelCopies), true},
        {"chcusb_status", reinterpret_cast<void**>(&a.status), true},
        {"chcusb_statusAll", reinterpret_cast<void**>(&a.statusAll), false},
        {"chcusb_setIcctable", reinterpret_cast<void**>(&a.setIcctable), true},
        {"chcusb_getMtf", reinterpret_cast<void**>(&a.getMtf), true},
        {"chcusb_setmtf", reinterpret_cast<void**>(&a.setmtf), true},
        {"chcusb_makeGamma", reinterpret_cast<void**>(&a.makeGamma), false},
        {"chcusb_getGamma", reinterpret_cast<void**>(&a.getGamma), false},
        {"chcusb_MakeThread", reinterpret_cast<void**>(&a.MakeThread), true},
        {"chcusb_AttachThreadCount", reinterpret_cast<void**>(&a.AttachThreadCount), false},
        {"chcusb_ReleaseThread", reinterpret_cast<void**>(&a.ReleaseThread), false},
        {"chcusb_setPrinterToneCurve", reinterpret_cast<void**>(&a.setPrinterToneCurve), false},
        {"chcusb_getPrinterToneCurve", reinterpret_cast<void**>(&a.getPrinterToneCurve), false},
        {"chcusb_resetPrinter", reinterpret_cast<void**>(&a.resetPrinter), false},
    };
    if (serial) {
        t.push_back({"chcusb_listupPrinterSN", reinterpret_cast<void**>(&a.listupPrinterSN), true});
        t.push_back({"chcusb_selectPrinterSN", reinterpret_cast<void**>(&a.selectPrinterSN), true});
    } else {
        t.push_back({"chcusb_listupPrinterLbl", reinterpret_cast<void**>(&a.listupPrinterLbl), true});
        t.push_back({"chcusb_selectPrinterLbl", reinterpret_cast<void**>(&a.selectPrinterLbl), true});
    }
    return t;
}

// Error kinds of the staged print.
constexpr int kErrorNone = -1;
constexpr int kErrorPlacement = 0; // notice, cancel, nothing printed
constexpr int kErrorStatus = 1;    // question; Yes rebuilds the sheet
constexpr int kErrorSend = 2;      // question; Yes resends the sheet as built

} // namespace

CChcusbPrinter::~CChcusbPrinter() = default;

int CChcusbPrinter::Failure(bool ok, uint16_t status)
{
    if (ok)
        return 0;
    // A failed call that names no status is still a failure.
    return status != kChcusbOk ? status : kChcusbUndefinedError;
}

template <class F>
bool CChcusbPrinter::Invoke(ChcusbCall call, uint16_t& status, F&& fn)
{
    const ChcusbTraits& t = Traits();
    const bool retried = (t.retriedCalls & static_cast<uint32_t>(call)) != 0;
    for (int attempt = 1;; ++attempt) {
        status = kChcusbOk;
        const bool ok = fn(&status);
        // Only a failed call is repeated: a call that worked is never made twice.
        if (ok || !retried || status != t.busyCode || attempt >= kChcusbBusyCalls)
            return ok;
        FamilyState().clock->SleepMs(kChcusbBusyPauseMs);
    }
}

std::string CChcusbPrinter::StatusText(int code) const
{
    for (const ChcusbStatusText& s : Traits().statusTexts)
        if (s.code == code)
            return s.text;
    return {};
}

std::string CChcusbPrinter::UnitKey() const
{
    const ChcusbTraits& t = Traits();
    if (t.identity == ChcusbIdentity::Serial)
        return FieldText(identity_.data(), CHCUSB_SERIAL_BYTES, t.unitKeyLength);
    const size_t off = std::min(t.labelTextOffset, identity_.size());
    return FieldText(identity_.data() + off, identity_.size() - off, t.unitKeyLength);
}

std::string CChcusbPrinter::GetName() { return std::string(Traits().displayPrefix) + " (" + UnitKey() + ")"; }

// ---- the library ----------------------------------------------------------------

int CChcusbPrinter::LoadDriver()
{
    ChcusbFamily& f = FamilyState();
    std::lock_guard lock(f.lock);
    if (f.loaded)
        return 1;
    const ChcusbTraits& t = Traits();
    std::string error;
    ChcusbApi api;
    const auto table = EntryPoints(api, t.identity);
    // Without it the station goes on without this family; a printer of it
    // can still print through a CUPS queue.
    auto library = OpenVendorLibrary(t.libraryFile, t.symbolPrefix, table, t.family, &error);
    if (!library) {
        f.loadError = error;
        return 0;
    }
    f.library = std::move(library);
    f.api = api;
    f.threadsStarted = 0;
    f.loadError.clear();
    f.loaded = true;
    return 1;
}

void CChcusbPrinter::UnloadDriver()
{
    ChcusbFamily& f = FamilyState();
    std::lock_guard lock(f.lock);
    f.units.DeleteAll();
    if (f.loaded && f.threadsStarted > 0 && f.api.ReleaseThread) {
        int32_t result = 0;
        f.api.ReleaseThread(&result);
    }
    f.threadsStarted = 0;
    f.api = ChcusbApi{};
    f.library.reset();
    f.loaded = false;
}

CPrinter* CChcusbPrinter::GetNext()
{
    ChcusbFamily& f = FamilyState();
    std::lock_guard lock(f.lock);
    return f.units.Next();
}

void CChcusbPrinter::LeaveFamily()
{
    ChcusbFamily& f = FamilyState();
    std::lock_guard lock(f.lock);
    f.units.Leave(this);
}

void CChcusbPrinter::Close()
{
    FamilyState().api.close();
}

// ---- enumeration ------------------------------------------------------------------

void CChcusbPrinter::Labelling()
{
    ChcusbFamily& f = FamilyState();
    const ChcusbTraits& t = Traits();
    uint16_t st = 0;
    if (!Invoke(ChcusbCall::Open, st, [&](uint16_t* s) { return f.api.open(s) != 0; }))
        return;
    uint8_t ids[CHCUSB_MAX_PRINTERS] = {};
    const int n = std::min<int>(f.api.listupPrinter(ids), CHCUSB_MAX_PRINTERS);
    std::minstd_rand random(static_cast<uint32_t>(f.clock->Now()) ^ static_cast<uint32_t>(f.clock->SteadyMs()));
    std::uniform_int_distribution<int> number(0, 32767);
    const uint32_t blockSize = std::min<uint32_t>(t.labelInfoSize, 32);
    for (int i = 0; i < n; ++i) {
        uint16_t s = 0;
        if (f.api.selectPrinter(ids[i], &s) != ids[i])
            continue;
        uint8_t block[32] = {};
        const uint32_t got = ReadInfo(CHCUSB_INFO_LABEL, block, blockSize);
        std::string label = got > 1 ? FieldText(block + 1, got - 1, blockSize - 1) : std::string();
        while (!label.empty() && label.back() == ' ')
            label.pop_back();
        if (got > 0 && !label.empty())
            continue;
        // A printer without a label gets a number it keeps from now on.
        uint8_t fresh[32] = {};
        fresh[0] = ids[i];
        const std::string text = std::to_string(number(random));
        std::memcpy(fresh + 1, text.data(), std::min<size_t>(text.size(), blockSize - 1));
        uint32_t size = blockSize;
        f.api.setPrinterInfo(CHCUSB_INFO_LABEL, fresh, &size, &s);
    }
    Close();
}

void CChcusbPrinter::Enumerate(bool)
{
    ChcusbFamily& f = FamilyState();
    const ChcusbTraits& t = Traits();
    // The library sees one open connection at a time: the scan waits for
    // the prints of the family like any request.
    std::lock_guard lock(f.lock);
    f.units.DeleteAll();
    if (!f.loaded)
        return;
    if (t.identity == ChcusbIdentity::Label)
        Labelling();
    uint16_t st = 0;
    if (!Invoke(ChcusbCall::Open, st, [&](uint16_t* s) { return f.api.open(s) != 0; }))
        return;
    const size_t recordSize = t.identity == ChcusbIdentity::Serial ? CHCUSB_SERIAL_BYTES : CHCUSB_LABEL_BYTES;
    std::vector<uint8_t> table(CHCUSB_MAX_PRINTERS * recordSize);
    const int listed = t.identity == ChcusbIdentity::Serial ? f.api.listupPrinterSN(table.data())
                                                            : f.api.listupPrinterLbl(table.data());
    Close();
    const int n = std::min(listed, CHCUSB_MAX_PRINTERS);
    if (n < 1 || st != kChcusbOk)
        return;
    // The library's worker threads start once per load (again only when
    // more printers appear than they were started for).
    if (f.threadsStarted < n + 1) {
        if (f.threadsStarted > 0 && f.api.ReleaseThread) {
            int32_t result = 0;
            f.api.ReleaseThread(&result);
            f.threadsStarted = 0;
        }
        if (!f.api.MakeThread(static_cast<uint16_t>(n + 1)))
            return;
        f.threadsStarted = n + 1;
    }
    for (int i = 0; i < n; ++i) {
        CChcusbPrinter* unit = NewUnit();
        std::memcpy(unit->identity_.data(), table.data() + static_cast<size_t>(i) * recordSize, recordSize);
        unit->selection_ = i;
        if (unit->InitUnit() == 0)
            f.units.units.push_back(unit);
        else
            delete unit;
    }
}

int CChcusbPrinter::InitUnit()
{
    std::lock_guard lock(FamilyState().lock);
    LoadColorFiles();
    const int st = OpenConnection();
    Close();
    return st;
}

// ---- connection and requests --------------------------------------------------------

int CChcusbPrinter::OpenConnection()
{
    ChcusbFamily& f = FamilyState();
    const ChcusbTraits& t = Traits();
    uint16_t st = 0;
    bool ok = Invoke(ChcusbCall::Open, st, [&](uint16_t* s) { return f.api.open(s) != 0; });
    if (!ok)
        return Failure(ok, st);
    if (t.listBeforeSelect) {
        std::vector<uint8_t> labels(CHCUSB_MAX_PRINTERS * CHCUSB_LABEL_BYTES);
        f.api.listupPrinterLbl(labels.data());
    }
    if (t.identity == ChcusbIdentity::Serial) {
        const uint32_t first = LittleEndian32(identity_.data()), last = LittleEndian32(identity_.data() + 4);
        ok = Invoke(ChcusbCall::Select, st, [&](uint16_t* s) { return f.api.selectPrinterSN(first, last, s) != 0; });
    } else {
        ok = Invoke(ChcusbCall::Select, st, [&](uint16_t* s) { return f.api.selectPrinterLbl(identity_.data(), s) != 0; });
    }
    if (!ok)
        return Failure(ok, st);
    if (selection_ >= 0 && (!t.mediaNeedsStatus || CheckStatus() == 0)) {
        LoadMediaSettings(false);
        media_ = chcusbMedia_.mediaSize;
        LoadMediaSettings(true);
    } else {
        media_ = 0;
    }
    // The MTF step's status is the connection's.
    return t.colorFilesAtConnection ? ApplyColorFiles() : 0;
}

template <class F>
int CChcusbPrinter::RunRequest(int failed, F&& request)
{
    ChcusbFamily& f = FamilyState();
    std::lock_guard lock(f.lock);
    if (!f.loaded)
        return failed;
    int result = failed;
    const int st = OpenConnection();
    if (st != 0) {
        // Told once for each failure, not at every pass of the hand-out.
        if (st != reportedFailure_) {
            reportedFailure_ = st;
            Notify(StatusText(st), kMsgNotice);
        }
    } else {
        reportedFailure_ = 0;
        result = request();
    }
    Close();
    return result;
}

int CChcusbPrinter::IsReady()
{
    // A unit that cannot be reached is not ready (and never handed out).
    return RunRequest(0, [&] {
        if (selection_ < 0)
            return 0;
        switch (Traits().readiness) {
        case ChcusbReadiness::Listed: return 1;
        case ChcusbReadiness::Strict: return CheckStatus(false) == 0 ? 1 : 0;
        case ChcusbReadiness::Lenient: return CheckStatus(true) == 0 ? 1 : 0;
        }
        return 0;
    });
}

int CChcusbPrinter::GetMedia(MediaInfo* info, int* mmFlag) { return QueryMedia(false, info, mmFlag); }
int CChcusbPrinter::GetSplitMedia(MediaInfo* info, int* mmFlag) { return QueryMedia(true, info, mmFlag); }

int CChcusbPrinter::QueryMedia(bool split, MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    if (info)
        *info = MediaInfo{};
    // No paper (0) when the unit cannot be reached: a split job never goes
    // to a printer that is not there.
    return RunRequest(0, [&] {
        if (selection_ < 0)
            return 0;
        if (Traits().mediaNeedsStatus && CheckStatus(false) != 0)
            return 0;
        LoadMediaSettings(split);
        if (!split)
            media_ = chcusbMedia_.mediaSize;
        if (info)
            *info = MediaInfo{chcusbMedia_.mmWidth, chcusbMedia_.mmHeight, chcusbMedia_.pixelWidth,
                              chcusbMedia_.pixelHeight};
        return chcusbMedia_.mediaSize;
    });
}

int CChcusbPrinter::CheckStatus(bool lenient)
{
    ChcusbFamily& f = FamilyState();
    uint16_t st = 0;
    const bool ok = Invoke(ChcusbCall::Status, st, [&](uint16_t* s) { return f.api.status(s) == 1; });
    if (ok)
        return 0;
    const int code = Failure(ok, st);
    if (lenient && (code == 2305 || code == 2306 || code == 2307 || code == 2309))
        return 0;
    return code;
}

int CChcusbPrinter::CancelCopies()
{
    ChcusbFamily& f = FamilyState();
    uint16_t st = 0;
    return Invoke(ChcusbCall::CancelCopies, st, [&](uint16_t* s) { return f.api.cancelCopies(pageId_, s) == 1; }) ? 1 : 0;
}

uint32_t CChcusbPrinter::ReadInfo(uint16_t number, uint8_t* buffer, uint32_t size)
{
    ChcusbFamily& f = FamilyState();
    std::memset(buffer, 0, size);
    uint32_t got = size;
    if (f.api.getPrinterInfo(number, buffer, &got) != 1)
        return 0;
    return std::min(got, size);
}

int CChcusbPrinter::GetInfoValue(int index)
{
    std::lock_guard lock(FamilyState().lock);
    if (!FamilyState().loaded || index < 0)
        return 0;
    uint8_t block[32] = {};
    const uint32_t size = std::min<uint32_t>(Traits().valuesInfoSize, sizeof block);
    const uint32_t got = ReadInfo(CHCUSB_INFO_VALUES, block, size);
    const size_t at = static_cast<size_t>(index) * 4;
    if (at + 4 > got)
        return 0;
    return static_cast<int>(LittleEndian32(block + at));
}

int CChcusbPrinter::SetToneCurve(uint16_t value)
{
    ChcusbFamily& f = FamilyState();
    std::lock_guard lock(f.lock);
    if (!f.loaded || !f.api.setPrinterToneCurve)
        return 0;
    const ChcusbTraits& t = Traits();
    return f.api.setPrinterToneCurve(value, t.toneCurveKind, t.toneCurveNumber);
}

// ---- settings --------------------------------------------------------------------------

void CChcusbPrinter::ReadMediaKey(const std::string& path, bool write, bool split)
{
    ChcusbMedia& m = chcusbMedia_;
    ReadSettingInts(*this, path, write,
                    {{"mediaSize", &m.mediaSize},
                     {"pixelWidth", &m.pixelWidth},
                     {"pixelHeight", &m.pixelHeight},
                     {"mmHeight", &m.mmHeight},
                     {"mmWidth", &m.mmWidth},
                     {"totalPixelHeight", &m.totalPixelHeight},
                     {"totalPixelWidth", &m.totalPixelWidth},
                     {"totalPixelDH", &m.totalPixelDH},
                     {"totalPixelDW", &m.totalPixelDW},
                     {"mediaType", &m.mediaType},
                     {"printType", &m.printType}});
    if (split)
        ReadSettingInts(*this, path, write, {{"splitPixelDH", &m.splitPixelDH}, {"splitPixelDW", &m.splitPixelDW}});
}

void CChcusbPrinter::LoadMediaSettings(bool split)
{
    SetMediaDefaults(split);
    const std::string paper = EscapeKeyComponent(GetMediaName());
    ReadMediaKey(FamilyKeyPath() + "\\" + paper + (split ? "\\split" : ""), true, split);
    const std::string unit = UnitKeyPath();
    if (!unit.empty()) {
        ReadMediaKey(unit + "\\" + paper, false, false);
        if (split)
            ReadMediaKey(unit + "\\" + paper + "\\split", false, true);
    }
}

void CChcusbPrinter::ReadColorFiles(const std::string& path, bool write)
{
    if (!write && !CRegistry::KeyExists(path))
        return;
    CRegistry reg(write ? kRegCreate : 0);
    if (!reg.Open(path, kHkeyCurrentUser, kKeyQueryValue | kKeySetValue))
        return;
    colorFiles_.mtfFile = ReadRegString(reg, "mtfFile", colorFiles_.mtfFile, write);
    colorFiles_.iccRenderIntent = ReadRegInt(reg, "iccRenderIntent", colorFiles_.iccRenderIntent, write);
    colorFiles_.inICCFile = ReadRegString(reg, "inICCFile", colorFiles_.inICCFile, write);
    colorFiles_.outICCFile = ReadRegString(reg, "outICCFile", colorFiles_.outICCFile, write);
    reg.Close();
}

void CChcusbPrinter::LoadColorFiles()
{
    colorFiles_ = ColorFiles{};
    ReadColorFiles(FamilyKeyPath(), true);
    const std::string unit = UnitKeyPath();
    if (!unit.empty())
        ReadColorFiles(unit, false);
}

int CChcusbPrinter::GetMediaInfo(bool split)
{
    LoadMediaSettings(split);
    ChcusbMedia& m = chcusbMedia_;
    if (m.totalPixelWidth == 0)
        m.totalPixelWidth = m.pixelWidth;
    if (m.totalPixelHeight == 0)
        m.totalPixelHeight = m.pixelHeight;
    // Sizes edited into the registry are checked before a sheet is made of
    // them: the sheet must exist and every area must lie inside it.
    auto inside = [&](int x, int top) {
        const int y = m.totalPixelHeight - top - m.pixelHeight;
        return x >= 0 && top >= 0 && y >= 0 && x + m.pixelWidth <= m.totalPixelWidth && m.pixelHeight > 0 &&
               m.pixelWidth > 0;
    };
    if (m.totalPixelWidth < 1 || m.totalPixelHeight < 1 || m.totalPixelWidth > image::kMaxImageSide ||
        m.totalPixelHeight > image::kMaxImageSide || !inside(m.totalPixelDW, m.totalPixelDH) ||
        (split && !inside(m.splitPixelDW, m.splitPixelDH)))
        return 0;
    return m.mediaSize;
}

// ---- printing --------------------------------------------------------------------------

namespace {

// The region of the sheet that placing the photo into the area writes whole,
// so the sheet need not be made white there first.
ChcusbArea Covered(const image::CIplImage& photo, int fit, const ChcusbArea& area)
{
    return photo.IsValid() ? PlacedRect(photo.GetWidth(), photo.GetHeight(), fit, area) : ChcusbArea{};
}

} // namespace

bool CChcusbPrinter::FitImage(image::CIplImage& photo, image::CIplImage& sheet, int fit, const ChcusbArea& area)
{
    return FitPhotoIntoArea(photo, sheet, fit, area);
}

int CChcusbPrinter::SetupJob(int width, int height)
{
    ChcusbFamily& f = FamilyState();
    const ChcusbTraits& t = Traits();
    const ChcusbMedia& m = chcusbMedia_;
    uint8_t block[10] = {};
    block[0] = static_cast<uint8_t>(m.mediaType);
    block[1] = static_cast<uint8_t>(width & 0xFF);
    block[2] = static_cast<uint8_t>((width >> 8) & 0xFF);
    block[3] = static_cast<uint8_t>(height & 0xFF);
    block[4] = static_cast<uint8_t>((height >> 8) & 0xFF);
    block[5] = 1;
    block[6] = static_cast<uint8_t>(m.printType);
    uint16_t st = 0;
    bool ok = Invoke(ChcusbCall::SetPrinterInfo, st, [&](uint16_t* s) {
        uint32_t size = sizeof block;
        return f.api.setPrinterInfo(CHCUSB_INFO_MEDIA, block, &size, s) != 0;
    });
    if (!ok)
        return Failure(ok, st);
    const int32_t finish = finish_ ? t.finishSet : t.finishClear;
    ok = Invoke(ChcusbCall::SetPrinterInfo, st, [&](uint16_t* s) {
        uint32_t size = 2;
        return f.api.setPrinterInfo(CHCUSB_INFO_FINISH, &finish, &size, s) != 0;
    });
    if (!ok)
        return Failure(ok, st);
    ok = Invoke(ChcusbCall::ImageFormat, st, [&](uint16_t* s) {
        return f.api.imageformat(3, 3, 8, static_cast<uint16_t>(width), static_cast<uint16_t>(height), s) != 0;
    });
    if (!ok)
        return Failure(ok, st);
    const auto copies = static_cast<uint16_t>(std::clamp(copies_, 0, 0xFFFF));
    ok = Invoke(ChcusbCall::Copies, st, [&](uint16_t* s) { return f.api.copies(copies, s) != 0; });
    return Failure(ok, st);
}

// Lines adjusted ahead of the writes: enough bands for the worker threads,
// few enough to stay in the cache.
constexpr int kSendChunkRows = 160;

int CChcusbPrinter::SendSheets(std::initializer_list<image::CIplImage*> sheets)
{
    ChcusbFamily& f = FamilyState();
    uint16_t st = 0;
    bool ok = Invoke(ChcusbCall::StartPage, st, [&](uint16_t* s) { return f.api.startpage(&pageId_, s) == 1; });
    if (!ok)
        return Failure(ok, st);
    // Rows are stored bottom-up: the picture's top line goes first. The
    // sheets stay as built (blue-green-red, not adjusted): each band of rows
    // is colour-adjusted straight into red-green-blue lines as it is sent,
    // so a resend sends the same lines and no full-size copy is made.
    for (image::CIplImage* sheet : sheets) {
        const int width = sheet->GetWidth(), height = sheet->GetHeight();
        image::CIplImage lines;
        if (!lines.CreateForOverwrite(width, std::min(kSendChunkRows, height), false))
            return Failure(false, kChcusbOk);
        const auto bytes = static_cast<uint32_t>(width) * 3;
        for (int top = height; top > 0;) {
            const int y = std::max(top - lines.GetHeight(), 0);
            if (!sheetColors_.Adjust(*sheet, y, top - y, lines, 0, true))
                return Failure(false, kChcusbOk);
            for (int r = top - y - 1; r >= 0; --r) {
                const uint8_t* line = lines.GetRowPtr(r);
                ok = Invoke(ChcusbCall::Write, st, [&](uint16_t* s) {
                    uint32_t count = bytes;
                    return f.api.write(line, &count, s) == 1;
                });
                if (!ok)
                    return Failure(ok, st);
            }
            top = y;
        }
    }
    ok = Invoke(ChcusbCall::EndPage, st, [&](uint16_t* s) { return f.api.endpage(s) == 1; });
    return Failure(ok, st);
}

int CChcusbPrinter::SendPage(image::CIplImage& sheet) { return SendSheets({&sheet}); }

int CChcusbPrinter::SendTwoSheets(image::CIplImage& sheet1, image::CIplImage& sheet2)
{
    return SendSheets({&sheet1, &sheet2});
}

int CChcusbPrinter::ApplyColorFiles()
{
    ChcusbFamily& f = FamilyState();
    uint16_t st = 0;
    if (!colorFiles_.inICCFile.empty() && !colorFiles_.outICCFile.empty()) {
        const auto intent = static_cast<uint16_t>(colorFiles_.iccRenderIntent);
        // Its status does not stop the connection or the print.
        Invoke(ChcusbCall::SetIcctable, st, [&](uint16_t* s) {
            return f.api.setIcctable(colorFiles_.inICCFile.c_str(), colorFiles_.outICCFile.c_str(), intent, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, s) == 1;
        });
    }
    if (colorFiles_.mtfFile.empty())
        return 0;
    uint8_t table[CHCUSB_MTF_BYTES] = {};
    const bool ok =
        Invoke(ChcusbCall::GetMtf, st, [&](uint16_t* s) { return f.api.getMtf(colorFiles_.mtfFile.c_str(), table, s) == 1; });
    if (ok)
        f.api.setmtf(table);
    return Failure(ok, st);
}

void CChcusbPrinter::RemoveColorFiles()
{
    ChcusbFamily& f = FamilyState();
    uint16_t st = 0;
    const auto intent = static_cast<uint16_t>(colorFiles_.iccRenderIntent);
    Invoke(ChcusbCall::SetIcctable, st, [&](uint16_t* s) {
        return f.api.setIcctable(nullptr, nullptr, intent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, s) == 1;
    });
    f.api.setmtf(nullptr);
}

template <class Prepare, class Send>
int CChcusbPrinter::StagedPrint(Prepare&& prepare, Send&& send)
{
    int stage = 0;
    for (;;) {
        int kind = kErrorNone;
        int code = 0;
        if (stage == 0) {
            code = CheckStatus(false);
            kind = code != 0 ? kErrorStatus : prepare();
            if (kind == kErrorNone)
                stage = 1;
        }
        if (kind == kErrorNone) {
            code = send();
            if (code == 0)
                return copies_;
            kind = kErrorSend;
        }
        switch (kind) {
        case kErrorPlacement:
            Notify("", kMsgNotice);
            CancelCopies();
            return 0;
        case kErrorStatus:
            CancelCopies();
            if (Ask(StatusText(code), kMsgRetry)) {
                stage = 0;
                continue;
            }
            CancelCopies();
            return 0;
        default:
            if (Ask(StatusText(code), kMsgRetry)) {
                stage = 1; // the sheet as already built
                continue;
            }
            CancelCopies();
            return 0;
        }
    }
}

int CChcusbPrinter::PrintOne(image::CIplImage& photo, int fit)
{
    if (!photo.IsValid() || selection_ < 0)
        return 0;
    image::CIplImage sheet;
    const ChcusbMedia& m = chcusbMedia_;
    auto prepare = [&] {
        if (GetMediaInfo(false) == 0)
            return kErrorPlacement;
        const ChcusbArea area{m.totalPixelDW, m.totalPixelHeight - m.totalPixelDH - m.pixelHeight, m.pixelWidth,
                              m.pixelHeight};
        if (!MakeWhiteSheet(sheet, m.totalPixelWidth, m.totalPixelHeight, {Covered(photo, fit, area)}))
            return kErrorPlacement;
        if (!FitImage(photo, sheet, fit, area))
            return kErrorPlacement;
        sheetColors_ = SheetColors(*this);
        return kErrorNone;
    };
    auto send = [&] {
        int st = SetupJob(m.totalPixelWidth, m.totalPixelHeight);
        if (st != 0)
            return st;
        if (!Traits().colorFilesAtConnection) {
            ApplyColorFiles();
            st = SendPage(sheet);
            RemoveColorFiles();
            return st;
        }
        return SendPage(sheet);
    };
    return StagedPrint(prepare, send);
}

int CChcusbPrinter::PrintTwo(image::CIplImage& photo1, image::CIplImage& photo2, int fit)
{
    if (!photo1.IsValid() || !photo2.IsValid() || selection_ < 0)
        return 0;
    image::CIplImage sheet;
    const ChcusbMedia& m = chcusbMedia_;
    auto prepare = [&] {
        if (GetMediaInfo(true) == 0)
            return kErrorPlacement;
        const ChcusbArea first{m.totalPixelDW, m.totalPixelHeight - m.totalPixelDH - m.pixelHeight, m.pixelWidth,
                               m.pixelHeight};
        const ChcusbArea second{m.splitPixelDW, m.totalPixelHeight - m.splitPixelDH - m.pixelHeight, m.pixelWidth,
                                m.pixelHeight};
        if (!MakeWhiteSheet(sheet, m.totalPixelWidth, m.totalPixelHeight,
                            {Covered(photo1, fit, first), Covered(photo2, fit, second)}))
            return kErrorPlacement;
        // A sheet counts only with both pictures on it.
        if (!FitImage(photo1, sheet, fit, first) || !FitImage(photo2, sheet, fit, second))
            return kErrorPlacement;
        sheetColors_ = SheetColors(*this);
        return kErrorNone;
    };
    auto send = [&] {
        const int height =
            Traits().splitHeight == ChcusbSplitHeight::Half ? m.totalPixelHeight / 2 : m.splitJobHeight;
        const int st = SetupJob(m.totalPixelWidth, height);
        return st != 0 ? st : SendPage(sheet);
    };
    return StagedPrint(prepare, send);
}

int CChcusbPrinter::PrintTwoSheets(image::CIplImage& photo1, image::CIplImage& photo2, int fit)
{
    if (!photo1.IsValid() || !photo2.IsValid() || selection_ < 0)
        return 0;
    image::CIplImage sheet1, sheet2;
    const ChcusbMedia& m = chcusbMedia_;
    auto prepare = [&] {
        if (GetMediaInfo(true) == 0)
            return kErrorPlacement;
        const ChcusbArea area{m.totalPixelDW, m.totalPixelHeight - m.totalPixelDH - m.pixelHeight, m.pixelWidth,
                              m.pixelHeight};
        if (!MakeWhiteSheet(sheet1, m.totalPixelWidth, m.totalPixelHeight, {Covered(photo1, fit, area)}) ||
            !MakeWhiteSheet(sheet2, m.totalPixelWidth, m.totalPixelHeight, {Covered(photo2, fit, area)}))
            return kErrorPlacement;
        if (!FitImage(photo1, sheet1, fit, area) || !FitImage(photo2, sheet2, fit, area))
            return kErrorPlacement;
        sheetColors_ = SheetColors(*this);
        return kErrorNone;
    };
    auto send = [&] {
        const int st = SetupJob(m.totalPixelWidth, m.totalPixelHeight);
        return st != 0 ? st : SendTwoSheets(sheet1, sheet2);
    };
    return StagedPrint(prepare, send);
}

int CChcusbPrinter::PrintPage(image::CIplImage& image, int fit, int, int, int)
{
    return RunRequest(-1, [&] { return PrintOne(image, fit); });
}

int CChcusbPrinter::PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int, int, int)
{
    return RunRequest(-1, [&] {
        if (Traits().twoSheetsWithoutDoublePaper && !doublePaper_)
            return PrintTwoSheets(image1, image2, fit);
        return PrintTwo(image1, image2, fit);
    });
}

} // namespace tvx::printers
