/*
 * Loads a 32-byte key from a file, makes that file when asked to, and wipes the buffers the bytes
 * pass through. A new file is opened again by path after its creation, so a fresh key goes through
 * the same checks as an old one. The key is assigned only after type, mode and size have passed;
 * until then the caller's object stays cleared.
 */
#include "platform/net/SecretKey.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::net {
namespace {

// The volatile writes must be carried out even though the memory is not read again; a plain memset
// on a buffer about to go could be dropped.
void Wipe(void* p, size_t n)
{
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--)
        *b++ = 0;
}

bool WriteAllBytes(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a fresh key under a temporary name and links it to path, so no
// reader ever sees a partial file and a second creator finds the first's key.
bool CreateKeyFile(const std::string& path)
{
    uint8_t fresh[kKeySize];
    if (!FillRandom(fresh, sizeof fresh))
        return false;
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        Wipe(fresh, sizeof fresh);
        return false;
    }
    // fsync comes before the link, so the key is on disk before its final name points to it.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAllBytes(fd, fresh, sizeof fresh) && ::fsync(fd) == 0;
    Wipe(fresh, sizeof fresh);
    ok = ::close(fd) == 0 && ok;
    // link fails on an existing name where rename would replace it. EEXIST counts as success:
    // another creator was first, and LoadKeyFile then reads that key.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(tmp.c_str());
    return ok;
}

} // namespace

SecretKey::~SecretKey() { Clear(); }

void SecretKey::Assign(const uint8_t* bytes)
{
    std::memcpy(bytes_.data(), bytes, kKeySize);
    set_ = true;
}

void SecretKey::Clear()
{
    Wipe(bytes_.data(), bytes_.size());
    set_ = false;
}

bool FillRandom(void* buffer, size_t length)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t got = ::getrandom(p, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

KeyFileStatus LoadKeyFile(const std::string& path, bool createWhenMissing, SecretKey& key)
{
    key.Clear();
    bool created = false;
    // O_NOFOLLOW makes a symbolic link at path fail with an error other than ENOENT, so it ends as
    // Unreadable and no file is created.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        if (!createWhenMissing)
            return KeyFileStatus::Missing;
        if (!CreateKeyFile(path))
            return KeyFileStatus::CannotCreate;
        created = true;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        return KeyFileStatus::Unreadable;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return KeyFileStatus::Unreadable;
    }
    // Any bit for group or others refuses the file: 0640 leaves 040, while 0600 leaves 0.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return KeyFileStatus::TooOpen;
    }
    // The spare byte reveals a file that is too long: one of 40 bytes ends the loop at 33, which
    // is not 32.
    uint8_t bytes[kKeySize + 1];
    size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t r = ::read(fd, bytes + have, sizeof bytes - have);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            ::close(fd);
            Wipe(bytes, sizeof bytes);
            return KeyFileStatus::Unreadable;
        }
        if (r == 0)
            break;
        have += static_cast<size_t>(r);
    }
    ::close(fd);
    if (have != kKeySize) {
        Wipe(bytes, sizeof bytes);
        return KeyFileStatus::WrongSize;
    }
    key.Assign(bytes);
    Wipe(bytes, sizeof bytes);
    return created ? KeyFileStatus::Created : KeyFileStatus::Loaded;
}

const char* DescribeKeyFileStatus(KeyFileStatus status)
{
    switch (status) {
    case KeyFileStatus::Loaded: return "loaded";
    case KeyFileStatus::Created: return "created with a new key";
    case KeyFileStatus::Missing: return "missing";
    case KeyFileStatus::WrongSize: return "not 32 bytes long";
    case KeyFileStatus::TooOpen: return "readable or writable by other users (it must be mode 0600)";
    case KeyFileStatus::Unreadable: return "unreadable";
    case KeyFileStatus::CannotCreate: return "missing and could not be created";
    }
    return "unknown";
}

} // namespace tvx::net
