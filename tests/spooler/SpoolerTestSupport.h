#pragma once
// Scripted printer units, a stepping clock and an observed spooler for the
// spooler loop tests.

#include "app/RuntimeClass.h"
#include "image/IplImage.h"
#include "platform/threads/Clock.h"
#include "printers/Printer.h"
#include "spooler/Spooler.h"
#include "spooler/SpoolerFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx::test {

// Virtual time that moves by what is slept, each sleep also yielding a
// little real time so that busy waits stay cheap.
class StepClock final : public threads::Clock {
public:
    uint32_t TickCount() override { return static_cast<uint32_t>(ms_.load()); }
    uint64_t SteadyMs() override { return ms_.load(); }
    std::time_t Now() override { return std::time(nullptr); }
    void SleepMs(uint32_t ms) override
    {
        ms_ += ms;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    std::vector<uint32_t> Sleeps() const
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::atomic<uint64_t> ms_{0};
    mutable std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};

// What a scripted unit printed.
struct Sheet {
    int mode;  // 0 page, 1 two halves, 2 one picture twice
    int copies;
    int fit, rotation, mirror;
    int width, height;  // of the first picture
};

// A unit of the scripted family: one paper, a print result, a log.
struct UnitScript {
    std::string name = "SCRIPT0";
    int media = 2;
    int mm = 0;
    printers::MediaInfo info{100, 150, 1200, 1800};
    int result = -1;  // sheets a print returns; -1: the copies asked; -2: throws
};

class CScriptPrinter : public printers::CPrinter {
public:
    static inline std::mutex lock;
    static inline std::vector<UnitScript> toFind;
    static inline std::vector<CScriptPrinter*> units;
    static inline size_t next = 0;
    static inline std::vector<Sheet> sheets;
    static inline std::vector<std::string> events;
    static inline std::atomic<int> throwOnLoopMedia{0};
    static inline std::function<void()> duringPrint;

    static void Reset(std::vector<UnitScript> scripts = {UnitScript{}})
    {
        std::lock_guard l(lock);
        toFind = std::move(scripts);
        sheets.clear();
        events.clear();
        throwOnLoopMedia = 0;
        duringPrint = nullptr;
    }
    static std::vector<Sheet> Sheets()
    {
        std::lock_guard l(lock);
        return sheets;
    }
    static void Event(const std::string& e)
    {
        std::lock_guard l(lock);
        events.push_back(e);
    }

    uint32_t GetTypeMask() override { return 0x1000; }
    std::string GetName() override { return script.name; }
    int IsReady() override { return 1; }
    void Enumerate(bool) override
    {
        UnloadDriver();
        Event("enumerate");
        for (const UnitScript& s : toFind) {
            auto* u = new CScriptPrinter();
            u->script = s;
            units.push_back(u);
        }
    }
    CPrinter* GetNext() override { return next < units.size() ? units[next++] : nullptr; }
    void UnloadDriver() override
    {
        for (CPrinter* u : units)
            delete u;
        units.clear();
        next = 0;
    }
    void LeaveFamily() override { std::erase(units, this); }
    int GetMedia(printers::MediaInfo* info, int* mmFlag) override
    {
        // The loop asks without sizes, the print thread with them.
        if (!info && throwOnLoopMedia.load() > 0) {
            --throwOnLoopMedia;
            Event("throw");
            throw std::runtime_error("scripted failure");
        }
        if (info)
            *info = script.info;
        if (mmFlag)
            *mmFlag = script.mm;
        return script.media;
    }
    int PrintPage(image::CIplImage& a, int fit, int rotation, int, int mirror) override
    {
        return Record(0, a, fit, rotation, mirror);
    }
    int PrintSplit(image::CIplImage& a, image::CIplImage& b, int fit, int rotation, int, int mirror) override
    {
        return Record(&a == &b ? 2 : 1, a, fit, rotation, mirror);
    }

    UnitScript script;

private:
    int Record(int mode, image::CIplImage& a, int fit, int rotation, int mirror)
    {
        if (auto hook = duringPrint)
            hook();
        {
            std::lock_guard l(lock);
            sheets.push_back({mode, copies_, fit, rotation, mirror, a.GetWidth(), a.GetHeight()});
        }
        Event("printed");
        if (script.result == -2)
            throw std::runtime_error("scripted printer failure");
        return script.result < 0 ? copies_ : script.result;
    }
};

inline void RegisterScriptPrinter() { app::RegisterRuntimeClass<CScriptPrinter>("CScriptPrinter"); }

// The frame: records the print-count messages and spooler-window texts.
class RecordingFrame : public spooler::ISpoolerFrame {
public:
    int ShowSpooler(const std::string& text, const std::string* detail, int type) override
    {
        std::lock_guard l(mutex_);
        shown.push_back(text + "|" + (detail ? *detail : std::string("(none)")) + "|" + std::to_string(type));
        return answer;
    }
    intptr_t SendFrameMessage(unsigned message, uintptr_t wParam, intptr_t) override
    {
        std::lock_guard l(mutex_);
        messages.push_back({message, static_cast<long>(wParam)});
        return 0;
    }
    std::vector<std::pair<unsigned, long>> Messages() const
    {
        std::lock_guard l(mutex_);
        return messages;
    }
    std::vector<std::string> Shown() const
    {
        std::lock_guard l(mutex_);
        return shown;
    }
    void Clear()
    {
        std::lock_guard l(mutex_);
        messages.clear();
        shown.clear();
    }
    int answer = 1;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<unsigned, long>> messages;
    std::vector<std::string> shown;
};

// The spooler with its picks and renders observed; renders are small flat
// pictures (a page text "FAIL" fails), so the loop tests need no device.
class ObservedSpooler : public spooler::CSpooler {
public:
    explicit ObservedSpooler(spooler::SpoolerOptions options) : CSpooler(std::move(options)) {}
    ~ObservedSpooler() override { Stop(); }

    std::atomic<int> picks{0};
    std::atomic<int> idlePicks{0};  // empty picks with no print thread running
    // Runs inside each render (set before the start).
    std::function<void(const std::string&)> duringRender;

    std::vector<long> Picked() const
    {
        std::lock_guard l(mutex_);
        return picked_;
    }
    std::vector<std::pair<std::string, int>> Renders() const
    {
        std::lock_guard l(mutex_);
        return renders_;
    }
    // Waits (real time) until the loop found nothing to do three times in a
    // row with no print running, after at least sheets sheets.
    bool WaitIdle(size_t sheets, int seconds = 30)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int seen = -1;
        while (std::chrono::steady_clock::now() < end) {
            if (CScriptPrinter::Sheets().size() >= sheets) {
                if (seen < 0)
                    seen = idlePicks.load();
                if (idlePicks.load() >= seen + 3)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

protected:
    long PickJob(spooler::CSpoolFoto& job, int mediaCode) override
    {
        const bool idle = PrintThreadCount() == 0;
        const long id = CSpooler::PickJob(job, mediaCode);
        ++picks;
        if (id < 0 && idle)
            ++idlePicks;
        if (id >= 0) {
            std::lock_guard l(mutex_);
            picked_.push_back(id);
        }
        return id;
    }
    bool RenderPage(const std::string& page, image::CIplImage& out, int longSide) override
    {
        {
            std::lock_guard l(mutex_);
            renders_.push_back({page, longSide});
        }
        if (duringRender)
            duringRender(page);
        if (page == "FAIL")
            return false;
        return out.Create(48, 32, false, true, 128) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<long> picked_;
    std::vector<std::pair<std::string, int>> renders_;
};

} // namespace tvx::test
