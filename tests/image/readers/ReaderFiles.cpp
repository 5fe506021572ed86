/*
 * Generates small test pictures by formula and encodes them as image files whose right decoding is
 * known. IndexedPicture and ColourPicture fill a TestPicture, and the BMP, PCX and Targa encoders
 * turn it into a byte vector, while the TIFF encoder writes to a path through libtiff. Forms that
 * store palette indices read the picture's index list, which only IndexedPicture fills; the others
 * read its RGBA bytes. The Photo CD encoder takes no picture: its samples come from the
 * PcdBaseLuma and PcdResidual functions, from which expected values can be computed as well.
 */
#include "ReaderFiles.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tvx::test {
namespace {

// Low byte first, as BMP and Targa store their fields; bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Fills palette, index and rgba so that they agree pixel by pixel. The number of colours must be
// from 1 to 256: zero would divide by zero below, and a larger index would not fit its byte. In
// the coloured palette the odd factor 97 gives each of up to 256 entries a different red, so a
// wrong index always shows as a wrong colour.
TestPicture IndexedPicture(int w, int h, int colours, bool grey)
{
    TestPicture p;
    p.w = w;
    p.h = h;
    for (int i = 0; i < colours; ++i) {
        if (grey)
            p.palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        else
            p.palette.push_back({uint8_t((i * 97 + 13) % 256), uint8_t((i * 53 + 200) % 256), uint8_t((i * 31 + 7) % 256)});
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs of equal indices (for run-length coding) and changes.
            const int i = ((x / 3) + y * 5 + (x > w / 2 ? 1 : 0)) % colours;
            // With w = 8 and 16 colours the first row is 0 0 0 1 1 2 3 3: the step past the middle
            // cuts a run of three short, so runs of differing lengths occur.
            p.index.push_back(uint8_t(i));
            const auto& c = p.palette[i];
            p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], 255});
        }
    return p;
}

// Fills rgba only; palette and index stay empty, so the result suits true-colour forms alone. Flat
// stretches are four pixels wide, in row 0 at x = 0 to 3 and 12 to 15. With alpha set, neighbours
// in a row still differ in their fourth byte, even within a flat stretch.
TestPicture ColourPicture(int w, int h, bool alpha)
{
    TestPicture p;
    p.w = w;
    p.h = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool flat = (x / 4 + y) % 3 == 0;  // stretches for runs
            p.rgba.push_back(uint8_t(flat ? 200 : (x * 37 + y * 11) % 256));
            p.rgba.push_back(uint8_t(flat ? 100 : (x * 7 + y * 91) % 256));
            p.rgba.push_back(uint8_t(flat ? 50 : (x * 131 + y * 3 + 17) % 256));
            p.rgba.push_back(uint8_t(alpha ? (x * 13 + y * 29 + 1) % 256 : 255));
        }
    return p;
}

// ---- BMP ----------------------------------------------------------------------

namespace {

// Codes the rows bottom-up, each row by itself, as RLE8 or, with nibbles set, RLE4, where counts
// are still in pixels and indices must be below 16. For example, the 8-bit row 7 7 7 7 1 2 3
// becomes 04 07, then 00 03 01 02 03 00, then the end mark.
std::vector<uint8_t> BmpRle(const std::vector<uint8_t>& idx, int w, int h, bool nibbles)
{
    std::vector<uint8_t> out;
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* row = &idx[size_t(y) * w];
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x])
                ++run;
            // With fewer than three pixels left an absolute run is impossible, so the tail goes
            // out as encoded runs of one or two.
            if (run >= 3 || w - x < 3) {
                out.push_back(uint8_t(run));
                out.push_back(nibbles ? uint8_t(row[x] << 4 | row[x]) : row[x]);
                x += run;
                continue;
            }
            // An absolute run up to the next stretch of three.
            int n = 0;
            // Ends with n of at least 1, because the test above has ruled out three equal pixels
            // at x itself; the outer loop therefore always moves on.
            while (x + n < w && n < 255) {
                if (x + n + 2 < w && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2])
                    break;
                ++n;
            }
            // After a zero byte the counts 0, 1 and 2 are escapes (end of line, end of bitmap,
            // delta), so an absolute run must hold at least three pixels.
            if (n < 3) {  // too short for an absolute run: runs of one
                for (int k = 0; k < n; ++k) {
                    out.push_back(1);
                    out.push_back(nibbles ? uint8_t(row[x + k] << 4) : row[x + k]);
                }
                x += n;
                continue;
            }
            out.push_back(0);
            out.push_back(uint8_t(n));
            const size_t start = out.size();
            if (nibbles) {
                // Two pixels to a byte, the left one in the high half; an odd last pixel leaves
                // the low half zero.
                for (int k = 0; k < n; k += 2)
                    out.push_back(uint8_t(row[x + k] << 4 | (k + 1 < n ? row[x + k + 1] : 0)));
            } else {
                out.insert(out.end(), row + x, row + x + n);
            }
            // Absolute data must fill whole 16-bit words. Five nibble pixels take three bytes and
            // so get one byte of padding, which the count does not include.
            if ((out.size() - start) & 1)
                out.push_back(0);
            x += n;
        }
        // 00 00 ends a line and 00 01 ends the bitmap; the last row coded, y = 0, gets only the
        // latter.
        out.push_back(0);
        out.push_back(y == 0 ? 1 : 0);
    }
    return out;
}

} // namespace

std::vector<uint8_t> MakeBmp(const TestPicture& p, const BmpSpec& s)
{
    std::vector<uint8_t> pal, masks, pixels;
    const int w = p.w, h = p.h;
    if (s.bits <= 8) {
        // A count of zero means the full table of 2^bits entries. Entries past the picture's
        // palette are black, and a count below the palette size cuts it off.
        const int n = s.coloursUsed ? s.coloursUsed : 1 << s.bits;
        for (int i = 0; i < n; ++i) {
            const auto c = i < int(p.palette.size()) ? p.palette[i] : std::array<uint8_t, 3>{0, 0, 0};
            // Stored blue, green, red; the 12-byte core header goes with three-byte entries, the
            // 40-byte one with four.
            pal.insert(pal.end(), {c[2], c[1], c[0]});
            if (!s.core)
                pal.push_back(0);
        }
    }
    // Compression 3 places three channel masks between the header and the colour table. They must
    // match how the 16-bit and 32-bit pixels are packed below.
    if (s.compression == 3) {
        if (s.bits == 16 && s.rgb565) {
            Put32(masks, 0xF800);
            Put32(masks, 0x07E0);
            Put32(masks, 0x001F);
        } else if (s.bits == 16) {
            Put32(masks, 0x7C00);
            Put32(masks, 0x03E0);
            Put32(masks, 0x001F);
        } else {
            Put32(masks, 0x00FF0000);
            Put32(masks, 0x0000FF00);
            Put32(masks, 0x000000FF);
        }
    }
    if (s.compression == 1 || s.compression == 2) {
        pixels = BmpRle(p.index, w, h, s.compression == 2);
    } else {
        // Rows are padded to a multiple of four bytes: five 24-bit pixels are 120 bits and take 16
        // bytes.
        const size_t rowBytes = (size_t(w) * s.bits + 31) / 32 * 4;
        for (int y = h - 1; y >= 0; --y) {
            std::vector<uint8_t> row(rowBytes, 0);
            for (int x = 0; x < w; ++x) {
                const uint8_t* c = p.At(x, y);
                switch (s.bits) {
                case 1: case 2: case 4: {
                    const int per = 8 / s.bits;
                    // The leftmost pixel sits in the highest bits. At 2 bits, x = 5 is the second
                    // pixel of byte 1 and is shifted left by 4.
                    row[x / per] |= uint8_t(p.index[size_t(y) * w + x] << (8 - s.bits * (x % per + 1)));
                    break;
                }
                case 8: row[x] = p.index[size_t(y) * w + x]; break;
                case 16: {
                    // For red 255, green 128, blue 0 this gives 0xFC00 in the 5-6-5 form and
                    // 0x7E00 in the 5-5-5 form.
                    const unsigned v = s.rgb565 ? (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3
                                                : (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
                    row[2 * x] = uint8_t(v);
                    row[2 * x + 1] = uint8_t(v >> 8);
                    break;
                }
                case 24: row[3 * x] = c[2]; row[3 * x + 1] = c[1]; row[3 * x + 2] = c[0]; break;
                case 32:
                    row[4 * x] = c[2]; row[4 * x + 1] = c[1]; row[4 * x + 2] = c[0]; row[4 * x + 3] = c[3];
                    break;
                }
            }
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    const uint32_t headerSize = s.core ? 12 : 40;
    // Pixel data starts after the 14-byte file header, the info header, the masks and the colour
    // table; 8 bits with a 40-byte header and a full table give 14 + 40 + 1024 = 1078.
    const uint32_t offset = 14 + headerSize + uint32_t(masks.size() + pal.size());
    std::vector<uint8_t> b = {'B', 'M'};
    Put32(b, offset + uint32_t(pixels.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, headerSize);
    if (s.core) {
        Put16(b, w);
        Put16(b, h);
        Put16(b, 1);
        Put16(b, s.bits);
    } else {
        Put32(b, w);
        // A positive height tells the reader that the rows run bottom-up, the order both pixel
        // branches wrote them in.
        Put32(b, h);
        Put16(b, 1);
        Put16(b, s.bits);
        Put32(b, s.compression);
        Put32(b, uint32_t(pixels.size()));
        Put32(b, s.ppm);
        Put32(b, s.ppm);
        Put32(b, s.coloursUsed);
        Put32(b, 0);
    }
    b.insert(b.end(), masks.begin(), masks.end());
    b.insert(b.end(), pal.begin(), pal.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// ---- PCX ----------------------------------------------------------------------

std::vector<uint8_t> MakePcx(const TestPicture& p, const PcxSpec& s)
{
    const int w = p.w, h = p.h;
    // Bytes of one plane's line: ten 1-bit pixels need two. The extra bytes stay zero and belong
    // to the coded data, so a reader has to skip them on each plane line.
    const int bpl = (w * s.bits + 7) / 8 + s.extraBytesPerLine;
    std::vector<uint8_t> b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = uint8_t(s.bits);
    // The window's far corner is inclusive, hence the minus one; the near corner stays at the
    // zeros already in the header.
    b[8] = uint8_t(w - 1);
    b[9] = uint8_t((w - 1) >> 8);
    b[10] = uint8_t(h - 1);
    b[11] = uint8_t((h - 1) >> 8);
    b[12] = 150;  // 150 x 150 dpi
    b[14] = 150;
    // The header has room for 16 colours only; the palette of an 8-bit single-plane picture
    // follows the pixel data.
    for (int i = 0; i < 16 && i < int(p.palette.size()); ++i)
        for (int c = 0; c < 3; ++c)
            b[16 + 3 * i + c] = p.palette[i][c];
    b[65] = uint8_t(s.planes);
    b[66] = uint8_t(bpl);
    b[67] = uint8_t(bpl >> 8);
    b[68] = 1;
    // All lines of the picture as one byte sequence, coded in runs that may
    // run on from one plane line into the next.
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y)
        for (int pl = 0; pl < s.planes; ++pl) {
            std::vector<uint8_t> line(size_t(bpl), 0);
            for (int x = 0; x < w; ++x) {
                if (s.bits == 8) {
                    line[x] = s.planes == 1 ? p.index[size_t(y) * w + x] : p.At(x, y)[pl];
                } else {
                    const int per = 8 / s.bits;
                    // Each plane takes its own bits of the index, the lowest in plane 0. With four
                    // 1-bit planes, index 10 gives 0, 1, 0, 1 for planes 0 to 3.
                    const unsigned field = (p.index[size_t(y) * w + x] >> (pl * s.bits)) & ((1 << s.bits) - 1);
                    line[x / per] |= uint8_t(field << (8 - s.bits * (x % per + 1)));
                }
            }
            raw.insert(raw.end(), line.begin(), line.end());
        }
    // Codes each byte as a run of one, except the first leadLiterals bytes, which go out bare.
    // Those must be below 0xC0, or a reader would take them for run counts.
    for (size_t i = 0; s.runsOfOne && i < raw.size(); ++i) {
        if (int(i) >= s.leadLiterals)
            b.push_back(0xC1);
        b.push_back(raw[i]);
    }
    // The ordinary coding. A run count has six bits, so 63 is the limit.
    for (size_t i = 0; !s.runsOfOne && i < raw.size();) {
        size_t run = 1;
        while (i + run < raw.size() && run < 63 && raw[i + run] == raw[i])
            ++run;
        // A single byte with both top bits set looks like a count and needs a run of one around
        // it. The bytes 00 00 00 C5 07 become C3 00 C1 C5 07.
        if (run > 1 || (raw[i] & 0xC0) == 0xC0) {
            b.push_back(uint8_t(0xC0 | run));
            b.push_back(raw[i]);
        } else {
            b.push_back(raw[i]);
        }
        i += run;
    }
    // The marker byte and 256 full entries make the trailer exactly 769 bytes, which lets a reader
    // find it from the end of the file; missing entries are black.
    if (s.bits == 8 && s.planes == 1) {
        b.push_back(0x0C);
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                b.push_back(i < int(p.palette.size()) ? p.palette[i][c] : 0);
    }
    return b;
}

// ---- Targa --------------------------------------------------------------------

std::vector<uint8_t> MakeTga(const TestPicture& p, const TgaSpec& s)
{
    const int w = p.w, h = p.h;
    const bool mapped = s.type == 1 || s.type == 9;
    // For mapped types a negative mapEntries means the palette's own size. A true-colour file can
    // carry a map of 300 entries that its pixels never refer to, so a reader must step over it to
    // reach them.
    const int mapEntries = mapped ? (s.mapEntries >= 0 ? s.mapEntries : int(p.palette.size()))
                                  : s.mapOnTrueColour ? 300 : 0;
    std::vector<uint8_t> b = {uint8_t(s.idLength), uint8_t(mapEntries ? 1 : 0), uint8_t(s.type)};
    Put16(b, 0);
    Put16(b, mapEntries);
    b.push_back(mapEntries ? 24 : 0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(uint8_t(s.depth));
    // Bits 5 and 4 give the origin and the low bits count the alpha bits, 8 for 32-bit pixels. The
    // loops below follow the same two origin flags.
    b.push_back(uint8_t((s.topOrigin ? 0x20 : 0) | (s.rightToLeft ? 0x10 : 0) | (s.depth == 32 ? 8 : 0)));
    for (int i = 0; i < s.idLength; ++i)
        b.push_back(uint8_t('a' + i % 26));
    for (int i = 0; i < mapEntries; ++i) {
        // A map longer than the palette repeats a colour none of the pixels uses.
        const auto c = mapped && i < int(p.palette.size()) ? p.palette[i] : std::array<uint8_t, 3>{1, 2, 3};
        b.insert(b.end(), {c[2], c[1], c[0]});
    }
    const int bpp = (s.depth + 7) / 8;
    // Pixels are gathered in file order, each as its own byte group, so that the packet coder can
    // compare whole pixels whatever their depth.
    std::vector<std::vector<uint8_t>> pixels;
    for (int r = 0; r < h; ++r) {
        const int y = s.topOrigin ? r : h - 1 - r;
        for (int k = 0; k < w; ++k) {
            const int x = s.rightToLeft ? w - 1 - k : k;
            const uint8_t* c = p.At(x, y);
            std::vector<uint8_t> px;
            if (bpp == 1) {
                px.push_back(p.index[size_t(y) * w + x]);
            } else if (bpp == 2) {
                // Five bits per channel with red highest; the top bit stays clear.
                const unsigned v = (c[2] >> 3) | (c[1] >> 3) << 5 | (c[0] >> 3) << 10;
                px = {uint8_t(v), uint8_t(v >> 8)};
            } else {
                px = {c[2], c[1], c[0]};
                if (bpp == 4)
                    px.push_back(c[3]);
            }
            pixels.push_back(px);
        }
    }
    if (s.type < 9) {
        for (auto& px : pixels)
            b.insert(b.end(), px.begin(), px.end());
        return b;
    }
    // Packets over the whole picture: they run on from one row into the next.
    for (size_t i = 0; i < pixels.size();) {
        // A packet's header keeps the count less one in seven bits, so it covers 1 to 128 pixels;
        // the top bit marks a run.
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run > 1) {
            b.push_back(uint8_t(0x80 | (run - 1)));
            b.insert(b.end(), pixels[i].begin(), pixels[i].end());
            i += run;
            continue;
        }
        size_t n = 1;
        // A raw packet stops before a pixel that equals the one after it, leaving the pair to a
        // run packet. The pixels A B C C give 01 A B, then 81 C.
        while (i + n < pixels.size() && n < 128 && pixels[i + n] != pixels[i + n - 1] &&
               !(i + n + 1 < pixels.size() && pixels[i + n] == pixels[i + n + 1]))
            ++n;
        b.push_back(uint8_t(n - 1));
        for (size_t k = 0; k < n; ++k)
            b.insert(b.end(), pixels[i + k].begin(), pixels[i + k].end());
        i += n;
    }
    return b;
}

// ---- TIFF ---------------------------------------------------------------------

bool MakeTiff(const std::string& path, const TestPicture& p, const TiffSpec& s)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const int w = p.w, h = p.h;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    if (!s.omitPhotometric)
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, s.resolutionUnit);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, s.resolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, s.resolution);
    // A negative value leaves the tag out of the file.
    if (s.maxValue >= 0)
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, s.maxValue);
    // A fourth RGB sample has to be declared as an extra one; here it is alpha that is not
    // multiplied into the colours.
    if (s.spp == 4 && s.photometric == PHOTOMETRIC_RGB) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (s.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, s.inkSet);
    std::vector<uint16_t> map[3];
    // libtiff reads 2^bits entries from each of the three arrays, so they are allocated in full
    // even when the palette is shorter.
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        for (auto& m : map)
            m.assign(size_t(1) << s.bits, 0);
        // The factor 257 spreads a byte over 16 bits, 255 becoming 65535. Without colormap16 the
        // entries keep their 8-bit values, a form in which the whole map stays below 256.
        for (size_t i = 0; i < p.palette.size() && i < map[0].size(); ++i)
            for (int c = 0; c < 3; ++c)
                map[c][i] = s.colormap16 ? uint16_t(p.palette[i][c] * 257) : p.palette[i][c];
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const bool ycbcr = s.photometric == PHOTOMETRIC_YCBCR;
    if (ycbcr) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, s.subH, s.subV);
        // This setting belongs to the JPEG codec, so the compression tag must be set before it.
        // With it libtiff takes RGB input and converts it to YCbCr itself.
        if (s.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (s.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileSize);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileSize);
    } else {
        // The default strip size is worked out from the width, bits and samples set above, so
        // those come first. For YCbCr, eight rows hold whole chroma blocks at a vertical
        // subsampling of 1, 2 or 4.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     s.rowsPerStrip ? s.rowsPerStrip : ycbcr ? 8 : TIFFDefaultStripSize(tif, 0));
    }
    // Samples of one pixel, in the file's form.
    auto samples = [&](int x, int y, std::vector<uint8_t>& out) {
        const uint8_t* c = p.At(x, y);
        switch (s.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            // The index is stored unchanged for both grey forms, so with MINISWHITE index 0 stands
            // for white.
            out.push_back(p.index[size_t(y) * w + x]);
            break;
        case PHOTOMETRIC_SEPARATED:
            // Inks are the complements of red, green and blue, with no black; this always adds
            // four samples, so spp has to be 4.
            out.insert(out.end(), {uint8_t(255 - c[0]), uint8_t(255 - c[1]), uint8_t(255 - c[2]), 0});
            break;
        default:
            for (int k = 0; k < s.spp; ++k)
                out.push_back(c[k]);
        }
    };
    // Rows of a piece [x0, x0 + pw) x [y0, y0 + ph) packed as the file holds them.
    auto piece = [&](int x0, int y0, int pw, int ph) {
        std::vector<uint8_t> data;
        // Without JPEG, libtiff expects YCbCr data already in blocks: subH x subV luma bytes, then
        // one Cb and one Cr. A 2 x 2 block is six bytes for four pixels.
        if (ycbcr && s.compression != COMPRESSION_JPEG) {
            for (int by = 0; by < ph; by += s.subV)
                for (int bx = 0; bx < pw; bx += s.subH) {
                    double cb = 0, cr = 0;
                    int n = 0;
                    std::vector<uint8_t> lum;
                    for (int j = 0; j < s.subV; ++j)
                        for (int i = 0; i < s.subH; ++i) {
                            // Blocks reaching past the picture repeat its last column and row, so
                            // the edge chroma is an average of real pixels only.
                            const int x = std::min(x0 + bx + i, w - 1), y = std::min(y0 + by + j, h - 1);
                            const uint8_t* c = p.At(x, y);
                            const double Y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
                            lum.push_back(uint8_t(std::lround(Y)));
                            cb += (c[2] - Y) / 1.772 + 128;
                            cr += (c[0] - Y) / 1.402 + 128;
                            ++n;
                        }
                    data.insert(data.end(), lum.begin(), lum.end());
                    // Rounding can leave the byte range: pure red has a Cr of about 255.5, and an
                    // unclamped 256 would wrap to 0.
                    data.push_back(uint8_t(std::clamp(std::lround(cb / n), 0L, 255L)));
                    data.push_back(uint8_t(std::clamp(std::lround(cr / n), 0L, 255L)));
                }
            return data;
        }
        for (int y = y0; y < y0 + ph; ++y) {
            std::vector<uint8_t> row;
            for (int x = x0; x < x0 + pw; ++x) {
                // Only tiles get here, as strips are cut to the picture's height. A tile is always
                // stored at full size, so its part outside the picture is filled with zeros.
                if (x >= w || y >= h) {
                    row.insert(row.end(), size_t(s.spp), 0);
                    continue;
                }
                if (ycbcr) {  // JPEG: libtiff converts red, green, blue
                    const uint8_t* c = p.At(x, y);
                    row.insert(row.end(), {c[0], c[1], c[2]});
                    continue;
                }
                samples(x, y, row);
            }
            if (s.bits == 16) {
                std::vector<uint8_t> wide;
                for (uint8_t v : row) {
                    // Both bytes of v * 257 equal v (0xAB gives 0xABAB), so the sample reads the
                    // same in either byte order.
                    const uint16_t v16 = uint16_t(v * 257);
                    wide.insert(wide.end(), {uint8_t(v16), uint8_t(v16 >> 8)});  // host order
                }
                row = wide;
            } else if (s.bits < 8) {
                // Packing is done row by row, so each row starts on a fresh byte; the first sample
                // takes the highest bits, and values must fit in the given number of bits.
                std::vector<uint8_t> packed((row.size() * s.bits + 7) / 8, 0);
                const int per = 8 / s.bits;
                for (size_t i = 0; i < row.size(); ++i)
                    packed[i / per] |= uint8_t(row[i] << (8 - s.bits * (i % per + 1)));
                row = packed;
            }
            data.insert(data.end(), row.begin(), row.end());
        }
        return data;
    };
    bool ok = true;
    if (s.tiled) {
        for (int y = 0; y < h; y += s.tileSize)
            for (int x = 0; x < w; x += s.tileSize) {
                auto data = piece(x, y, s.tileSize, s.tileSize);
                // After a failed write the && skips all further writes, and the result stays
                // false.
                ok = ok && TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), data.data(), tmsize_t(data.size())) >= 0;
            }
    } else {
        uint32_t rps = 0;
        // Read back from libtiff, because the value may be the library's default rather than one
        // from the spec.
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        for (int y = 0; y < h; y += int(rps)) {
            const int rows = std::min<int>(int(rps), h - y);
            auto data = piece(0, y, w, rows);
            ok = ok && TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, uint32_t(y), 0), data.data(), tmsize_t(data.size())) >= 0;
        }
    }
    // Closing writes out the directory and frees the handle, so it is done after a failed write
    // too.
    TIFFClose(tif);
    return ok;
}

// ---- Photo CD -----------------------------------------------------------------

namespace {

constexpr int kSector = 2048;

// Collects bits highest first. A byte reaches the vector only once it is full, so Align must be
// called before the vector is read.
class BitWriter {
public:
    void Bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            cur_ = uint8_t(cur_ << 1 | ((v >> i) & 1));
            if (++count_ == 8) {
                bytes.push_back(cur_);
                cur_ = 0;
                count_ = 0;
            }
        }
    }
    void Align()
    {
        while (count_)
            Bits(0, 1);
    }
    // Writes 23 ones and a zero, then the tag in two bits, the row in thirteen and a closing zero.
    // Sync(2, 10) gives FF FF FE 80 14. It does not align by itself; callers do that after each
    // row.
    void Sync(unsigned tag, int row)
    {
        Bits(0x7FFFFF, 23);
        Bits(0, 1);
        Bits(tag << 14 | unsigned(row) << 1, 16);
    }
    std::vector<uint8_t> bytes;

private:
    uint8_t cur_ = 0;
    int count_ = 0;
};

// Codes with no run of more than four one bits, so no mark can appear.
struct Code {
    int length;
    uint32_t bits;
    int value;
};
// No code is the start of another. The longest run of ones arises when 11101 is followed by a code
// starting with 111, which makes four.
const Code kCodes[] = {{1, 0b0, 0}, {2, 0b10, 3}, {3, 0b110, -5}, {5, 0b11100, 20}, {5, 0b11101, -20}};

// A value without a code gets that of 0, so the residual functions must return only values listed
// in the table.
const Code& CodeFor(int value)
{
    for (const Code& c : kCodes)
        if (c.value == value)
            return c;
    return kCodes[0];
}

// Writes the number of entries less one, then four bytes for each: length less one, the code moved
// to the top of 16 bits, and the signed value. The code 110 for -5 gives 02 C0 00 FB. With bad
// set, the entry for 20 claims 17 bits, more than the code field holds.
void PutTable(std::vector<uint8_t>& out, bool bad)
{
    out.push_back(uint8_t(std::size(kCodes) - 1));
    for (const Code& c : kCodes) {
        out.push_back(uint8_t(bad && c.value == 20 ? 16 : c.length - 1));
        const uint32_t left = c.bits << (16 - c.length);
        out.push_back(uint8_t(left >> 8));
        out.push_back(uint8_t(left));
        out.push_back(uint8_t(int8_t(c.value)));
    }
}

// Each group is two luma rows followed by one half-width row of each chroma channel, w * h * 3 / 2
// bytes in all. The file must already be large enough, since nothing here extends it.
void PutPlane(std::vector<uint8_t>& file, int sector, int w, int h, const PcdSpec& s)
{
    size_t at = size_t(sector) * kSector;
    for (int k = 0; k < h / 2; ++k) {
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < w; ++x)
                file[at++] = uint8_t(PcdBaseLuma(x, 2 * k + r, w));
        for (int x = 0; x < w / 2; ++x)
            file[at++] = uint8_t(s.chroma1);
        for (int x = 0; x < w / 2; ++x)
            file[at++] = uint8_t(s.chroma2);
    }
}

// Extends the file when needed; gaps between pieces are filled with zeros.
void Place(std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& bytes)
{
    if (file.size() < at + bytes.size())
        file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(at));
}

} // namespace

// The ramp runs from 60 to 179 and scales with w, so all three base sizes show the same gradient.
// The first two rows are a flat 30 at each size.
int PcdBaseLuma(int x, int y, int w)
{
    return y < 2 ? 30 : 60 + x * 120 / w;
}

int PcdResidual4(int row)
{
    static const int v[] = {0, 3, -5, 20, -20};
    return v[row % 5];
}

// Rows go in pairs, 0 and 1 giving 3, 2 and 3 giving 0, so the pattern repeats every ten rows.
int PcdResidual16(int row)
{
    static const int v[] = {3, 0, -20, 20, -5};
    return v[(row / 2) % 5];
}

// Lays out the sectors of the disc image. The offset of the 16Base tables is stored through
// tables16 only when both with4Base and with16Base are set; otherwise it is left untouched.
std::vector<uint8_t> MakePcd(const PcdSpec& s, std::size_t* tables16)
{
    std::vector<uint8_t> file(size_t(389) * kSector, 0);
    std::memcpy(&file[kSector], "PCD_IPI", 7);
    file[kSector + 0x602] = uint8_t(s.rotation & 3);
    // The three planes take 18, 72 and 288 sectors, so they end before sectors 22, 95 and 384 and
    // do not overlap one another or the table at 388.
    PutPlane(file, 4, 192, 128, s);
    PutPlane(file, 23, 384, 256, s);
    PutPlane(file, 96, 768, 512, s);
    if (s.with4Base) {
        std::vector<uint8_t> table;
        PutTable(table, s.badTableLength);
        Place(file, size_t(388) * kSector, table);
        BitWriter bits;
        // One whole byte ahead of the first mark, so the stream does not begin with a mark but the
        // later ones stay on byte boundaries.
        if (s.noSyncAtStart)
            bits.Bits(0b10101010, 8);
        for (int row = 0; row < 1024; ++row) {
            bits.Sync(0, row);
            const Code& c = CodeFor(PcdResidual4(row));
            for (int x = 0; x < 1536; ++x)
                bits.Bits(c.bits, c.length);
            bits.Align();
        }
        // A closing mark numbered one past the last row ends the data.
        bits.Sync(0, 1024);
        for (int i = 0; i < 8; ++i)  // the reader looks a few bytes ahead
            bits.Bits(0, 8);
        bits.Align();
        std::vector<uint8_t> stream = bits.bytes;
        stream.resize((stream.size() + kSector - 1) / kSector * kSector, 0);
        Place(file, size_t(389) * kSector, stream);
        // The stream was padded to whole sectors, so this is the first sector after it. The 16Base
        // parts are placed relative to it, which is why they exist only along with 4Base.
        const size_t end = 389 + stream.size() / kSector;
        if (s.with16Base) {
            std::vector<uint8_t> tables;
            // Three tables of 21 bytes each, one after another, fit well within the two sectors
            // before the 16Base stream.
            for (int t = 0; t < 3; ++t)
                PutTable(tables, false);
            Place(file, (end + 12) * kSector, tables);
            if (tables16)
                *tables16 = (end + 12) * kSector;
            BitWriter b16;
            for (int row = 0; row < 2048; ++row) {
                b16.Sync(0, row);
                const Code& c = CodeFor(PcdResidual16(row));
                for (int x = 0; x < 3072; ++x)
                    b16.Bits(c.bits, c.length);
                b16.Align();
                // Chroma has half the resolution both ways: only even luma rows are followed by
                // chroma rows, 1536 samples wide and marked with the luma row's number. Tag 2
                // carries the residual 3 throughout and tag 3 carries -5.
                if (row % 2 == 0) {
                    for (unsigned tag : {2u, 3u}) {
                        // With lumaTagInChroma, both chroma marks after row 10 carry tag 1, while
                        // the codes that follow remain those of the true tag.
                        b16.Sync(s.lumaTagInChroma && row == 10 ? 1 : tag, row);
                        const Code& cc = CodeFor(tag == 2 ? 3 : -5);
                        for (int x = 0; x < 1536; ++x)
                            b16.Bits(cc.bits, cc.length);
                        b16.Align();
                    }
                }
            }
            b16.Sync(0, 2048);
            for (int i = 0; i < 8; ++i)
                b16.Bits(0, 8);
            b16.Align();
            std::vector<uint8_t> stream16 = b16.bytes;
            stream16.resize((stream16.size() + kSector - 1) / kSector * kSector, 0);
            Place(file, (end + 14) * kSector, stream16);
        }
    }
    // Cutting comes last, so it can fall in any part of the layout; a limit of zero or less, or
    // one past the end, leaves the file whole.
    if (s.truncateTo > 0 && size_t(s.truncateTo) < file.size())
        file.resize(size_t(s.truncateTo));
    return file;
}

} // namespace tvx::test
