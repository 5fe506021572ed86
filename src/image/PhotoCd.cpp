#include "image/PhotoCd.h"

#include "image/IplImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tvx::image {
namespace {

constexpr int kSector = 2048;
constexpr int kBase16Sector = 4;
constexpr int kBase4Sector = 23;
constexpr int kBaseSector = 96;
constexpr int kTable4BaseSector = 388;
constexpr int kResidual4BaseSector = 389;
constexpr uint32_t kSync = 0xFFFFFEu;  // 23 one bits and a zero, as the top 24 bits
constexpr const char* kSource = "PhotoCd.cpp";

// Error codes and their messages.
enum PcdError {
    E_READ = 1,
    E_WRITE = 2,
    E_INTERNAL = 3,
    E_ARG = 4,
    E_OPT = 5,
    E_MEM = 6,
    E_HUFF = 7,
    E_SEQ = 8,
    E_SEQ1 = 9,
    E_SEQ2,
    E_SEQ3,
    E_SEQ4,
    E_SEQ5,
    E_SEQ6,
    E_SEQ7,
    E_POS = 16,
    E_NOTYET = 17,
    E_OVSKIP,
    E_OVIEW,
    E_ORIENT,
    E_SUBR,
    E_PRPAR,
    E_CONFIG,
};

struct PcdFailure {
    int code;
    int line;
};

[[noreturn]] void Fail(int code, int line)
{
    throw PcdFailure{code, line};
}

void Report(const PcdFailure& f)
{
    switch (f.code) {
    case E_READ: std::fprintf(stderr, "Error while reading.\n"); break;
    case E_WRITE: std::fprintf(stderr, "Error while writing.\n"); break;
    case E_INTERNAL: std::fprintf(stderr, "Internal error. [%s:%d]\n", kSource, f.line); break;
    case E_ARG: std::fprintf(stderr, "Error in Arguments !\n\n"); break;
    case E_OPT: std::fprintf(stderr, "These Options are not allowed together.\n"); break;
    case E_MEM: std::fprintf(stderr, "Not enough memory !\n"); break;
    case E_HUFF: std::fprintf(stderr, "Error in Huffman-Code-Table\n"); break;
    case E_SEQ: std::fprintf(stderr, "Error in Huffman-Sequence, try option -rep\n"); break;
    case E_SEQ1: case E_SEQ2: case E_SEQ3: case E_SEQ4: case E_SEQ5: case E_SEQ6: case E_SEQ7:
        std::fprintf(stderr, "Error%d in Huffman-Sequence, try option -rep\n", f.code - E_SEQ);
        break;
    case E_POS: std::fprintf(stderr, "Error in file-position\n"); break;
    case E_NOTYET: std::fprintf(stderr, "Sorry, Not yet implemented. [%s:%d]\n", kSource, f.line); break;
    case E_OVSKIP: std::fprintf(stderr, "Can't read this resolution in overskip-mode\n"); break;
    case E_OVIEW: std::fprintf(stderr, "Can't determine the orientation in overview mode\n"); break;
    case E_ORIENT:
        std::fprintf(stderr, "Sorry, can't determine orientation for this file.\n");
        std::fprintf(stderr, "Please give orientation parameters. \n");
        break;
    case E_SUBR: std::fprintf(stderr, "Error in Subrectangle Parameters\n"); break;
    case E_PRPAR: std::fprintf(stderr, "Bad printing parameters\n"); break;
    case E_CONFIG:
        std::fprintf(stderr, "Something is wrong with your configuration [see %s:%d]\n", kSource, f.line);
        std::fprintf(stderr, "Edit the config.h and recompile...\n");
        break;
    default: std::fprintf(stderr, "Unknown error %d ???  [%s:%d]\n", f.code, kSource, f.line); break;
    }
}

// The file, read forwards a sector at a time; the position is always known.
class PcdFile {
public:
    explicit PcdFile(int fd) : fd_(fd) {}
    ~PcdFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PcdFile(const PcdFile&) = delete;
    PcdFile& operator=(const PcdFile&) = delete;

    uint64_t Position() const { return position_; }
    void SeekSector(int sector)
    {
        const uint64_t to = static_cast<uint64_t>(sector) * kSector;
        if (to < position_)
            Fail(E_INTERNAL, __LINE__);  // the reader only goes forwards
        position_ = to;
        used_ = kSector;  // nothing buffered
    }
    // The next whole sector into the sector buffer.
    void NextSector()
    {
        std::size_t got = 0;
        while (got < kSector) {
            const ssize_t r = ::pread(fd_, sector_ + got, kSector - got, static_cast<off_t>(position_ + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                Fail(E_READ, __LINE__);
            got += static_cast<std::size_t>(r);
        }
        position_ += kSector;
        used_ = 0;
    }
    int Byte()
    {
        if (used_ == kSector)
            NextSector();
        return sector_[used_++];
    }
    void Read(uint8_t* out, std::size_t n)
    {
        while (n > 0) {
            if (used_ == kSector)
                NextSector();
            const std::size_t take = std::min<std::size_t>(n, kSector - used_);
            std::memcpy(out, sector_ + used_, take);
            used_ += take;
            out += take;
            n -= take;
        }
    }
    const uint8_t* SectorData() const { return sector_; }

private:
    int fd_;
    uint64_t position_ = 0;  // file offset after the buffered sector
    std::size_t used_ = kSector;
    uint8_t sector_[kSector] = {};
};

// A working picture: top-down rows of three bytes a pixel (luminance, first
// and second chrominance).
struct Ycc {
    int w = 0, h = 0;
    std::vector<uint8_t> p;
    void Make(int width, int height)
    {
        w = width;
        h = height;
        p.assign(static_cast<std::size_t>(w) * h * 3, 0);
    }
    uint8_t& At(int x, int y, int c) { return p[(static_cast<std::size_t>(y) * w + x) * 3 + c]; }
};

// Reads a plane stored as row pairs (two luminance rows, then half a row of
// each chrominance) of pw x ph into the picture, every `step`-th pixel of
// every `step`-th row; the chrominance goes to every second of those of the
// first row of each pair.
void ReadPlane(PcdFile& file, int sector, int pw, int ph, Ycc& out, int step)
{
    file.SeekSector(sector);
    std::vector<uint8_t> pair(static_cast<std::size_t>(pw) * 3);
    for (int k = 0; k < ph / 2; ++k) {
        file.Read(pair.data(), pair.size());
        const uint8_t* y0 = pair.data();
        const uint8_t* y1 = y0 + pw;
        const uint8_t* c1 = y1 + pw;
        const uint8_t* c2 = c1 + pw / 2;
        const int row0 = 2 * k * step, row1 = (2 * k + 1) * step;
        for (int x = 0; x < pw; ++x) {
            out.At(x * step, row0, 0) = y0[x];
            out.At(x * step, row1, 0) = y1[x];
        }
        for (int i = 0; i < pw / 2; ++i) {
            out.At(2 * i * step, row0, 1) = c1[i];
            out.At(2 * i * step, row0, 2) = c2[i];
        }
    }
}

// Fills channel c from its samples at every s-th pixel of every s-th row:
// first along the stored rows, each missing sample the rounded mean of the
// stored ones either side (the last copies the one on its left); then each
// missing row, a stored column the rounded mean of the rows above and below
// and any other sample that of its four diagonal stored neighbours (the last
// rows copy the one above).
void Interpolate(Ycc& img, int c, int s)
{
    const int w = img.w, h = img.h;
    for (int y = 0; y < h; y += s) {
        for (int x0 = 0; x0 < w; x0 += s) {
            const int x1 = x0 + s;
            const int a = img.At(x0, y, c);
            for (int x = x0 + 1; x < std::min(x1, w); ++x)
                img.At(x, y, c) = static_cast<uint8_t>(x1 < w ? (a + img.At(x1, y, c) + 1) >> 1 : a);
        }
    }
    for (int y0 = 0; y0 < h; y0 += s) {
        const int y1 = y0 + s;
        for (int y = y0 + 1; y < std::min(y1, h); ++y) {
            if (y1 >= h) {
                for (int x = 0; x < w; ++x)
                    img.At(x, y, c) = img.At(x, y - 1, c);
                continue;
            }
            for (int x0 = 0; x0 < w; x0 += s) {
                const int x1 = std::min(x0 + s, w - 1);
                const int xr = x0 + s < w ? x0 + s : x0;
                img.At(x0, y, c) = static_cast<uint8_t>((img.At(x0, y0, c) + img.At(x0, y1, c) + 1) >> 1);
                const int diag = img.At(x0, y0, c) + img.At(xr, y0, c) + img.At(x0, y1, c) + img.At(xr, y1, c);
                for (int x = x0 + 1; x <= x1 && x < x0 + s; ++x)
                    img.At(x, y, c) = static_cast<uint8_t>((diag + 2) >> 2);
            }
        }
    }
}

struct HuffEntry {
    uint8_t length = 0;  // bits, 1..16; 0 marks a free slot of the look-up
    int8_t value = 0;
};

// A Huffman table as a look-up on the next 16 bits: the first entry of the
// table whose code matches wins.
struct HuffTable {
    std::vector<HuffEntry> lookup = std::vector<HuffEntry>(65536);

    void ReadFrom(PcdFile& file)
    {
        const int n = file.Byte() + 1;
        for (int i = 0; i < n; ++i) {
            uint8_t e[4];
            file.Read(e, 4);
            const int length = e[0] + 1;
            if (length > 16)
                Fail(E_HUFF, __LINE__);
            const unsigned code = static_cast<unsigned>(e[1]) << 8 | e[2];
            const unsigned first = code & ~((1u << (16 - length)) - 1) & 0xFFFF;
            const unsigned count = 1u << (16 - length);
            for (unsigned k = 0; k < count; ++k) {
                HuffEntry& slot = lookup[first + k];
                if (slot.length == 0) {
                    slot.length = static_cast<uint8_t>(length);
                    slot.value = static_cast<int8_t>(e[3]);
                }
            }
        }
    }
};

// Bits of a residual stream, most significant first, at least 25 ready.
class BitReader {
public:
    explicit BitReader(PcdFile& file) : file_(file) { Fill(); }
    uint32_t Window() const { return window_; }
    void Consume(int n)
    {
        window_ <<= n;
        bits_ -= n;
        Fill();
    }

private:
    void Fill()
    {
        while (bits_ < 25) {
            window_ |= static_cast<uint32_t>(file_.Byte()) << (24 - bits_);
            bits_ += 8;
        }
    }
    PcdFile& file_;
    uint32_t window_ = 0;
    int bits_ = 0;
};

// Decodes one residual stream into the picture. Luminance rows add to every
// pixel of their row, chrominance rows to every second pixel of theirs.
void DecodeResidual(PcdFile& file, Ycc& img, const HuffTable* tables[3], bool wantLuma, bool wantChroma)
{
    BitReader bits(file);
    if ((bits.Window() >> 8) != kSync)
        Fail(E_SEQ6, __LINE__);
    int plane = -1, length = 0, count = 0;
    uint8_t* pixel = nullptr;
    int step = 3;
    for (;;) {
        if ((bits.Window() >> 8) == kSync) {
            bits.Consume(24);
            const unsigned header = bits.Window() >> 16;
            bits.Consume(16);
            if (plane >= 0 && count != length)
                Fail(E_SEQ1, __LINE__);
            const unsigned tag = header >> 14;
            const int row = static_cast<int>((header >> 1) & 0x1FFF);
            if (tag == 1)
                Fail(E_SEQ3, __LINE__);
            if (row == img.h)
                return;
            if (row > img.h)
                Fail(E_SEQ2, __LINE__);
            if (tag == 0) {
                if (!wantLuma)
                    Fail(E_SEQ7, __LINE__);
                plane = 0;
                length = img.w;
                step = 3;
            } else {
                if (!wantChroma)
                    return;
                plane = tag == 2 ? 1 : 2;
                length = img.w / 2;
                step = 6;
            }
            pixel = &img.At(0, row, plane);
            count = 0;
            continue;
        }
        if (plane < 0)
            Fail(E_SEQ6, __LINE__);
        if (count == length) {
            // Between rows only zero bits may stand before the next mark.
            if (bits.Window() >> 31)
                Fail(E_SEQ4, __LINE__);
            bits.Consume(1);
            continue;
        }
        const HuffEntry& e = tables[plane]->lookup[bits.Window() >> 16];
        if (e.length == 0)
            Fail(E_SEQ5, __LINE__);
        *pixel = static_cast<uint8_t>(std::clamp(*pixel + e.value, 0, 255));
        pixel += step;
        ++count;
        bits.Consume(e.length);
    }
}

const std::array<uint8_t, 1024>& QuarterTable()
{
    static const std::array<uint8_t, 1024> t = [] {
        std::array<uint8_t, 1024> a{};
        for (int i = 0; i < 1024; ++i)
            a[i] = static_cast<uint8_t>(i / 4);
        return a;
    }();
    return t;
}

// The picture into the image, its first row the top line.
void Store(Ycc& ycc, CIplImage& image)
{
    const int channels = image.GetChannels();
    for (int y = 0; y < ycc.h; ++y) {
        uint8_t* out = image.GetRowPtr(ycc.h - 1 - y);
        const uint8_t* in = &ycc.At(0, y, 0);
        for (int x = 0; x < ycc.w; ++x, in += 3, out += channels) {
            PcdToBgr(in[0], in[1], in[2], out);
            if (channels == 4)
                out[3] = 255;
        }
    }
}

// The 4Base picture: Base spread over it, interpolated, the luminance
// corrected by its residual. Leaves the file after the residual.
void Read4Base(PcdFile& file, Ycc& ycc)
{
    ycc.Make(1536, 1024);
    ReadPlane(file, kBaseSector, 768, 512, ycc, 2);
    Interpolate(ycc, 0, 2);
    Interpolate(ycc, 1, 4);
    Interpolate(ycc, 2, 4);
    HuffTable table;
    file.SeekSector(kTable4BaseSector);
    table.ReadFrom(file);
    file.SeekSector(kResidual4BaseSector);
    const HuffTable* tables[3] = {&table, &table, &table};
    DecodeResidual(file, ycc, tables, true, false);
}

void Load(PcdFile& file, CIplImage& image, int alphaMode, int factor, int& orientation)
{
    file.SeekSector(1);
    file.NextSector();
    static constexpr int kOrientation[4] = {1, 3, 4, 2};
    orientation = kOrientation[file.SectorData()[0x602] & 3];

    int w = 0, h = 0;
    switch (factor) {
    case 8: w = 192; h = 128; break;
    case 4: w = 384; h = 256; break;
    case 2: w = 768; h = 512; break;
    case 1: w = 1536; h = 1024; break;
    case 0: w = 3072; h = 2048; break;
    default: Fail(E_INTERNAL, __LINE__);
    }
    if (!image.Create(w, h, alphaMode == 2))
        return;
    image.SetDpi(72, 72);
    Ycc ycc;
    if (factor >= 2) {
        ycc.Make(w, h);
        ReadPlane(file, factor == 8 ? kBase16Sector : factor == 4 ? kBase4Sector : kBaseSector, w, h, ycc, 1);
        Interpolate(ycc, 1, 2);
        Interpolate(ycc, 2, 2);
    } else if (factor == 1) {
        Read4Base(file, ycc);
    } else {
        Ycc base4;
        Read4Base(file, base4);
        if (file.Position() % kSector)
            Fail(E_POS, __LINE__);
        const int end = static_cast<int>(file.Position() / kSector);
        ycc.Make(w, h);
        for (int y = 0; y < base4.h; ++y)
            for (int x = 0; x < base4.w; ++x)
                for (int c = 0; c < 3; ++c)
                    ycc.At(2 * x, 2 * y, c) = base4.At(x, y, c);
        Interpolate(ycc, 0, 2);
        HuffTable tables[3];
        file.SeekSector(end + 12);
        for (HuffTable& t : tables)
            t.ReadFrom(file);
        file.SeekSector(end + 14);
        const HuffTable* use[3] = {&tables[0], &tables[1], &tables[2]};
        DecodeResidual(file, ycc, use, true, true);
        Interpolate(ycc, 1, 2);
        Interpolate(ycc, 2, 2);
    }
    Store(ycc, image);
}

} // namespace

void PcdToBgr(int luma, int chroma1, int chroma2, uint8_t bgr[3])
{
    const auto& quarter = QuarterTable();
    const int red = std::clamp((1391 * luma + 1865 * chroma2 - 255023) >> 8, 0, 1023);
    const int green = std::clamp((1391 * luma - 441 * chroma1 - 949 * chroma2 + 199313) >> 8, 0, 1023);
    const int blue = std::clamp((1391 * luma + 2271 * chroma1 - 353784) >> 8, 0, 1023);
    bgr[0] = quarter[blue];
    bgr[1] = quarter[green];
    bgr[2] = quarter[red];
}

int PingPcd(const std::string& path, int& width, int& height, const ImageKey*)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char sig[7] = {};
    const bool ok = ::pread(fd, sig, 7, kSector) == 7 && std::memcmp(sig, "PCD_IPI", 7) == 0;
    ::close(fd);
    if (!ok)
        return 0;
    width = 1536;
    height = 1024;
    return 1;
}

int LoadPcd(CIplImage& image, const std::string& path, int alphaMode, int factor, bool, const ImageKey*)
{
    try {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail(E_READ, __LINE__);
        PcdFile file(fd);
        int orientation = 1;
        Load(file, image, alphaMode, factor, orientation);
        return image.IsValid() ? 1 : 0;
    } catch (const PcdFailure& f) {
        Report(f);
        return 0;
    } catch (const std::bad_alloc&) {
        Report(PcdFailure{E_MEM, __LINE__});
        return 0;
    }
}

} // namespace tvx::image
