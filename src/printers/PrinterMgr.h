#pragma once
// The list of the printers the station can use: loads every driver family,
// discovers the units of the enabled families, hands out a free and ready
// unit one job at a time in rotation, and shows the drivers' messages and
// retry questions to the operator.

#include "platform/threads/Clock.h"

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
    // Blocks until one is free and ready.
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

private:
    int Discover();
    void Publish(bool empty);

    std::vector<std::string> classTable_;
    threads::Clock* clock_;
    std::vector<CPrinter*> list_;
    int rotation_ = 0;
    int limit_ = 256;
    uint32_t typeMask_ = 0xFFFFFFFFu;
    std::recursive_mutex listLock_;
    std::recursive_mutex messageLock_;
    // The copy other threads read, guarded by its own short lock.
    std::mutex snapshotLock_;
    std::vector<CPrinter*> snapshot_;
};

} // namespace tvx::printers
