/*
 * Reads Targa, PCX and BMP files into a CIplImage, or only their size. A load parses the header
 * and palette, checks the sizes and then has a row decoder deliver one file row at a time, which
 * mostly passes through ConvertRow on its way into the image. Image row 0 is the bottom of the
 * picture, so files stored top row first are written from the last image row down. A decoder works
 * from the file's current position and its error status stays set, so rows must be read in order,
 * including those a reduction factor leaves out.
 */
#include "image/BmpPcxTga.h"

#include "image/ImageFile.h"
#include "image/IplImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tvx::image {
namespace {

int OutChannels(bool alpha)
{
    return alpha ? 4 : 3;
}

// A row buffer that a hostile size cannot make fail with an exception.
std::unique_ptr<uint8_t[]> RowBuffer(std::size_t bytes)
{
    // The trailing parentheses zero the buffer, and nothrow turns a failed allocation into null,
    // which each caller must test.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

// An image whose fourth channel came from the file but is 0 everywhere (the
// reserved byte of most 32-bit writers) would vanish on screen: it is opaque.
void OpaqueWhenAllTransparent(CIplImage& image)
{
    // Without a fourth channel the offsets 4 * x + 3 below would run past the row.
    if (image.GetChannels() != 4)
        return;
    const int w = image.GetWidth(), h = image.GetHeight();
    for (int y = 0; y < h; ++y) {
        // One nonzero alpha byte proves that the channel is in use, so the first one found ends
        // the check and the image stays as loaded.
        const uint8_t* r = image.GetRowPtr(y);
        for (int x = 0; x < w; ++x)
            if (r[4 * x + 3] != 0)
                return;
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* r = image.GetRowPtr(y);
        for (int x = 0; x < w; ++x)
            r[4 * x + 3] = 255;
    }
}

// ============================ Targa ==========================================

struct TgaHeader {
    uint8_t idLength = 0, mapType = 0, type = 0;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapEntrySize = 0;
    uint16_t xOrigin = 0, yOrigin = 0;
    int16_t width = 0, height = 0;
    uint8_t depth = 0, descriptor = 0;
};

// Reads the 18 header bytes and takes them apart by position, so neither struct padding nor the
// machine's byte order matters. It checks nothing but the read itself; OpenTga judges the values.
bool ReadTgaHeader(CInputFile& f, TgaHeader& h)
{
    uint8_t b[18];
    if (!f.Read(b, sizeof b))
        return false;
    auto u16 = [&](int i) { return static_cast<uint16_t>(b[i] | b[i + 1] << 8); };
    h.idLength = b[0];
    h.mapType = b[1];
    h.type = b[2];
    h.mapFirst = u16(3);
    h.mapLength = u16(5);
    h.mapEntrySize = b[7];
    h.xOrigin = u16(8);
    h.yOrigin = u16(10);
    // The size is taken as signed: a stored 40000 becomes -25536, which OpenTga refuses as less
    // than 1.
    h.width = static_cast<int16_t>(u16(12));
    h.height = static_cast<int16_t>(u16(14));
    h.depth = b[16];
    h.descriptor = b[17];
    return true;
}

bool TgaTypeKnown(int type)
{
    return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}

// The pixel depths decoded for each type: colour-mapped and grey files have
// 8-bit indices, true-colour files 15, 16, 24 or 32 bits.
bool TgaDepthFits(const TgaHeader& h)
{
    // The low three bits drop the run-length flag, so types 9, 10 and 11 are judged as 1, 2 and 3.
    const int t = h.type & 7;
    if (t == 1 || t == 3)
        return h.depth == 8;
    return h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
}

// Delivers Targa rows as 1-byte indices, 3-byte blue-green-red or 4-byte pixels with alpha. The
// file must already stand at the first pixel, where OpenTga leaves it, and the depth must have
// passed TgaDepthFits, since pixels are read into 4-byte arrays.
class TgaDecoder final : public Decoder {
public:
    TgaDecoder(CInputFile& file, const TgaHeader& h)
        : Decoder(file), bpp_((h.depth + 7) / 8), rle_(h.type >= 9), rightToLeft_(h.descriptor & 0x10)
    {
        if (!TgaTypeKnown(h.type))
            status_ = kUnsupported;
        // 15 and 16-bit pixels take 2 bytes in the file but leave as 3, so row buffers must be
        // sized by OutBytes and not by the file's depth.
        out_ = bpp_ == 1 ? 1 : bpp_ == 4 ? 4 : 3;
    }
    int OutBytes() const { return out_; }

    // Fills buffer with one file row of pixels * OutBytes() bytes and returns 0, or a status that
    // stays set for later calls. Raw rows are read in one piece; coded rows are put together from
    // packets.
    int ReadRow(uint8_t* buffer, int pixels) override
    {
        if (status_)
            return status_;
        if (!rle_) {
            if (!file_.Read(buffer, static_cast<std::size_t>(pixels) * bpp_))
                return GetStatus();
            // Pixel x moves from byte 2x to byte 3x. Going from the right, a write touches only
            // bytes whose pixels are already expanded; from the left, pixel 0 would overwrite the
            // first byte of pixel 1.
            if (bpp_ == 2)  // expand in place from the right end
                for (int x = pixels - 1; x >= 0; --x)
                    Expand16(buffer + 2 * x, buffer + 3 * x);
        } else {
            int x = 0;
            while (x < pixels) {
                if (left_ == 0) {
                    const int c = file_.Byte();
                    if (c < 0)
                        return GetStatus();
                    // A packet byte below 128 announces literal pixels, the others one repeated
                    // pixel: 5 means 6 literals follow, 130 means the next pixel is used 3 times.
                    raw_ = c < 128;
                    left_ = raw_ ? c + 1 : c - 127;
                    if (!raw_ && !ReadPixel(pixel_))
                        return GetStatus();
                }
                // A packet that runs past the row goes on in the next one.
                const int n = std::min(left_, pixels - x);
                // The pixel is counted off only after it is stored. left_, raw_ and pixel_ are
                // members so that a packet cut by the row's end resumes in the next call: with 10
                // pixels left and 4 free in the row, the next row begins with the other 6.
                for (int k = 0; k < n; ++k, ++x) {
                    if (raw_ && !ReadPixel(pixel_))
                        return GetStatus();
                    std::memcpy(buffer + static_cast<std::size_t>(x) * out_, pixel_, static_cast<std::size_t>(out_));
                    --left_;
                }
            }
        }
        // Mirroring swaps whole pixels, byte by byte within each, so the colour order inside a
        // pixel is kept.
        if (rightToLeft_)
            for (int a = 0, b = pixels - 1; a < b; ++a, --b)
                for (int k = 0; k < out_; ++k)
                    std::swap(buffer[a * out_ + k], buffer[b * out_ + k]);
        return status_;
    }

    // Called after a failed read: it adds the cause to the status, a read error or the plain end
    // of the file, and thereby stops later ReadRow calls.
    int GetStatus() override
    {
        status_ |= file_.HadError() ? kReadError : kEndOfFile;
        return status_;
    }

private:
    // Unpacks five bits a colour, blue lowest, ignoring the top bit; the largest value 31 becomes
    // 248. Both input bytes are taken into v before the first store, which the in-place use in
    // ReadRow needs because in and out overlap.
    static void Expand16(const uint8_t* in, uint8_t* out)
    {
        const unsigned v = in[0] | in[1] << 8;
        const uint8_t b = static_cast<uint8_t>((v & 0x1F) << 3);
        const uint8_t g = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
        const uint8_t r = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
    // Reads one file pixel and stores it in the output form, which for 2-byte pixels means 3
    // bytes.
    bool ReadPixel(uint8_t* out)
    {
        uint8_t raw[4];
        if (!file_.Read(raw, static_cast<std::size_t>(bpp_)))
            return false;
        if (bpp_ == 2)
            Expand16(raw, out);
        else
            std::memcpy(out, raw, static_cast<std::size_t>(bpp_));
        return true;
    }

    int bpp_;
    int out_;
    bool rle_;
    bool rightToLeft_;
    int left_ = 0;  // pixels left in the current packet
    bool raw_ = false;
    uint8_t pixel_[4] = {};
};

// Header, identification field and colour map; leaves the file at the pixels.
bool OpenTga(CInputFile& f, TgaHeader& h, Palette& palette)
{
    if (!ReadTgaHeader(f, h) || !TgaTypeKnown(h.type) || !TgaDepthFits(h) || h.width < 1 || h.height < 1)
        return false;
    if (!f.Skip(h.idLength))
        return false;
    // Entries are 4, 3 or 2 bytes; a declared size other than 32 or 24 counts as 2 bytes.
    const int entryBytes = h.mapEntrySize == 32 ? 4 : h.mapEntrySize == 24 ? 3 : 2;
    const uint64_t mapBytes = static_cast<uint64_t>(h.mapLength) * static_cast<uint64_t>(entryBytes);
    // Checked before anything of the map is read, so a map length larger than the file fails here.
    if (mapBytes > f.Size() - f.Tell())
        return false;
    if (h.depth <= 15) {
        if (h.mapLength == 0) {
            // An indexed or grey file without a map gets a grey ramp, index i standing for the
            // colour i, i, i.
            for (int i = 0; i < 256; ++i)
                palette.bgr[i][0] = palette.bgr[i][1] = palette.bgr[i][2] = static_cast<uint8_t>(i);
        } else {
            // At most 256 entries fit the table; longer maps are skipped past.
            const int n = std::min<int>(h.mapLength, 256);
            for (int i = 0; i < n; ++i) {
                uint8_t e[4];
                if (!f.Read(e, static_cast<std::size_t>(entryBytes)))
                    return false;
                if (entryBytes >= 3) {
                    palette.bgr[i][0] = e[0];
                    palette.bgr[i][1] = e[1];
                    palette.bgr[i][2] = e[2];
                } else {
                    const unsigned v = e[0] | e[1] << 8;
                    palette.bgr[i][0] = static_cast<uint8_t>((v & 0x1F) << 3);
                    palette.bgr[i][1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
                    palette.bgr[i][2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
                }
            }
            // The pixels begin after the whole map, so entries beyond the table must still be
            // passed: of 300 entries, 256 are read and 44 skipped.
            if (!f.Skip(static_cast<uint64_t>(h.mapLength - n) * static_cast<uint64_t>(entryBytes)))
                return false;
        }
    } else if (h.mapType != 0) {
        // A true-colour file may carry a map; its pixels start after it.
        if (!f.Skip(mapBytes))
            return false;
    }
    // Raw pixels must be in the file; coded ones are checked as they come.
    if (h.type < 9) {
        // The product is formed in 64 bits because 32767 x 32767 pixels of 4 bytes do not fit a
        // signed 32-bit int. Depth 15 rounds up to 2 bytes a pixel.
        const uint64_t need = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) *
                              static_cast<uint64_t>((h.depth + 7) / 8);
        if (need > f.Size() - f.Tell())
            return false;
    }
    return true;
}

// ============================ PCX ============================================

struct PcxHeader {
    uint8_t manufacturer = 0, version = 0, encoding = 0, bits = 0;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0, hDpi = 0, vDpi = 0;
    uint8_t map[48] = {};
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
    int width = 0, height = 0;
};

// Reads the fixed 128-byte header, which leaves the file at the first coded byte. A zero for bits
// or planes is taken as 1, so later divisions by the bit count cannot divide by zero.
bool ReadPcxHeader(CInputFile& f, PcxHeader& h)
{
    uint8_t b[128];
    if (!f.Read(b, sizeof b))
        return false;
    auto u16 = [&](int i) { return static_cast<uint16_t>(b[i] | b[i + 1] << 8); };
    h.manufacturer = b[0];
    h.version = b[1];
    h.encoding = b[2];
    h.bits = b[3] ? b[3] : 1;
    h.xMin = u16(4);
    h.yMin = u16(6);
    h.xMax = u16(8);
    h.yMax = u16(10);
    h.hDpi = u16(12);
    h.vDpi = u16(14);
    std::memcpy(h.map, b + 16, 48);
    h.planes = b[65] ? b[65] : 1;
    h.bytesPerLine = u16(66);
    // The corners are inclusive, so 0 to 639 is 640 pixels wide. The subtraction is done in int,
    // so swapped corners give a size of zero or less instead of wrapping round.
    h.width = static_cast<int>(h.xMax) - static_cast<int>(h.xMin) + 1;
    h.height = static_cast<int>(h.yMax) - static_cast<int>(h.yMin) + 1;
    return true;
}

// Indexed rows go through the palette; true-colour rows carry their colours themselves.
enum class PcxForm { Indexed, TrueColour };

// The palette, or false when the layout has none we can make: indexed
// layouts of up to 8 bits a pixel, 8-bit true colour in 3 planes (or 4, the
// fourth plane left out). The 256-colour palette is the last 768 bytes of
// the picture data, before an appended preview when the file has one.
bool MakePcxPalette(const std::string& path, CInputFile& f, const PcxHeader& h, Palette& palette, PcxForm& form)
{
    const int bits = h.bits, planes = h.planes;
    if (bits == 8 && (planes == 3 || planes == 4)) {
        form = PcxForm::TrueColour;
        return true;
    }
    form = PcxForm::Indexed;
    if (bits == 8 && planes == 1) {
        uint64_t end = f.Size();
        // The container is examined through a descriptor of its own, so f keeps its position. If
        // this open fails or no preview is found, the end of the file stands as the end of the
        // picture data.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ImageContainer c;
            if (ReadImageContainer(fd, c) && c.hasPreview)
                end = c.blockStart;
            ::close(fd);
        }
        // 128 header bytes and 768 palette bytes must fit, so anything ending before byte 896 has
        // no room for the palette; this also keeps end - 768 from wrapping below zero.
        if (end < 128 + 768 || end > f.Size())
            return false;
        const uint64_t here = f.Tell();
        uint8_t rgb[768];
        // The last seek returns f to where the caller had it, as the palette lies behind the
        // pixels.
        if (!f.Seek(end - 768) || !f.Read(rgb, sizeof rgb) || !f.Seek(here))
            return false;
        for (int i = 0; i < 256; ++i) {
            // The file stores red, green, blue, while the table is blue, green, red.
            palette.bgr[i][0] = rgb[3 * i + 2];
            palette.bgr[i][1] = rgb[3 * i + 1];
            palette.bgr[i][2] = rgb[3 * i];
        }
        return true;
    }
    // An index must fit a byte: 1 bit in 4 planes or 4 bits in 2 planes pass, 4 bits in 3 planes
    // do not.
    if (bits >= 8 || bits * planes > 8)
        return false;
    const int colours = 1 << (bits * planes);
    // Two-colour files ignore the header's map: index 1 is white, and entry 0 stays as the
    // caller's Palette has it.
    if (colours == 2) {
        palette.bgr[1][0] = palette.bgr[1][1] = palette.bgr[1][2] = 255;
        return true;
    }
    // The header's map holds 48 bytes, that is 16 colours, so layouts with more colours get only
    // their first 16 entries from here.
    for (int i = 0; i < std::min(colours, 16); ++i) {
        palette.bgr[i][0] = h.map[3 * i + 2];
        palette.bgr[i][1] = h.map[3 * i + 1];
        palette.bgr[i][2] = h.map[3 * i];
    }
    return true;
}

// Decodes PCX rows, in which each row consists of one coded line of bytesPerLine_ bytes per plane.
// LoadPcx calls Rewind first, then either ReadRow or, for full-size true colour, ReadBgrRow. A run
// left over at the end of a line is carried in count_ and value_.
class PcxDecoder final : public Decoder {
public:
    // capacity: pixels the row buffer holds.
    PcxDecoder(CInputFile& file, const PcxHeader& h, PcxForm form, int capacity)
        : Decoder(file), bits_(h.bits), planes_(h.planes), bytesPerLine_(h.bytesPerLine), form_(form),
          capacity_(capacity)
    {
    }
    // The size the buffer passed to ReadRow must have, since ReadRow clears this many bytes each
    // time.
    std::size_t BufferBytes() const
    {
        return static_cast<std::size_t>(capacity_) * (form_ == PcxForm::TrueColour ? 3 : 1);
    }

    int ReadRow(uint8_t* buffer, int) override
    {
        if (status_)
            return status_;
        // Clearing comes first because MergePlane ORs into the buffer, and because pixels beyond a
        // short line must read as 0.
        std::memset(buffer, 0, BufferBytes());
        for (int p = 0; p < planes_; ++p) {
            bool ok;
            if (form_ == PcxForm::TrueColour) {
                // Red, green and blue planes into red-green-blue pixels; a
                // fourth plane is read past.
                ok = p < 3 ? DecodeLine(buffer + p, 3, std::min(bytesPerLine_, capacity_)) : DecodeLine(nullptr, 0, 0);
            } else if (bits_ == 8) {
                ok = DecodeLine(buffer, 1, std::min(bytesPerLine_, capacity_));
            } else {
                // Packed planes are unpacked into line_ as a whole before merging, as their pixels
                // are narrower than the bytes the runs produce.
                line_.resize(static_cast<std::size_t>(bytesPerLine_));
                ok = DecodeLine(line_.data(), 1, bytesPerLine_);
                if (ok)
                    MergePlane(buffer, p);
            }
            if (!ok)
                return GetStatus();
        }
        return status_;
    }

    // A true-colour row straight into blue-green-red pixels of `width`
    // (red is the first plane); pixels past a short plane line are black.
    int ReadBgrRow(uint8_t* out, int width)
    {
        // Writes exactly width * 3 bytes when it succeeds, so the target row needs no clearing
        // beforehand. After a failure the row may be partly written; LoadPcx blackens it.
        if (status_)
            return status_;
        const int keep = std::min(bytesPerLine_, width);
        // Plane 0 is red and lands at offset 2, plane 1 at 1, plane 2 at 0. A fourth plane is
        // decoded with nothing stored, because its bytes must be consumed for the next row to
        // start in the right place.
        for (int p = 0; p < planes_; ++p)
            if (!(p < 3 ? DecodeLine(out + (2 - p), 3, keep) : DecodeLine(nullptr, 0, 0)))
                return GetStatus();
        if (keep < width)
            std::memset(out + static_cast<std::size_t>(keep) * 3, 0, static_cast<std::size_t>(width - keep) * 3);
        return status_;
    }

    // Returns to the first coded byte, behind the 128-byte header. The run count is dropped as
    // well, or the rest of an old run would be written at the start of the first row.
    int Rewind() override
    {
        status_ = 0;
        count_ = 0;
        file_.ClearFailure();
        if (!file_.Seek(128))
            status_ = kReadError;
        return status_;
    }

    int GetStatus() override
    {
        status_ |= file_.HadError() ? kReadError : kEndOfFile;
        return status_;
    }

private:
    // Decodes one plane line of bytesPerLine_ bytes and stores the first
    // `keep` of them at out[0], out[stride], ...; false at the end of the
    // file. A run may go on over the end of the line into the next one. The
    // run state lives in locals while the line is decoded (stores through
    // `out` could otherwise alias it), and the input is taken a buffer at a
    // time.
    bool DecodeLine(uint8_t* out, std::size_t stride, int keep)
    {
        const int n = bytesPerLine_;
        int i = 0;
        // value_ matters only while count_ is above zero, so the pair together is the whole state
        // carried between lines.
        int count = count_;
        uint8_t value = value_;
        // Advances the line by take bytes but stores only those below keep. With keep 0 nothing is
        // stored, which is why a null out is allowed.
        auto run = [&](int take) {
            for (int k = i, stop = std::min(i + take, keep); k < stop; ++k)
                out[static_cast<std::size_t>(k) * stride] = value;
            i += take;
            count -= take;
        };
        while (i < n) {
            if (count > 0) {
                // Uses up a run begun earlier: with 2 bytes left in the line and a count of 5, 2
                // are taken here and 3 remain for the next line.
                run(std::min(count, n - i));
                continue;
            }
            std::size_t avail = 0;
            const uint8_t* in = file_.Window(avail);
            if (!in)
                break;
            std::size_t used = 0;
            while (i < n && used < avail) {
                const uint8_t c = in[used];
                // A byte with both top bits set is a run marker whose low six bits are the length:
                // C5 41 gives five bytes of 41. Any other byte stands for itself.
                if ((c & 0xC0) != 0xC0) {
                    if (i < keep)
                        out[static_cast<std::size_t>(i) * stride] = c;
                    ++i;
                    ++used;
                    continue;
                }
                if (used + 1 == avail)
                    break;  // the run's value starts the next buffer
                count = c & 0x3F;
                value = in[used + 1];
                used += 2;
                run(std::min(count, n - i));
            }
            file_.Consume(used);
            // Reached with a marker as the window's last byte. Consume has stopped just before it,
            // so reading it and its value singly lets the file object move on to its next buffer;
            // the run is then written by the next turn of the outer loop.
            if (i < n && count == 0 && used < avail) {
                const int c = file_.Byte();
                const int v = file_.Byte();
                if (v < 0)
                    break;
                count = c & 0x3F;
                value = static_cast<uint8_t>(v);
            }
        }
        count_ = count;
        value_ = value;
        // A full line is success even if the file ends exactly there; the end is noticed only when
        // another byte is needed.
        return i == n;
    }

    // ORs the fields of plane p's line (in line_) into the pixel indices.
    void MergePlane(uint8_t* buffer, int p) const
    {
        // The leftmost pixel sits in the highest bits: at 2 bits a pixel the byte E4 gives 3, 2,
        // 1, 0. Each plane supplies bits_ bits of the index, plane 0 the lowest, so at 1 bit a
        // pixel set in planes 0 and 2 has index 5.
        const int perByte = 8 / bits_;
        const unsigned mask = (1u << bits_) - 1;
        const int shift = p * bits_;
        for (int i = 0; i < bytesPerLine_; ++i) {
            const unsigned v = line_[static_cast<std::size_t>(i)];
            const int first = i * perByte;
            for (int k = 0; k < perByte && first + k < capacity_; ++k) {
                const unsigned field = (v >> (8 - bits_ * (k + 1))) & mask;
                buffer[first + k] = static_cast<uint8_t>(buffer[first + k] | field << shift);
            }
        }
    }

    int bits_;
    int planes_;
    int bytesPerLine_;
    PcxForm form_;
    int capacity_;
    int count_ = 0;
    uint8_t value_ = 0;
    std::vector<uint8_t> line_;  // a plane line of fewer than 8 bits a pixel
};

// ============================ BMP ============================================

struct BmpInfo {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0, height = 0;
    int bits = 0;
    uint32_t compression = 0;
    uint32_t xPpm = 0, yPpm = 0;
    uint32_t coloursUsed = 0;
};

// File header and info header. Messages only when `message` is set.
bool ReadBmpHeaders(CInputFile& f, BmpInfo& info, bool message)
{
    auto warn = [&](const char* text) {
        if (message)
            ImgWarning("%s", text);
        return false;
    };
    uint8_t fh[14];
    if (!f.Read(fh, sizeof fh))
        return warn("Error reading BMP file");
    // The offset is stored low byte first at byte 10; it says where the pixels start, counted from
    // the start of the file.
    info.pixelOffset = static_cast<uint32_t>(fh[10]) | static_cast<uint32_t>(fh[11]) << 8 |
                       static_cast<uint32_t>(fh[12]) << 16 | static_cast<uint32_t>(fh[13]) << 24;
    if (!f.U32(info.headerSize))
        return warn("Format error or file is not a BMP file");
    // The 12-byte header has only sizes, planes and bits. Compression, resolution and colour count
    // keep their zeros, so such a file counts as uncompressed, with a full palette and 72 dpi.
    if (info.headerSize == 12) {
        uint16_t w, h, planes, bits;
        if (!f.U16(w) || !f.U16(h) || !f.U16(planes) || !f.U16(bits))
            return warn("Error reading BITMAPCOREHEADER");
        info.width = static_cast<int16_t>(w);
        info.height = static_cast<int16_t>(h);
        info.bits = bits;
    } else if (info.headerSize == 40) {
        // The size field is already consumed, so 36 of the 40 bytes remain and the indices below
        // are the header's offsets less 4.
        uint8_t b[36];
        if (!f.Read(b, sizeof b))
            return warn("Error reading BITMAPINFOHEADER");
        auto u32 = [&](int i) {
            return static_cast<uint32_t>(b[i]) | static_cast<uint32_t>(b[i + 1]) << 8 |
                   static_cast<uint32_t>(b[i + 2]) << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
        };
        info.width = static_cast<int32_t>(u32(0));
        info.height = static_cast<int32_t>(u32(4));
        info.bits = b[10] | b[11] << 8;
        info.compression = u32(12);
        info.xPpm = u32(20);
        info.yPpm = u32(24);
        info.coloursUsed = u32(28);
    } else {
        return warn("Format error or file is not a BMP file");
    }
    return true;
}

// One colour's place within a pixel value. The width is the number of set bits, so a mask is taken
// to be one unbroken group: 7C00 gives shift 10 and width 5.
struct BitField {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;
    static BitField Of(uint32_t mask)
    {
        BitField f;
        f.mask = mask;
        if (mask) {
            f.shift = std::countr_zero(mask);
            f.width = std::popcount(mask >> f.shift);
        }
        return f;
    }
    // The component as 8 bits, from its own width.
    uint8_t Get(uint32_t v) const
    {
        if (!width)
            return 0;
        const uint32_t c = (v & mask) >> shift;
        // Narrow components move up and wide ones lose their low bits: 31 of 5 bits becomes 248,
        // and a 10-bit 1023 becomes 255.
        return static_cast<uint8_t>(width >= 8 ? c >> (width - 8) : c << (8 - width));
    }
};

// Delivers BMP rows in file order, with pixels under 8 bits spread to one index a byte. Rows of 8
// bits and more come as stored, padding included; LoadBmp converts 16-bit and masked pixels
// afterwards.
class BmpDecoder final : public Decoder {
public:
    BmpDecoder(CInputFile& file, const BmpInfo& info) : Decoder(file), info_(info)
    {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, so 16
        // bytes.
        rowBytes_ = static_cast<std::size_t>((static_cast<uint64_t>(info.width) * info.bits + 31) / 32 * 4);
        if (info.compression > 3)
            status_ = kBadCompression;
        if (info.bits < 8 && info.compression != 1 && info.compression != 2)
            packed_.reset(new (std::nothrow) uint8_t[rowBytes_]);
    }
    // False when the buffer for packed rows was needed but could not be allocated; it must be
    // asked before the first ReadRow.
    bool Ready() const { return info_.bits >= 8 || info_.compression == 1 || info_.compression == 2 || packed_; }

    int ReadRow(uint8_t* buffer, int pixels) override
    {
        // Run-length rows clear the buffer even when the status is already set, so a caller that
        // goes on after the end of the bitmap gets clean index-0 rows.
        if (info_.compression == 1 || info_.compression == 2) {
            // Pixels no run reaches, and rows after the end of the bitmap,
            // are index 0.
            std::memset(buffer, 0, static_cast<std::size_t>(pixels));
            return status_ ? status_ : ReadRle(buffer, pixels, info_.compression == 2);
        }
        if (status_)
            return status_;
        if (info_.bits >= 8) {
            if (!file_.Read(buffer, rowBytes_))  // the buffer holds a padded row
                return GetStatus();
            return status_;
        }
        if (!file_.Read(packed_.get(), rowBytes_))
            return GetStatus();
        const int perByte = 8 / info_.bits;
        const unsigned mask = (1u << info_.bits) - 1;
        for (int x = 0; x < pixels; ++x) {
            // The first pixel is in the high bits: at 4 bits, byte 3A gives 3 and then 10.
            const int k = x % perByte;
            buffer[x] = static_cast<uint8_t>((packed_[x / perByte] >> (8 - info_.bits * (k + 1))) & mask);
        }
        return status_;
    }

    // The end of the file gets its own BMP bit, apart from kEndOfBitmap, so that LoadBmp can fail
    // on the one and carry on after the other.
    int GetStatus() override
    {
        status_ |= file_.HadError() ? kReadError : kBmpEndOfFile;
        return status_;
    }

private:
    // Works through pairs of bytes until a code ends the row. Pixels beyond the row's width are
    // dropped, yet their bytes are still read, which keeps the input in step with the codes.
    int ReadRle(uint8_t* buffer, int pixels, bool nibbles)
    {
        int x = 0;
        for (;;) {
            const int count = file_.Byte();
            const int value = file_.Byte();
            if (count < 0 || value < 0)
                return GetStatus();
            if (count > 0) {
                // In the 4-bit form the two halves of the value alternate, high half first: count
                // 5 with value 12 hex gives 1, 2, 1, 2, 1.
                for (int k = 0; k < count && x < pixels; ++k, ++x)
                    buffer[x] = static_cast<uint8_t>(nibbles ? ((k & 1) ? value & 0x0F : value >> 4) : value);
                continue;
            }
            if (value == 0)
                return status_;  // end of the row
            if (value == 1) {
                status_ |= kEndOfBitmap;
                return status_;
            }
            if (value == 2) {
                status_ |= kUnsupported;  // delta
                return status_;
            }
            // An absolute run, padded to 16 bits.
            const int bytes = nibbles ? (value + 1) / 2 : value;
            // Here value counts literal pixels. Five 4-bit pixels take 3 bytes, whose last half is
            // ignored by the tests against value, and one padding byte follows because 3 is odd.
            for (int i = 0; i < bytes; ++i) {
                const int b = file_.Byte();
                if (b < 0)
                    return GetStatus();
                if (nibbles) {
                    if (x < pixels && 2 * i < value)
                        buffer[x++] = static_cast<uint8_t>(b >> 4);
                    if (x < pixels && 2 * i + 1 < value)
                        buffer[x++] = static_cast<uint8_t>(b & 0x0F);
                } else if (x < pixels) {
                    buffer[x++] = static_cast<uint8_t>(b);
                }
            }
            if (bytes & 1 && file_.Byte() < 0)
                return GetStatus();
        }
    }

    BmpInfo info_;
    std::size_t rowBytes_ = 0;
    std::unique_ptr<uint8_t[]> packed_;
};

// Converts pixels per metre to dots per inch: 2835 gives 72 and 11811 gives 300. Zero or more than
// 4000000 falls back to 72, and tiny values are raised to 1.
int DpiFromPpm(uint32_t ppm)
{
    if (ppm == 0 || ppm > 4000000)
        return 72;
    return std::max(1, static_cast<int>(std::lround(ppm * 0.0254)));
}

} // namespace

// ---- Targa ------------------------------------------------------------------

int PingTga(const std::string& path, int& width, int& height, const ImageKey*)
{
    CInputFile f;
    TgaHeader h;
    Palette palette;
    // OpenTga also checks the map and the length of raw pixel data, so a raw file that is cut
    // short fails here too. The outputs are written only on success.
    if (!f.Open(path) || !OpenTga(f, h, palette))
        return 0;
    width = h.width;
    height = h.height;
    return 1;
}

// Alpha mode 2 makes a four-channel image in any case, mode 1 only for 32-bit files, and other
// modes none. Failure can come after the image was created, so on 0 its contents must not be used.
int LoadTga(CIplImage& image, const std::string& path, int alphaMode, int factor, bool, const ImageKey*)
{
    CInputFile f;
    TgaHeader h;
    Palette palette;
    // factor is tested first because the sizes are divided by it below.
    if (factor < 1 || !f.Open(path) || !OpenTga(f, h, palette))
        return 0;
    const bool alpha = alphaMode == 2 || (alphaMode == 1 && h.depth == 32);
    const int ow = h.width / factor, oh = h.height / factor;
    if (!ImageSizeAllowed(ow, oh, OutChannels(alpha)) || !image.Create(ow, oh, alpha))
        return 0;
    image.SetDpi(72, 72);
    TgaDecoder decoder(f, h);
    auto buffer = RowBuffer(static_cast<std::size_t>(h.width) * decoder.OutBytes());
    if (!buffer)
        return 0;
    const RowForm form = decoder.OutBytes() == 1 ? RowForm::Index : decoder.OutBytes() == 4 ? RowForm::Bgra
                                                                                           : RowForm::Bgr;
    // Files with their origin at the top store the top row first and are filled from the last
    // image row down.
    const bool topOrigin = h.descriptor & 0x20;
    for (int i = 0; i < oh; ++i) {
        if (decoder.ReadRow(buffer.get(), h.width))
            return 0;  // the file ends before its rows
        ConvertRow(buffer.get(), form, image.GetRowPtr(topOrigin ? oh - 1 - i : i), image.GetChannels(), &palette,
                   h.width, factor);
        // The factor - 1 rows between two kept ones are decoded too, since packets can only be
        // followed in sequence. After the last kept row nothing more is read: 10 rows at factor 3
        // give 3 image rows from file rows 0, 3 and 6.
        for (int k = 1; k < factor && i + 1 < oh; ++k)
            if (decoder.ReadRow(buffer.get(), h.width))
                return 0;
    }
    // Only a 32-bit file brings its own alpha.
    if (alpha && h.depth == 32)
        OpaqueWhenAllTransparent(image);
    return 1;
}

// ---- PCX --------------------------------------------------------------------

int PingPcx(const std::string& path, int& width, int& height, const ImageKey*)
{
    CInputFile f;
    PcxHeader h;
    Palette palette;
    PcxForm form;
    if (!f.Open(path) || !ReadPcxHeader(f, h) || h.manufacturer != 10 ||
        !MakePcxPalette(path, f, h, palette, form) || h.width < 1 || h.height < 1)
        return 0;
    width = h.width;
    height = h.height;
    return 1;
}

// Unlike LoadTga it reports each failure with a warning. Only alpha mode 2 gives a fourth channel,
// as no PCX layout read here carries one.
int LoadPcx(CIplImage& image, const std::string& path, int alphaMode, int factor, bool, const ImageKey*)
{
    CInputFile f;
    if (!f.Open(path)) {
        ImgWarning("PCX file not found");
        return 0;
    }
    PcxHeader h;
    if (!ReadPcxHeader(f, h)) {
        ImgWarning("Error reading PCX header");
        return 0;
    }
    if (h.manufacturer != 10 || (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8)) {
        ImgWarning("File is not a PCX file");
        return 0;
    }
    Palette palette;
    PcxForm form;
    if (!MakePcxPalette(path, f, h, palette, form)) {
        ImgWarning("Error allocating PCX palette");
        return 0;
    }
    const bool alpha = alphaMode == 2;
    const int ow = factor >= 1 ? h.width / factor : 0, oh = factor >= 1 ? h.height / factor : 0;
    // Full-size true colour without alpha is decoded straight into the
    // image's rows, each of which it writes whole.
    const bool direct = form == PcxForm::TrueColour && factor == 1 && !alpha;
    // The full size is checked as well as the reduced one, because the row buffer is made for full
    // file rows. A factor below 1 gives a size of 0 by 0.
    if (!ImageSizeAllowed(h.width, h.height, 3) || !ImageSizeAllowed(ow, oh, OutChannels(alpha)) ||
        !(direct ? image.CreateForOverwrite(ow, oh, false) : image.Create(ow, oh, alpha))) {
        ImgWarning("Unable to create image");
        return 0;
    }
    image.SetDpi(h.hDpi ? h.hDpi : 72, h.vDpi ? h.vDpi : 72);
    // The line holds the larger of the width and what a plane line gives.
    const int capacity = std::max(h.width, static_cast<int>(static_cast<int64_t>(h.bytesPerLine) * 8 / h.bits));
    PcxDecoder decoder(f, h, form, capacity);
    auto buffer = RowBuffer(decoder.BufferBytes());
    if (!buffer) {
        ImgWarning("Insufficient memory to load image");
        return 0;
    }
    if (decoder.Rewind()) {
        ImgWarning("Problems reading PCX file");
        return 0;
    }
    const RowForm rowForm = form == PcxForm::TrueColour ? RowForm::Rgb : RowForm::Index;
    // Counting i from the top, failure at row 40 of 100 clears image rows 59 down to 0, the
    // half-written one included; rows 60 to 99 are kept.
    for (int i = 0; direct && i < oh; ++i)
        if (decoder.ReadBgrRow(image.GetRowPtr(oh - 1 - i), h.width)) {
            // The rows not decoded are black, as in any failed load.
            for (int y = 0; y < oh - i; ++y)
                std::memset(image.GetRowPtr(y), 0, static_cast<std::size_t>(image.GetRowBytes()));
            ImgWarning("Problems reading PCX file");
            return 0;
        }
    for (int i = 0; !direct && i < oh; ++i) {
        int status = decoder.ReadRow(buffer.get(), h.width);
        if (!status) {
            ConvertRow(buffer.get(), rowForm, image.GetRowPtr(oh - 1 - i), image.GetChannels(), &palette, h.width,
                       factor);
            // A failure among the left-out rows ends the loop and is reported by the test below,
            // as for a kept row.
            for (int k = 1; k < factor && i + 1 < oh && !status; ++k)
                status = decoder.ReadRow(buffer.get(), h.width);
        }
        if (status) {
            ImgWarning("Problems reading PCX file");
            return 0;
        }
    }
    return 1;
}

// ---- BMP --------------------------------------------------------------------

int PingBmp(const std::string& path, int& width, int& height, const ImageKey*)
{
    CInputFile f;
    BmpInfo info;
    uint8_t magic[2];
    // ReadBmpHeaders expects the start of the file, so the two signature bytes must be read again.
    // Its warnings are off here.
    if (!f.Open(path) || !f.Read(magic, 2) || magic[0] != 'B' || magic[1] != 'M' || !f.Seek(0) ||
        !ReadBmpHeaders(f, info, false))
        return 0;
    // Sizes are passed on as the header has them, so a negative height reaches the caller with its
    // sign.
    width = static_cast<int>(std::clamp<int64_t>(info.width, INT32_MIN, INT32_MAX));
    height = static_cast<int>(std::clamp<int64_t>(info.height, INT32_MIN, INT32_MAX));
    return 1;
}

// Steps follow the file: headers, palette, colour masks, then a seek to the pixels. Sizes and
// buffers are settled before the image is created, so most failures leave the caller's image
// untouched.
int LoadBmp(CIplImage& image, const std::string& path, int alphaMode, int factor, bool, const ImageKey*)
{
    CInputFile f;
    if (!f.Open(path)) {
        ImgWarning("BMP file not found");
        return 0;
    }
    BmpInfo info;
    if (!ReadBmpHeaders(f, info, true))
        return 0;
    const int bits = info.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        ImgWarning("Format error or file is not a BMP file");
        return 0;
    }
    Palette palette;
    if (bits <= 8) {
        const bool core = info.headerSize == 12;
        int n = 1 << bits;
        // A colour count of 0, or one not below 2 to the power of bits, means the full palette;
        // this also keeps n within 256.
        if (info.coloursUsed > 0 && info.coloursUsed < static_cast<uint32_t>(n))
            n = static_cast<int>(info.coloursUsed);
        for (int i = 0; i < n; ++i) {
            uint8_t e[4];
            if (!f.Read(e, core ? 3 : 4)) {
                ImgWarning(core ? "Error reading RGBTRIPLE" : "Error reading RGBQUAD");
                return 0;
            }
            // Entries are already blue, green, red; the fourth byte of the longer form is left
            // out.
            std::memcpy(palette.bgr[i], e, 3);
        }
    }
    // Without masks in the file, 16-bit pixels are read as five bits a colour.
    BitField red = BitField::Of(0x7C00), green = BitField::Of(0x03E0), blue = BitField::Of(0x001F);
    bool masked = bits == 16;
    if ((bits == 16 || bits == 32) && info.compression == 3) {
        uint32_t m[3];
        if (!f.U32(m[0]) || !f.U32(m[1]) || !f.U32(m[2])) {
            ImgWarning("Error reading DWORD");
            return 0;
        }
        red = BitField::Of(m[0]);
        green = BitField::Of(m[1]);
        blue = BitField::Of(m[2]);
        // 32-bit masks that describe plain blue, green, red order need no conversion, so such rows
        // stay 4 bytes wide and keep their fourth byte as alpha.
        masked = bits == 16 || m[0] != 0x00FF0000u || m[1] != 0x0000FF00u || m[2] != 0x000000FFu;
    }
    // Sizes and the pixel data against the file before anything is made.
    const bool alpha = alphaMode == 2 || (alphaMode == 1 && bits == 32 && !masked);
    const int64_t ow = factor >= 1 ? info.width / factor : 0, oh = factor >= 1 ? info.height / factor : 0;
    if (!ImageSizeAllowed(info.width, info.height, 4) || !ImageSizeAllowed(ow, oh, OutChannels(alpha))) {
        ImgWarning("Unable to create image");
        return 0;
    }
    const uint64_t rowBytes = (static_cast<uint64_t>(info.width) * bits + 31) / 32 * 4;
    // Uncompressed rows must all lie in the file behind the pixel offset. Run-length data has no
    // length known beforehand, so a short file shows up only while decoding.
    if (info.pixelOffset > f.Size() ||
        (info.compression != 1 && info.compression != 2 && info.compression <= 3 &&
         rowBytes * static_cast<uint64_t>(info.height) > f.Size() - info.pixelOffset)) {
        ImgWarning("Error reading BMP file");
        return 0;
    }
    if (!f.Seek(info.pixelOffset)) {
        ImgWarning("Error reading BMP file");
        return 0;
    }
    const int w = static_cast<int>(info.width);
    const int pixelBytes = bits <= 8 ? 1 : bits > 24 ? 4 : 3;
    BmpDecoder decoder(f, info);
    // The 16 extra bytes take the row padding of up to 3 bytes, which ReadRow reads together with
    // the pixels.
    auto buffer = RowBuffer(static_cast<std::size_t>(w) * pixelBytes + 16);
    if (!buffer || !decoder.Ready()) {
        ImgWarning("Insufficient memory to load image");
        return 0;
    }
    if (!image.Create(static_cast<int>(ow), static_cast<int>(oh), alpha))
        return 0;
    image.SetDpi(DpiFromPpm(info.xPpm), DpiFromPpm(info.yPpm));
    const RowForm form = bits <= 8 ? RowForm::Index : bits == 32 && !masked ? RowForm::Bgra : RowForm::Bgr;
    uint8_t* row = buffer.get();
    const int channels = image.GetChannels();
    // Only these two bits end the load. After an end-of-bitmap or delta code the rows still to
    // come are index 0 and the load succeeds.
    const auto fileEnded = [](int status) { return (status & (Decoder::kBmpEndOfFile | Decoder::kReadError)) != 0; };
    for (int k = 0; k < oh; ++k) {
        if (fileEnded(decoder.ReadRow(row, w))) {
            ImgWarning("Error reading BMP file");
            return 0;
        }
        if (bits == 16) {
            // Expanded in place from the right end to blue, green, red.
            for (int x = w - 1; x >= 0; --x) {
                // v is a copy of both bytes, so the stores cannot disturb it where input and
                // output overlap.
                const uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                uint8_t* out = row + 3 * x;
                const uint8_t b = blue.Get(v), g = green.Get(v), r = red.Get(v);
                out[0] = b;
                out[1] = g;
                out[2] = r;
            }
        } else if (bits == 32 && masked) {
            // Here pixels shrink from 4 bytes to 3, so the order must be left to right: the output
            // at 3x never passes the input at 4x.
            for (int x = 0; x < w; ++x) {
                const uint8_t* in = row + 4 * x;
                const uint32_t v = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
                uint8_t* out = row + 3 * x;
                const uint8_t b = blue.Get(v), g = green.Get(v), r = red.Get(v);
                out[0] = b;
                out[1] = g;
                out[2] = r;
            }
        }
        // File row k goes straight to image row k, as both begin at the bottom.
        ConvertRow(row, form, image.GetRowPtr(k), channels, &palette, w, factor);
        for (int s = 1; s < factor && k + 1 < oh; ++s) {
            if (fileEnded(decoder.ReadRow(row, w))) {
                ImgWarning("Error reading BMP file");
                return 0;
            }
        }
    }
    // Masked pixels were cut to three bytes and have no alpha from the file, so the check does not
    // concern them.
    if (alpha && bits == 32 && !masked)
        OpaqueWhenAllTransparent(image);
    return 1;
}

} // namespace tvx::image
