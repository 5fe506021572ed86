#include "image/TiffFile.h"

#include "image/IplImage.h"
#include "image/RasterRows.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tvx::image {
namespace {

constexpr const char* kCannotHandle = "Sorry, can not handle this image";
constexpr const char* kFormat = "Can not handle format";

// Largest single block libtiff may allocate for us, and our own buffers.
constexpr tmsize_t kMaxBlock = tmsize_t(1) << 31;

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

int Silent(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;  // handled: nothing is written
}

// quiet: libtiff's messages are dropped (pings run on every unknown file).
TiffPtr OpenTiff(const std::string& path, const char* mode, bool quiet)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxBlock);
    if (quiet) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, &Silent, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, &Silent, nullptr);
    }
    TIFF* t = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

bool HasTiffMagic(const std::string& path)
{
    uint8_t b[4] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::read(fd, b, 4) == 4;
    ::close(fd);
    return ok && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                  (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

uint32_t Pack(unsigned r, unsigned g, unsigned b, unsigned a = 255)
{
    return r | g << 8 | b << 16 | a << 24;
}

uint8_t Clamp255(float v)
{
    v += 0.5f;
    return static_cast<uint8_t>(v <= 0.0f ? 0 : v >= 255.0f ? 255 : v);
}

enum class Converter { Grey, Rgb8, Rgb16, Palette, Cmyk, YCbCr };

// One load's working state: tags, tables, converter.
struct TiffLoad {
    TIFF* tif = nullptr;
    uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t minValue = 0, maxValue = 1, orientation = ORIENTATION_TOPLEFT;
    uint32_t width = 0, height = 0;
    bool fileAlpha = false;
    Converter converter = Converter::Grey;
    std::vector<uint8_t> map;       // 2^bits entries when present
    std::vector<uint32_t> table;    // grey or palette: 256 x pixels a byte
    float lumaRed = 0.299f, lumaGreen = 0.587f, lumaBlue = 0.114f;
    float ref[6] = {0, 255, 128, 255, 128, 255};
    uint16_t subH = 2, subV = 2;
    bool jpeg = false;  // JPEG-compressed YCbCr

    int PixelsPerByte() const { return 8 / bits; }
    uint64_t RowStride(uint32_t pieceWidth) const
    {
        return (static_cast<uint64_t>(pieceWidth) * bits * spp + 7) / 8;
    }
    uint64_t BlocksPerRow(uint32_t pieceWidth) const { return (pieceWidth + subH - 1) / subH; }
    uint64_t BlockRowBytes(uint32_t pieceWidth) const
    {
        return BlocksPerRow(pieceWidth) * (static_cast<uint64_t>(subH) * subV + 2);
    }
    // Bytes of `rows` rows of a piece of the given width.
    uint64_t PieceBytes(uint32_t pieceWidth, uint32_t rows) const
    {
        if (converter == Converter::YCbCr)
            return (rows + subV - 1) / subV * BlockRowBytes(pieceWidth);
        return rows * RowStride(pieceWidth);
    }
    uint8_t MapOf(unsigned v) const { return map.empty() ? static_cast<uint8_t>(v) : map[std::min<std::size_t>(v, map.size() - 1)]; }

    // Converts `rows` rows of a piece (pw pixels wide) starting at src into
    // packed pixels of the raster (pw a row). For YCbCr, rows is a multiple of
    // the vertical subsampling or the piece's last rows.
    void Convert(const uint8_t* src, uint32_t pw, uint32_t rows, uint32_t* raster) const
    {
        const uint64_t stride = RowStride(pw);
        switch (converter) {
        case Converter::Grey:
        case Converter::Palette: {
            const int ppb = PixelsPerByte();
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* s = src + r * stride;
                uint32_t* d = raster + static_cast<std::size_t>(r) * pw;
                for (uint32_t x = 0; x < pw; ++x)
                    d[x] = table[static_cast<std::size_t>(s[x / ppb]) * ppb + x % ppb];
            }
            break;
        }
        case Converter::Rgb8:
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* s = src + r * stride;
                uint32_t* d = raster + static_cast<std::size_t>(r) * pw;
                for (uint32_t x = 0; x < pw; ++x, s += spp)
                    d[x] = Pack(MapOf(s[0]), MapOf(s[1]), MapOf(s[2]), spp == 4 ? s[3] : 255);
            }
            break;
        case Converter::Rgb16:
            for (uint32_t r = 0; r < rows; ++r) {
                const auto* s = reinterpret_cast<const uint16_t*>(src + r * stride);
                uint32_t* d = raster + static_cast<std::size_t>(r) * pw;
                for (uint32_t x = 0; x < pw; ++x, s += spp)
                    d[x] = Pack(MapOf(s[0]), MapOf(s[1]), MapOf(s[2]), spp == 4 ? MapOf(s[3]) : 255);
            }
            break;
        case Converter::Cmyk:
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* s = src + r * stride;
                uint32_t* d = raster + static_cast<std::size_t>(r) * pw;
                for (uint32_t x = 0; x < pw; ++x, s += spp) {
                    const unsigned k = 255u - s[3];
                    d[x] = Pack(MapOf(k * (255u - s[0]) / 255u), MapOf(k * (255u - s[1]) / 255u),
                                MapOf(k * (255u - s[2]) / 255u));
                }
            }
            break;
        case Converter::YCbCr:
            ConvertYCbCr(src, pw, rows, raster);
            break;
        }
    }

    void ConvertYCbCr(const uint8_t* src, uint32_t pw, uint32_t rows, uint32_t* raster) const
    {
        const float d1 = 2.0f - 2.0f * lumaRed;
        const float d2 = d1 * lumaRed / lumaGreen;
        const float d3 = 2.0f - 2.0f * lumaBlue;
        const float d4 = d3 * lumaBlue / lumaGreen;
        const float yScale = 255.0f / (ref[1] - ref[0]);
        const float cbScale = 127.0f / (ref[3] - ref[2]);
        const float crScale = 127.0f / (ref[5] - ref[4]);
        const uint64_t blocks = BlocksPerRow(pw);
        const int bh = subH, bv = subV;
        for (uint32_t r0 = 0; r0 < rows; r0 += bv) {
            const uint8_t* block = src + static_cast<uint64_t>(r0 / bv) * BlockRowBytes(pw);
            for (uint64_t b = 0; b < blocks; ++b, block += bh * bv + 2) {
                const float cb = (block[bh * bv] - ref[2]) * cbScale;
                const float cr = (block[bh * bv + 1] - ref[4]) * crScale;
                for (int j = 0; j < bv; ++j) {
                    const uint32_t y = r0 + j;
                    if (y >= rows)
                        break;
                    for (int i = 0; i < bh; ++i) {
                        const uint64_t x = b * bh + i;
                        if (x >= pw)
                            break;
                        const float lum = (block[j * bh + i] - ref[0]) * yScale;
                        raster[static_cast<std::size_t>(y) * pw + x] =
                            Pack(Clamp255(lum + cr * d1), Clamp255(lum - cb * d4 - cr * d2), Clamp255(lum + cb * d3));
                    }
                }
            }
        }
    }
};

// Tags the ping and the load share. false with the refusal's text.
bool ReadLayout(TIFF* tif, TiffLoad& s, const char*& refusal, bool warn)
{
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    if (s.bits != 1 && s.bits != 2 && s.bits != 4 && s.bits != 8 && s.bits != 16) {
        refusal = kCannotHandle;
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.spp);
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
    if (s.planar != PLANARCONFIG_CONTIG) {
        refusal = "Sorry, can not handle bit plane images";
        return false;
    }
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric)) {
        if (s.spp == 1)
            s.photometric = PHOTOMETRIC_MINISBLACK;
        else if (s.spp == 3 || s.spp == 4)
            s.photometric = PHOTOMETRIC_RGB;
        else {
            refusal = "Missing needed \"PhotometricInterpretation\" tag";
            return false;
        }
        if (warn)
            TIFFWarning(TIFFFileName(tif), "No \"PhotometricInterpretation\" tag, assuming default value");
    }
    if (s.photometric == PHOTOMETRIC_MASK || s.photometric > PHOTOMETRIC_YCBCR) {
        refusal = kCannotHandle;
        return false;
    }
    if (s.photometric == PHOTOMETRIC_SEPARATED) {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) {
            refusal = "Sorry, can not handle non CMYK separated images";
            return false;
        }
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
    return true;
}

// The converter for the layout and its tables. false with the refusal.
bool SetUpConversion(TiffLoad& s, const char*& refusal)
{
    TIFF* tif = s.tif;
    const int bits = s.bits, spp = s.spp;
    const uint16_t pm = s.photometric;
    refusal = kFormat;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    s.jpeg = pm == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG;
    if ((pm == PHOTOMETRIC_MINISWHITE || pm == PHOTOMETRIC_MINISBLACK) && bits <= 8 && spp == 1)
        s.converter = Converter::Grey;
    else if (pm == PHOTOMETRIC_RGB && bits == 8 && (spp == 3 || spp == 4))
        s.converter = Converter::Rgb8;
    else if (pm == PHOTOMETRIC_RGB && bits == 16 && (spp == 3 || spp == 4))
        s.converter = Converter::Rgb16;
    else if (pm == PHOTOMETRIC_PALETTE && bits <= 8 && spp == 1)
        s.converter = Converter::Palette;
    else if (pm == PHOTOMETRIC_SEPARATED && bits == 8 && spp == 4)
        s.converter = Converter::Cmyk;
    else if (pm == PHOTOMETRIC_YCBCR && bits == 8 && spp == 3 && s.jpeg)
        s.converter = Converter::Rgb8;  // libtiff's JPEG codec gives red, green, blue
    else if (pm == PHOTOMETRIC_YCBCR && bits == 8 && spp == 3)
        s.converter = Converter::YCbCr;
    else
        return false;
    s.fileAlpha = pm == PHOTOMETRIC_RGB && spp == 4;

    TIFFGetFieldDefaulted(tif, TIFFTAG_MINSAMPLEVALUE, &s.minValue);
    TIFFGetFieldDefaulted(tif, TIFFTAG_MAXSAMPLEVALUE, &s.maxValue);
    if (s.converter == Converter::Palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
            refusal = "Missing required \"Colormap\" tag";
            return false;
        }
        const int n = 1 << bits;  // only the entries the depth can index
        bool sixteen = false;
        for (int i = 0; i < n; ++i)
            sixteen = sixteen || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
        if (!sixteen)
            TIFFWarning(TIFFFileName(tif), "Assuming 8-bit colormap");
        auto entry = [&](const uint16_t* c, int i) {
            return sixteen ? static_cast<unsigned>(c[i] * 255u / 65535u) : static_cast<unsigned>(c[i]);
        };
        const int ppb = 8 / bits;
        try {
            s.table.assign(static_cast<std::size_t>(256) * ppb, 0);
        } catch (...) {
            refusal = "No space for Palette mapping table";
            return false;
        }
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < ppb; ++k) {
                const int v = (b >> (8 - bits * (k + 1))) & (n - 1);
                s.table[static_cast<std::size_t>(b) * ppb + k] = Pack(entry(red, v), entry(green, v), entry(blue, v));
            }
        return true;
    }
    if (s.converter == Converter::Rgb8 && s.jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        return true;
    }
    if (s.converter == Converter::YCbCr) {
        float* coeffs = nullptr;
        float* refBw = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coeffs);
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &s.subH, &s.subV);
        TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &refBw);
        if (coeffs) {
            s.lumaRed = coeffs[0];
            s.lumaGreen = coeffs[1];
            s.lumaBlue = coeffs[2];
        }
        if (refBw)
            std::copy(refBw, refBw + 6, s.ref);
        auto finite = [](float v) { return std::isfinite(v); };
        const bool subOk = (s.subH == 1 || s.subH == 2 || s.subH == 4) && (s.subV == 1 || s.subV == 2 || s.subV == 4);
        if (!subOk || !finite(s.lumaRed) || !finite(s.lumaGreen) || !finite(s.lumaBlue) || s.lumaGreen == 0.0f ||
            !std::all_of(s.ref, s.ref + 6, finite) || s.ref[1] == s.ref[0] || s.ref[3] == s.ref[2] ||
            s.ref[5] == s.ref[4])
            return false;  // the format message: it would divide by zero
        return true;
    }
    // The Map: 2^bits entries, the samples above the range clamped to its top.
    const bool needMap = !((pm == PHOTOMETRIC_RGB || pm == PHOTOMETRIC_YCBCR || pm == PHOTOMETRIC_SEPARATED) && s.minValue == 0 &&
                           s.maxValue == 255);
    if (needMap) {
        const int range = static_cast<uint16_t>(s.maxValue - s.minValue);
        if (range == 0)
            return false;
        const std::size_t entries = std::size_t(1) << bits;
        s.map.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            const unsigned v = static_cast<unsigned>(std::min<std::size_t>(i, static_cast<std::size_t>(range)));
            const unsigned m = pm == PHOTOMETRIC_MINISWHITE ? (range - v) * 255u / range : v * 255u / range;
            s.map[i] = static_cast<uint8_t>(m);
        }
    }
    if (s.converter == Converter::Grey) {
        const int ppb = 8 / bits;
        try {
            s.table.assign(static_cast<std::size_t>(256) * ppb, 0);
        } catch (...) {
            refusal = "No space for B&W mapping table";
            return false;
        }
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < ppb; ++k) {
                const unsigned v = s.map[(b >> (8 - bits * (k + 1))) & ((1 << bits) - 1)];
                s.table[static_cast<std::size_t>(b) * ppb + k] = Pack(v, v, v);
            }
    }
    return true;
}

// Places converted pixels in the image.
struct Placement {
    CIplImage* image;
    int factor;
    bool topLeft;
    bool fileAlpha;
    int outW, outH, channels;

    // `rows` raster rows of width pw for file position (x0, y0); `valid`
    // columns of each are real.
    void Place(const uint32_t* raster, uint32_t pw, uint32_t valid, uint32_t x0, uint32_t y0, uint32_t rows) const
    {
        const int f = factor;
        for (uint32_t r = 0; r < rows; ++r) {
            const int64_t y = static_cast<int64_t>(y0) + r;
            const int64_t dist = static_cast<int64_t>(f) * outH - 1 - y;
            if (dist < 0 || dist % f)
                continue;
            const int py = static_cast<int>(y / f);
            uint8_t* out = image->GetRowPtr(topLeft ? outH - 1 - py : py);
            const uint32_t* s = raster + static_cast<std::size_t>(r) * pw;
            uint32_t c = (x0 % f) ? f - x0 % f : 0;  // first column that is a multiple of f
            for (; c < valid; c += f) {
                const int64_t ox = (static_cast<int64_t>(x0) + c) / f;
                if (ox >= outW)
                    break;
                const uint32_t p = s[c];
                uint8_t* d = out + ox * channels;
                d[0] = static_cast<uint8_t>(p >> 16);
                d[1] = static_cast<uint8_t>(p >> 8);
                d[2] = static_cast<uint8_t>(p);
                if (channels == 4)
                    d[3] = fileAlpha ? static_cast<uint8_t>(p >> 24) : 255;
            }
        }
    }
};

struct FreeDeleter {
    void operator()(void* p) const { _TIFFfree(p); }
};

// Converts and places one piece (strip or tile) of `rows` rows, pw pixels a
// row in the data, `valid` of them inside the picture, a chunk of rows at a
// time through the raster.
void ConvertPiece(const TiffLoad& s, const Placement& place, const uint8_t* data, uint32_t pw, uint32_t valid,
                  uint32_t x0, uint32_t y0, uint32_t rows, uint32_t* raster, uint32_t chunkRows)
{
    for (uint32_t r = 0; r < rows; r += chunkRows) {
        const uint32_t n = std::min(chunkRows, rows - r);
        s.Convert(data + s.PieceBytes(pw, r), pw, n, raster);
        place.Place(raster, pw, valid, x0, y0 + r, n);
    }
}

// The common photo: 8-bit RGB without a Map at full size, straight into the rows.
void PlaceRgbRows(const TiffLoad& s, const Placement& place, const uint8_t* data, uint32_t y0, uint32_t rows)
{
    const uint64_t stride = s.RowStride(s.width);
    const int w = place.outW;
    const int spp = s.spp;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t y = y0 + r;
        const uint8_t* in = data + r * stride;
        uint8_t* out = place.image->GetRowPtr(place.topLeft ? place.outH - 1 - static_cast<int>(y) : static_cast<int>(y));
        if (place.channels == 3 && spp == 3) {
            for (int x = 0; x < w; ++x, in += 3, out += 3) {
                const uint8_t red = in[0], green = in[1], blue = in[2];
                out[0] = blue;
                out[1] = green;
                out[2] = red;
            }
        } else {
            for (int x = 0; x < w; ++x, in += spp, out += place.channels) {
                const uint8_t red = in[0], green = in[1], blue = in[2];
                out[0] = blue;
                out[1] = green;
                out[2] = red;
                if (place.channels == 4)
                    out[3] = spp == 4 ? in[3] : 255;
            }
        }
    }
}

int Refuse(const char* text)
{
    ImgWarning("%s", text);
    return 0;
}

} // namespace

int PingTiff(const std::string& path, int& width, int& height, const ImageKey*)
{
    if (!HasTiffMagic(path))
        return 0;
    TiffPtr tif = OpenTiff(path, "r", true);
    if (!tif)
        return 0;
    TiffLoad s;
    const char* refusal = nullptr;
    if (!ReadLayout(tif.get(), s, refusal, false))
        return 0;
    width = static_cast<int>(std::min<uint32_t>(s.width, INT32_MAX));
    height = static_cast<int>(std::min<uint32_t>(s.height, INT32_MAX));
    return 1;
}

int LoadTiff(CIplImage& image, const std::string& path, int alphaMode, int factor, bool, const ImageKey*)
{
    TiffPtr tif = OpenTiff(path, "r", false);
    if (!tif)
        return 0;
    TiffLoad s;
    s.tif = tif.get();
    const char* refusal = nullptr;
    if (!ReadLayout(s.tif, s, refusal, true))
        return Refuse(refusal);

    uint16_t unit = RESUNIT_INCH;
    float xres = 0.0f, yres = 0.0f;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(s.tif, TIFFTAG_XRESOLUTION, &xres))
        xres = 72.0f;
    if (!TIFFGetField(s.tif, TIFFTAG_YRESOLUTION, &yres))
        yres = 72.0f;
    if (unit == RESUNIT_CENTIMETER) {
        xres *= 2.54f;
        yres *= 2.54f;
    }
    auto dpi = [](float v) { return std::isfinite(v) && v >= 1.0f && v < 1.0e6f ? static_cast<int>(v) : 72; };

    if (!SetUpConversion(s, refusal))
        return Refuse(refusal);
    const bool alpha = alphaMode == 2 || (alphaMode == 1 && s.fileAlpha);
    if (factor < 1 || !ImageSizeAllowed(s.width, s.height, 4) ||
        !ImageSizeAllowed(s.width / factor, s.height / factor, alpha ? 4 : 3))
        return Refuse(kCannotHandle);
    const int outW = static_cast<int>(s.width) / factor, outH = static_cast<int>(s.height) / factor;
    if (!image.Create(outW, outH, alpha))
        return 0;
    image.SetDpi(dpi(xres), dpi(yres));

    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ORIENTATION, &s.orientation);
    switch (s.orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_BOTLEFT:
        break;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
    case ORIENTATION_LEFTBOT:
        TIFFWarning(TIFFFileName(s.tif), "using bottom-left orientation");
        s.orientation = ORIENTATION_BOTLEFT;
        break;
    default:
        TIFFWarning(TIFFFileName(s.tif), "using top-left orientation");
        s.orientation = ORIENTATION_TOPLEFT;
        break;
    }
    const Placement place{&image, factor, s.orientation == ORIENTATION_TOPLEFT, s.fileAlpha,
                          outW, outH, image.GetChannels()};
    const uint32_t chunkRows = std::max<uint32_t>(s.subV, 16u / s.subV * s.subV);

    if (TIFFIsTiled(s.tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &tl);
        const tmsize_t tileBytes = TIFFTileSize(s.tif);
        if (tw == 0 || tl == 0 || tw > 65536 || tl > 65536 || tileBytes <= 0 ||
            static_cast<uint64_t>(tileBytes) < s.PieceBytes(tw, tl)) {
            ImgWarning("%s", kFormat);
            return 0;
        }
        std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(_TIFFmalloc(tileBytes)));
        if (!buffer) {
            TIFFError(TIFFFileName(s.tif), "No space for tile buffer");
            return 0;
        }
        std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<std::size_t>(tw) * chunkRows]);
        if (!raster)
            return Refuse("No space for tile buffer");
        for (uint32_t row = 0; row < s.height; row += tl) {
            for (uint32_t col = 0; col < s.width; col += tw) {
                if (TIFFReadTile(s.tif, buffer.get(), col, row, 0, 0) < 0)
                    return 0;  // libtiff has said why
                const uint32_t rows = std::min(tl, s.height - row);
                ConvertPiece(s, place, buffer.get(), tw, std::min(tw, s.width - col), col, row, rows, raster.get(),
                             chunkRows);
            }
        }
        return 1;
    }

    uint32_t rowsPerStrip = s.height;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, s.height);
    const tmsize_t stripBytes = TIFFStripSize(s.tif);
    if (stripBytes <= 0 || stripBytes > kMaxBlock || static_cast<uint64_t>(stripBytes) < s.PieceBytes(s.width, std::min(rowsPerStrip, s.height)))
        return Refuse("No space for strip buffer");
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(_TIFFmalloc(stripBytes)));
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<std::size_t>(s.width) * chunkRows]);
    if (!buffer || !raster)
        return Refuse("No space for strip buffer");
    const bool direct = s.converter == Converter::Rgb8 && s.map.empty() && factor == 1;
    for (uint32_t row = 0; row < s.height; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, s.height - row);
        const tmsize_t got = TIFFReadEncodedStrip(s.tif, TIFFComputeStrip(s.tif, row, 0), buffer.get(), stripBytes);
        if (got < 0 || static_cast<uint64_t>(got) < s.PieceBytes(s.width, rows))
            return 0;  // a strip that cannot be read whole: libtiff has said why
        if (direct)
            PlaceRgbRows(s, place, buffer.get(), row, rows);
        else
            ConvertPiece(s, place, buffer.get(), s.width, s.width, 0, row, rows, raster.get(), chunkRows);
    }
    return 1;
}

int SaveTiff(CIplImage& image, const std::string& path, bool, int, const ImageKey*)
{
    if (!image.IsValid() || image.IsTiled() || image.GetDepth() != 8 ||
        (image.GetChannels() != 3 && image.GetChannels() != 4))
        return 0;
    // Written under a temporary name beside the target, renamed when complete.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        ImgWarning("Can't create file %s\n", path.c_str());
        return 0;
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    struct Remove {
        std::string path;
        bool keep = false;
        ~Remove()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } cleanup{temp};
    TiffPtr tif = OpenTiff(temp, "w", false);
    if (!tif) {
        ImgWarning("Can't create file %s\n", path.c_str());
        return 0;
    }
    const int w = image.GetWidth(), h = image.GetHeight(), channels = image.GetChannels();
    int dpiX = 72, dpiY = 72;
    image.GetDpi(dpiX, dpiY);
    TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, static_cast<float>(dpiX));
    TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, static_cast<float>(dpiY));
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (channels == 4) {
        const uint16_t type = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    std::vector<uint8_t> row(static_cast<std::size_t>(image.GetRowBytes()));
    for (int y = 0; y < h; ++y) {
        ConvertRow(image.GetRowPtr(h - 1 - y), channels == 4 ? RowForm::Rgba : RowForm::Rgb, row.data(), channels,
                   nullptr, w, 1);
        if (TIFFWriteScanline(tif.get(), row.data(), static_cast<uint32_t>(y), 0) < 0) {
            ImgWarning("Can't write file %s\n", path.c_str());
            return 0;
        }
    }
    TIFF* raw = tif.release();
    if (!TIFFFlush(raw)) {
        TIFFClose(raw);
        ImgWarning("Can't write file %s\n", path.c_str());
        return 0;
    }
    TIFFClose(raw);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ImgWarning("Can't create file %s\n", path.c_str());
        return 0;
    }
    cleanup.keep = true;
    return 1;
}

} // namespace tvx::image
