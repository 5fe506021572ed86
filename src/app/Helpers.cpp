#include "app/Helpers.h"

#include "app/Profile.h"
#include "platform/fs/ConfinedPath.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tvx::app {
namespace stdfs = std::filesystem;

bool FileExistsAfterError(int err) { return err != ENOENT && err != ENOTDIR; }

bool FileExists(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return true;
    return FileExistsAfterError(errno);
}

std::string GetExeFolder()
{
    return fs::WithTrailingSlash(profile::GetText(profile::program::ExeFolderLocation));
}

bool MakeDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string growing = fs::IsSeparator(path.front()) ? "/" : "";
    for (std::string_view piece : fs::SplitPathComponents(path)) {
        growing.append(piece);
        growing += '/';
        ::mkdir(growing.c_str(), 0777); // an existing level is fine; the result is checked below
    }
    struct stat st;
    return ::stat(growing.empty() ? path.c_str() : growing.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void DeleteTree(const std::string& folder, bool removeFolder)
{
    if (folder.empty())
        return;
    std::error_code ec;
    const std::string base = fs::WithTrailingSlash(folder);
    for (stdfs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto status = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (status.type() == stdfs::file_type::directory)
            DeleteTree(base + name + "/", true);
        else
            ::unlink((base + name).c_str());
    }
    if (removeFolder)
        ::rmdir(base.c_str());
}

bool CopyTree(const std::string& source, const std::string& target)
{
    bool ok = true;
    const std::string src = fs::WithTrailingSlash(source);
    const std::string dst = fs::WithTrailingSlash(target);
    ::mkdir(dst.c_str(), 0777);
    std::error_code ec;
    for (stdfs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code statusError;
        const auto linkStatus = it->symlink_status(statusError);
        const auto status = it->status(statusError); // what a link points to
        if (statusError)
            continue;
        if (status.type() == stdfs::file_type::directory) {
            if (linkStatus.type() == stdfs::file_type::symlink)
                continue; // never follow a link into another tree
            ::mkdir((dst + name).c_str(), 0777);
            ok = CopyTree(src + name + "/", dst + name + "/") && ok;
        } else if (status.type() == stdfs::file_type::regular) {
            std::error_code copyError;
            stdfs::copy_file(src + name, dst + name, stdfs::copy_options::overwrite_existing, copyError);
            ok = !copyError && ok;
        }
    }
    return ok;
}

int SplitString(std::string_view text, std::string_view delimiters, std::vector<std::string>& pieces)
{
    pieces.clear();
    size_t start = 0;
    while (start < text.size()) {
        start = text.find_first_not_of(delimiters, start);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos)
            end = text.size();
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return static_cast<int>(pieces.size());
}

size_t FindNthLastOf(std::string_view text, std::string_view set, int n)
{
    if (text.empty())
        return std::string_view::npos;
    for (size_t i = text.size() - 1; i > 0; --i) {
        if (set.find(text[i]) != std::string_view::npos)
            --n;
        if (n <= 0)
            return i;
    }
    return std::string_view::npos;
}

size_t FindNthLastChar(std::string_view text, char ch, int n)
{
    return FindNthLastOf(text, std::string_view(&ch, 1), n);
}

uint32_t GetFileLength(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok ? static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu) : 0;
}

namespace {

// Splits "<key>=%<conversion>"; false when the format has no "=%".
bool SplitFormat(std::string_view format, std::string_view& key, std::string_view& conversion)
{
    const size_t at = format.find("=%");
    if (at == std::string_view::npos)
        return false;
    key = format.substr(0, at);
    conversion = format.substr(at + 2);
    return true;
}

// The text after "<key>=" at the start of the line, with the white space a
// numeric conversion skips; false when the line does not begin with them.
bool ValueAfterKey(std::string_view line, std::string_view key, std::string_view& rest)
{
    if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != '=')
        return false;
    rest = line.substr(key.size() + 1);
    return true;
}

std::string_view SkipSpace(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                          s.front() == '\v' || s.front() == '\f'))
        s.remove_prefix(1);
    return s;
}

template <class T>
int ScanLines(std::string_view text, std::string_view format, T& value)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            break; // a last line without a line feed is not examined
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > 255)
            line = line.substr(0, 255);
        if (ScanKeyValue(line, format, value) > 0)
            return 1;
        start = end + 1;
    }
    return 0;
}

} // namespace

int ScanKeyValue(std::string_view line, std::string_view format, std::string& value)
{
    std::string_view key, conversion, rest;
    if (!SplitFormat(format, key, conversion) || conversion != "s" || !ValueAfterKey(line, key, rest))
        return 0;
    value.assign(rest);
    return 1;
}

int ScanKeyValue(std::string_view line, std::string_view format, int& value)
{
    std::string_view key, conversion, rest;
    if (!SplitFormat(format, key, conversion) || (conversion != "d" && conversion != "i") ||
        !ValueAfterKey(line, key, rest))
        return 0;
    rest = SkipSpace(rest);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    if (conversion == "i" && rest.size() > 1 && rest[0] == '0') {
        if ((rest[1] == 'x' || rest[1] == 'X') && rest.size() > 2) {
            base = 16;
            rest.remove_prefix(2);
        } else {
            base = 8;
        }
    }
    long long parsed = 0;
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), parsed, base);
    if (result.ec != std::errc())
        return 0;
    value = static_cast<int>(negative ? -parsed : parsed);
    return 1;
}

int ScanKeyValue(std::string_view line, std::string_view format, double& value)
{
    std::string_view key, conversion, rest;
    if (!SplitFormat(format, key, conversion) || !ValueAfterKey(line, key, rest))
        return 0;
    if (conversion != "f" && conversion != "lf" && conversion != "g" && conversion != "lg" && conversion != "e" &&
        conversion != "le")
        return 0;
    rest = SkipSpace(rest);
    if (!rest.empty() && rest.front() == '+')
        rest.remove_prefix(1);
    double parsed = 0;
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), parsed);
    if (result.ec != std::errc())
        return 0;
    value = parsed;
    return 1;
}

int ScanKeyValueLines(std::string_view text, std::string_view format, std::string& value)
{
    return ScanLines(text, format, value);
}
int ScanKeyValueLines(std::string_view text, std::string_view format, int& value)
{
    return ScanLines(text, format, value);
}
int ScanKeyValueLines(std::string_view text, std::string_view format, double& value)
{
    return ScanLines(text, format, value);
}

std::string GetFileNamePart(std::string_view path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(at + 1));
}

std::string GetFolderPart(std::string_view path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

namespace {
bool AddOwnerWrite(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR))
        return true;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}
} // namespace

bool DeleteFileForced(const std::string& path)
{
    AddOwnerWrite(path);
    return ::unlink(path.c_str()) == 0;
}

bool RemoveFolderForced(const std::string& path)
{
    AddOwnerWrite(path);
    return ::rmdir(path.c_str()) == 0;
}

} // namespace tvx::app
