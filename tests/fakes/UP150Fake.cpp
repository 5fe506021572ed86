// A stand-in for the Sony UP150 vendor library: units in memory, scripted
// from the tests through the fakectl_* functions. Every call is recorded
// (blocks in hexadecimal), the buffers of SetPrintData and PrintData are
// kept, and after each PrintData a thread of the fake delivers the scripted
// notifications through the driver's function, as the library's own thread
// would.

#include "FakeCommon.h"
#include "printers/UP150Api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// One simulated unit: the connection record that names it, the status it reports, and a second
// status that can take over once a print has delivered a report.
struct Unit {
    uint8_t connection[UP150_CONNECTION_BYTES] = {};
    uint8_t status[UP150_STATUS_BYTES] = {};
    uint8_t failStatus[UP150_STATUS_BYTES] = {}; // the status after a failure report
    bool failStatusSet = false;
    // Reservations minus releases, so 0 means that the two are balanced.
    int reserved = 0;
};

struct Note {
    uint32_t message;
    int32_t code;
};

struct State {
    std::mutex lock;
    fake::Log log;
    std::vector<Unit> units;
    // Without other scripting, a print ends in a single result report with code 0.
    std::vector<Note> script{{UP150_MSG_RESULT, 0}};
    int delayMs = 1;
    // One thread per accepted PrintData, kept until JoinAll collects it.
    std::vector<std::thread> threads;
    std::vector<uint8_t> printData, setData;
    int printWidth = 0, printHeight = 0;
    bool keep = true;
    // Reports begun since the last PrintData, over all units; CheckStatus uses it to choose
    // between the two statuses.
    int notified = 0;
};

State& S()
{
    static State s;
    return s;
}
std::mutex& M() { return S().lock; }
fake::Log& L() { return S().log; }

// Compares the first 16 bytes, which hold the zero-padded name, so units need different names. Of
// equal names the first is found.
Unit* Find(const uint8_t* connection)
{
    for (Unit& u : S().units)
        if (std::memcmp(u.connection, connection, 16) == 0)
            return &u;
    return nullptr;
}

std::string Name(const uint8_t* c) { return std::string(reinterpret_cast<const char*>(c), strnlen(reinterpret_cast<const char*>(c), 16)); }

int Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Waits until the reports of the prints started so far are delivered. It must not be called from
// the notify function, where the thread would be joining itself.
void JoinAll()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(M());
        // The threads are taken out under the lock but joined without it, because each needs the
        // same lock before a report; joining while holding it would deadlock.
        threads.swap(S().threads);
    }
    for (std::thread& t : threads)
        if (t.joinable())
            t.join();
}

struct Joiner {
    ~Joiner() { JoinAll(); }
} g_joiner;

} // namespace

// Without a buffer the return value is the number of units; with one it is a result code, 0 for
// success. Scripted failures apply to the second form only.
EXPORT int32_t GetConnectionInfo(uint8_t* buffer)
{
    std::lock_guard lock(M());
    L().Record("GetConnectionInfo", buffer ? "buffer" : "none");
    if (!buffer)
        return static_cast<int32_t>(S().units.size());
    if (int r = L().Scripted("GetConnectionInfo"))
        return r;
    // No buffer size is passed, so the caller must have made room for as many records as the first
    // call counted.
    for (size_t i = 0; i < S().units.size(); ++i)
        std::memcpy(buffer + i * UP150_CONNECTION_BYTES, S().units[i].connection, UP150_CONNECTION_BYTES);
    return 0;
}

// An unknown unit also gets 0; only the log shows that it was asked for.
EXPORT int32_t ReservePrinter(const uint8_t* connection)
{
    std::lock_guard lock(M());
    L().Record("ReservePrinter", Name(connection));
    if (Unit* u = Find(connection))
        ++u->reserved;
    return 0;
}

EXPORT int32_t ReleasePrinter(const uint8_t* connection)
{
    std::lock_guard lock(M());
    L().Record("ReleasePrinter", Name(connection));
    if (Unit* u = Find(connection))
        --u->reserved;
    return 0;
}

EXPORT int32_t InitializePrinter(const uint8_t* connection, const uint8_t* init)
{
    std::lock_guard lock(M());
    L().Record("InitializePrinter", fake::Hex(init, UP150_INIT_BYTES));
    if (!Find(connection))
        return 1;
    return L().Scripted("InitializePrinter");
}

// Reading the status has no side effect on it, so it can be polled before, during and after a
// print.
EXPORT int32_t CheckStatus(const uint8_t* connection, uint8_t* status)
{
    std::lock_guard lock(M());
    L().Record("CheckStatus");
    Unit* u = Find(connection);
    if (!u)
        return 1;
    if (int r = L().Scripted("CheckStatus"))
        return r;
    // The failure status appears once the first report has been counted, and only if the test set
    // one. The next accepted PrintData sets the counter back to 0, which brings the normal status
    // back.
    std::memcpy(status, S().notified > 0 && u->failStatusSet ? u->failStatus : u->status, UP150_STATUS_BYTES);
    return 0;
}

EXPORT int32_t SetPrintData(const uint8_t* connection, const uint8_t* rgb, uint32_t size)
{
    std::lock_guard lock(M());
    L().Record("SetPrintData", std::to_string(size));
    if (!Find(connection))
        return 1;
    if (int r = L().Scripted("SetPrintData"))
        return r;
    // With keeping off, the buffer is not read at all and the data of an earlier call stays.
    if (S().keep)
        S().setData.assign(rgb, rgb + size);
    return 0;
}

EXPORT int32_t ColorAdjust(const uint8_t* connection, const uint8_t* settings, int32_t a, int32_t b, int32_t c,
                           int32_t d, int32_t e)
{
    std::lock_guard lock(M());
    // The five numbers are written without separators: 1, 0, 0, 2, 0 end the entry as "10020".
    L().Record("ColorAdjust", fake::Hex(settings, UP150_COLOR_BYTES) + " " + std::to_string(a) + std::to_string(b) +
                                  std::to_string(c) + std::to_string(d) + std::to_string(e));
    if (!Find(connection))
        return 1;
    return L().Scripted("ColorAdjust");
}

// The quantity is only logged; it does not multiply the reports of PrintData.
EXPORT int32_t SetQuantity(const uint8_t* connection, int32_t copies)
{
    std::lock_guard lock(M());
    L().Record("SetQuantity", std::to_string(copies));
    if (!Find(connection))
        return 1;
    return L().Scripted("SetQuantity");
}

// Checks, stores the page and returns at once; the reports follow from a separate thread. Both
// `notify` and `context` must stay usable until that thread is done, which fakectl_join waits for.
EXPORT int32_t PrintData(const uint8_t* connection, const uint8_t* init, const uint8_t* rgb, up150_notify_fn notify,
                         void* context)
{
    std::lock_guard lock(M());
    State& s = S();
    L().Record("PrintData", fake::Hex(init, UP150_INIT_BYTES));
    if (!Find(connection))
        return 1;
    if (int r = L().Scripted("PrintData"))
        return r;
    // The page size comes from bytes 12 to 15 of the init block, low byte first, and decides how
    // much of `rgb` is read: 100 x 50 means 15000 bytes.
    s.printWidth = Get16(init + 12);
    s.printHeight = Get16(init + 14);
    const size_t size = static_cast<size_t>(s.printWidth) * s.printHeight * 3;
    if (s.keep)
        s.printData.assign(rgb, rgb + size);
    else
        (void)*static_cast<const volatile uint8_t*>(rgb + size - 1);
    // Cleared before the thread starts, so CheckStatus shows the normal status until this print's
    // first report.
    s.notified = 0;
    // The reports come later, from the library's own thread.
    std::vector<Note> script = s.script;
    const int delay = s.delayMs;
    // Script and delay are captured by value, so a later fakectl_on_print affects the next print
    // and not this one. The thread needs the lock held here before its first report, so no report
    // arrives before PrintData is finished with the state.
    s.threads.emplace_back([script, delay, notify, context] {
        for (const Note& n : script) {
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            {
                // Counted before `notify`, so a CheckStatus made from inside the notification
                // already sees the failure status. The lock ends with this block because such a
                // call takes the same mutex and would otherwise deadlock.
                std::lock_guard lock(M());
                ++S().notified;
            }
            notify(context, n.message, n.code);
        }
    });
    return 0;
}

// Only recorded: a running report thread is not interrupted and delivers the rest of its script.
EXPORT int32_t StopPrint(const uint8_t* connection)
{
    std::lock_guard lock(M());
    L().Record("StopPrint", Name(connection));
    return 0;
}

EXPORT int32_t GetPrintingNumber(const uint8_t*, int32_t* number)
{
    *number = 0;
    return 0;
}
// These calls report success without recording anything or touching their arguments, so they do
// not show up in the log or the counts.
EXPORT int32_t Print(const uint8_t*) { return 0; }
EXPORT int32_t LutSend(const uint8_t*, const uint8_t*, uint32_t) { return 0; }
EXPORT int32_t LutGet(const uint8_t*, uint8_t*, uint32_t) { return 0; }
EXPORT int32_t ColorSense(const uint8_t*, uint8_t*) { return 0; }

// ---- control ---------------------------------------------------------------------

FAKE_LOG_CONTROLS

EXPORT void fakectl_join() { JoinAll(); }

EXPORT void fakectl_reset()
{
    // Done before taking the lock, which JoinAll and the report threads need themselves.
    // Afterwards no earlier print can add to the counter cleared below.
    JoinAll();
    std::lock_guard lock(M());
    State& s = S();
    s.log = fake::Log{};
    s.units.clear();
    s.script = {{UP150_MSG_RESULT, 0}};
    s.delayMs = 1;
    s.printData.clear();
    s.setData.clear();
    s.keep = true;
    s.notified = 0;
}

// A unit whose connection record starts with the name; its status reports
// media byte `media` and a page of width x height.
EXPORT int fakectl_add_unit(const char* name, int media, int width, int height)
{
    std::lock_guard lock(M());
    Unit u;
    // At most 15 characters are copied, so the sixteenth byte stays zero and the name is
    // terminated within the part that Find compares.
    std::memcpy(u.connection, name, std::min<size_t>(std::strlen(name), 15));
    u.connection[UP150_CONNECTION_BYTES - 1] = 0x77;
    u.status[0x70] = static_cast<uint8_t>(media);
    // Width and height are stored low byte first: 1800 is 0x0708, giving 0x08 at 0x72 and 0x07 at
    // 0x73.
    u.status[0x72] = static_cast<uint8_t>(width & 0xFF);
    u.status[0x73] = static_cast<uint8_t>(width >> 8);
    u.status[0x74] = static_cast<uint8_t>(height & 0xFF);
    u.status[0x75] = static_cast<uint8_t>(height >> 8);
    S().units.push_back(u);
    return static_cast<int>(S().units.size()) - 1;
}

// Sets byte `offset` of the unit's status (failed: of the status read after a report).
EXPORT void fakectl_set_status_byte(int unit, int offset, int value, int failed)
{
    std::lock_guard lock(M());
    Unit& u = S().units.at(static_cast<size_t>(unit));
    if (failed) {
        // The first change starts from a copy of the current status, so the failure status differs
        // only in the bytes set here. Later changes to the normal status do not carry over.
        if (!u.failStatusSet)
            std::memcpy(u.failStatus, u.status, UP150_STATUS_BYTES);
        u.failStatusSet = true;
        u.failStatus[offset] = static_cast<uint8_t>(value);
    } else {
        u.status[offset] = static_cast<uint8_t>(value);
    }
}

// The reports after each PrintData: pairs (message, code), delayMs apart.
EXPORT void fakectl_on_print(const int32_t* pairs, int count, int delayMs)
{
    std::lock_guard lock(M());
    // The whole script is replaced, and `count` is in pairs, so twice as many integers are read. A
    // count of 0 leaves prints without any report.
    S().script.clear();
    for (int i = 0; i < count; ++i)
        S().script.push_back(Note{static_cast<uint32_t>(pairs[2 * i]), pairs[2 * i + 1]});
    // The delay also comes before the first report: three reports at 10 ms arrive after about 10,
    // 20 and 30 ms.
    S().delayMs = delayMs;
}

EXPORT void fakectl_keep(int keep)
{
    std::lock_guard lock(M());
    S().keep = keep != 0;
}

EXPORT int fakectl_reserved(int unit)
{
    std::lock_guard lock(M());
    return S().units.at(static_cast<size_t>(unit)).reserved;
}

// which 0: the PrintData buffer, 1: the SetPrintData buffer.
EXPORT const uint8_t* fakectl_data(int which, uint32_t* size)
{
    std::lock_guard lock(M());
    std::vector<uint8_t>& d = which == 0 ? S().printData : S().setData;
    *size = static_cast<uint32_t>(d.size());
    // Points into the live buffer, so read it before the next call that stores data or a reset.
    // Null with size 0 means that nothing is held.
    return d.empty() ? nullptr : d.data();
}
