#include "spooler/CounterMessage.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "platform/registry/RegistryStore.h"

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

int32_t TakeNextProfileInt(const profile::IntKey& key, bool* saved)
{
    app::CKeyWinApp* a = app::AfxGetApp();
    if (!a)
        throw std::logic_error("film counter used before the application object exists");
    int32_t read = key.def;
    const bool ok = a->Store().UpdateValue(
        a->SectionKeyPath(key.section), key.key, [&](const registry::Value* current) {
            if (current && current->type == registry::ValueType::Dword)
                read = static_cast<int32_t>(current->dword);
            return registry::Value::Dword(static_cast<uint32_t>(read) + 1u);
        });
    if (saved)
        *saved = ok;
    return read;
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
