#include "spooler/CustomPrinterMgr.h"

#include "spooler/SpoolerFrame.h"

#include <cstdio>
#include <mutex>

namespace tvx::spooler {
namespace {

std::string ErrorText(int a, int b)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "STRANDINO: errore in stampa (%d,%d)", a, b);
    return buf;
}

// The manager's message lock for one scope.
struct MessageLock {
    explicit MessageLock(printers::CPrinterMgr& m) : mgr(m) { mgr.LockMessages(); }
    ~MessageLock() { mgr.UnlockMessages(); }
    printers::CPrinterMgr& mgr;
};

} // namespace

void CCustomPrinterMgr::ReportPrintError(const std::string& detail, int, int a, int b)
{
    ISpoolerFrame* frame = Frame();
    if (!frame)
        return;
    MessageLock lock(*this);
    frame->ShowSpooler(ErrorText(a, b), &detail, 0);
}

bool CCustomPrinterMgr::AskPrintError(const std::string& detail, int kind, int a, int b)
{
    ISpoolerFrame* frame = Frame();
    if (!frame)
        return false;
    MessageLock lock(*this);
    const std::string text = kind == -4 ? std::string("STRANDINO: errore in stampa") : ErrorText(a, b);
    return frame->ShowSpooler(text, &detail, 4) != 2;
}

} // namespace tvx::spooler
