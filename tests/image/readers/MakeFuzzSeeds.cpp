// Writes the seeds of the reader fuzz targets (tests/fuzz/readers) into
// <folder>/<target>/: small valid files of each format from the tests' file
// makers, each behind the control byte the targets read first (alpha mode
// and factor). Run: make_fuzz_seeds tests/fuzz/corpus
#include "FileTestSupport.h"
#include "ReaderFiles.h"

#include "image/IplImage.h"
#include "image/JpegCodec.h"

#include <tiffio.h>

#include <cstdio>
#include <filesystem>

using namespace tvx::test;
namespace fs = std::filesystem;

namespace {

// Encodes small generated pictures and stores each result, behind one control byte, in the folder
// of its fuzz target. The BMP, PCX, Targa and JPEG data come straight from memory. TIFF takes a
// detour through a temporary file, because its maker writes to a path, and the Photo CD seeds are
// slices cut out of one large pack.
void Seed(const fs::path& folder, const std::string& target, const std::string& name, uint8_t control,
          const std::vector<uint8_t>& bytes)
{
    fs::create_directories(folder / target);
    std::vector<uint8_t> seed{control};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    // The limit counts the control byte, so 4096 bytes of data already exceed it. An oversized
    // seed is reported but still written.
    if (seed.size() > 4096)
        std::fprintf(stderr, "%s/%s is %zu bytes, above the fuzz length\n", target.c_str(), name.c_str(), seed.size());
    WriteBytes((folder / target / name).string(), seed);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    // The odd width leaves rows that need filling up: 13 pixels of 24 bits are 39 bytes, which BMP
    // pads to 40, and 13 one-bit pixels end inside a byte.
    const TestPicture colour = ColourPicture(13, 7, true);
    const TestPicture pal = IndexedPicture(13, 7, 16);
    Seed(out, "fuzz_bmp", "24.bmp", 0, MakeBmp(colour, {24}));
    Seed(out, "fuzz_bmp", "32.bmp", 1, MakeBmp(colour, {32}));
    Seed(out, "fuzz_bmp", "565.bmp", 4, MakeBmp(colour, {16, 3, false, true}));
    Seed(out, "fuzz_bmp", "rle8.bmp", 2, MakeBmp(pal, {8, 1}));
    Seed(out, "fuzz_bmp", "rle4.bmp", 0, MakeBmp(pal, {4, 2}));
    Seed(out, "fuzz_bmp", "1-core.bmp", 0, MakeBmp(IndexedPicture(13, 7, 2), {1, 0, true}));
    Seed(out, "fuzz_pcx", "24.pcx", 0, MakePcx(colour, {8, 3}));
    Seed(out, "fuzz_pcx", "4planes.pcx", 5, MakePcx(pal, {1, 4}));
    Seed(out, "fuzz_pcx", "8.pcx", 2, MakePcx(IndexedPicture(13, 7, 256), {8, 1}));
    Seed(out, "fuzz_tga", "mapped-rle.tga", 0, MakeTga(pal, {9, 8}));
    Seed(out, "fuzz_tga", "32-rle-top.tga", 1, MakeTga(colour, {10, 32, true}));
    Seed(out, "fuzz_tga", "16.tga", 4, MakeTga(colour, {2, 16}));
    Seed(out, "fuzz_tga", "grey.tga", 0, MakeTga(IndexedPicture(13, 7, 256, true), {3, 8}));

    const fs::path tmp = fs::temp_directory_path() / "tvx-fuzz-seeds.tif";
    // One temporary path serves each TIFF in turn: written, read back, then removed before the
    // next. When the maker fails no seed is stored and the run goes on.
    auto tiff = [&](const std::string& name, const TestPicture& p, TiffSpec s, uint8_t control) {
        if (MakeTiff(tmp.string(), p, s))
            Seed(out, "fuzz_tiff", name, control, ReadBytes(tmp.string()));
        fs::remove(tmp);
    };
    TiffSpec rgb;
    tiff("rgb.tif", ColourPicture(13, 7, false), rgb, 0);
    TiffSpec rgba;
    rgba.spp = 4;
    rgba.compression = COMPRESSION_LZW;
    tiff("rgba-lzw.tif", colour, rgba, 1);
    TiffSpec palette;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.bits = 4;
    palette.spp = 1;
    tiff("palette4.tif", pal, palette, 0);
    TiffSpec grey;
    grey.photometric = PHOTOMETRIC_MINISWHITE;
    grey.bits = 1;
    grey.spp = 1;
    grey.tiled = true;
    // Tile sides are multiples of 16, so a 20 x 20 picture never fills its tiles exactly and the
    // edge handling is exercised.
    tiff("grey1-tiled.tif", IndexedPicture(20, 20, 2), grey, 4);
    TiffSpec ycc;
    ycc.photometric = PHOTOMETRIC_YCBCR;
    tiff("ycbcr.tif", ColourPicture(13, 8, false), ycc, 0);
    TiffSpec cmyk;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.spp = 4;
    tiff("cmyk.tif", ColourPicture(13, 7, false), cmyk, 0);

    std::size_t tables16 = 0;
    // The call also reports through tables16 where the 16Base tables start, which depends on the
    // data before them.
    const std::vector<uint8_t> pack = MakePcd({}, &tables16);
    // A whole pack is far above the seed limit: this slice alone starts at byte 794624. Taking
    // 4000 bytes gives seeds of 4001 with the control byte.
    Seed(out, "fuzz_pcd", "4base.bin", 0, {pack.begin() + 388 * 2048, pack.begin() + 388 * 2048 + 4000});
    Seed(out, "fuzz_pcd", "16base.bin", 16,
         {pack.begin() + std::ptrdiff_t(tables16), pack.begin() + std::ptrdiff_t(tables16) + 4000});

    tvx::image::CIplImage img;
    MakePicture(img, 24, 16);
    std::vector<uint8_t> jpeg;
    tvx::image::EncodeJpeg(img, 90, false, jpeg);
    Seed(out, "fuzz_jpeg", "plain.jpg", 0, jpeg);
    MakePicture(img, 24, 16, true);
    tvx::image::EncodeJpeg(img, -80, true, jpeg);
    Seed(out, "fuzz_jpeg", "ycck.jpg", 6, jpeg);
    return 0;
}
