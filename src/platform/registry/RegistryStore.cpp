#include "platform/registry/RegistryStore.h"

#include "platform/registry/RegText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <array>
#include <sys/random.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace tvx::registry {

Value Value::Sz(std::string s) { Value v; v.type = ValueType::Sz; v.text = std::move(s); return v; }
Value Value::Dword(uint32_t d) { Value v; v.type = ValueType::Dword; v.dword = d; return v; }
Value Value::Binary(std::vector<uint8_t> b) { Value v; v.type = ValueType::Binary; v.bytes = std::move(b); return v; }
Value Value::MultiSz(std::vector<std::string> l) { Value v; v.type = ValueType::MultiSz; v.strings = std::move(l); return v; }

bool Value::operator==(const Value& o) const
{
    if (type != o.type) return false;
    switch (type) {
    case ValueType::Sz: return text == o.text;
    case ValueType::Dword: return dword == o.dword;
    case ValueType::Binary: return bytes == o.bytes;
    case ValueType::MultiSz: return strings == o.strings;
    }
    return false;
}

namespace {

// How often a read looks whether another process replaced the file.
constexpr int64_t kRecheckMs = 150;

// The coarse monotonic clock is read from the vDSO: no system call.
int64_t CoarseMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct RootName {
    std::string_view full, abbreviation;
};
constexpr RootName kRoots[] = {
    {"HKEY_CURRENT_USER", "HKCU"}, {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"},         {"HKEY_CURRENT_CONFIG", "HKCC"},
};

// Folds ASCII letters and the Latin-1 letters (UTF-8 C3 80..C3 9E, but the
// multiplication sign) to lower case, as names compare without case.
void AppendLower(std::string& out, std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < s.size()) {
            auto d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
            out += c;
            out += static_cast<char>(d);
            ++i;
        } else {
            out += c;
        }
    }
}

bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Reads a key path: components between backslashes (trailing ones ignored),
// the first a root key, spelled in full in parts. Appends the lower-case path
// to lower when given. False for an unknown root or an empty component, and,
// when parts are asked for (to create keys), for a name with a line break.
bool SplitKey(std::string_view key, std::vector<std::string_view>* parts, std::string* lower)
{
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    if (key.empty()) return false;
    size_t pos = 0;
    for (bool first = true;; first = false) {
        const size_t bs = key.find('\\', pos);
        std::string_view comp = key.substr(pos, bs == std::string_view::npos ? std::string_view::npos : bs - pos);
        if (comp.empty()) return false;
        if (first) {
            const RootName* root = nullptr;
            if (comp == kRoots[0].full) // the profile's own root, spelled as the readers spell it
                root = &kRoots[0];
            for (const auto& r : kRoots)
                if (!root && (text::EqualsNoCase(comp, r.full) || text::EqualsNoCase(comp, r.abbreviation))) root = &r;
            if (!root) return false;
            comp = root->full;
        } else if (parts && HasLineBreak(comp)) {
            return false;
        }
        if (lower) {
            if (!first) *lower += '\\';
            AppendLower(*lower, comp);
        }
        if (parts) parts->push_back(comp);
        if (bs == std::string_view::npos) return true;
        pos = bs + 1;
    }
}

// A per-thread buffer for lookups, so reads allocate nothing once warm.
std::string& Scratch()
{
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
}

void AppendValueId(std::string& lowerKeyThenId, std::string_view name)
{
    lowerKeyThenId += '\0';
    AppendLower(lowerKeyThenId, name);
}

struct KeyNode {
    std::string path;                  // full path as created
    std::string parent;                // lower-case path of the parent; empty for a root
    std::vector<std::string> children; // lower-case paths, in creation order
    std::vector<std::string> values;   // value ids, in creation order
};

struct ValueSlot {
    std::string name; // as created
    Value value;
};

// The key tree. Keys are found by their lower-case full path and values by
// "<lower-case key path>\0<lower-case name>", each in one flat hash map.
struct Tree {
    std::unordered_map<std::string, KeyNode> keys;
    std::unordered_map<std::string, ValueSlot> values;
    std::vector<std::string> roots;

    const KeyNode* Find(const std::string& lower) const
    {
        auto it = keys.find(lower);
        return it == keys.end() ? nullptr : &it->second;
    }

    // Creates the key and every missing parent; returns its lower-case path.
    std::string Ensure(const std::vector<std::string_view>& parts)
    {
        std::string lower, parent;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) lower += '\\';
            AppendLower(lower, parts[i]);
            if (!keys.count(lower)) {
                KeyNode node;
                node.parent = parent;
                if (i) {
                    KeyNode& p = keys.at(parent);
                    node.path = p.path + "\\" + std::string(parts[i]);
                    p.children.push_back(lower);
                } else {
                    node.path = std::string(parts[i]);
                    roots.push_back(lower);
                }
                keys.emplace(lower, std::move(node));
            }
            parent = lower;
        }
        return lower;
    }

    void Remove(const std::string& lower)
    {
        auto it = keys.find(lower);
        if (it == keys.end()) return;
        auto& siblings = it->second.parent.empty() ? roots : keys.at(it->second.parent).children;
        std::erase(siblings, lower);
        EraseSubtree(std::string(lower));
    }

    void EraseSubtree(const std::string& lower)
    {
        auto node = keys.extract(lower);
        for (const auto& id : node.mapped().values) values.erase(id);
        for (const auto& child : node.mapped().children) EraseSubtree(child);
    }

    void Set(const std::string& lowerKey, std::string_view name, const Value& value)
    {
        std::string id = lowerKey;
        AppendValueId(id, name);
        auto [it, inserted] = values.try_emplace(id);
        if (inserted) {
            it->second.name = std::string(name);
            keys.at(lowerKey).values.push_back(std::move(id));
        }
        it->second.value = value;
    }

    bool Unset(const std::string& lowerKey, std::string_view name)
    {
        std::string id = lowerKey;
        AppendValueId(id, name);
        if (!values.erase(id)) return false;
        std::erase(keys.at(lowerKey).values, id);
        return true;
    }

    // Where the eight hex digits of DWORD values stand in the text, by value id.
    using DigitPositions = std::unordered_map<std::string, size_t>;

    void Write(std::string& out, const std::string& lower, DigitPositions* digits) const
    {
        const KeyNode& node = keys.at(lower);
        text::AppendSection(out, node.path);
        for (const auto& id : node.values) {
            const ValueSlot& slot = values.at(id);
            text::AppendValue(out, slot.name, slot.value);
            // A DWORD line ends in "dword:" and its eight digits.
            if (digits && slot.value.type == ValueType::Dword && digits->count(id)) (*digits)[id] = out.size() - 9;
        }
        out += '\n';
        for (const auto& child : node.children) Write(out, child, digits);
    }

    // The file's text; digits (optional) gets the digit positions of the
    // DWORD values whose ids it holds.
    std::string Serialize(DigitPositions* digits = nullptr) const
    {
        std::string out;
        text::AppendHeader(out);
        for (const auto& root : roots) Write(out, root, digits);
        return out;
    }

    // Applies the lines of an export; returns how many named a key that is
    // not a valid path.
    size_t Apply(const std::vector<text::Entry>& entries)
    {
        size_t rejected = 0;
        for (const auto& e : entries) {
            std::vector<std::string_view> parts;
            std::string lower;
            if (!SplitKey(e.key, &parts, &lower)) {
                ++rejected;
                continue;
            }
            switch (e.kind) {
            case text::Entry::Kind::CreateKey: Ensure(parts); break;
            case text::Entry::Kind::DeleteKey: Remove(lower); break;
            case text::Entry::Kind::SetValue: Set(Ensure(parts), e.name, e.value); break;
            case text::Entry::Kind::DeleteValue:
                if (keys.count(lower)) Unset(lower, e.name);
                break;
            }
        }
        return rejected;
    }
};

// What identifies one version of the file: every save renames a new file
// into place, which changes the inode and the change time.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{}, ctime{};

    static FileId Of(const struct stat& st)
    {
        FileId id;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.ctime = st.st_ctim;
        return id;
    }
    bool operator==(const FileId& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Reads the whole of an open file from its start, st being its status;
// errno is kept on failure.
bool ReadFrom(int fd, const struct stat& st, std::string& bytes)
{
    // Read straight into bytes, one byte more than the file has: a short
    // read is its end, so a file that did not grow takes one call.
    bytes.clear();
    size_t want = static_cast<size_t>(st.st_size) + 1;
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + want);
        const ssize_t n = ::pread(fd, bytes.data() + at, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) return false;
        bytes.resize(at + static_cast<size_t>(n));
        if (static_cast<size_t>(n) < want) return true;
        want = 65536;
    }
}

// The same, looking up the file's status first.
bool ReadFrom(int fd, std::string& bytes, FileId* id)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (id) *id = FileId::Of(st);
    return ReadFrom(fd, st, bytes);
}

// Reads a whole file; errno is kept on failure.
bool ReadAll(const std::string& path, std::string& bytes, FileId* id)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadFrom(fd, bytes, id);
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Creates the missing folders of path with mode 0700; folders that already
// exist keep their mode.
bool EnsureFolder(const std::string& folder)
{
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(folder);
    if (parent != folder && !EnsureFolder(parent)) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The prefix of the temporary files of saves of path: "<file>.tmp-".
std::string TempPrefix(const std::string& path) { return path + ".tmp-"; }

// A new file beside path under a random name, created exclusively and never
// through a link, so nothing planted in the folder can redirect the write.
int CreateTempFile(const std::string& path, std::string& tmp)
{
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[12];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        tmp = TempPrefix(path);
        for (uint8_t b : random) tmp += kDigits[b % 36];
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes what saves of path that were killed left behind. Runs under the
// file lock, when no other save of the file can be writing one.
void RemoveStaleTempFiles(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const std::string prefix = std::filesystem::path(TempPrefix(path)).filename().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            ::unlink(entry.path().c_str());
    }
}

// Writes data to path atomically: a temporary file in the same folder,
// flushed, renamed over path, and the folder flushed.
bool WriteAtomically(const std::string& path, std::string_view data)
{
    std::string tmp;
    const int fd = CreateTempFile(path, tmp);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    const int e = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        const int e2 = errno ? errno : e;
        ::unlink(tmp.c_str());
        errno = e2;
        return false;
    }
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The advisory lock that serialises every process's saves of one file. The
// lock file stays open between locks (the store keeps its descriptor), so a
// lock costs no open and close. It is opened afresh when the file was
// removed since (a lock on a removed file would exclude nobody) and in a
// child process (whose descriptor shares the parent's lock).
class FileLock {
public:
    // Waits at most timeoutMs for the lock. kept is the store's descriptor of
    // the lock file (-1 while none is open), opened by process keptBy.
    FileLock(const std::string& path, int timeoutMs, int& kept, pid_t& keptBy)
    {
        const int64_t deadline = CoarseMs() + timeoutMs;
        const pid_t self = ::getpid();
        if (kept >= 0 && keptBy != self) {
            ::close(kept); // the parent's: closing it here leaves the parent's lock alone
            kept = -1;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (kept < 0) {
                kept = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                keptBy = self;
            }
            if (kept < 0 || !Acquire(kept, deadline)) return;
            struct stat st{};
            if (::fstat(kept, &st) == 0 && st.st_nlink > 0) {
                fd_ = kept;
                return;
            }
            ::flock(kept, LOCK_UN);
            ::close(kept);
            kept = -1;
        }
        errno = ESTALE;
    }
    ~FileLock()
    {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }
    bool timedOut() const { return timedOut_; }

private:
    // Takes the lock on fd by the deadline; errno tells why not.
    bool Acquire(int fd, int64_t deadline)
    {
        int pauseMs = 1;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (errno == EWOULDBLOCK && CoarseMs() >= deadline) {
                timedOut_ = true;
                errno = ETIMEDOUT;
                return false;
            }
            ::usleep(static_cast<useconds_t>(pauseMs) * 1000);
            pauseMs = std::min(pauseMs * 2, 20);
        }
    }

    int fd_ = -1;
    bool timedOut_ = false;
};

} // namespace

struct RegistryStore::Impl {
    std::string path;
    // Guards the tree and what is known of the file. It is never held while
    // a save waits for the file lock or writes: readers wait for no disk
    // work but their own look at the file.
    std::mutex mutex;
    // One save of this process at a time; taken before mutex.
    std::mutex saveMutex;
    int lockTimeoutMs = 5000;
    // The lock file, kept open between locks (see FileLock); guarded by saveMutex.
    int lockFd = -1;
    pid_t lockFdBy = 0;
    // The file itself, opened for changes in place and kept open between
    // them (see KeptFile), with what it held when this process last read or
    // wrote it; guarded by saveMutex.
    int fileFd = -1;
    pid_t fileFdBy = 0;
    std::string keptBytes;
    FileId keptBytesId;
    bool keptBytesValid = false;
    ~Impl()
    {
        if (lockFd >= 0) ::close(lockFd);
        if (fileFd >= 0) ::close(fileFd);
    }
    Tree tree;
    // The version of the file the tree was last read from or written to.
    FileId seen;
    size_t seenHash = 0;
    size_t seenSize = 0;
    bool seenAny = false;
    int64_t nextCheckMs = 0;
    uint64_t saves = 0;
    bool saveErrorReported = false; // guarded by saveMutex

    // Keeps a copy of a file that could not be read whole, for the operator.
    void KeepBadCopy(std::string_view bytes, const std::string& why)
    {
        const std::string bad = path + ".bad";
        const bool kept = WriteAtomically(bad, bytes);
        std::fprintf(stderr, "tavolux: settings file %s %s; %s\n", path.c_str(), why.c_str(),
                     kept ? ("its contents are kept in " + bad).c_str() : "a copy could not be kept");
    }

    // Takes the contents of the file as the tree, unless they are what the
    // tree came from. A missing or empty file holds nothing to take, and a file
    // that is not an export at all leaves the tree as it is.
    void Take(const std::string& bytes, const FileId& id)
    {
        const size_t hash = std::hash<std::string_view>{}(bytes);
        const bool same = seenAny && hash == seenHash && bytes.size() == seenSize;
        seen = id;
        seenAny = true;
        seenHash = hash;
        seenSize = bytes.size();
        if (same || bytes.empty()) return;
        const text::Parsed parsed = text::Parse(text::DecodeFile(bytes));
        if (!parsed.recognised) {
            KeepBadCopy(bytes, tree.keys.empty() ? "is not a registry export; starting with no settings"
                                                 : "is not a registry export; keeping the settings in memory");
            return;
        }
        Tree fresh;
        const size_t skipped = parsed.skippedLines + fresh.Apply(parsed.entries);
        if (skipped)
            KeepBadCopy(bytes, "has " + std::to_string(skipped) + " unreadable line(s), left out");
        tree = std::move(fresh);
    }

    // False when the file exists but cannot be read.
    bool SyncFromFile()
    {
        std::string bytes;
        FileId id;
        if (ReadAll(path, bytes, &id)) {
            Take(bytes, id);
            return true;
        }
        return errno == ENOENT;
    }

    // At most every kRecheckMs: reload when another process replaced the file.
    void Refresh()
    {
        const int64_t now = CoarseMs();
        if (now < nextCheckMs) return;
        nextCheckMs = now + kRecheckMs;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || FileId::Of(st) == seen) return;
        SyncFromFile();
    }

    // Says once, until a save works again, why changes stay in memory; a
    // lock that could not be had in time is said every time.
    void ReportSaveError(const char* what, bool always = false)
    {
        const int e = errno;
        if (saveErrorReported && !always) return;
        saveErrorReported = true;
        std::fprintf(stderr, "tavolux: settings could not be saved to %s (%s: %s); they stay in memory\n",
                     path.c_str(), what, std::strerror(e));
    }

    // The file as saved, read under its lock. fd is the file opened for
    // writing when that was asked and could be done (for changes made in
    // place), else -1.
    struct Locked {
        std::optional<FileLock> lock;
        int fd = -1;
        bool keptFd = false; // fd is the store's kept descriptor, not closed here
        std::string bytes;
        bool read = false;
        ~Locked()
        {
            if (fd >= 0 && !keptFd) ::close(fd);
        }
    };

    // The file opened for writing, kept open between changes in place (an
    // open and a close cost more than such a change); -1 when it cannot be
    // opened. Opened afresh when another file has been put in its place
    // since (every whole save renames a new file in, which leaves the kept
    // one without a name) and in a child process. st gets the file's status.
    // File lock and saveMutex held.
    int KeptFile(struct stat& st)
    {
        const pid_t self = ::getpid();
        if (fileFd >= 0 && (fileFdBy != self || ::fstat(fileFd, &st) != 0 || st.st_nlink == 0)) {
            ::close(fileFd);
            fileFd = -1;
        }
        if (fileFd < 0) {
            keptBytesValid = false;
            fileFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            fileFdBy = self;
            if (fileFd >= 0 && ::fstat(fileFd, &st) != 0) {
                const int e = errno;
                ::close(fileFd);
                fileFd = -1;
                errno = e;
            }
        }
        return fileFd;
    }

    // Reads the kept file (status st): what this process last read or wrote
    // stands for it while it is that very version of the file, untouched
    // since, as its identity (inode, size, change and modification times;
    // each change in place moves the modification time on) tells.
    bool ReadKept(const struct stat& st, std::string& bytes, FileId& id)
    {
        id = FileId::Of(st);
        if (keptBytesValid && id == keptBytesId) {
            bytes = keptBytes;
            return true;
        }
        return ReadFrom(fileFd, st, bytes);
    }

    // Takes the file's lock and reads the file. Returns null when the change
    // can go on, else why not (errno tells more); always tells whether that
    // is said every time.
    const char* LockAndRead(Locked& at, bool& always, bool forWriting)
    {
        always = false;
        at.lock.emplace(path, lockTimeoutMs, lockFd, lockFdBy);
        if (!at.lock->held() && !at.lock->timedOut() && (errno == ENOENT || errno == ENOTDIR)) {
            // The folder is made (or found not to be one) only when the lock
            // file cannot be made in it.
            if (!EnsureFolder(FolderOf(path))) return "cannot create the folder";
            at.lock.emplace(path, lockTimeoutMs, lockFd, lockFdBy);
        }
        if (!at.lock->held()) {
            always = at.lock->timedOut();
            return always ? "the lock is held by another process for too long" : "cannot lock";
        }
        struct stat st{};
        if (forWriting) {
            at.fd = KeptFile(st);
            at.keptFd = at.fd >= 0;
        }
        const int fd = at.fd >= 0 ? at.fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        FileId id;
        at.read = fd >= 0 && (at.keptFd ? ReadKept(st, at.bytes, id) : ReadFrom(fd, at.bytes, &id));
        const int e = errno;
        if (fd >= 0 && fd != at.fd) ::close(fd);
        errno = e;
        // A file that is there but unreadable is never replaced.
        if (!at.read && (fd >= 0 || errno != ENOENT)) return "cannot read the saved file";
        std::lock_guard l(mutex);
        if (at.read) Take(at.bytes, id);
        nextCheckMs = CoarseMs() + kRecheckMs;
        return nullptr;
    }

    // Serialises the tree (mutex held) and notes it as what the file will
    // hold, so a reader that looks at the file before the save ends takes
    // nothing from it. Returns the text; old gets what was noted before.
    std::string NoteSerialized(std::pair<size_t, size_t>& old)
    {
        std::string text = tree.Serialize();
        old = {seenHash, seenSize};
        seenHash = std::hash<std::string_view>{}(text);
        seenSize = text.size();
        seenAny = true;
        return text;
    }

    // Saves text as the whole file (file lock held, mutex not held).
    bool SaveWhole(const std::string& text, std::pair<size_t, size_t> old)
    {
        RemoveStaleTempFiles(path);
        if (!WriteAtomically(path, text)) {
            {
                std::lock_guard l(mutex);
                seenHash = old.first;
                seenSize = old.second;
            }
            ReportSaveError("cannot write");
            return false;
        }
        struct stat after{};
        const bool stated = ::stat(path.c_str(), &after) == 0;
        {
            std::lock_guard l(mutex);
            if (stated) seen = FileId::Of(after);
            ++saves;
        }
        saveErrorReported = false;
        return true;
    }

    // Runs one change. Under the file lock, the file as another process may
    // have left it is read first, and changes() is asked of that, never of
    // what this process last saw; only a real change is applied and saved.
    // Returns false only when the change could not be saved (it is kept in
    // memory then). Called without mutex held.
    template <class Changes, class Apply>
    bool Mutate(const Changes& changes, const Apply& apply)
    {
        std::lock_guard saveLock(saveMutex);
        auto keepInMemory = [&](const char* why, bool always = false) {
            {
                std::lock_guard l(mutex);
                if (changes(tree)) apply(tree);
            }
            ReportSaveError(why, always);
            return false;
        };
        struct stat st{};
        if (::stat(FolderOf(path).c_str(), &st) != 0) {
            // No folder, so no file: what is in memory is all there is.
            std::lock_guard l(mutex);
            if (!changes(tree)) return true;
        }
        Locked at;
        bool always = false;
        if (const char* why = LockAndRead(at, always, false)) return keepInMemory(why, always);
        std::string text;
        std::pair<size_t, size_t> old;
        {
            std::lock_guard l(mutex);
            if (!changes(tree)) return true;
            apply(tree);
            text = NoteSerialized(old);
        }
        return SaveWhole(text, old);
    }

    // Positions of DWORD digits in the file whose text has hash digitsHash.
    Tree::DigitPositions digits;
    size_t digitsHash = 0;
    uint64_t inPlaceWrites = 0;

    // Writes the DWORD values named by ids into the file in place: only
    // their digits change. File lock held, mutex not held; bytes is the file
    // as read under the lock (before this edit's changes) and fd is open for
    // writing. False when the file is not this tree in our own form (the
    // caller then saves it whole); nothing is written then.
    bool WriteInPlace(int fd, std::string& bytes, const std::vector<std::string>& ids)
    {
        std::vector<std::pair<size_t, std::array<char, 8>>> writes;
        {
            std::lock_guard l(mutex);
            // The hash of bytes, as the read under the lock took them.
            const size_t fileHash = seenHash;
            bool known = digitsHash == fileHash;
            for (const auto& id : ids) known = known && digits.count(id);
            if (!known) {
                // Our own text of the tree, with its digits where the file
                // has them: it must be the file but for those digits.
                Tree::DigitPositions found;
                for (const auto& id : ids) found[id] = std::string::npos;
                const std::string text = tree.Serialize(&found);
                if (text.size() != bytes.size()) return false;
                std::string expected = bytes;
                for (const auto& [id, at] : found) {
                    if (at == std::string::npos) return false;
                    expected.replace(at, 8, text, at, 8);
                }
                if (expected != text) return false;
                digits = std::move(found);
                digitsHash = fileHash;
            }
            for (const auto& id : ids) {
                const uint32_t v = tree.values.at(id).value.dword;
                std::array<char, 8> d;
                for (int i = 0; i < 8; ++i) d[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
                writes.emplace_back(digits.at(id), d);
            }
        }
        std::string after = bytes;
        for (const auto& [at, d] : writes) {
            if (::pwrite(fd, d.data(), d.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(d.size())) {
                // What was written of it stays in the file; saved whole next.
                std::lock_guard l(mutex);
                digitsHash = 0;
                seenAny = false;
                return false;
            }
            after.replace(at, 8, d.data(), 8);
        }
        // The time of the change is set exactly and always later than the
        // last one, so other processes see every change, however close.
        struct stat st{};
        {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            timespec next;
            {
                std::lock_guard l(mutex);
                next = seen.mtime; // as read under the lock
            }
            if (++next.tv_nsec >= 1000000000) {
                next.tv_nsec = 0;
                ++next.tv_sec;
            }
            if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
            const timespec times[2] = {{0, UTIME_OMIT}, next};
            ::futimens(fd, times);
        }
        const bool stated = ::fstat(fd, &st) == 0;
        std::lock_guard l(mutex);
        seenHash = digitsHash = std::hash<std::string_view>{}(after);
        seenSize = after.size();
        seenAny = true;
        if (stated) seen = FileId::Of(st);
        ++inPlaceWrites;
        bytes = std::move(after);
        return true;
    }

    bool Edit(const std::function<void(RegistryEdit&)>& body);
};

// The edit that RegistryStore::Edit hands to its body: reads and changes of
// the tree (mutex held), noting which changes may go in place.
class TreeEdit final : public RegistryEdit {
public:
    explicit TreeEdit(Tree& tree) : tree_(tree) {}

    const Value* Get(std::string_view key, std::string_view name) const override
    {
        std::string id;
        if (!SplitKey(key, nullptr, &id)) return nullptr;
        AppendValueId(id, name);
        auto it = tree_.values.find(id);
        return it == tree_.values.end() ? nullptr : &it->second.value;
    }
    bool Set(std::string_view key, std::string_view name, const Value& value) override
    {
        return Change(key, name, value, false);
    }
    bool SetDwordInPlace(std::string_view key, std::string_view name, uint32_t value) override
    {
        return Change(key, name, Value::Dword(value), true);
    }

    bool changed = false;
    bool whole = false;               // a change that needs the whole file saved
    std::vector<std::string> inPlace; // ids of DWORDs that may be written in place

private:
    bool Change(std::string_view key, std::string_view name, const Value& value, bool quick)
    {
        std::vector<std::string_view> parts;
        std::string id;
        if (HasLineBreak(name) || !SplitKey(key, &parts, &id)) return false;
        AppendValueId(id, name);
        auto it = tree_.values.find(id);
        if (it != tree_.values.end() && it->second.value == value) return true;
        // In place only over a DWORD the file holds: same length, same line.
        if (quick && it != tree_.values.end() && it->second.value.type == ValueType::Dword) {
            if (std::find(inPlace.begin(), inPlace.end(), id) == inPlace.end()) inPlace.push_back(id);
        } else {
            whole = true;
        }
        tree_.Set(tree_.Ensure(parts), name, value);
        changed = true;
        return true;
    }

    Tree& tree_;
};

bool RegistryStore::Impl::Edit(const std::function<void(RegistryEdit&)>& body)
{
    std::lock_guard saveLock(saveMutex);
    Locked at;
    bool always = false;
    const char* why = LockAndRead(at, always, true);
    std::unique_lock l(mutex);
    // Without the file's lock the body still runs, on what is in memory,
    // which keeps its changes; they are not saved then.
    TreeEdit edit(tree);
    body(edit);
    if (!edit.changed) return true;
    if (why) {
        l.unlock();
        ReportSaveError(why, always);
        return false;
    }
    if (!edit.whole && at.fd >= 0 && at.read) {
        l.unlock();
        if (WriteInPlace(at.fd, at.bytes, edit.inPlace)) {
            saveErrorReported = false;
            if (at.keptFd) {
                std::lock_guard seenLock(mutex);
                keptBytes = std::move(at.bytes);
                keptBytesId = seen;
                keptBytesValid = true;
            }
            return true;
        }
        keptBytesValid = false; // part of it may have been written
        l.lock();
    }
    std::pair<size_t, size_t> old;
    const std::string text = NoteSerialized(old);
    l.unlock();
    return SaveWhole(text, old);
}

RegistryStore::RegistryStore(std::string filePath) : impl_(std::make_unique<Impl>())
{
    impl_->path = std::move(filePath);
    std::lock_guard l(impl_->mutex);
    impl_->SyncFromFile();
    impl_->nextCheckMs = CoarseMs() + kRecheckMs;
}

RegistryStore::~RegistryStore() = default;

std::string RegistryStore::DefaultPath()
{
    if (const char* p = std::getenv("TAVOLUX_REGISTRY"); p && *p) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
    return base + "/Orvenda/registry.reg";
}

RegistryStore& RegistryStore::Default()
{
    static RegistryStore store(DefaultPath());
    return store;
}

const std::string& RegistryStore::FilePath() const { return impl_->path; }

bool RegistryStore::KeyExists(std::string_view key) const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    std::string& lower = Scratch();
    return SplitKey(key, nullptr, &lower) && impl_->tree.Find(lower);
}

bool RegistryStore::CreateKey(std::string_view key)
{
    std::vector<std::string_view> parts;
    std::string lower;
    if (!SplitKey(key, &parts, &lower)) return false;
    impl_->Mutate([&](const Tree& t) { return !t.Find(lower); }, [&](Tree& t) { t.Ensure(parts); });
    std::lock_guard l(impl_->mutex);
    return impl_->tree.Find(lower) != nullptr;
}

bool RegistryStore::DeleteKey(std::string_view key)
{
    std::string lower;
    if (!SplitKey(key, nullptr, &lower)) return false;
    bool found = false;
    impl_->Mutate(
        [&](const Tree& t) { return found = t.Find(lower) != nullptr; }, [&](Tree& t) { t.Remove(lower); });
    return found;
}

std::optional<Value> RegistryStore::GetValue(std::string_view key, std::string_view name) const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    std::string& id = Scratch();
    if (!SplitKey(key, nullptr, &id)) return std::nullopt;
    AppendValueId(id, name);
    auto it = impl_->tree.values.find(id);
    if (it == impl_->tree.values.end()) return std::nullopt;
    return it->second.value;
}

bool RegistryStore::ReadValue(std::string_view key, std::string_view name, Value& out) const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    std::string& id = Scratch();
    if (!SplitKey(key, nullptr, &id)) return false;
    AppendValueId(id, name);
    auto it = impl_->tree.values.find(id);
    if (it == impl_->tree.values.end()) return false;
    out = it->second.value;
    return true;
}

bool RegistryStore::ValueExists(std::string_view key, std::string_view name) const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    std::string& id = Scratch();
    if (!SplitKey(key, nullptr, &id)) return false;
    AppendValueId(id, name);
    return impl_->tree.values.count(id) != 0;
}

// The key's components and the value's id, for a value to be stored; false
// for a name or key that cannot hold it.
static bool ValueAddress(std::string_view key, std::string_view name, std::vector<std::string_view>& parts,
                         std::string& id)
{
    if (HasLineBreak(name) || !SplitKey(key, &parts, &id)) return false;
    AppendValueId(id, name);
    return true;
}

bool RegistryStore::SetValue(std::string_view key, std::string_view name, const Value& value)
{
    std::vector<std::string_view> parts;
    std::string id;
    if (!ValueAddress(key, name, parts, id)) return false;
    // Compared with the file as it is now, under its lock: the copy in memory
    // may be older than another process's write of another value.
    return impl_->Mutate(
        [&](const Tree& t) {
            auto it = t.values.find(id);
            return it == t.values.end() || !(it->second.value == value);
        },
        [&](Tree& t) { t.Set(t.Ensure(parts), name, value); });
}

bool RegistryStore::SetValueIfMissing(std::string_view key, std::string_view name, const Value& value,
                                      Value* stored)
{
    std::vector<std::string_view> parts;
    std::string id;
    if (!ValueAddress(key, name, parts, id)) return false;
    auto present = [&](const Tree& t) {
        auto it = t.values.find(id);
        return it != t.values.end() && it->second.value.type == value.type ? &it->second.value : nullptr;
    };
    {
        // A value that is there stays; no file work for the common case.
        std::lock_guard l(impl_->mutex);
        impl_->Refresh();
        if (const Value* v = present(impl_->tree)) {
            if (stored) *stored = *v;
            return true;
        }
    }
    const bool saved = impl_->Mutate([&](const Tree& t) { return present(t) == nullptr; },
                                     [&](Tree& t) { t.Set(t.Ensure(parts), name, value); });
    if (stored) {
        std::lock_guard l(impl_->mutex);
        const Value* v = present(impl_->tree);
        *stored = v ? *v : value;
    }
    return saved;
}

bool RegistryStore::Edit(const std::function<void(RegistryEdit&)>& body) { return impl_->Edit(body); }

uint64_t RegistryStore::InPlaceWriteCount() const
{
    std::lock_guard l(impl_->mutex);
    return impl_->inPlaceWrites;
}

bool RegistryStore::UpdateValue(std::string_view key, std::string_view name,
                                const std::function<std::optional<Value>(const Value* current)>& update)
{
    std::vector<std::string_view> parts;
    std::string id;
    if (!ValueAddress(key, name, parts, id)) return false;
    // Decided once, on the tree as Mutate has just read it from the file
    // under its lock (or, when the file cannot be locked, on the tree in
    // memory, which is then all there is).
    bool decided = false;
    std::optional<Value> next;
    return impl_->Mutate(
        [&](const Tree& t) {
            if (!decided) {
                auto it = t.values.find(id);
                next = update(it == t.values.end() ? nullptr : &it->second.value);
                decided = true;
            }
            if (!next) return false;
            auto it = t.values.find(id);
            return it == t.values.end() || !(it->second.value == *next);
        },
        [&](Tree& t) { t.Set(t.Ensure(parts), name, *next); });
}

bool RegistryStore::DeleteValue(std::string_view key, std::string_view name)
{
    std::string lower;
    if (!SplitKey(key, nullptr, &lower)) return false;
    std::string id = lower;
    AppendValueId(id, name);
    bool found = false;
    impl_->Mutate([&](const Tree& t) { return found = t.values.count(id) != 0; },
                  [&](Tree& t) { t.Unset(lower, name); });
    return found;
}

std::vector<std::string> RegistryStore::ListValues(std::string_view key) const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    std::vector<std::string> names;
    std::string& lower = Scratch();
    if (!SplitKey(key, nullptr, &lower)) return names;
    if (const KeyNode* node = impl_->tree.Find(lower))
        for (const auto& id : node->values) names.push_back(impl_->tree.values.at(id).name);
    return names;
}

std::vector<std::string> RegistryStore::ListSubkeys(std::string_view key) const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    std::vector<std::string> names;
    std::string& lower = Scratch();
    if (!SplitKey(key, nullptr, &lower)) return names;
    if (const KeyNode* node = impl_->tree.Find(lower))
        for (const auto& child : node->children) {
            const std::string& path = impl_->tree.keys.at(child).path;
            names.push_back(path.substr(path.rfind('\\') + 1));
        }
    return names;
}

bool RegistryStore::ImportFile(const std::string& path)
{
    std::string bytes;
    if (!ReadAll(path, bytes, nullptr)) {
        std::fprintf(stderr, "tavolux: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return ImportText(text::DecodeFile(bytes));
}

bool RegistryStore::ImportText(std::string_view utf8Text)
{
    const text::Parsed parsed = text::Parse(utf8Text);
    if (!parsed.recognised) return false;
    size_t rejected = 0;
    const bool saved = impl_->Mutate(
        [&](const Tree& t) {
            Tree copy = t;
            rejected = copy.Apply(parsed.entries);
            return copy.Serialize() != t.Serialize();
        },
        [&](Tree& t) { t.Apply(parsed.entries); });
    if (const size_t skipped = parsed.skippedLines + rejected)
        std::fprintf(stderr, "tavolux: import left out %zu unreadable line(s)\n", skipped);
    return saved;
}

std::string RegistryStore::ExportText() const
{
    std::lock_guard l(impl_->mutex);
    impl_->Refresh();
    return impl_->tree.Serialize();
}

void RegistryStore::SetSaveLockTimeout(int ms)
{
    std::lock_guard l(impl_->saveMutex);
    impl_->lockTimeoutMs = ms < 0 ? 0 : ms;
}

uint64_t RegistryStore::SaveCount() const
{
    std::lock_guard l(impl_->mutex);
    return impl_->saves;
}

} // namespace tvx::registry
