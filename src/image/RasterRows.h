#pragma once
// What the readers of the simple raster formats share: the row converters
// from a decoded row into a memory row of an image, the size check every
// reader makes before it allocates, and a buffered little-endian file reader
// that knows the file's length.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tvx::image {

// Largest pixel memory of one image a reader will make (rows x row pitch).
inline constexpr uint64_t kMaxImageBytes = uint64_t(1) << 31;

// Sides 1..32768 and at most kMaxImageBytes of 4-byte aligned rows.
bool ImageSizeAllowed(int64_t width, int64_t height, int channels);

// Form of the pixels in a decoded row.
enum class RowForm {
    Index,  // one byte a pixel, through the palette
    Bgr,    // 3 bytes blue, green, red
    Rgb,    // 3 bytes red, green, blue (swapped on the way)
    Bgra,   // 4 bytes blue, green, red, fourth
    Rgba,   // 4 bytes red, green, blue, fourth (swapped on the way)
};

// Palette: 256 entries of blue, green, red.
struct Palette {
    uint8_t bgr[256][3] = {};
};

// Writes floor(srcWidth / factor) pixels of dstChannels (3 or 4) bytes into
// dst, taking every factor-th source pixel. A 4-byte source keeps its fourth
// byte for a 4-channel destination; other sources give 255 there.
void ConvertRow(const uint8_t* src, RowForm form, uint8_t* dst, int dstChannels, const Palette* palette,
                int srcWidth, int factor);

// A file read from the start through a buffer of its own, that knows its
// length. Reads never go past the end: a short read sets the failure flag.
class CInputFile {
public:
    CInputFile() = default;
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }
    // Reads exactly n bytes; false at the end of the file or on an error.
    bool Read(void* buffer, std::size_t n);
    // One byte, or -1 at the end or on an error.
    int Byte()
    {
        if (pos_ < end_)
            return buffer_[pos_++];
        return Refill() ? buffer_[pos_++] : -1;
    }
    // The buffered bytes not read yet, refilled when none are left: their
    // count in n, or null at the end of the file or on an error. Consume(k)
    // takes the first k of them.
    const uint8_t* Window(std::size_t& n)
    {
        if (pos_ == end_ && !Refill()) {
            n = 0;
            return nullptr;
        }
        n = end_ - pos_;
        return buffer_.get() + pos_;
    }
    void Consume(std::size_t n) { pos_ += n; }
    bool U8(uint8_t& v);
    bool U16(uint16_t& v);
    bool U32(uint32_t& v);
    bool Seek(uint64_t offset);
    bool Skip(uint64_t n);
    uint64_t Tell() const { return bufferStart_ + pos_; }
    // Since the last ClearFailure, did a read come short?
    bool Failed() const { return failed_; }
    // After a short read: a read error rather than the end of the file.
    bool HadError() const { return error_; }
    void ClearFailure() { failed_ = error_ = false; }

private:
    bool Refill();

    int fd_ = -1;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    bool failed_ = false;
    bool error_ = false;
};

} // namespace tvx::image
