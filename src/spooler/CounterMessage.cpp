#include "spooler/CounterMessage.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "platform/registry/RegistryStore.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace tvx::spooler {
namespace {
constexpr size_t kMaxSuffix = 48;
}

CounterMessage CounterMessage::Request(uint8_t command)
{
    CounterMessage m;
    m.bytes[0] = static_cast<uint8_t>(kCounterTag & 0xFF);
    m.bytes[1] = static_cast<uint8_t>((kCounterTag >> 8) & 0xFF);
    m.bytes[2] = static_cast<uint8_t>((kCounterTag >> 16) & 0xFF);
    m.bytes[3] = static_cast<uint8_t>((kCounterTag >> 24) & 0xFF);
    m.bytes[4] = command;
    return m;
}

uint32_t CounterMessage::Tag() const
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

int32_t CounterMessage::Int() const
{
    const uint8_t* p = Payload();
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(u);
}

void CounterMessage::SetInt(int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    uint8_t* p = Payload();
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

double CounterMessage::Date() const
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | Payload()[i];
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

void CounterMessage::SetDate(double days)
{
    uint64_t u;
    std::memcpy(&u, &days, sizeof u);
    for (int i = 0; i < 8; ++i)
        Payload()[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

std::mutex& FilmCounterLock()
{
    static std::mutex lock;
    return lock;
}

namespace {

app::CKeyWinApp& App()
{
    app::CKeyWinApp* a = app::AfxGetApp();
    if (!a)
        throw std::logic_error("film counter used before the application object exists");
    return *a;
}

// "Film Number Reserved": "<number> <boot id>".
struct Reservation {
    bool valid = false;
    uint32_t upTo = 0; // every number handed out in that run is below it
    std::string boot;
};

Reservation ParseReservation(const registry::Value* v)
{
    Reservation r;
    if (!v || v->type != registry::ValueType::Sz)
        return r;
    const std::string& t = v->text;
    const size_t space = t.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 >= t.size())
        return r;
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + space, n);
    if (ec != std::errc() || end != t.data() + space || n > 0xFFFFFFFFull)
        return r;
    r.valid = true;
    r.upTo = static_cast<uint32_t>(n);
    r.boot = t.substr(space + 1);
    return r;
}

registry::Value ReservationValue(uint32_t upTo)
{
    return registry::Value::Sz(std::to_string(upTo) + " " + MachineBootId());
}

// Written in this run of the machine: the value saved beside it is exact
// (the system's cache survived whatever ended a process since).
bool ThisRun(const Reservation& r) { return r.valid && !MachineBootId().empty() && r.boot == MachineBootId(); }

// a is after b in the 32-bit count.
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

uint32_t Current(const registry::RegistryEdit& e, const std::string& section, const profile::IntKey& key)
{
    const registry::Value* v = e.Get(section, key.key);
    return v && v->type == registry::ValueType::Dword ? v->dword : static_cast<uint32_t>(key.def);
}

// After a restart of the machine: the next number resumes at the
// reservation when the saved value lags behind it (a power cut lost the
// last takes), and is saved durably with the reservation closed at it.
void ResumeAfterRestart(const profile::IntKey& key)
{
    app::CKeyWinApp& a = App();
    const std::string section = a.SectionKeyPath(key.section);
    a.Store().Edit([&](registry::RegistryEdit& e) {
        const Reservation r = ParseReservation(e.Get(section, kFilmNumberReservedName));
        if (!r.valid || ThisRun(r))
            return;
        uint32_t next = Current(e, section, key);
        if (After(r.upTo, next))
            next = r.upTo;
        e.Set(section, key.key, registry::Value::Dword(next));
        e.Set(section, kFilmNumberReservedName, ReservationValue(next));
    });
}

} // namespace

const std::string& MachineBootId()
{
    static const std::string id = [] {
        std::string text;
        if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
            char buf[64] = {};
            if (std::fgets(buf, sizeof buf, f))
                text = buf;
            std::fclose(f);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.find(' ') == std::string::npos ? text : std::string();
    }();
    return id;
}

int32_t TakeNextFilmNumber(const profile::IntKey& key, bool* saved)
{
    app::CKeyWinApp& a = App();
    const std::string section = a.SectionKeyPath(key.section);
    uint32_t taken = static_cast<uint32_t>(key.def);
    const bool ok = a.Store().Edit([&](registry::RegistryEdit& e) {
        uint32_t next = Current(e, section, key);
        const Reservation r = ParseReservation(e.Get(section, kFilmNumberReservedName));
        const bool thisRun = ThisRun(r);
        if (r.valid && !thisRun && After(r.upTo, next))
            next = r.upTo;
        // The reservation must lie ahead of the number, within one block
        // (a number set lower or higher by hand gets a new one).
        const uint32_t left = r.upTo - next;
        if (!thisRun || left == 0 || left > kFilmNumberBlock)
            e.Set(section, kFilmNumberReservedName, ReservationValue(next + kFilmNumberBlock));
        e.SetDwordInPlace(section, key.key, next + 1u);
        taken = next;
    });
    if (saved)
        *saved = ok;
    return static_cast<int32_t>(taken);
}

int32_t ReadNextFilmNumber(const profile::IntKey& key)
{
    app::CKeyWinApp& a = App();
    registry::Value v;
    if (a.Store().ReadValue(a.SectionKeyPath(key.section), kFilmNumberReservedName, v)) {
        const Reservation r = ParseReservation(&v);
        if (r.valid && !ThisRun(r))
            ResumeAfterRestart(key);
    }
    return profile::GetInt(key);
}

bool SetNextFilmNumber(const profile::IntKey& key, int32_t value)
{
    app::CKeyWinApp& a = App();
    const std::string section = a.SectionKeyPath(key.section);
    return a.Store().Edit([&](registry::RegistryEdit& e) {
        e.Set(section, key.key, registry::Value::Dword(static_cast<uint32_t>(value)));
        e.Set(section, kFilmNumberReservedName, ReservationValue(static_cast<uint32_t>(value)));
    });
}

void CloseFilmNumberReservation(const profile::IntKey& key)
{
    app::CKeyWinApp& a = App();
    const std::string section = a.SectionKeyPath(key.section);
    a.Store().Edit([&](registry::RegistryEdit& e) {
        const Reservation r = ParseReservation(e.Get(section, kFilmNumberReservedName));
        const uint32_t next = Current(e, section, key);
        if (ThisRun(r) && r.upTo != next)
            e.Set(section, kFilmNumberReservedName, ReservationValue(next));
    });
}

std::string FilmCounterKeyPath() { return app::StationRoot() + "filmcounter.key"; }

bool LoadFilmCounterKey(net::SecretKey& key, bool createWhenMissing)
{
    const std::string path = FilmCounterKeyPath();
    // The key as last read, used again while the file is the same file with
    // the same size, time and mode (one stat instead of reading it each call).
    static std::mutex cacheMutex;
    static net::SecretKey cached;
    static std::string cachedPath;
    static struct stat cachedStat{};
    struct stat st{};
    const bool statted = ::stat(path.c_str(), &st) == 0;
    {
        std::lock_guard lock(cacheMutex);
        if (statted && cached.IsSet() && path == cachedPath && st.st_dev == cachedStat.st_dev &&
            st.st_ino == cachedStat.st_ino && st.st_size == cachedStat.st_size &&
            st.st_mtim.tv_sec == cachedStat.st_mtim.tv_sec && st.st_mtim.tv_nsec == cachedStat.st_mtim.tv_nsec &&
            st.st_mode == cachedStat.st_mode) {
            key = cached;
            return true;
        }
        cached.Clear();
    }
    const net::KeyFileStatus status = net::LoadKeyFile(path, createWhenMissing, key);
    if ((status == net::KeyFileStatus::Loaded || status == net::KeyFileStatus::Created) &&
        ::stat(path.c_str(), &st) == 0) {
        std::lock_guard lock(cacheMutex);
        cached = key;
        cachedPath = path;
        cachedStat = st;
    }
    if (status == net::KeyFileStatus::Loaded)
        return true;
    if (status == net::KeyFileStatus::Created) {
        std::fprintf(stderr,
                     "tavolux: film counter: created the key file %s; every station of the installation needs "
                     "this same file (copy it to each station's root folder, mode 0600)\n",
                     path.c_str());
        return true;
    }
    std::fprintf(stderr, "tavolux: film counter: the key file %s is %s\n", path.c_str(),
                 net::DescribeKeyFileStatus(status));
    return false;
}

std::string CounterServiceName(const std::string& suffix) { return "remotecounter" + suffix; }

std::string CounterSocketPath(const std::string& suffix)
{
    if (suffix.size() > kMaxSuffix || suffix.find('/') != std::string::npos ||
        suffix.find('\0') != std::string::npos)
        return {};
    return app::StationRoot() + "run/remotecounter" + suffix;
}

} // namespace tvx::spooler
