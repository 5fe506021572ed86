#pragma once
// The list of the printers the station can use: loads every driver family,
// discovers the units of the enabled families, hands out a free and ready
// unit one job at a time in rotation, and shows the drivers' messages and
// retry questions to the operator.

#include "platform/threads/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tvx::printers {

class CPrinter;

// What the spooler window lists of one unit.
struct PrinterListing {
    std::string name;
    int media = 0;
};

class CPrinterMgr {
public:
    // The driver classes in discovery order.
    static std::vector<std::string> DefaultClassTable();

    // Loads every family of the table (classes that are not registered are
    // skipped). The clock paces the pause at each wrap of the rotation.
    explicit CPrinterMgr(std::vector<std::string> classTable = DefaultClassTable(),
                         threads::Clock* clock = nullptr);
    // Unloads every family, which deletes their units.
    virtual ~CPrinterMgr();
    CPrinterMgr(const CPrinterMgr&) = delete;
    CPrinterMgr& operator=(const CPrinterMgr&) = delete;

    virtual void ShowMessage(const std::string& text, int code, const std::string& printerName);
    virtual bool AskYesNo(const std::string& text, int code, const std::string& printerName);
    virtual bool IsAnyBusy();

    void SetTypeMask(uint32_t mask);
    void SetMaxPrinters(int limit);
    int Rescan();
    // A unit whose one-job lock the caller now holds; null when none is listed.
    // Blocks until one is free and ready, pausing a second after each pass
    // that found none; returns null as soon as the application's thread
    // registry stops or the manager is being deleted. The list lock is held
    // only to pick a unit, never while pausing or asking a unit whether it
    // is ready, so the other operations never wait behind a hand-out.
    CPrinter* GetFreePrinter();
    // The unit at that index, null outside the list. The pointer stays valid
    // until the next discovery; prefer DescribePrinter from another thread.
    CPrinter* GetPrinter(int index);
    // Name and paper of the unit at that index, read under a short lock that a
    // discovery takes before it replaces any unit: safe on any thread.
    std::optional<PrinterListing> DescribePrinter(int index);
    int Count();
    bool HasMedia(int code);
    void LockMessages() { messageLock_.lock(); }
    void UnlockMessages() { messageLock_.unlock(); }

    // The pause after a pass that found no free and ready unit, slept in
    // slices so that a stop is seen at once.
    static constexpr uint32_t kPassPauseMs = 1000;
    static constexpr uint32_t kPauseSliceMs = 50;
    // When the last hand-out that gave a unit returned, and how long it
    // paused before (milliseconds of the manager's clock): what of a print's
    // wait was the pause and what the work around it.
    struct HandOutTiming {
        uint64_t returnedMs = 0;
        uint64_t pausedMs = 0;
    };
    HandOutTiming LastHandOut();
    // Whether some hand-out is pausing now.
    bool Pausing() const { return pausing_.load() > 0; }

private:

    int Discover();
    void Publish(bool empty);
    // Whether hand-outs go on: the manager is not closing and the thread
    // registry (of the current application) still runs.
    bool HandingOut();
    // The pause after a pass; false when hand-outs stop meanwhile.
    bool PauseBeforePass(uint64_t& pausedMs);

    std::vector<std::string> classTable_;
    threads::Clock* clock_;
    std::vector<CPrinter*> list_;
    int rotation_ = 0;
    int limit_ = 256;
    uint32_t typeMask_ = 0xFFFFFFFFu;
    std::recursive_mutex listLock_;
    std::recursive_mutex messageLock_;
    // Hand-outs in progress and units being asked IsReady outside the list
    // lock; the destructor waits for the first, discovery for the second.
    std::mutex handOutLock_;
    std::condition_variable handOutDone_;
    int handOuts_ = 0;
    int checking_ = 0;
    std::atomic<bool> closing_{false};
    std::atomic<int> pausing_{0};
    std::mutex timingLock_;
    HandOutTiming lastHandOut_;
    // The copy other threads read, guarded by its own short lock.
    std::mutex snapshotLock_;
    std::vector<CPrinter*> snapshot_;
};

} // namespace tvx::printers
