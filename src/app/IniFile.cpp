#include "app/IniFile.h"

#include "platform/fs/TextEncoding.h"

#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::app {
namespace {

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The first n characters (code points) of UTF-8 text.
std::string_view FirstCharacters(std::string_view s, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n)
                return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

} // namespace

std::shared_ptr<const IniFile> IniFile::Parse(std::string_view bytes)
{
    auto ini = std::make_shared<IniFile>();
    const std::string text = fs::DecodeWindowsText(bytes);
    Section* current = nullptr;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            current = &ini->sections_[fs::FoldCase(name)]; // a repeated section adds to the first
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos)
            continue;
        std::string_view value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        current->emplace(fs::FoldCase(Trim(line.substr(0, eq))), std::string(FirstCharacters(value, MaxValueLength)));
    }
    return ini;
}

const std::string* IniFile::Find(std::string_view section, std::string_view key) const
{
    const auto s = sections_.find(fs::FoldCase(Trim(section)));
    if (s == sections_.end())
        return nullptr;
    const auto k = s->second.find(fs::FoldCase(Trim(key)));
    return k == s->second.end() ? nullptr : &k->second;
}

namespace {

struct Signature {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    bool operator==(const Signature&) const = default;
};

Signature SignatureOf(const std::string& path)
{
    Signature sig;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return sig;
    sig.exists = true;
    sig.dev = st.st_dev;
    sig.ino = st.st_ino;
    sig.size = st.st_size;
    sig.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    sig.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return sig;
}

std::shared_ptr<const IniFile> Load(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return nullptr;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return IniFile::Parse(bytes);
}

struct CacheEntry {
    Signature signature;
    std::shared_ptr<const IniFile> ini;
    std::chrono::steady_clock::time_point checked;
};

std::mutex g_cacheMutex;
std::map<std::string, CacheEntry, std::less<>> g_cache;
std::atomic<long long> g_recheckMs{1000};

} // namespace

void SetIniRecheckInterval(std::chrono::milliseconds interval) { g_recheckMs = interval.count(); }

std::shared_ptr<const IniFile> CachedIniFile(const std::string& path)
{
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::milliseconds(g_recheckMs.load());
    std::lock_guard lock(g_cacheMutex);
    auto it = g_cache.find(path);
    if (it != g_cache.end() && now - it->second.checked < interval)
        return it->second.ini;
    const Signature sig = SignatureOf(path);
    if (it != g_cache.end() && it->second.signature == sig) {
        it->second.checked = now;
        return it->second.ini;
    }
    // New or changed: read it again. The lock keeps two threads from parsing
    // the same file at once; the parse is short (a language file is small).
    CacheEntry entry{sig, sig.exists ? Load(path) : nullptr, now};
    auto result = entry.ini;
    g_cache[path] = std::move(entry);
    return result;
}

} // namespace tvx::app
