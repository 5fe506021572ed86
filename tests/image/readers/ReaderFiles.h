#pragma once
// Makers of small image files of every layout the readers take, written
// here from the formats' layouts (TIFF through libtiff's own writer), and
// the pictures they hold.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tvx::test {

// A picture, top row first: its colours as red, green, blue, alpha, and for
// indexed layouts its indices and palette (red, green, blue).
struct TestPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> index;
    std::vector<std::array<uint8_t, 3>> palette;
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// Indices cycling through `colours` palette entries in a pattern that tells
// rows and columns apart.
TestPicture IndexedPicture(int w, int h, int colours, bool grey = false);
// Busy full-colour pixels, alpha varying when asked (else 255).
TestPicture ColourPicture(int w, int h, bool alpha);

struct BmpSpec {
    int bits = 24;
    int compression = 0;  // 0, 1 (RLE8), 2 (RLE4), 3 (bit fields)
    bool core = false;    // OS/2 12-byte header
    bool rgb565 = false;  // with compression 3 and 16 bits
    int coloursUsed = 0;
    int ppm = 11811;      // pixels per metre
};
std::vector<uint8_t> MakeBmp(const TestPicture& p, const BmpSpec& s);

struct PcxSpec {
    int bits = 8;
    int planes = 3;
    int extraBytesPerLine = 0;
    // Every byte coded as a run of one, after `leadLiterals` bytes coded as
    // themselves: run headers stand at every other offset of the file.
    bool runsOfOne = false;
    int leadLiterals = 0;
};
std::vector<uint8_t> MakePcx(const TestPicture& p, const PcxSpec& s);

struct TgaSpec {
    int type = 2;   // 1, 2, 3, 9, 10, 11
    int depth = 24;
    bool topOrigin = false;
    bool rightToLeft = false;
    int idLength = 0;
    int mapEntries = -1;      // colour-mapped: -1 the palette's size
    bool mapOnTrueColour = false;  // a colour map in front of true-colour pixels
};
std::vector<uint8_t> MakeTga(const TestPicture& p, const TgaSpec& s);

struct TiffSpec {
    int photometric = 2;
    int bits = 8;
    int spp = 3;
    int compression = 1;
    bool tiled = false;
    int tileSize = 16;
    int rowsPerStrip = 0;  // 0: libtiff's default
    int orientation = 1;
    bool colormap16 = true;
    int subH = 2, subV = 2;  // YCbCr
    bool omitPhotometric = false;
    int planar = 1;
    int resolutionUnit = 2;
    float resolution = 72.0f;
    int inkSet = 1;
    int maxValue = -1;  // -1: default
};
// Writes the picture with libtiff: grey and palette files take the indices
// as samples, CMYK files hold the picture's colours with no black, YCbCr
// files hold its colours converted with the standard coefficients.
bool MakeTiff(const std::string& path, const TestPicture& p, const TiffSpec& s);

// Photo CD image packs of our own making: every base plane of a constant
// chrominance and a luminance that grows to the right and differs on the
// first row pair, a 4Base residual table and stream adding rowValue4(r) to
// every pixel of 4Base row r, and a 16Base part adding rowValue16(r).
struct PcdSpec {
    int rotation = 0;
    int chroma1 = 140, chroma2 = 130;
    bool with4Base = true;
    bool with16Base = true;
    bool badTableLength = false;  // a code of 17 bits
    bool noSyncAtStart = false;
    int truncateTo = 0;  // bytes; 0 keeps the whole file
    bool lumaTagInChroma = false;   // a 16Base row with plane tag 1
};
// Luminance of a base plane of width w at (x, y).
int PcdBaseLuma(int x, int y, int w);
int PcdResidual4(int row);
int PcdResidual16(int row);
// tables16: where the 16Base tables were put.
std::vector<uint8_t> MakePcd(const PcdSpec& s, std::size_t* tables16 = nullptr);

} // namespace tvx::test
