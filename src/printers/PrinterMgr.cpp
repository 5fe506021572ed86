#include "printers/PrinterMgr.h"

#include "app/KeyWinApp.h"
#include "app/Language.h"
#include "app/RuntimeClass.h"
#include "app/WaitThreads.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Printer.h"

#include <algorithm>
#include <memory>

namespace tvx::printers {
namespace {

// A throw-away object of the class, null when the class is not registered.
std::unique_ptr<CPrinter> CreateDriver(const std::string& className)
{
    if (!app::IsRuntimeClassRegistered(className))
        return nullptr;
    app::CObject* object = nullptr;
    if (!app::CreateObjectByClassName(className, object) || !object)
        return nullptr;
    auto* printer = dynamic_cast<CPrinter*>(object);
    if (!printer) {
        delete object;
        return nullptr;
    }
    return std::unique_ptr<CPrinter>(printer);
}

std::string Caption()
{
    if (app::CKeyWinApp* a = app::AfxGetApp())
        return a->AppName();
    return "Tavolux";
}

} // namespace

std::vector<std::string> CPrinterMgr::DefaultClassTable()
{
    return {"CKodak8650", "CSonyUP", "CWindowsPrt", "CMitsu9X", "CSonyUP150", "CKodak6800", "CShinko2145", "CShinko"};
}

CPrinterMgr::CPrinterMgr(std::vector<std::string> classTable, threads::Clock* clock)
    : classTable_(std::move(classTable)), clock_(clock ? clock : &threads::Clock::System())
{
    for (const std::string& name : classTable_)
        if (auto driver = CreateDriver(name))
            driver->LoadDriver(); // a family without its library finds no units
}

CPrinterMgr::~CPrinterMgr()
{
    // A hand-out waiting for a free unit gives up, and is waited for.
    {
        std::unique_lock lock(handOutLock_);
        closing_ = true;
        handOutDone_.wait(lock, [&] { return handOuts_ == 0; });
    }
    Publish(true);
    std::lock_guard lock(listLock_);
    for (const std::string& name : classTable_)
        if (auto driver = CreateDriver(name))
            driver->UnloadDriver();
    list_.clear();
}

void CPrinterMgr::ShowMessage(const std::string& text, int, const std::string& printerName)
{
    ui::OperatorPrompt::Current().Ask(printerName + "\n" + text, Caption(), ui::PromptButtons::Ok,
                                      ui::PromptIcon::Information);
}

bool CPrinterMgr::AskYesNo(const std::string& text, int, const std::string& printerName)
{
    return ui::OperatorPrompt::Current().Ask(printerName + "\n" + text, Caption(), ui::PromptButtons::YesNo,
                                             ui::PromptIcon::Question) == ui::PromptAnswer::Yes;
}

bool CPrinterMgr::IsAnyBusy()
{
    std::lock_guard lock(listLock_);
    for (CPrinter* p : list_)
        if (p->IsBusy())
            return true;
    return false;
}

void CPrinterMgr::SetTypeMask(uint32_t mask)
{
    std::lock_guard lock(listLock_);
    typeMask_ = mask;
}

void CPrinterMgr::SetMaxPrinters(int limit)
{
    std::lock_guard lock(listLock_);
    limit_ = limit < 0 ? 0 : limit;
}

void CPrinterMgr::Publish(bool empty)
{
    std::lock_guard lock(snapshotLock_);
    if (empty)
        snapshot_.clear();
    else
        snapshot_ = list_;
}

int CPrinterMgr::Discover()
{
    // No unit is deleted while a hand-out asks it whether it is ready: no
    // new question starts while the list lock is held.
    {
        std::unique_lock lock(handOutLock_);
        handOutDone_.wait(lock, [&] { return checking_ == 0; });
    }
    // Readers on other threads stop seeing the old units before any of them
    // is deleted by its family's enumeration.
    Publish(true);
    list_.clear();
    bool autoSearch = false;
    for (;;) {
        for (const std::string& name : classTable_) {
            auto driver = CreateDriver(name);
            if (!driver || (driver->GetTypeMask() & typeMask_) == 0)
                continue;
            driver->Enumerate(autoSearch);
            while (CPrinter* unit = driver->GetNext()) {
                unit->SetSink(this);
                list_.push_back(unit);
            }
        }
        if (!list_.empty())
            break;
        if (!AskYesNo(app::TranslateText("Nessuna Stampante trovata\nProcedere alla ricerca automatica ?"),
                       kMsgNoPrinter, ""))
            break;
        autoSearch = true;
    }
    while (static_cast<int>(list_.size()) > limit_) {
        CPrinter* extra = list_.back();
        list_.pop_back();
        extra->LeaveFamily();
        delete extra;
    }
    if (rotation_ > static_cast<int>(list_.size()))
        rotation_ = static_cast<int>(list_.size());
    Publish(false);
    return static_cast<int>(list_.size());
}

int CPrinterMgr::Rescan()
{
    std::lock_guard lock(listLock_);
    return Discover();
}

bool CPrinterMgr::HandingOut()
{
    if (closing_.load())
        return false;
    app::CKeyWinApp* a = app::AfxGetApp();
    return !a || a->ThreadRegistry().IsRunning();
}

bool CPrinterMgr::PauseBeforePass(uint64_t& pausedMs)
{
    // In slices, so a stop of the threads or of the manager is seen at once.
    for (uint32_t left = kPassPauseMs; left > 0;) {
        if (!HandingOut())
            return false;
        const uint32_t slice = std::min<uint32_t>(left, kPauseSliceMs);
        const uint64_t start = clock_->SteadyMs();
        ++pausing_;
        clock_->SleepMs(slice);
        --pausing_;
        pausedMs += clock_->SteadyMs() - start;
        left -= slice;
    }
    return HandingOut();
}

CPrinterMgr::HandOutTiming CPrinterMgr::LastHandOut()
{
    std::lock_guard lock(timingLock_);
    return lastHandOut_;
}

CPrinter* CPrinterMgr::GetFreePrinter()
{
    {
        std::lock_guard lock(handOutLock_);
        if (closing_)
            return nullptr;
        ++handOuts_;
    }
    struct Done {
        CPrinterMgr& mgr;
        ~Done()
        {
            {
                std::lock_guard lock(mgr.handOutLock_);
                --mgr.handOuts_;
            }
            mgr.handOutDone_.notify_all();
        }
    } done{*this};

    {
        std::lock_guard lock(listLock_);
        if (list_.empty() && Discover() == 0)
            return nullptr;
    }
    uint64_t pausedMs = 0;
    for (;;) {
        if (!HandingOut())
            return nullptr;
        CPrinter* unit = nullptr;
        bool wrapped = false;
        {
            std::lock_guard lock(listLock_);
            if (list_.empty())
                return nullptr;
            if (rotation_ >= static_cast<int>(list_.size())) {
                wrapped = true;
            } else {
                CPrinter* candidate = list_[static_cast<size_t>(rotation_)];
                ++rotation_;
                if (candidate->TryLock()) {
                    unit = candidate;
                    std::lock_guard check(handOutLock_);
                    ++checking_;
                }
            }
        }
        if (wrapped) {
            // The pause of each pass that found nothing, without the list lock.
            if (!PauseBeforePass(pausedMs))
                return nullptr;
            std::lock_guard lock(listLock_);
            rotation_ = 0;
            continue;
        }
        if (!unit)
            continue;
        // Asked outside the list lock: a unit may talk to its printer or show
        // a message, and the manager's other operations do not wait for that.
        const bool ready = unit->IsReady() != 0;
        if (!ready)
            unit->Unlock();
        {
            std::lock_guard lock(handOutLock_);
            --checking_;
        }
        handOutDone_.notify_all();
        if (ready) {
            std::lock_guard lock(timingLock_);
            lastHandOut_ = HandOutTiming{clock_->SteadyMs(), pausedMs};
            return unit;
        }
    }
}

CPrinter* CPrinterMgr::GetPrinter(int index)
{
    std::lock_guard lock(snapshotLock_);
    if (index < 0 || index >= static_cast<int>(snapshot_.size()))
        return nullptr;
    return snapshot_[static_cast<size_t>(index)];
}

std::optional<PrinterListing> CPrinterMgr::DescribePrinter(int index)
{
    std::lock_guard lock(snapshotLock_);
    if (index < 0 || index >= static_cast<int>(snapshot_.size()))
        return std::nullopt;
    CPrinter* unit = snapshot_[static_cast<size_t>(index)];
    return PrinterListing{unit->GetName(), unit->Media()};
}

int CPrinterMgr::Count()
{
    std::lock_guard lock(snapshotLock_);
    return static_cast<int>(snapshot_.size());
}

bool CPrinterMgr::HasMedia(int code)
{
    std::lock_guard lock(listLock_);
    if (list_.empty())
        Discover();
    for (CPrinter* p : list_)
        if (p->GetMedia(nullptr, nullptr) == code)
            return true;
    return false;
}

} // namespace tvx::printers
