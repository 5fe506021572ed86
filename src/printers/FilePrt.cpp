#include "printers/FilePrt.h"

#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "image/ImageFile.h"
#include "image/JpegCodec.h"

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
    // Names are chosen so that no earlier file is reused (the callers skip
    // taken numbers under the counter lock); the save itself goes through a
    // temporary file, so a failed write leaves nothing behind.
    std::string why;
    LoadColorAdjust();
    // Neutral colours: the picture is written as it is, without a copy.
    const bool neutral = !colors_.NeedsTwist() && !colors_.NeedsLut();
    image::CIplImage copy;
    image::CIplImage* out = nullptr;
    if (neutral)
        out = &picture;
    else if (PreparePicture(picture, false, false, copy))
        out = &copy;
    // A picture with alpha (the print renderer's pages) is written as colour
    // alone, three components: a four-component JPEG is read as CMYK by every
    // other program. The encoder takes the colour straight from the pixels.
    if (!out)
        why = "the picture could not be copied";
    else if (image::SaveJpegInStrips(*out, path, kJpegQuality, false))
        return true;
    else
        why = "the JPEG file could not be written";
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
