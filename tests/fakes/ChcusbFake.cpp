// A stand-in for the chcusb vendor libraries: printers in memory, scripted
// from the tests through the fakectl_* functions, with every call and every
// line sent recorded, so a test reads back the exact sheet a driver sent.
// Built once per family with the library's own file name:
//   FAKE_PREFIX         put before every entry point ("S2145_" or nothing)
//   FAKE_SERIALS        printers are listed by serial number (else by label)
//   FAKE_LABEL_BLOCK    size of the label block (information 25)
//   FAKE_LABEL_OFFSET   where the listed label record starts in that block
//   FAKE_BUSY           the status that means busy
//   FAKE_OMIT_WRITE     leave chcusb_write out (a library the driver refuses)

#include "printers/ChcusbApi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#define FAKE_CAT2(a, b) a##b
#define FAKE_CAT(a, b) FAKE_CAT2(a, b)
#define API(name) FAKE_CAT(FAKE_PREFIX, name)
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Printer {
    uint8_t id = 0;
    uint8_t serial[CHCUSB_SERIAL_BYTES] = {};
    uint8_t labelBlock[24] = {};
    std::map<int, std::vector<uint8_t>> info;
    int status = 0;
    bool present = true;
};

struct Script {
    int busy = 0;
    int failCode = 0;
    int failTimes = 0; // -1: always
};

struct State {
    std::mutex lock;
    std::vector<Printer> printers;
    int selected = -1;
    int openDepth = 0;
    int maxOpen = 0;
    uint16_t pageCounter = 0;
    std::map<std::string, Script> scripts;
    std::vector<std::string> calls;
    std::map<std::string, int> counts;
    std::vector<std::vector<uint8_t>> lines;
    bool keepLines = true;
    int threads = 0;
};

State& S()
{
    static State s;
    return s;
}

std::string Hex(const void* data, uint32_t size)
{
    std::string out;
    const auto* p = static_cast<const uint8_t*>(data);
    char b[4];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

void Record(State& s, const std::string& name, const std::string& args = {})
{
    s.calls.push_back(args.empty() ? name : name + " " + args);
    ++s.counts[name];
}

// The scripted answer of a call: true when it must fail, with *status set.
bool Scripted(State& s, const std::string& name, chcusb_status_t* status)
{
    auto it = s.scripts.find(name);
    if (it == s.scripts.end())
        return false;
    Script& sc = it->second;
    if (sc.busy > 0) {
        --sc.busy;
        if (status)
            *status = FAKE_BUSY;
        return true;
    }
    if (sc.failTimes != 0) {
        if (sc.failTimes > 0)
            --sc.failTimes;
        if (status)
            *status = static_cast<chcusb_status_t>(sc.failCode);
        return true;
    }
    return false;
}

Printer* Selected(State& s)
{
    if (s.selected < 0 || s.selected >= static_cast<int>(s.printers.size()))
        return nullptr;
    Printer& p = s.printers[static_cast<size_t>(s.selected)];
    return p.present ? &p : nullptr;
}

// Calls that need an open connection and a selected printer.
bool Ready(State& s, chcusb_status_t* status, bool needPrinter = true)
{
    if (s.openDepth <= 0) {
        if (status)
            *status = 1004;
        return false;
    }
    if (needPrinter && !Selected(s)) {
        if (status)
            *status = 1008;
        return false;
    }
    return true;
}

void ListedLabel(const Printer& p, uint8_t* out)
{
    std::memcpy(out, p.labelBlock + FAKE_LABEL_OFFSET, CHCUSB_LABEL_BYTES);
}

} // namespace

// ---- the library's entry points ------------------------------------------------

EXPORT int32_t API(chcusb_open)(chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "open");
    *status = 0;
    if (Scripted(s, "open", status))
        return 0;
    ++s.openDepth;
    s.maxOpen = std::max(s.maxOpen, s.openDepth);
    return 1;
}

EXPORT void API(chcusb_close)(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "close");
    if (s.openDepth > 0)
        --s.openDepth;
    if (s.openDepth == 0)
        s.selected = -1;
}

EXPORT uint16_t API(chcusb_listupPrinter)(uint8_t ids[CHCUSB_MAX_PRINTERS])
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "listupPrinter");
    uint16_t n = 0;
    if (s.openDepth <= 0)
        return 0;
    for (const Printer& p : s.printers)
        if (p.present && n < CHCUSB_MAX_PRINTERS)
            ids[n++] = p.id;
    return n;
}

EXPORT uint16_t API(chcusb_listupPrinterSN)(uint8_t serials[CHCUSB_MAX_PRINTERS * CHCUSB_SERIAL_BYTES])
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "listupPrinterSN");
    uint16_t n = 0;
    if (s.openDepth <= 0)
        return 0;
    for (const Printer& p : s.printers)
        if (p.present && n < CHCUSB_MAX_PRINTERS)
            std::memcpy(serials + CHCUSB_SERIAL_BYTES * n++, p.serial, CHCUSB_SERIAL_BYTES);
    return n;
}

EXPORT uint16_t API(chcusb_listupPrinterLbl)(uint8_t labels[CHCUSB_MAX_PRINTERS * CHCUSB_LABEL_BYTES])
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "listupPrinterLbl");
    uint16_t n = 0;
    if (s.openDepth <= 0)
        return 0;
    for (const Printer& p : s.printers)
        if (p.present && n < CHCUSB_MAX_PRINTERS)
            ListedLabel(p, labels + CHCUSB_LABEL_BYTES * n++);
    return n;
}

EXPORT uint8_t API(chcusb_selectPrinter)(uint8_t id, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "selectPrinter", std::to_string(id));
    *status = 0;
    if (!Ready(s, status, false) || Scripted(s, "selectPrinter", status))
        return 0;
    for (size_t i = 0; i < s.printers.size(); ++i)
        if (s.printers[i].present && s.printers[i].id == id) {
            s.selected = static_cast<int>(i);
            return id;
        }
    *status = 1008;
    return 0;
}

EXPORT int32_t API(chcusb_selectPrinterSN)(uint32_t first, uint32_t last, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    uint8_t serial[CHCUSB_SERIAL_BYTES];
    for (int i = 0; i < 4; ++i) {
        serial[i] = static_cast<uint8_t>(first >> (8 * i));
        serial[4 + i] = static_cast<uint8_t>(last >> (8 * i));
    }
    Record(s, "selectPrinterSN", std::string(reinterpret_cast<char*>(serial), strnlen(reinterpret_cast<char*>(serial), 8)));
    *status = 0;
    if (!Ready(s, status, false) || Scripted(s, "selectPrinterSN", status))
        return 0;
    for (size_t i = 0; i < s.printers.size(); ++i)
        if (s.printers[i].present && std::memcmp(s.printers[i].serial, serial, 8) == 0) {
            s.selected = static_cast<int>(i);
            return 1;
        }
    *status = 1008;
    return 0;
}

EXPORT int32_t API(chcusb_selectPrinterLbl)(const uint8_t label[CHCUSB_LABEL_BYTES], chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    const char* text = reinterpret_cast<const char*>(label) + (FAKE_LABEL_OFFSET == 0 ? 1 : 0);
    Record(s, "selectPrinterLbl", std::string(text, strnlen(text, CHCUSB_LABEL_BYTES - 1)));
    *status = 0;
    if (!Ready(s, status, false) || Scripted(s, "selectPrinterLbl", status))
        return 0;
    for (size_t i = 0; i < s.printers.size(); ++i) {
        uint8_t listed[CHCUSB_LABEL_BYTES];
        ListedLabel(s.printers[i], listed);
        if (s.printers[i].present && std::memcmp(listed, label, CHCUSB_LABEL_BYTES) == 0) {
            s.selected = static_cast<int>(i);
            return 1;
        }
    }
    *status = 1008;
    return 0;
}

EXPORT int32_t API(chcusb_getPrinterInfo)(uint16_t number, uint8_t* buffer, uint32_t* size)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "getPrinterInfo", std::to_string(number) + " " + std::to_string(*size));
    chcusb_status_t st = 0;
    Printer* p = Selected(s);
    if (!Ready(s, &st) || Scripted(s, "getPrinterInfo", &st) || !p)
        return 0;
    std::vector<uint8_t> block;
    if (number == CHCUSB_INFO_LABEL)
        block.assign(p->labelBlock, p->labelBlock + FAKE_LABEL_BLOCK);
    else if (auto it = p->info.find(number); it != p->info.end())
        block = it->second;
    else
        return 0;
    std::memcpy(buffer, block.data(), std::min<size_t>(*size, block.size()));
    // The size written back is the block's own, which may exceed the buffer.
    *size = static_cast<uint32_t>(block.size());
    return 1;
}

EXPORT int32_t API(chcusb_setPrinterInfo)(uint16_t number, const void* data, uint32_t* size, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "setPrinterInfo", std::to_string(number) + " " + std::to_string(*size) + " " + Hex(data, *size));
    *status = 0;
    if (!Ready(s, status) || Scripted(s, "setPrinterInfo", status))
        return 0;
    if (number == CHCUSB_INFO_LABEL) {
        Printer* p = Selected(s);
        std::memset(p->labelBlock, 0, sizeof p->labelBlock);
        std::memcpy(p->labelBlock, data, std::min<size_t>(*size, FAKE_LABEL_BLOCK));
    }
    return 1;
}

EXPORT int32_t API(chcusb_imageformat)(uint16_t format, uint16_t components, uint16_t depth, uint16_t width,
                                       uint16_t height, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "imageformat", std::to_string(format) + " " + std::to_string(components) + " " + std::to_string(depth) +
                                 " " + std::to_string(width) + " " + std::to_string(height));
    *status = 0;
    return Ready(s, status) && !Scripted(s, "imageformat", status) ? 1 : 0;
}

EXPORT int32_t API(chcusb_copies)(uint16_t copies, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "copies", std::to_string(copies));
    *status = 0;
    return Ready(s, status) && !Scripted(s, "copies", status) ? 1 : 0;
}

EXPORT int32_t API(chcusb_startpage)(uint16_t* pageId, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "startpage");
    *status = 0;
    if (!Ready(s, status) || Scripted(s, "startpage", status))
        return 0;
    *pageId = ++s.pageCounter;
    return 1;
}

#ifndef FAKE_OMIT_WRITE
EXPORT int32_t API(chcusb_write)(const uint8_t* line, uint32_t* size, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    ++s.counts["write"];
    *status = 0;
    if (!Ready(s, status) || Scripted(s, "write", status)) {
        s.calls.push_back("write " + std::to_string(*size) + " failed");
        return 0;
    }
    if (s.keepLines)
        s.lines.emplace_back(line, line + *size);
    else
        s.lines.emplace_back();
    return 1;
}
#endif

EXPORT int32_t API(chcusb_endpage)(chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "endpage");
    *status = 0;
    return Ready(s, status) && !Scripted(s, "endpage", status) ? 1 : 0;
}

EXPORT int32_t API(chcusb_cancelCopies)(uint16_t pageId, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "cancelCopies", std::to_string(pageId));
    *status = 0;
    return Ready(s, status) && !Scripted(s, "cancelCopies", status) ? 1 : 0;
}

EXPORT int32_t API(chcusb_status)(chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "status");
    *status = 0;
    if (!Ready(s, status) || Scripted(s, "status", status))
        return 0;
    const int code = Selected(s)->status;
    *status = static_cast<chcusb_status_t>(code);
    return code == 0 ? 1 : 0;
}

EXPORT int32_t API(chcusb_statusAll)(uint8_t*, chcusb_status_t*)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "statusAll");
    return 0;
}

EXPORT int32_t API(chcusb_setIcctable)(const char* in, const char* out, uint16_t intent, uint8_t* a, uint8_t* b,
                                       uint8_t* c, uint8_t* d, uint8_t* e, uint8_t* f, chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    const bool zeros = !a && !b && !c && !d && !e && !f;
    Record(s, "setIcctable", std::string(in ? in : "(null)") + " " + (out ? out : "(null)") + " " +
                                 std::to_string(intent) + (zeros ? "" : " tables"));
    *status = 0;
    return Ready(s, status) && !Scripted(s, "setIcctable", status) ? 1 : 0;
}

EXPORT int32_t API(chcusb_getMtf)(const char* file, uint8_t table[CHCUSB_MTF_BYTES], chcusb_status_t* status)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "getMtf", file ? file : "(null)");
    *status = 0;
    if (!Ready(s, status) || Scripted(s, "getMtf", status))
        return 0;
    for (int i = 0; i < CHCUSB_MTF_BYTES; ++i)
        table[i] = static_cast<uint8_t>(i + 1);
    return 1;
}

EXPORT void API(chcusb_setmtf)(const uint8_t* table)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "setmtf", table ? Hex(table, 4) : "(null)");
}

EXPORT int32_t API(chcusb_makeGamma)(uint16_t, uint8_t*, uint8_t*, uint8_t*) { return 0; }
EXPORT int32_t API(chcusb_getGamma)(const char*, uint8_t*, uint8_t*, uint8_t*, chcusb_status_t*) { return 0; }

EXPORT int32_t API(chcusb_MakeThread)(uint16_t count)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "MakeThread", std::to_string(count));
    chcusb_status_t st = 0;
    if (Scripted(s, "MakeThread", &st))
        return 0;
    s.threads = count;
    return 1;
}

EXPORT int32_t API(chcusb_AttachThreadCount)(uint16_t* count, uint16_t* maximum)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    *count = 0;
    *maximum = static_cast<uint16_t>(s.threads);
    return 1;
}

EXPORT int32_t API(chcusb_ReleaseThread)(int32_t* result)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "ReleaseThread");
    s.threads = 0;
    *result = 1;
    return 1;
}

EXPORT int32_t API(chcusb_setPrinterToneCurve)(uint16_t value, uint16_t kind, uint16_t number)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Record(s, "setPrinterToneCurve", std::to_string(value) + " " + std::to_string(kind) + " " + std::to_string(number));
    return 1;
}

EXPORT int32_t API(chcusb_getPrinterToneCurve)(uint16_t, uint16_t, uint16_t*) { return 0; }
EXPORT int32_t API(chcusb_resetPrinter)(chcusb_status_t* status)
{
    *status = 0;
    return 1;
}

// The fake follows the interface header exactly.
static_assert(std::is_same_v<decltype(&API(chcusb_open)), chcusb_open_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_listupPrinterSN)), chcusb_listupPrinterSN_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_selectPrinterLbl)), chcusb_selectPrinterLbl_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_getPrinterInfo)), chcusb_getPrinterInfo_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_setPrinterInfo)), chcusb_setPrinterInfo_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_imageformat)), chcusb_imageformat_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_setIcctable)), chcusb_setIcctable_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_getMtf)), chcusb_getMtf_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_MakeThread)), chcusb_MakeThread_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_ReleaseThread)), chcusb_ReleaseThread_fn>);
static_assert(std::is_same_v<decltype(&API(chcusb_setPrinterToneCurve)), chcusb_setPrinterToneCurve_fn>);

// ---- control from the tests ------------------------------------------------------

EXPORT void fakectl_reset(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.printers.clear();
    s.selected = -1;
    s.openDepth = 0;
    s.maxOpen = 0;
    s.pageCounter = 0;
    s.scripts.clear();
    s.calls.clear();
    s.counts.clear();
    s.lines.clear();
    s.keepLines = true;
    s.threads = 0;
}

// A printer with that serial (serial families) or label text (label
// families; empty: no label yet). Returns its index.
EXPORT int fakectl_add_printer(const char* identity)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Printer p;
    p.id = static_cast<uint8_t>(s.printers.size() + 1);
    const size_t n = strnlen(identity, 64);
#ifdef FAKE_SERIALS
    std::memcpy(p.serial, identity, std::min<size_t>(n, CHCUSB_SERIAL_BYTES));
#else
    p.labelBlock[0] = p.id;
    std::memcpy(p.labelBlock + 1, identity, std::min<size_t>(n, FAKE_LABEL_BLOCK - 1));
#endif
    s.printers.push_back(p);
    return static_cast<int>(s.printers.size() - 1);
}

// The raw label block (information 25), for labels without terminator.
EXPORT void fakectl_set_label_block(int printer, const uint8_t* block, uint32_t size)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Printer& p = s.printers.at(static_cast<size_t>(printer));
    std::memset(p.labelBlock, 0, sizeof p.labelBlock);
    std::memcpy(p.labelBlock, block, std::min<size_t>(size, sizeof p.labelBlock));
}

EXPORT const char* fakectl_label(int printer)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    static thread_local std::string text;
    const Printer& p = s.printers.at(static_cast<size_t>(printer));
    text.assign(reinterpret_cast<const char*>(p.labelBlock + 1), strnlen(reinterpret_cast<const char*>(p.labelBlock + 1), FAKE_LABEL_BLOCK - 1));
    return text.c_str();
}

EXPORT void fakectl_set_present(int printer, int present)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.printers.at(static_cast<size_t>(printer)).present = present != 0;
}

EXPORT void fakectl_set_info(int printer, int number, const uint8_t* data, uint32_t size)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.printers.at(static_cast<size_t>(printer)).info[number].assign(data, data + size);
}

EXPORT void fakectl_set_status(int printer, int code)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.printers.at(static_cast<size_t>(printer)).status = code;
}

// The next `times` calls of that entry point (named without prefix, e.g.
// "write") answer busy.
EXPORT void fakectl_busy(const char* call, int times)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.scripts[call].busy = times;
}

// The next `times` calls (-1: every call) fail with that status.
EXPORT void fakectl_fail(const char* call, int code, int times)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    Script& sc = s.scripts[call];
    sc.failCode = code;
    sc.failTimes = times;
}

EXPORT void fakectl_keep_lines(int keep)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.keepLines = keep != 0;
}

EXPORT void fakectl_clear_log(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    s.calls.clear();
    s.counts.clear();
    s.lines.clear();
}

EXPORT int fakectl_call_count(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    return static_cast<int>(s.calls.size());
}

EXPORT const char* fakectl_call(int index)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    static thread_local std::string text;
    text = index >= 0 && index < static_cast<int>(s.calls.size()) ? s.calls[static_cast<size_t>(index)] : "";
    return text.c_str();
}

EXPORT int fakectl_count(const char* call)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    auto it = s.counts.find(call);
    return it == s.counts.end() ? 0 : it->second;
}

EXPORT int fakectl_line_count(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    return static_cast<int>(s.lines.size());
}

// The bytes of line `index` as sent; null outside the record.
EXPORT const uint8_t* fakectl_line(int index, uint32_t* size)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    if (index < 0 || index >= static_cast<int>(s.lines.size())) {
        *size = 0;
        return nullptr;
    }
    const auto& line = s.lines[static_cast<size_t>(index)];
    *size = static_cast<uint32_t>(line.size());
    return line.data();
}

// The most connections that were open at once (the drivers keep it at 1).
EXPORT int fakectl_max_open(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    return s.maxOpen;
}

EXPORT int fakectl_open_now(void)
{
    State& s = S();
    std::lock_guard lock(s.lock);
    return s.openDepth;
}
