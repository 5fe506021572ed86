#pragma once
// The spooler's printer manager: the station's manager with the main frame
// that receives its print-error texts through the spooler window.

#include "printers/PrinterMgr.h"

#include <atomic>
#include <string>
#include <vector>

namespace tvx::spooler {

class ISpoolerFrame;

class CCustomPrinterMgr : public printers::CPrinterMgr {
public:
    explicit CCustomPrinterMgr(std::vector<std::string> classTable = DefaultClassTable(),
                               threads::Clock* clock = nullptr)
        : CPrinterMgr(std::move(classTable), clock)
    {
    }
    ~CCustomPrinterMgr() override = default;

    // The frame that receives the texts; null (the start) shows nothing.
    void SetFrame(ISpoolerFrame* frame) { frame_.store(frame); }
    ISpoolerFrame* Frame() const { return frame_.load(); }

    // "STRANDINO: errore in stampa (a,b)" with the detail in the spooler
    // window, under the message lock. Nothing without a frame.
    virtual void ReportPrintError(const std::string& detail, int ignored, int a, int b);
    // The same as a yes/no question ("STRANDINO: errore in stampa" alone
    // when kind is -4); true unless the answer is the second button ("NO").
    // False without a frame.
    virtual bool AskPrintError(const std::string& detail, int kind, int a, int b);

private:
    std::atomic<ISpoolerFrame*> frame_{nullptr};
};

} // namespace tvx::spooler
