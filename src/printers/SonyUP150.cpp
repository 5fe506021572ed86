/*
 * Prints through the vendor's control library, which reports a job's end by calling back with a
 * result code. The callback only queues the report; the pump thread finds the unit's notify target
 * by its handle and wakes the print that waits there. Print checks the status, fills the buffer,
 * starts the job and then follows those reports, asking the operator after a printer error.
 * Library, entry points, unit list and clock are shared by the family. LoadDriver must come before
 * Enumerate and printing, because it loads the library and starts the pump.
 */
#include "printers/SonyUP150.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/RuntimeClass.h"
#include "printers/FamilyUnits.h"
#include "printers/RasterSheet.h"
#include "printers/Registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tvx::printers {
namespace {

constexpr const char* kLibraryFile = "ctrl150.dll";
constexpr const char* kTextUnavailable = "Stampante non disponibile o impossibile connettersi";
// A unit's notify target is taken by the pump within this time or not at all.
constexpr auto kWindowHandOff = std::chrono::seconds(5);
// On a clock other than the system's, a wait looks for a report this often
// (real time) and moves the clock on by the step in between.
constexpr auto kVirtualPoll = std::chrono::milliseconds(2);
constexpr uint32_t kVirtualStepMs = 2000;
// Enumeration never believes in more units than this.
constexpr int kMaxUnits = 256;

// One set for the whole family. The mutex is recursive, so a thread that holds it can enter
// another family method.
struct Family {
    std::recursive_mutex lock;
    std::unique_ptr<dynlib::Library> library;
    UP150Api api;
    FamilyUnits units;
    threads::Clock* clock = &threads::Clock::System();
};

// Built on first use, so it does not depend on the start-up order of other globals.
Family& F()
{
    static Family f;
    return f;
}

// The table points into the given struct, which must stay alive until the library has been opened.
// The last value of each row tells a required entry point from an optional one.
std::vector<dynlib::EntryPoint> EntryPoints(UP150Api& a)
{
    // The last five are offered by the library and never called here: a
    // library without them still prints.
    return {
        {"GetConnectionInfo", reinterpret_cast<void**>(&a.GetConnectionInfo), true},
        {"ReservePrinter", reinterpret_cast<void**>(&a.ReservePrinter), true},
        {"ReleasePrinter", reinterpret_cast<void**>(&a.ReleasePrinter), true},
        {"InitializePrinter", reinterpret_cast<void**>(&a.InitializePrinter), true},
        {"CheckStatus", reinterpret_cast<void**>(&a.CheckStatus), true},
        {"SetPrintData", reinterpret_cast<void**>(&a.SetPrintData), true},
        {"ColorAdjust", reinterpret_cast<void**>(&a.ColorAdjust), true},
        {"SetQuantity", reinterpret_cast<void**>(&a.SetQuantity), true},
        {"PrintData", reinterpret_cast<void**>(&a.PrintData), true},
        {"StopPrint", reinterpret_cast<void**>(&a.StopPrint), true},
        {"GetPrintingNumber", reinterpret_cast<void**>(&a.GetPrintingNumber), false},
        {"Print", reinterpret_cast<void**>(&a.Print), false},
        {"LutSend", reinterpret_cast<void**>(&a.LutSend), false},
        {"LutGet", reinterpret_cast<void**>(&a.LutGet), false},
        {"ColorSense", reinterpret_cast<void**>(&a.ColorSense), false},
    };
}

// Least significant byte first, the opposite of the SCSI driver: 1844 (0x0734) is stored as 34 07.
// A negative value goes in as two's complement, so -1 becomes FF FF.
void Put16(uint8_t* block, size_t at, int value)
{
    block[at] = static_cast<uint8_t>(value & 0xFF);
    block[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

int Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Each byte is widened before the shift; as an int, a top byte of 0x80 or more would shift into
// the sign bit.
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

using InitBlock = std::array<uint8_t, UP150_INIT_BYTES>;

// Describes one print area. Words 8 to 14 hold its place and size, word 22 the kind: 0 whole
// sheet, 1 split with one picture, 2 split with two. Bytes not set here stay zero.
InitBlock MakeBlock(int finish, int kind, int x, int y, int width, int height)
{
    InitBlock b{};
    Put16(b.data(), 0, 2);
    Put16(b.data(), 2, finish != 0 ? 1 : 0);
    Put16(b.data(), 8, x);
    Put16(b.data(), 10, y);
    Put16(b.data(), 12, width);
    Put16(b.data(), 14, height);
    Put16(b.data(), 22, kind);
    return b;
}

// The format must take exactly one int; text beyond 95 characters is cut.
std::string Formatted(const char* format, int value)
{
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// These codes are remembered by OnNotify but do not wake the waiting print, which goes on until
// another report or its timeout.
bool EndsNoWait(int code) { return code == 501 || code == 502 || code == 503 || code == 504 || code == 506 || code == 507; }

} // namespace

// Codes without a case, 613 for instance, get the general retry question.
std::string UP150StatusText(int code)
{
    switch (code) {
    case 600: return "Problemi meccanici";
    case 601: return "Carta non presente, ";
    case 602: return "Sportello aperto, ";
    case 603: return "Coperchio carta";
    case 604: return "Ribbon non presente, ";
    case 605: return "Carta terminata, ";
    case 607: return "Ribbon terminato, ";
    case 608: return "Carta inceppata, ";
    case 609: return "Carta e ribbon non compatibili";
    case 610: return "Stampa arrestata";
    case 611: return "Testina surriscaldata";
    case 612: return "Problemi al ribbon";
    case 614: return "Sportellino superiore aperto";
    case 615: return "Caricamento carta non riuscito";
    case 616: return "Espulsione carta non riuscita";
    case 705: return "Carta o ribbon terminati";
    case 1460: return "La stampante non risponde";
    default: return "verificare. Si desidera riprovare ?";
    }
}

// ---- notify targets and the pump ------------------------------------------------------

void CNotifyWnd::OnNotify(uint32_t message, int code)
{
    if (message != UP150_MSG_RESULT && message != UP150_MSG_RESULT2)
        return;
    std::lock_guard lock(lock_);
    code_ = code;
    // The flag is set under the same lock Wait holds while testing it, so a report between the
    // test and the sleep is not lost.
    if (!EndsNoWait(code)) {
        signalled_ = true;
        cv_.notify_all();
    }
}

// Returns the reported code and uses up the signal, or -2 when ms pass without one. A report that
// came before the call is returned at once.
int CNotifyWnd::Wait(uint32_t ms, threads::Clock& clock)
{
    std::unique_lock lock(lock_);
    const uint64_t start = clock.SteadyMs();
    // Only the system clock runs at the pace of the condition variable; another clock has to be
    // moved on by sleeping on it.
    const bool realTime = dynamic_cast<threads::SystemClock*>(&clock) != nullptr;
    for (;;) {
        // Tested before the time, so a report that arrives right at the deadline still counts.
        if (signalled_) {
            signalled_ = false; // auto-reset
            return code_;
        }
        const uint64_t elapsed = clock.SteadyMs() - start;
        if (elapsed >= ms)
            return -2;
        const uint64_t left = ms - elapsed;
        if (realTime) {
            // May wake early or without cause; the loop then checks the flag and works out the
            // time left again.
            cv_.wait_for(lock, std::chrono::milliseconds(left));
            continue;
        }
        // Virtual time moves only when someone sleeps on it.
        if (!cv_.wait_for(lock, kVirtualPoll, [&] { return signalled_; })) {
            // OnNotify needs this lock; holding it through the sleep would block the very report
            // being waited for.
            lock.unlock();
            // A wait of 5000 ms moves the clock by 2000, 2000 and 1000, so it does not run past
            // the deadline.
            clock.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(left, kVirtualStepMs)));
            lock.lock();
        }
    }
}

// Clears only the signal; LastCode still gives the last report.
void CNotifyWnd::Reset()
{
    std::lock_guard lock(lock_);
    signalled_ = false;
}

int CNotifyWnd::LastCode() const
{
    std::lock_guard lock(lock_);
    return code_;
}

CMessagePump& CMessagePump::Instance()
{
    static CMessagePump pump;
    return pump;
}

// Destroying a std::thread that is still joinable would end the program.
CMessagePump::~CMessagePump() { Stop(); }

// Does nothing while the pump runs, so LoadDriver can call it every time.
void CMessagePump::Start()
{
    std::lock_guard lock(lock_);
    if (running_)
        return;
    if (thread_.joinable())
        thread_.join();
    // Leftovers of an earlier run are dropped. The flag is set before the thread starts, so
    // requests are accepted from then on.
    queue_.clear();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void CMessagePump::Stop()
{
    {
        std::lock_guard lock(lock_);
        if (!running_ && !thread_.joinable())
            return;
        if (running_) {
            running_ = false;
            // Quit goes to the end of the queue: reports already waiting are delivered first,
            // while Post refuses new ones.
            queue_.push_back(Item{Item::Kind::Quit, nullptr});
            cv_.notify_all();
        }
    }
    // Joined outside the lock, because Run needs the lock to reach the Quit item. A thread cannot
    // join itself, so a call from the pump thread skips this.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool CMessagePump::Running() const
{
    std::lock_guard lock(lock_);
    return running_;
}

std::thread::id CMessagePump::ThreadId() const
{
    std::lock_guard lock(lock_);
    return thread_.get_id();
}

// Gives the target a handle, made on the pump thread, and returns true at once if it has one. Do
// not call it from the pump thread: it would wait for work only that thread can do.
bool CMessagePump::RequestWindow(const std::shared_ptr<CNotifyWnd>& target)
{
    if (!target)
        return false;
    std::unique_lock lock(lock_);
    if (!running_)
        return false;
    if (target->Handle() != 0)
        return true;
    queue_.push_back(Item{Item::Kind::Create, target});
    cv_.notify_all();
    // The wait releases the lock so that Run can work. It also ends when the pump stops, so the
    // handle is tested once more to tell the two apart.
    return cv_.wait_for(lock, kWindowHandOff, [&] { return target->Handle() != 0 || !running_; }) &&
           target->Handle() != 0;
}

// Called by the library. The context is a handle number and not a pointer, so a report arriving
// after its unit is gone touches no freed memory.
void CMessagePump::Notification(void* context, uint32_t message, int32_t code)
{
    Item item{Item::Kind::Notify, nullptr};
    item.handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
    item.message = message;
    item.code = code;
    Instance().Post(std::move(item));
}

void CMessagePump::Post(Item item)
{
    std::lock_guard lock(lock_);
    // Reports that come while the driver is not loaded have no one to go to.
    if (!running_)
        return;
    queue_.push_back(std::move(item));
    cv_.notify_all();
}

void CMessagePump::Run()
{
    std::unique_lock lock(lock_);
    for (;;) {
        cv_.wait(lock, [&] { return !queue_.empty(); });
        Item item = std::move(queue_.front());
        queue_.pop_front();
        switch (item.kind) {
        case Item::Kind::Quit:
            // Handles are set back to 0, which makes the next print ask the restarted pump for a
            // new one.
            for (auto& [handle, weak] : targets_)
                if (auto t = weak.lock())
                    t->handle_ = 0;
            targets_.clear();
            queue_.clear();
            return;
        case Item::Kind::Create: {
            // Each target gets a fresh number, so a late report for an old handle cannot reach a
            // newer target. 0 is reserved for "no handle".
            const uint64_t handle = nextHandle_++;
            // Held weakly, so the pump does not keep a deleted unit's target alive.
            targets_[handle] = item.target;
            item.target->handle_ = handle;
            cv_.notify_all();
            break;
        }
        case Item::Kind::Notify: {
            auto it = targets_.find(item.handle);
            if (it == targets_.end())
                break;
            // The shared pointer keeps the target alive through OnNotify even if its unit is
            // deleted meanwhile.
            std::shared_ptr<CNotifyWnd> target = it->second.lock();
            if (!target) {
                targets_.erase(it); // its unit is gone
                break;
            }
            // Counted first: a waiter woken by this report sees it counted.
            ++delivered_;
            // OnNotify takes the target's own lock; with the pump's lock released, Post and
            // RequestWindow are not held up by it.
            lock.unlock();
            target->OnNotify(item.message, item.code);
            lock.lock();
            break;
        }
        }
    }
}

// ---- the driver ---------------------------------------------------------------------------

CSonyUP150::CSonyUP150() : window_(std::make_shared<CNotifyWnd>()) {}
CSonyUP150::~CSonyUP150() = default;

// Null goes back to the system clock. A print picks up the clock when it starts, so a change
// affects later prints.
void CSonyUP150::SetClock(threads::Clock* clock) { F().clock = clock ? clock : &threads::Clock::System(); }
const std::vector<CPrinter*>& CSonyUP150::Units() { return F().units.units; }

// The table order is the priority: with the words at 0x10 and 0x20 both set, the answer is 602,
// not 605. Returns 0 when none of the listed words is set.
int CSonyUP150::StatusCode(const uint8_t status[UP150_STATUS_BYTES])
{
    static constexpr std::pair<size_t, int> kOrder[] = {
        {0x10, 602}, {0x28, 608}, {0x2C, 609}, {0x08, 600}, {0x20, 605}, {0x14, 603}, {0x1C, 605},
        {0x0C, 601}, {0x18, 604}, {0x24, 607}, {0x38, 611}, {0x48, 615}, {0x3C, 612}, {0x34, 610},
    };
    for (auto [offset, code] : kOrder)
        if (Get32(status + offset) != 0)
            return code;
    return 0;
}

int CSonyUP150::LoadDriver()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    if (!f.library) {
        // Filled aside and copied only on success, so a failed load leaves the shared table
        // untouched.
        UP150Api api;
        auto library = OpenVendorLibrary(kLibraryFile, "", EntryPoints(api), "Sony UP150");
        if (!library)
            return 0;
        f.library = std::move(library);
        f.api = api;
    }
    // Needed even when the library was loaded before, since UnloadDriver stops the pump but keeps
    // the library.
    CMessagePump::Instance().Start();
    return 1;
}

void CSonyUP150::UnloadDriver()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    f.units.DeleteAll();
    // The library stays loaded; the pump ends with the driver.
    CMessagePump::Instance().Stop();
}

void CSonyUP150::Enumerate(bool)
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    // The old list goes first, so after a failure below the family has no units rather than
    // outdated ones.
    f.units.DeleteAll();
    if (!f.library)
        return;
    // Called with null, the function returns the number of units; called with a buffer, it fills
    // in the records and returns 0 on success.
    const int count = std::min(f.api.GetConnectionInfo(nullptr), kMaxUnits);
    if (count <= 0)
        return;
    std::vector<uint8_t> records(static_cast<size_t>(count) * UP150_CONNECTION_BYTES, 0);
    if (f.api.GetConnectionInfo(records.data()) != 0)
        return;
    for (int j = 0; j < count; ++j) {
        app::CObject* object = nullptr;
        if (!app::CreateObjectByClassName(ClassName(), object) || !object)
            continue;
        // The class factory returns a general object; one of another type is deleted here because
        // nobody else owns it.
        auto* unit = dynamic_cast<CSonyUP150*>(object);
        if (!unit) {
            delete object;
            continue;
        }
        std::memcpy(unit->connection_.data(), records.data() + static_cast<size_t>(j) * UP150_CONNECTION_BYTES,
                    UP150_CONNECTION_BYTES);
        // The position in the library's list, which keeps its gaps when a unit before it could not
        // be created.
        unit->index_ = j;
        f.units.units.push_back(unit);
    }
}

CPrinter* CSonyUP150::GetNext()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    return f.units.Next();
}

void CSonyUP150::LeaveFamily()
{
    Family& f = F();
    std::lock_guard lock(f.lock);
    f.units.Leave(this);
}

// Asks which paper is loaded, for a whole sheet (kind 0) or a split one (kind 1). Only the
// whole-sheet query updates media_, so asking about split media does not disturb the unit's stored
// code.
int CSonyUP150::QueryMedia(int kind, MediaInfo* info)
{
    Family& f = F();
    const bool single = kind == 0;
    if (!f.library) {
        if (single)
            media_ = 0;
        return 0;
    }
    const uint8_t* conn = connection_.data();
    // A 1 x 1 area is enough here: the call only sets finish and kind before the status is read.
    const InitBlock block = MakeBlock(finish_, kind, 0, 0, 1, 1);
    if (f.api.InitializePrinter(conn, block.data()) != 0)
        return 0;
    uint8_t status[UP150_STATUS_BYTES] = {};
    if (f.api.CheckStatus(conn, status) != 0) {
        if (single)
            media_ = 0;
        return 0;
    }
    int code = 0;
    // The same paper gives different codes by kind: 7 is 13 as a whole sheet and 12 when split, 8
    // is 15 and 14. Papers 5 and 6 have no split form and give 0.
    switch (status[0x70]) {
    case 5: code = single ? 12 : 0; break;
    case 6: code = single ? 14 : 0; break;
    case 7: code = single ? 13 : 12; break;
    case 8: code = single ? 15 : 14; break;
    default: code = 0; break;
    }
    if (info) {
        info->widthPx = Get16(status + 0x72);
        info->heightPx = Get16(status + 0x74);
        info->widthMm = info->widthPx / 127;
        info->heightMm = info->heightPx / 127;
    }
    if (single)
        media_ = code;
    return code;
}

int CSonyUP150::GetMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    return QueryMedia(0, info);
}

int CSonyUP150::GetSplitMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    return QueryMedia(1, info);
}

void CSonyUP150::ReadSdkSettings(const std::string& path, bool write)
{
    ReadSettingInts(*this, path, write,
                    {{"red", &sdk_.red},
                     {"green", &sdk_.green},
                     {"blue", &sdk_.blue},
                     {"dark", &sdk_.dark},
                     {"light", &sdk_.light},
                     {"sharpness", &sdk_.sharpness},
                     {"gamma", &sdk_.gamma}});
}

void CSonyUP150::LoadSdkSettings()
{
    // The family's values are read first and the unit's own second, so a value found under the
    // unit's key replaces the family's. Without a unit key the family's values stand.
    ReadSdkSettings(FamilyKeyPath() + "\\sdk", true);
    const std::string unit = UnitKeyPath();
    if (!unit.empty())
        ReadSdkSettings(unit + "\\sdk", false);
}

// Scales and mirrors the picture for the page. With adjust the colours are changed here, otherwise
// FillBuffer does it; callers pass true only for bleed, so the adjustment is made once.
bool CSonyUP150::PrepareImage(image::CIplImage& work, image::CIplImage& picture, int pageWidth, int pageHeight,
                              int fit, int mirror, bool adjust)
{
    if (!picture.IsValid() || pageWidth < 1 || pageHeight < 1)
        return false;
    // A region left selected by earlier work would otherwise limit what is printed.
    picture.ResetRoi();
    const RasterPlan plan =
        PlanRaster(picture.GetWidth(), picture.GetHeight(), picture.GetAspect(), pageWidth, pageHeight, fit);
    return MakePrintImage(picture, plan, mirror != 0, *this, work, adjust);
}

bool CSonyUP150::FillBuffer(image::CIplImage& work, int xpad, int ypad, int fit, uint8_t* buffer, size_t rowBytes,
                            int rows)
{
    // The bleed lines are built from adjusted rows; other lines are
    // adjusted straight into red-green-blue as they are written.
    const bool bleed = fit == kFitBleed;
    // For bleed this is an empty placeholder; the null passed below tells FillTopDown to leave the
    // colours alone.
    const SheetColors colours = bleed ? SheetColors() : SheetColors(*this);
    return FillTopDown(work, xpad, ypad, bleed, buffer, rowBytes, rows, bleed ? nullptr : &colours);
}

int CSonyUP150::PrintPage(image::CIplImage& image, int fit, int, int centre, int mirror)
{
    return Print(image, nullptr, false, fit, centre, mirror);
}

int CSonyUP150::PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int, int centre, int mirror)
{
    return Print(image1, &image2, true, fit, centre, mirror);
}

// Returns the copies printed, between 0 and copies_. Each round of the loop at the end reserves
// the printer, starts the job if it is not running yet, and follows it. A library error ends the
// job with a notice, while a printer error asks the operator and may go round again.
int CSonyUP150::Print(image::CIplImage& image1, image::CIplImage* image2, bool split, int fit, int centre,
                      int mirror)
{
    Family& f = F();
    if (!image1.IsValid() || !f.library)
        return 0;
    const UP150Api& api = f.api;
    const uint8_t* conn = connection_.data();
    // The handle is 0 on first use and after the pump was stopped. Without one no report could
    // arrive, so the job is refused before the printer is touched.
    if (window_->Handle() == 0 && !CMessagePump::Instance().RequestWindow(window_)) {
        Notify(std::string("PrintData: notification pump not running\n") + kTextUnavailable, kMsgNotice);
        return 0;
    }
    const bool two = split && image2 && image2->IsValid();
    // A split job whose second picture is missing or invalid is printed as kind 1, with one
    // picture.
    const int kind = split ? (two ? 2 : 1) : 0;
    threads::Clock& clock = *f.clock;

    enum class Failure { None, Library, Printer };
    // Stage 0 means the job has yet to be started; 2 means PrintData accepted it, so a retry must
    // not send it again.
    int printed = 0, stage = 0, quantity = 0;
    bool reserved = false;
    // The print data, top-down red-green-blue.
    struct {
        // Declared outside start, so the data stays in memory while follow waits for the job.
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        uint8_t* data() const { return bytes.get(); }
        void Make(size_t n, bool white)
        {
            // Leaves the bytes uninitialised to save a pass over a large buffer; without white,
            // the caller has to write every byte.
            bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
            size = n;
            if (white)
                std::memset(bytes.get(), 255, n);
        }
    } buffer;
    InitBlock block{};
    std::string message;
    int code = 0;

    auto reserve = [&] {
        // Split jobs run without a reservation; the flag keeps whole-sheet jobs from reserving
        // twice.
        if (!split && !reserved) {
            api.ReservePrinter(conn);
            reserved = true;
        }
    };
    // Each reservation is given back exactly once.
    auto release = [&] {
        if (reserved) {
            api.ReleasePrinter(conn);
            reserved = false;
        }
    };
    auto library = [&](const char* format, int r) {
        message = Formatted(format, r);
        return Failure::Library;
    };
    // Places a prepared picture into the buffer of W x H: centred with
    // white margins (centre flag) or mirrored bleed (fit 5), else at the
    // buffer's bottom-left corner.
    auto fillHalf = [&](image::CIplImage& picture, int W, int H) {
        image::CIplImage work;
        if (!PrepareImage(work, picture, W, H, fit, mirror, fit == kFitBleed))
            return false;
        const bool pad = fit == kFitBleed || centre != 0;
        const int xpad = pad ? BleedPad(W, work.GetWidth()) : 0;
        const int ypad = pad ? BleedPad(H, work.GetHeight()) : 0;
        // Both halves use the same buffer, so it is made white again; otherwise pixels of the
        // second picture would show in the margins of the first.
        std::memset(buffer.data(), 255, buffer.size);
        return FillBuffer(work, xpad, ypad, fit, buffer.data(), static_cast<size_t>(W) * 3, H);
    };

    auto start = [&]() -> Failure {
        // Finish and kind must be set before the status is read, because the page size below comes
        // from that status.
        InitBlock probe = MakeBlock(finish_, kind, 0, 0, 1, 1);
        int r = api.InitializePrinter(conn, probe.data());
        if (r != 0)
            return library("InitializePrinter 1: %d\n", r);
        uint8_t status[UP150_STATUS_BYTES] = {};
        r = api.CheckStatus(conn, status);
        if (r != 0)
            return library("CheckStatus 1: %d\n", r);
        code = StatusCode(status);
        // Nothing has been sent yet and stage is still 0, so a retry begins here again with a
        // fresh status.
        if (code != 0)
            return Failure::Printer;
        const int W = Get16(status + 0x72);
        int H = Get16(status + 0x74);
        // Each picture gets half the sheet: a reported height of 2480 leaves 1240 for each.
        if (two)
            H /= 2;
        if (!split) {
            image::CIplImage work;
            if (!PrepareImage(work, image1, W, H, fit, mirror, fit == kFitBleed))
                return library("PrepareImage: %d\n", 0);
            const int w = work.GetWidth(), h = work.GetHeight();
            int xpad = 0, ypad = 0, x = 0, y = 0;
            // Bleed makes the data itself larger and prints it from 0,0. Centring keeps the data
            // at picture size and moves the area: a picture 1800 wide on 1844 starts at x = 22.
            if (fit == kFitBleed) {
                xpad = BleedPad(W, w);
                ypad = BleedPad(H, h);
            } else if (centre) {
                x = std::max((W - w) / 2, 0);
                y = std::max((H - h) / 2, 0);
            }
            const int pw = w + 2 * xpad, ph = h + 2 * ypad;
            block = MakeBlock(finish_, 0, x, y, pw, ph);
            r = api.InitializePrinter(conn, block.data());
            if (r != 0)
                return library("InitializePrinter 2: %d\n", r);
            // The picture with its bleed or nothing around it: FillTopDown
            // writes every byte, so the buffer is not made white first.
            buffer.Make(static_cast<size_t>(pw) * 3 * static_cast<size_t>(ph), fit != kFitBleed && (xpad || ypad));
            if (!FillBuffer(work, xpad, ypad, fit, buffer.data(), static_cast<size_t>(pw) * 3, ph))
                return library("PrepareImage: %d\n", 0);
        } else {
            // The library is set up with the area at line H; the word at offset 10 is then zeroed,
            // so PrintData gets the same block at the top of the sheet.
            block = MakeBlock(finish_, kind, 0, H, W, H);
            r = api.InitializePrinter(conn, block.data());
            if (r != 0)
                return library("InitializePrinter 2: %d\n", r);
            Put16(block.data(), 10, 0);
            // A negative height would turn into a huge size when converted to size_t, hence the
            // limit at 0.
            buffer.Make(static_cast<size_t>(W) * 3 * static_cast<size_t>(std::max(H, 0)), true);
            if (two) {
                // The second picture goes first, through SetPrintData; the buffer is then refilled
                // with the first one for PrintData.
                if (!fillHalf(*image2, W, H))
                    return library("PrepareImage: %d\n", 2);
                r = api.SetPrintData(conn, buffer.data(), static_cast<uint32_t>(buffer.size));
                if (r != 0)
                    return library("SetPrintData: %d\n", r);
            }
            if (!fillHalf(image1, W, H))
                return library("PrepareImage: %d\n", 1);
        }
        // Read again for each start, so settings changed between jobs or before a retry take
        // effect.
        LoadSdkSettings();
        uint8_t colors[UP150_COLOR_BYTES] = {};
        // The order is the layout of the colour block, one 16-bit word each, so it must not be
        // rearranged.
        const int values[7] = {sdk_.red, sdk_.green, sdk_.blue, sdk_.dark, sdk_.light, sdk_.sharpness, sdk_.gamma};
        for (size_t i = 0; i < 7; ++i)
            Put16(colors, i * 2, values[i]);
        r = api.ColorAdjust(conn, colors, 0, 0, 0, 0, 0);
        if (r != 0)
            return library("ColorAdjust: %d\n", r);
        // On a retry only the missing copies are ordered; follow also uses this number for
        // counting and for its patience.
        quantity = copies_ - printed;
        r = api.SetQuantity(conn, quantity);
        if (r != 0)
            return library("SetQuantity: %d\n", r);
        // Must come before PrintData: it discards a signal left by an earlier job, whereas a reset
        // afterwards could wipe out this job's own report.
        window_->Reset();
        // The handle travels as the context value, and Notification turns it back into the number
        // the pump looks up.
        r = api.PrintData(conn, block.data(), buffer.data(), &CMessagePump::Notification,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(window_->Handle())));
        if (r != 0)
            return library("PrintData: %d\n", r);
        stage = 2;
        return Failure::None;
    };

    // Waits for the job's reports. Code 0 or 800 completes the whole ordered quantity, repeated
    // silence counts as a printer error, and any other code is a printer error whose progress is
    // read from the status.
    auto follow = [&]() -> Failure {
        int timeouts = 0;
        for (;;) {
            const int c = window_->Wait(kUP150WaitMs, clock);
            if (c == 0 || c == 800) {
                printed = std::min(printed + quantity, copies_);
                if (printed >= copies_)
                    return Failure::None;
                continue;
            }
            if (c == -2) {
                ++timeouts;
                // Long jobs may stay silent longer: with 7 copies two timeouts are tolerated and
                // the third fails, with 1 or 2 copies the first one does.
                if (timeouts <= quantity / 3)
                    continue;
                code = kUP150NoAnswer;
                return Failure::Printer;
            }
            uint8_t status[UP150_STATUS_BYTES] = {};
            const int r = api.CheckStatus(conn, status);
            if (r != 0)
                return library("CheckStatus 2: %d\n", r);
            // The status says how far the job got; the count stays in 0 .. copies.
            printed = std::clamp(printed + static_cast<int>(status[4]) - 1, 0, copies_);
            // The operator sees the text for the reported code, not one worked out from the status
            // just read.
            code = c;
            return Failure::Printer;
        }
    };

    for (;;) {
        if (copies_ - printed <= 0)
            break;
        Failure failure = Failure::None;
        if (stage == 0) {
            reserve();
            message.clear();
            failure = start();
        } else {
            // The reservation was given back before the operator was asked, so it is taken again
            // to follow the running job.
            reserve();
        }
        if (failure == Failure::None)
            failure = follow();
        if (failure == Failure::None)
            break;
        // Given back before any message appears, so the printer is not held while the operator
        // decides.
        release();
        if (failure == Failure::Library) {
            // The job may already be partly set up or running, so it is stopped before the loop is
            // left.
            api.StopPrint(conn);
            Notify(message + kTextUnavailable, kMsgNotice);
            break;
        }
        if (!Ask(UP150StatusText(code), kMsgRetry)) {
            api.StopPrint(conn);
            break;
        }
        // Yes: again from the start when the print had not begun, else
        // following the print that runs.
    }
    // Covers the exits without a failure; after a failure the flag is already clear and this does
    // nothing.
    release();
    return printed;
}

} // namespace tvx::printers
