#include "spooler/PhotoCode.h"

#include "app/Helpers.h"
#include "app/Profile.h"
#include "app/StationPaths.h"

#include <nettle/md5.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::spooler {
namespace {

constexpr size_t kSaltLength = 16;
constexpr char kSaltFile[] = "photocode.salt";

bool IsSaltChar(unsigned char c) { return c > 0x20 && c < 0x7F; }

void LogSalt(const std::string& what)
{
    std::fprintf(stderr, "tavolux: photo codes: %s\n", what.c_str());
}

// The salt file's content when it is usable: exactly 16 printable
// characters, a final line feed allowed.
bool ReadSaltFile(const std::string& path, std::string& salt, int& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buf[64];
    ssize_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - static_cast<size_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
        if (got == static_cast<ssize_t>(sizeof buf))
            break;
    }
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    error = 0;
    std::string text(buf, static_cast<size_t>(got));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.size() != kSaltLength) {
        error = EINVAL;
        return false;
    }
    for (unsigned char c : text)
        if (!IsSaltChar(c)) {
            error = EINVAL;
            return false;
        }
    if (stated && (st.st_mode & 077) != 0)
        LogSalt(path + " can be read by other users: make it mode 0600");
    salt = text;
    return true;
}

bool MakeSaltFile(const std::string& path)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kSaltLength];
    size_t have = 0;
    while (have < sizeof raw) {
        const ssize_t n = ::getrandom(raw + have, sizeof raw - have, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        have += static_cast<size_t>(n);
    }
    std::string salt(kSaltLength, ' ');
    for (size_t i = 0; i < kSaltLength; ++i)
        salt[i] = alphabet[raw[i] % (sizeof alphabet - 1)];
    std::memset(raw, 0, sizeof raw);

    // Written under a name of its own and linked into place, so two stations
    // starting at once agree on one file and nobody reads a half-written one.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const std::string line = salt + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    bool linked = false;
    if (written) {
        linked = ::link(temp.c_str(), path.c_str()) == 0;
        if (!linked && errno == EEXIST)
            linked = true; // another process made it first: theirs holds
    }
    ::unlink(temp.c_str());
    return linked;
}

} // namespace

DayTexts DayTextsOf(std::time_t when)
{
    std::tm tm {};
    localtime_r(&when, &tm);
    char ymd[16], dmy[16];
    std::strftime(ymd, sizeof ymd, "%Y%m%d", &tm);
    std::strftime(dmy, sizeof dmy, "%d/%m/%Y", &tm);
    return {ymd, dmy};
}

DayTexts TodayTexts() { return DayTextsOf(std::time(nullptr)); }

std::string UpperShopName(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string PhotoCodeText(const std::string& ymd, long counter, long number, const std::string& shopUpper)
{
    return ymd + "-" + std::to_string(static_cast<int>(counter)) + "-" + std::to_string(static_cast<int>(number)) +
           "-" + shopUpper;
}

std::string PhotoCodeFromDigest(const uint8_t digest[16])
{
    static const char hex[] = "0123456789abcdef";
    std::string h;
    for (int i = 0; i < 5; ++i) {
        h += hex[digest[i] >> 4];
        h += hex[digest[i] & 15];
    }
    for (char& c : h) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        switch (c) {
        case '0': c = 'W'; break;
        case '8': c = 'H'; break;
        case 'B': c = 'X'; break;
        case 'D': c = 'P'; break;
        default: break;
        }
    }
    return h;
}

std::string MakePhotoCode(const std::string& codeText, const std::string& salt)
{
    // A state of its own for every code: print threads make codes at once.
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, codeText.size(), reinterpret_cast<const uint8_t*>(codeText.data()));
    md5_update(&md5, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    return PhotoCodeFromDigest(digest);
}

std::string MakePhotoCode(const std::string& codeText)
{
    std::string salt;
    if (!ReadPhotoCodeSalt(salt))
        return {};
    std::string code = MakePhotoCode(codeText, salt);
    std::fill(salt.begin(), salt.end(), '\0');
    return code;
}

std::string PhotoCodeSaltPath() { return app::StationRoot() + kSaltFile; }

bool ReadPhotoCodeSalt(std::string& salt)
{
    const std::string path = PhotoCodeSaltPath();
    int error = 0;
    if (ReadSaltFile(path, salt, error))
        return true;
    if (error != ENOENT) {
        LogSalt(path + " is not usable (" +
                (error == EINVAL ? std::string("it must hold exactly 16 printable characters")
                                 : std::string(std::strerror(error))) +
                "): no photo code is made");
        return false;
    }
    app::MakeDirectories(app::StationRoot());
    if (!MakeSaltFile(path)) {
        LogSalt("could not make " + path + " (" + std::strerror(errno) + "): no photo code is made");
        return false;
    }
    LogSalt("made a new salt in " + path +
            ": every station of the installation needs the same file (copy it to the other stations, mode 0600)");
    if (ReadSaltFile(path, salt, error))
        return true;
    LogSalt(path + " cannot be read back: no photo code is made");
    return false;
}

std::string PhotoDownloadAddress(const std::string& shopCode, const std::string& ymd, const std::string& code)
{
    const std::string pre = profile::GetText(profile::program::PreURL);
    if (pre.empty())
        return profile::GetText(profile::program::DefaultURL);
    return pre + shopCode + ymd + code;
}

std::string PhotoCodeLine(const std::string& shopCode, const std::string& ymd, const std::string& code)
{
    return " " + shopCode + ymd + code + " ";
}

long RandomPhotoNumber()
{
    std::random_device source;
    return static_cast<long>(source() & 0x7FFFFFFFu);
}

} // namespace tvx::spooler
