#include "image/RasterRows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstring>

namespace tvx::image {

bool ImageSizeAllowed(int64_t width, int64_t height, int channels)
{
    if (width < 1 || height < 1 || width > 32768 || height > 32768)
        return false;
    const uint64_t pitch = (static_cast<uint64_t>(width) * static_cast<uint64_t>(channels) + 3) / 4 * 4;
    return pitch * static_cast<uint64_t>(height) <= kMaxImageBytes;
}

void ConvertRow(const uint8_t* src, RowForm form, uint8_t* dst, int dstChannels, const Palette* palette,
                int srcWidth, int factor)
{
    const int n = factor > 0 ? srcWidth / factor : 0;
    const int f = factor;
    switch (form) {
    case RowForm::Index:
        for (int x = 0; x < n; ++x, dst += dstChannels) {
            const uint8_t* e = palette->bgr[src[x * f]];
            dst[0] = e[0];
            dst[1] = e[1];
            dst[2] = e[2];
            if (dstChannels == 4)
                dst[3] = 255;
        }
        break;
    case RowForm::Bgr:
        if (f == 1 && dstChannels == 3) {
            std::memcpy(dst, src, static_cast<std::size_t>(n) * 3);
            break;
        }
        [[fallthrough]];
    case RowForm::Rgb: {
        const bool swap = form == RowForm::Rgb;
        for (int x = 0; x < n; ++x, dst += dstChannels) {
            const uint8_t* s = src + 3 * static_cast<std::size_t>(x) * f;
            dst[0] = s[swap ? 2 : 0];
            dst[1] = s[1];
            dst[2] = s[swap ? 0 : 2];
            if (dstChannels == 4)
                dst[3] = 255;
        }
        break;
    }
    case RowForm::Bgra:
        if (f == 1 && dstChannels == 4) {
            std::memcpy(dst, src, static_cast<std::size_t>(n) * 4);
            break;
        }
        [[fallthrough]];
    case RowForm::Rgba: {
        const bool swap = form == RowForm::Rgba;
        for (int x = 0; x < n; ++x, dst += dstChannels) {
            const uint8_t* s = src + 4 * static_cast<std::size_t>(x) * f;
            dst[0] = s[swap ? 2 : 0];
            dst[1] = s[1];
            dst[2] = s[swap ? 0 : 2];
            if (dstChannels == 4)
                dst[3] = s[3];
        }
        break;
    }
    }
}

namespace {
constexpr std::size_t kBufferBytes = 256 * 1024;
}

CInputFile::~CInputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool CInputFile::Open(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    buffer_.reset(new uint8_t[kBufferBytes]);
    return true;
}

bool CInputFile::Refill()
{
    bufferStart_ += end_;
    pos_ = end_ = 0;
    for (;;) {
        const ssize_t r = ::pread(fd_, buffer_.get(), kBufferBytes, static_cast<off_t>(bufferStart_));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            failed_ = true;
            error_ = error_ || r < 0;
            return false;
        }
        end_ = static_cast<std::size_t>(r);
        return true;
    }
}

bool CInputFile::Read(void* out, std::size_t n)
{
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        if (pos_ == end_) {
            if (n >= kBufferBytes) {
                // Large reads go straight into the caller's memory.
                const uint64_t at = bufferStart_ + end_;
                const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0) {
                    failed_ = true;
                    error_ = error_ || r < 0;
                    return false;
                }
                bufferStart_ = at + static_cast<uint64_t>(r);
                pos_ = end_ = 0;
                p += r;
                n -= static_cast<std::size_t>(r);
                continue;
            }
            if (!Refill())
                return false;
        }
        const std::size_t take = std::min(n, end_ - pos_);
        std::memcpy(p, buffer_.get() + pos_, take);
        pos_ += take;
        p += take;
        n -= take;
    }
    return true;
}

bool CInputFile::U8(uint8_t& v)
{
    return Read(&v, 1);
}

bool CInputFile::U16(uint16_t& v)
{
    uint8_t b[2];
    if (!Read(b, 2))
        return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool CInputFile::U32(uint32_t& v)
{
    uint8_t b[4];
    if (!Read(b, 4))
        return false;
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool CInputFile::Seek(uint64_t offset)
{
    if (offset > size_) {
        failed_ = true;
        return false;
    }
    if (offset >= bufferStart_ && offset <= bufferStart_ + end_) {
        pos_ = static_cast<std::size_t>(offset - bufferStart_);
        return true;
    }
    bufferStart_ = offset;
    pos_ = end_ = 0;
    return true;
}

bool CInputFile::Skip(uint64_t n)
{
    const uint64_t here = Tell();
    if (here > size_ || n > size_ - here) {
        failed_ = true;
        return false;
    }
    return Seek(here + n);
}

} // namespace tvx::image
