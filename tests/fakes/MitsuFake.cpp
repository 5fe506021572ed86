// A stand-in for the Mitsubishi CP-series vendor library: printers in memory,
// scripted from the tests through the fakectl_* functions. Every call is
// recorded (parameter blocks in hexadecimal), and the rows sent are copied
// into a canvas of the print size set by the last print parameters, top
// line first, as the driver's bytes, so a test reads back the exact raster.

#include "FakeCommon.h"
#include "printers/MitsuApi.h"

#include <algorithm>
#include <cstring>

namespace {

// One simulated printer. The record is what the search hands out and what later calls pass back to
// name the printer; the canvas and the row counters are set up anew by SetSize.
struct Printer {
    uint8_t record[MITSU_RECORD_BYTES] = {};
    int check = 0; // the answer of the check calls
    // Copied unchanged into `done` by CPU9CheckPrintEnd, so without scripting a print is reported
    // with 1 at the first question.
    int printEnd = 1;
    int printed = 0;   // print-outs (and 3020 sends)
    int cancelled = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> canvas;
    std::vector<int> sentRows; // how often each raster line was sent
};

// All state of this library, guarded by `lock`. The exported functions take the lock; the helpers
// below expect it to be held already, and since std::mutex is not recursive they must not take it
// again.
struct State {
    std::mutex lock;
    fake::Log log;
    std::vector<Printer> printers;
    // When off, rows are still checked and counted but no pixels are stored, which spares the
    // memory of large prints.
    bool keepCanvas = true;
    int32_t nextJob = 100;
};

// A function-local static is built on first use, so an entry point can be called without any
// set-up call before it.
State& S()
{
    static State s;
    return s;
}
std::mutex& M() { return S().lock; }
fake::Log& L() { return S().log; }

// Matches on the six id bytes at offset 4 and ignores model and paper. With duplicate ids the
// first printer added wins. The result points into the vector, so it must not be kept past the
// lock.
Printer* Find(const uint8_t* record)
{
    if (!record)
        return nullptr;
    for (Printer& p : S().printers)
        if (std::memcmp(p.record + 4, record + 4, 6) == 0)
            return &p;
    return nullptr;
}

// Takes six bytes whatever they hold, so a shorter id carries zero bytes into the log text.
// Callers put it last, and a reader using the C string sees the text end at the id.
std::string Id(const uint8_t* record) { return record ? std::string(reinterpret_cast<const char*>(record + 4), 6) : "-"; }

// Low byte first: 0x10 0x0E gives 0x0E10, which is 3600.
int Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Starts a new print: width and height come from bytes 8 to 11 of the parameter block, at the same
// place for both kinds of block. Zeroing the canvas and the counters keeps rows of an earlier
// print from being taken for rows of this one.
void SetSize(Printer& p, const uint8_t* params)
{
    p.width = Get16(params + 8);
    p.height = Get16(params + 10);
    if (S().keepCanvas)
        p.canvas.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
    p.sentRows.assign(static_cast<size_t>(std::max(p.height, 0)), 0);
}

// Copies the described rows: raster line r of the rectangle is memory row
// (bottom - 1 - r) counted from the descriptor's row.
int Take(Printer& p, const MitsuImageDesc* d)
{
    // The rectangle is half open and must be non-empty and inside the page, or 201 is returned
    // before anything is counted or copied. On a page 4 wide, right = 4 is accepted and right = 5
    // is refused.
    if (!d || !d->bits || d->left < 0 || d->top < 0 || d->right > p.width || d->bottom > p.height ||
        d->left >= d->right || d->top >= d->bottom)
        return 201;
    // Pixels only, three bytes each; any padding that makes rowBytes larger is stepped over and
    // not copied.
    const size_t bytes = static_cast<size_t>(d->right - d->left) * 3;
    for (int r = d->top; r < d->bottom; ++r) {
        const uint8_t* src = d->bits + static_cast<ptrdiff_t>(d->bottom - 1 - r) * d->rowBytes;
        // Counted even without a canvas, so overlapping bands show up as a count of 2 in either
        // mode.
        ++p.sentRows[static_cast<size_t>(r)];
        if (S().keepCanvas && !p.canvas.empty())
            std::memcpy(p.canvas.data() + (static_cast<size_t>(r) * p.width + d->left) * 3, src, bytes);
        else
            (void)*static_cast<const volatile uint8_t*>(src + bytes - 1);
    }
    return 0;
}

} // namespace

// ---- the library's entry points ------------------------------------------------

EXPORT int32_t CPUXInit(void)
{
    std::lock_guard lock(M());
    L().Record("CPUXInit");
    return 0;
}

// Made for two calls: with null records it reports how many printers exist, then with a buffer it
// fills in the records and reports how many were copied.
EXPORT int32_t CPUXSearchPrinters(uint8_t* records, int32_t size, int32_t* unused, int32_t* count)
{
    std::lock_guard lock(M());
    State& s = S();
    L().Record("CPUXSearchPrinters", std::to_string(size));
    if (unused)
        *unused = 0;
    // Asked after recording, so a call that is made to fail still appears in the log. The count is
    // left unwritten in that case.
    if (int r = L().Scripted("CPUXSearchPrinters"))
        return r;
    const int n = static_cast<int>(s.printers.size());
    if (!records) {
        *count = n;
        return 0;
    }
    // The size is in bytes and only whole records are copied: room for two and a half records
    // yields two, even if more printers exist.
    const int fits = std::min(n, size / MITSU_RECORD_BYTES);
    for (int i = 0; i < fits; ++i)
        std::memcpy(records + i * MITSU_RECORD_BYTES, s.printers[static_cast<size_t>(i)].record, MITSU_RECORD_BYTES);
    *count = fits;
    return 0;
}

// The answer comes from fakectl_set_check, not from the script table, so fakectl_fail has no
// effect here. A record that matches no printer gets 100.
EXPORT int32_t CPUXCheckPrinter(const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPUXCheckPrinter", Id(record));
    Printer* p = Find(record);
    return p ? p->check : 100;
}

EXPORT int32_t CPU9CheckPrinter(int32_t zero, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9CheckPrinter", std::to_string(zero) + " " + Id(record));
    Printer* p = Find(record);
    return p ? p->check : 100;
}

// The printer is looked up before the script is asked, so an unknown printer returns 100 without
// using up a scripted failure. A scripted failure returns before SetSize and leaves the previous
// canvas and counters as they were.
EXPORT int32_t CPUXSetPrintParameter(const uint8_t* params, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPUXSetPrintParameter", fake::Hex(params, MITSU_PARAMSX_BYTES) + " " + Id(record));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPUXSetPrintParameter"))
        return r;
    SetSize(*p, params);
    return 0;
}

// The job id is written only on success. Ids count up from 100 across all printers, so two
// accepted calls get 100 and 101 even on different printers.
EXPORT int32_t CPU9SetPrintParameter(const uint8_t* params, int32_t one, int32_t* jobId, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9SetPrintParameter", fake::Hex(params, MITSU_PARAMS_BYTES) + " " + std::to_string(one) + " " + Id(record));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPU9SetPrintParameter"))
        return r;
    SetSize(*p, params);
    *jobId = S().nextJob++;
    return 0;
}

// Records the block without applying it: the page size stays as the last print parameters set it.
EXPORT int32_t CPU9SetPrintParameter2(const uint8_t* block, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9SetPrintParameter2", fake::Hex(block, MITSU_PARAMS2_BYTES) + " " + Id(record));
    return Find(record) ? 0 : 100;
}

EXPORT int32_t CPUXSendImage(const MitsuImageDesc* image, int32_t zero, int32_t minusOne, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPUXSendImage", std::to_string(image->top) + "-" + std::to_string(image->bottom) + " " +
                                    std::to_string(zero) + " " + std::to_string(minusOne));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPUXSendImage"))
        return r;
    return Take(*p, image);
}

// The parameter block sent along is logged for comparison only; the rectangle is checked against
// the size stored by CPU9SetPrintParameter.
EXPORT int32_t CPU9SendImage2(const MitsuImageDesc* image, int32_t zero, int32_t seven, const uint8_t* params,
                              const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9SendImage2", std::to_string(image->top) + "-" + std::to_string(image->bottom) + " " +
                                     std::to_string(zero) + " " + std::to_string(seven) + " " +
                                     fake::Hex(params, MITSU_PARAMS_BYTES));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPU9SendImage2"))
        return r;
    return Take(*p, image);
}

// The three mode values are logged in the order of the arguments, aptMode1 before aptMode0,
// followed by the block in hexadecimal.
EXPORT int32_t CPU955SendImage2(const MitsuImageDesc* image, int32_t zero, int16_t aptMode1, int16_t aptMode0,
                                int16_t colorTableIdx, const uint8_t* params, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU955SendImage2", std::to_string(image->top) + "-" + std::to_string(image->bottom) + " " +
                                       std::to_string(zero) + " " + std::to_string(aptMode1) + " " +
                                       std::to_string(aptMode0) + " " + std::to_string(colorTableIdx) + " " +
                                       fake::Hex(params, MITSU_PARAMS_BYTES));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPU955SendImage2"))
        return r;
    return Take(*p, image);
}

// Sends and prints in one call, so it raises the printed count itself, without a separate
// print-out call.
EXPORT int32_t CPUXSendImagePrint3020Ex(const MitsuImageDesc* image, int32_t a, int32_t b, int32_t c, int32_t d,
                                        int32_t e, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPUXSendImagePrint3020Ex", std::to_string(image->top) + "-" + std::to_string(image->bottom) + " " +
                                               std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                                               " " + std::to_string(d) + " " + std::to_string(e));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPUXSendImagePrint3020Ex"))
        return r;
    const int r = Take(*p, image);
    // A refused rectangle does not count as a print.
    if (r == 0)
        ++p->printed;
    return r;
}

// Counts the print without asking whether all rows arrived; fakectl_rows_sent_once is the check
// for that. The canvas stays readable afterwards.
EXPORT int32_t CPUXPrintOut(const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPUXPrintOut", Id(record));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPUXPrintOut"))
        return r;
    ++p->printed;
    return 0;
}

// The job id is read for the log, with -1 standing for a null pointer, and is not compared with
// the ids handed out.
EXPORT int32_t CPU9PrintOut(int32_t* jobId, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9PrintOut", std::to_string(jobId ? *jobId : -1) + " " + Id(record));
    Printer* p = Find(record);
    if (!p)
        return 100;
    if (int r = L().Scripted("CPU9PrintOut"))
        return r;
    ++p->printed;
    return 0;
}

// Only counted: the canvas, the printed count and the print-end answer stay as they are.
EXPORT int32_t CPU9PrintJobCancel(const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9PrintJobCancel", Id(record));
    Printer* p = Find(record);
    if (!p)
        return 100;
    ++p->cancelled;
    return 0;
}

// The answer belongs to the printer, not to the job, so any job id gets the value set by
// fakectl_set_print_end.
EXPORT int32_t CPU9CheckPrintEnd(int32_t jobId, int32_t* done, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9CheckPrintEnd", std::to_string(jobId));
    Printer* p = Find(record);
    if (!p)
        return 100;
    *done = p->printEnd;
    return 0;
}

EXPORT int32_t CPU9CheckPaperRemain(uint32_t remain[2], const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9CheckPaperRemain");
    // Written before the printer is looked up, so the array is filled even when the call returns
    // 100.
    remain[0] = 42;
    remain[1] = 0;
    return Find(record) ? 0 : 100;
}

// Reports the same counter that the print-outs raise, starting at 0 for a new printer. An unknown
// printer gets 0 together with the code 100.
EXPORT int32_t CPUXGetTotalPrintCount(int32_t* count, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPUXGetTotalPrintCount");
    Printer* p = Find(record);
    *count = p ? p->printed : 0;
    return p ? 0 : 100;
}

EXPORT int32_t CPU9GetTotalPrintCount(int32_t* count, const uint8_t* record)
{
    std::lock_guard lock(M());
    L().Record("CPU9GetTotalPrintCount");
    Printer* p = Find(record);
    *count = p ? p->printed : 0;
    return p ? 0 : 100;
}

// ---- control ---------------------------------------------------------------------

FAKE_LOG_CONTROLS

EXPORT void fakectl_reset()
{
    std::lock_guard lock(M());
    State& s = S();
    // Replacing the whole log also drops the scripts, which fakectl_clear_log keeps. Members are
    // reset one by one because the state contains the mutex held here, which cannot be assigned.
    s.log = fake::Log{};
    s.printers.clear();
    s.keepCanvas = true;
    s.nextJob = 100;
}

// Builds the record that the search returns and gives back the printer's index for the other
// control functions. Indexes stay valid until the reset.
EXPORT int fakectl_add_printer(int model, const char* id, int paper)
{
    std::lock_guard lock(M());
    Printer p;
    p.record[0] = 0x5A;
    // Model and paper are stored low byte first: model 0x1234 becomes 0x34 at byte 2 and 0x12 at
    // byte 3.
    p.record[2] = static_cast<uint8_t>(model & 0xFF);
    p.record[3] = static_cast<uint8_t>((model >> 8) & 0xFF);
    // Longer ids are cut to six bytes, so ids must differ within those six for Find to tell
    // printers apart.
    std::memcpy(p.record + 4, id, std::min<size_t>(std::strlen(id), 6));
    p.record[10] = static_cast<uint8_t>(paper & 0xFF);
    p.record[11] = static_cast<uint8_t>((paper >> 8) & 0xFF);
    S().printers.push_back(p);
    return static_cast<int>(S().printers.size()) - 1;
}

EXPORT void fakectl_set_check(int printer, int code)
{
    std::lock_guard lock(M());
    // `at` throws std::out_of_range for a bad index; a negative one becomes a huge unsigned value
    // and is caught as well.
    S().printers.at(static_cast<size_t>(printer)).check = code;
}

EXPORT void fakectl_set_print_end(int printer, int done)
{
    std::lock_guard lock(M());
    S().printers.at(static_cast<size_t>(printer)).printEnd = done;
}

EXPORT void fakectl_keep_canvas(int keep)
{
    std::lock_guard lock(M());
    S().keepCanvas = keep != 0;
}

EXPORT int fakectl_printed(int printer)
{
    std::lock_guard lock(M());
    return S().printers.at(static_cast<size_t>(printer)).printed;
}

EXPORT int fakectl_cancelled(int printer)
{
    std::lock_guard lock(M());
    return S().printers.at(static_cast<size_t>(printer)).cancelled;
}

// The canvas of the last print parameters, top line first, width x height x 3.
EXPORT const uint8_t* fakectl_canvas(int printer, int* width, int* height)
{
    std::lock_guard lock(M());
    Printer& p = S().printers.at(static_cast<size_t>(printer));
    *width = p.width;
    *height = p.height;
    // The pointer refers to the live canvas, so it must be read before the next print parameters
    // or a reset. Null means that no pixels are held.
    return p.canvas.empty() ? nullptr : p.canvas.data();
}

// How many raster lines were sent exactly once since the last parameters.
EXPORT int fakectl_rows_sent_once(int printer)
{
    std::lock_guard lock(M());
    const Printer& p = S().printers.at(static_cast<size_t>(printer));
    // Lines missed and lines sent again both fall out: counts of 1, 2 and 0 give 1. A complete
    // print without overlap gives the page height.
    return static_cast<int>(std::count(p.sentRows.begin(), p.sentRows.end(), 1));
}
