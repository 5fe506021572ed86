#include "printers/FilePrt.h"

#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "platform/cups/JpegEncoder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace tvx::printers {
namespace {

CFilePrt* g_unit = nullptr;
bool g_listed = false;
// File numbers run for the life of the process.
std::mutex g_counterLock;
int g_counter = 0;

constexpr int kJpegQuality = 90;

std::string Name(const char* pattern, int counter, int copies)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, counter, copies);
    return buf;
}

bool WriteNew(const std::string& path, const std::vector<uint8_t>& data, int& err)
{
    // O_EXCL: an existing file is never replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        err = errno;
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string CFilePrt::OutputFolder() { return app::StationRoot() + "PrintOut/"; }
CFilePrt* CFilePrt::Unit() { return g_unit; }

int CFilePrt::LoadDriver()
{
    if (!g_unit) {
        app::CObject* object = nullptr;
        if (app::CreateObjectByClassName("CFilePrt", object)) {
            g_unit = dynamic_cast<CFilePrt*>(object);
            if (!g_unit)
                delete object;
        }
    }
    return 1;
}

void CFilePrt::UnloadDriver()
{
    CFilePrt* unit = g_unit;
    g_unit = nullptr;
    g_listed = false;
    delete unit;
}

void CFilePrt::LeaveFamily()
{
    if (g_unit == this) {
        g_unit = nullptr;
        g_listed = false;
    }
}

void CFilePrt::Enumerate(bool) { g_listed = true; }

CPrinter* CFilePrt::GetNext()
{
    if (!g_listed)
        return nullptr;
    g_listed = false;
    return g_unit;
}

int CFilePrt::GetMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    if (info)
        *info = MediaInfo{200, 150, 2400, 1800};
    return 15;
}

int CFilePrt::GetSplitMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    if (info)
        *info = MediaInfo{150, 100, 1800, 1200};
    return 14;
}

bool CFilePrt::WritePicture(image::CIplImage& picture, const std::string& path)
{
    // The caller's picture is left as it is: the adjustment works on a copy.
    image::CIplImage copy;
    std::string why;
    std::vector<uint8_t> jpeg;
    if (PreparePicture(picture, false, false, copy)) {
        int dpiX = 0, dpiY = 0;
        picture.GetDpi(dpiX, dpiY);
        cups::RasterView view{copy.GetBits(), copy.GetWidth(), copy.GetHeight(), copy.GetRowBytes(),
                              copy.GetChannels(), true};
        jpeg = cups::EncodeJpeg(view, kJpegQuality, dpiX, &why);
    } else {
        why = "the picture could not be copied";
    }
    int err = 0;
    if (!jpeg.empty() && WriteNew(path, jpeg, err))
        return true;
    if (err)
        why = std::strerror(err);
    Notify("Impossibile salvare l'immagine\n" + path + "\n" + why, kMsgNotice);
    return false;
}

int CFilePrt::PrintPage(image::CIplImage& picture, int, int, int, int)
{
    if (!picture.IsValid() || picture.GetWidth() <= 0)
        return 0;
    const std::string folder = OutputFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::lock_guard lock(g_counterLock);
    // Files of an earlier run keep their names: skip numbers already used.
    while (std::filesystem::exists(folder + Name("image%04d (%d).jpg", g_counter, copies_), ec))
        ++g_counter;
    const std::string path = folder + Name("image%04d (%d).jpg", g_counter, copies_);
    if (!WritePicture(picture, path))
        return 0;
    ++g_counter;
    return copies_;
}

int CFilePrt::PrintSplit(image::CIplImage& picture1, image::CIplImage& picture2, int, int, int, int)
{
    if (!picture1.IsValid() || picture1.GetWidth() <= 0)
        return 0;
    const std::string folder = OutputFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::lock_guard lock(g_counterLock);
    const bool second = picture2.IsValid() && picture2.GetWidth() > 0;
    auto used = [&](int n) {
        return std::filesystem::exists(folder + Name("image%04d pri (%d).jpg", n, copies_), ec) ||
               std::filesystem::exists(folder + Name("image%04d sec (%d).jpg", n, copies_), ec);
    };
    while (used(g_counter))
        ++g_counter;
    const std::string first = folder + Name("image%04d pri (%d).jpg", g_counter, copies_);
    if (!WritePicture(picture1, first))
        return 0;
    if (second && !WritePicture(picture2, folder + Name("image%04d sec (%d).jpg", g_counter, copies_))) {
        // Half a sheet is no sheet: take the first half back.
        ::unlink(first.c_str());
        return 0;
    }
    ++g_counter;
    return copies_;
}

} // namespace tvx::printers
