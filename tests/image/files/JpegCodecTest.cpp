// The JPEG codec: colour forms, scales, densities, quality forms, the RC4
// stream managers and what bad input does.
#include "FileTestSupport.h"
#include "TestEnv.h"

#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "image/Rc4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <jpeglib.h>
#include <sys/resource.h>

using namespace tvx::image;
using namespace tvx::test;

namespace {

// The enciphering tests write and read with this one key. RC4 is symmetric, so the same eight
// bytes both encipher and decipher.
const ImageKey kTestKey{{0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0}};

// The defaults are also the answer for a file that can't be opened: zero sizes and JCS_UNKNOWN,
// which then fail the caller's comparisons. The sampling arrays hold four entries because the
// tests read files of at most four components.
struct HeaderInfo {
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool jfif = false, adobe = false;
    int densityUnit = 0, xDensity = 0;
    int hSamp[4] = {}, vSamp[4] = {};
    int restartInterval = 0;  // in MCUs
};

// Reads a file's header with libjpeg itself.
HeaderInfo ReadHeader(const std::string& path)
{
    HeaderInfo h;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return h;
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    // The standard libjpeg error handler ends the process on a fatal error, so call this helper
    // only on files whose header is valid. Damaged files go to LoadJpeg instead.
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    // This parses the markers up to the first scan and decodes no pixels. TRUE makes a file that
    // holds only tables an error.
    jpeg_read_header(&c, TRUE);
    h.width = int(c.image_width);
    h.height = int(c.image_height);
    h.components = c.num_components;
    h.space = c.jpeg_color_space;
    h.jfif = c.saw_JFIF_marker;
    h.adobe = c.saw_Adobe_marker;
    h.densityUnit = c.density_unit;
    h.xDensity = c.X_density;
    h.restartInterval = int(c.restart_interval);
    // The second bound keeps a file with more components from running past the four-entry arrays;
    // the entries of absent components stay 0.
    for (int i = 0; i < c.num_components && i < 4; ++i) {
        h.hSamp[i] = c.comp_info[i].h_samp_factor;
        h.vSamp[i] = c.comp_info[i].v_samp_factor;
    }
    // Decompression was not started, so destroying the object is enough. The stdio source doesn't
    // own the FILE, which is why it is closed separately afterwards.
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return h;
}

// Writes a file with libjpeg directly, for forms our writer never makes.
// rows: top-down samples of `components` bytes.
void WriteWithLibjpeg(const std::string& path, int w, int h, int components, J_COLOR_SPACE in,
                      const std::function<void(jpeg_compress_struct&)>& setup, const std::vector<uint8_t>& rows)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // An ASSERT macro returns from the enclosing function, which must therefore be void. A failure
    // here ends this helper but not the test that called it; the test carries on after the call.
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = in;
    // The defaults depend on in_color_space and input_components, so both must be set before this
    // call. For JCS_RGB input it selects a YCbCr file.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, FALSE);
    // The callback has to run after the defaults, which would overwrite its density, marker or
    // scan settings, and before compression starts, which fixes them. A null callback keeps the
    // defaults.
    if (setup)
        setup(c);
    jpeg_start_compress(&c, TRUE);
    // Only files without a scan script get the extra block. A callback that sets scan_info,
    // directly or through jpeg_simple_progression, therefore produces a file without it, while the
    // density and CMYK files do carry it.
    if (c.scan_info == nullptr) {
        // Markers may only follow jpeg_start_compress: a large APP1 block.
        std::vector<uint8_t> app(20000, 0x5A);
        // The block must go out before the first scanline. Its 20000 bytes fit in one marker
        // segment, whose 16-bit length field ends at 65535.
        jpeg_write_marker(&c, JPEG_APP0 + 1, app.data(), unsigned(app.size()));
    }
    for (int y = 0; y < h; ++y) {
        // JSAMPROW points to non-const samples although the compressor only reads them, hence the
        // cast. Starting the product with size_t keeps the offset from being computed in int.
        JSAMPROW row = const_cast<uint8_t*>(&rows[size_t(y) * w * components]);
        // The stdio destination doesn't suspend, so each call takes its one row and the returned
        // count needs no check.
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Samples stay within 20 to 219, clear of black and white, so lossy coding has room on both sides
// before clipping. Example: x = 0, y = 0, c = 1 gives 60 % 200 + 20 = 80, the value the CMYK test
// expects.
std::vector<uint8_t> SmoothRows(int w, int h, int components)
{
    std::vector<uint8_t> v(size_t(w) * h * components);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                v[(size_t(y) * w + x) * components + c] = uint8_t((x * 3 + y * 2 + c * 60) % 200 + 20);
    return v;
}

// Gives the tests direct access to WriteJpegStream, including its enciphered flag and key. Returns
// 0 when the file can't be opened and otherwise the writer's own result. The FILE is opened and
// closed here, not by the writer.
int WriteFile(const CIplImage& img, const std::string& path, int quality, bool keepAlpha, bool enciphered,
              const ImageKey* key)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const int ok = WriteJpegStream(img, f, quality, keepAlpha, enciphered, key);
    std::fclose(f);
    return ok;
}

} // namespace

TEST(Rc4Test, MatchesRfc6229ForKey0102030405060708)
{
    ImageKey key{{1, 2, 3, 4, 5, 6, 7, 8}};
    // RC4 XORs its key stream into the data, so a buffer of zeros comes back as the bare key
    // stream. The length 4112 is 4096 + 16, just enough to reach the last block compared.
    std::vector<uint8_t> stream(4112, 0);
    CRc4 whole(key);
    whole.Crypt(stream.data(), stream.size());
    const uint8_t at0[16] = {0x97, 0xab, 0x8a, 0x1b, 0xf0, 0xaf, 0xb9, 0x61,
                             0x32, 0xf2, 0xf6, 0x72, 0x58, 0xda, 0x15, 0xa8};
    const uint8_t at16[16] = {0x82, 0x63, 0xef, 0xdb, 0x45, 0xc4, 0xa1, 0x86,
                              0x84, 0xef, 0x87, 0xe6, 0xb1, 0x9e, 0x5b, 0x09};
    // By offset 4096 the cipher's 8-bit index has wrapped sixteen times, so this block catches a
    // state that is right only at the start.
    const uint8_t at4096[16] = {0x3f, 0xb4, 0x6e, 0x2c, 0x8f, 0x0f, 0x06, 0x8e,
                                0xdc, 0xe8, 0xcd, 0xcd, 0x7d, 0xfc, 0x58, 0x62};
    EXPECT_EQ(0, std::memcmp(stream.data(), at0, 16));
    EXPECT_EQ(0, std::memcmp(stream.data() + 16, at16, 16));
    EXPECT_EQ(0, std::memcmp(stream.data() + 4096, at4096, 16));

    // One state over the stream: pieces give the same key stream.
    std::vector<uint8_t> pieces(4112, 0);
    // The pieces of 7, 4000 and 105 bytes add up to 4112. They break at offsets 7 and 4007, which
    // are multiples of neither 16 nor 256, so a state that restarted or rounded between calls
    // would give different bytes.
    CRc4 split(key);
    split.Crypt(pieces.data(), 7);
    split.Crypt(pieces.data() + 7, 4000);
    split.Crypt(pieces.data() + 4007, 105);
    EXPECT_EQ(stream, pieces);
}

TEST(JpegCodecTest, RoundTripsOfEveryColourForm)
{
    TempDir dir;
    struct Case {
        const char* name;
        int channels;      // of the image written
        bool keepAlpha;
        // The table fixes the meaning: 0 reads three channels whatever the file holds, 1 reads
        // four only when the file has four components, and 2 reads four in each case listed, with
        // 255 where the file has no alpha.
        int alphaMode;     // of the read
        int fileComponents;
        J_COLOR_SPACE space;
        // JFIF covers only grey and YCbCr files, so the four-component YCCK form has no JFIF
        // header and is identified by an Adobe marker instead.
        bool jfif;
        int readChannels;
    };
    const Case cases[] = {
        {"bgr", 3, false, 0, 3, JCS_YCbCr, true, 3},
        {"bgr read with alpha 2", 3, false, 2, 3, JCS_YCbCr, true, 4},
        {"bgr read with alpha 1", 3, false, 1, 3, JCS_YCbCr, true, 3},
        {"bgra kept", 4, true, 1, 4, JCS_YCCK, false, 4},
        {"bgra kept read without alpha", 4, true, 0, 4, JCS_YCCK, false, 3},
        {"bgra not kept", 4, false, 1, 3, JCS_YCbCr, true, 3},
        {"bgra not kept read with alpha 2", 4, false, 2, 3, JCS_YCbCr, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIplImage src;
        // Both sides are one more than a multiple of 16 (161 = 10 * 16 + 1, 97 = 6 * 16 + 1), so
        // the right and bottom edges end in partly filled blocks.
        ASSERT_TRUE(MakePicture(src, 161, 97, c.channels == 4));
        // The two densities differ so that swapping x and y shows up when they are read back.
        src.SetDpi(300, 240);
        const std::string path = dir.file("form.jpg");
        ASSERT_EQ(1, SaveJpeg(src, path, 95, c.keepAlpha, nullptr, true));
        const HeaderInfo h = ReadHeader(path);
        EXPECT_EQ(h.components, c.fileComponents);
        EXPECT_EQ(h.space, c.space);
        EXPECT_EQ(h.jfif, c.jfif);
        EXPECT_EQ(h.adobe, c.space == JCS_YCCK);
        // The density is stored in the JFIF header, so it can be checked only for files that have
        // one. Unit 1 means dots per inch.
        if (c.jfif) {
            EXPECT_EQ(h.densityUnit, 1);
            EXPECT_EQ(h.xDensity, 300);
        }

        CIplImage back;
        ASSERT_EQ(1, LoadJpeg(back, path, c.alphaMode, 1, false, nullptr));
        ASSERT_EQ(back.GetChannels(), c.readChannels);
        // JPEG is lossy, so the colours are held to a mean difference and not to equality.
        EXPECT_LT(MeanDiff(src, back, 3), 2.0);
        // True colours: the third byte is red (the top-left corner is red).
        EXPECT_GT(At(back, 0, 0, 2), 230);
        EXPECT_LT(At(back, 0, 0, 0), 20);
        if (c.readChannels == 4) {
            if (c.fileComponents == 4) {
                // Kept alpha travels as the fourth component and is quantised like the others,
                // hence the tolerance of 3. Rows 0 and 96 are the first and last of the 97.
                EXPECT_NEAR(At(back, 5, 0, 3), At(src, 5, 0, 3), 3);
                EXPECT_NEAR(At(back, 5, 96, 3), At(src, 5, 96, 3), 3);
            } else {
                // A coarse grid of pixels is enough for a constant fill. ASSERT stops at the first
                // wrong pixel instead of reporting hundreds.
                for (int y = 0; y < back.GetHeight(); y += 13)
                    for (int x = 0; x < back.GetWidth(); x += 11)
                        ASSERT_EQ(At(back, x, y, 3), 255);
            }
        }
        if (c.jfif) {
            int dx = 0, dy = 0;
            back.GetDpi(dx, dy);
            EXPECT_EQ(dx, 300);
            EXPECT_EQ(dy, 240);
        }
    }
}

TEST(JpegCodecTest, GreyAndCmykFiles)
{
    TempDir dir;
    // A grey image (1 channel) writes a 1-component file; it reads as grey
    // repeated into blue, green and red.
    CIplImage grey;
    // One channel of 8 bits, with a bottom-left origin. The rows filled below are all alike, so
    // the expected values don't depend on the row order.
    ASSERT_EQ(1, grey.CreateEx(64, 48, "GRAY", "GRAY", 1, 0, tvx::ipl::IPL_ORIGIN_BL, 8, false, 0));
    // The largest sample is 63 * 4 = 252, so the ramp doesn't wrap in a byte. At x = 40 it is 160,
    // the value checked after the round trip.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            grey.GetRowPtr(y)[x] = uint8_t(x * 4);
    const std::string g = dir.file("grey.jpg");
    ASSERT_EQ(1, SaveJpeg(grey, g, 95, false, nullptr, true));
    EXPECT_EQ(ReadHeader(g).components, 1);
    CIplImage back;
    ASSERT_EQ(1, LoadJpeg(back, g, 2, 1, false, nullptr));
    ASSERT_EQ(back.GetChannels(), 4);
    EXPECT_NEAR(At(back, 40, 10, 0), 160, 3);
    // Blue and red must be equal exactly, not just closely, because both are copies of the same
    // decoded grey sample.
    EXPECT_EQ(At(back, 40, 10, 0), At(back, 40, 10, 2));
    EXPECT_EQ(At(back, 40, 10, 3), 255);

    // A plain CMYK file: its four bytes with alpha, nothing without.
    const std::string k = dir.file("cmyk.jpg");
    // Input and file are both CMYK, so no colour conversion takes place and the samples change
    // only through quantisation.
    WriteWithLibjpeg(k, 40, 30, 4, JCS_CMYK, [](jpeg_compress_struct& c) { jpeg_set_colorspace(&c, JCS_CMYK); },
                     SmoothRows(40, 30, 4));
    ASSERT_EQ(ReadHeader(k).space, JCS_CMYK);
    CIplImage four;
    ASSERT_EQ(1, LoadJpeg(four, k, 1, 1, false, nullptr));
    EXPECT_EQ(four.GetChannels(), 4);
    // The first row of SmoothRows holds 80 in this byte, while the last of the 30 rows holds 58 +
    // 60 + 20 = 138. The tolerance of 4 therefore also rules out a flipped or an inverted picture
    // (255 - 80 = 175).
    EXPECT_NEAR(At(four, 0, 0, 1), 80, 4);
    CIplImage three;
    testing::internal::CaptureStdout();
    // Mode 0 asks for three channels, and libjpeg has no conversion from CMYK to RGB, so the load
    // has to fail with its one warning.
    EXPECT_EQ(0, LoadJpeg(three, k, 0, 1, false, nullptr));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
}

TEST(JpegCodecTest, DecodeMatchesDjpegAtEveryScale)
{
    TempDir dir;
    CIplImage src;
    // Neither side divides evenly by 2, 4 or 8, so each reduction has to round its size.
    ASSERT_TRUE(MakePicture(src, 1001, 667));
    const std::string path = dir.file("photo.jpg");
    ASSERT_EQ(1, SaveJpeg(src, path, 90, false, nullptr, true));
    for (int scale : {1, 2, 4, 8}) {
        SCOPED_TRACE(scale);
        const std::string ppm = dir.file("ref.ppm");
        // The reference comes from the djpeg program, which must be installed for this test to
        // pass. It runs with its default DCT and upsampling.
        ASSERT_TRUE(RunProgram({"djpeg", "-scale", "1/" + std::to_string(scale), "-ppm", "-outfile", ppm, path}));
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(ReadPpm(ppm, w, h, rgb));
        CIplImage ours;
        ASSERT_EQ(1, LoadJpeg(ours, path, 0, scale, false, nullptr));
        ASSERT_EQ(ours.GetWidth(), w);
        ASSERT_EQ(ours.GetHeight(), h);
        // Reduced sizes round up. At scale 4 the picture is (1001 + 3) / 4 = 251 by (667 + 3) / 4
        // = 167.
        EXPECT_EQ(w, (1001 + scale - 1) / scale);
        EXPECT_EQ(h, (667 + scale - 1) / scale);
        size_t mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                // PPM stores red first and the image stores blue first, so the indices run in
                // opposite directions. Each pixel with any differing byte adds one.
                mismatches += At(ours, x, y, 2) != p[0] || At(ours, x, y, 1) != p[1] || At(ours, x, y, 0) != p[2];
            }
        // Zero mismatches are required, so LoadJpeg must use the same DCT and upsampling as
        // djpeg's defaults. Switching it to a faster variant would break this test.
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(JpegCodecTest, ScaleDenominatorsFollowTheReductions)
{
    // A denominator is lowered to the nearest of 1, 2, 4 and 8, so the picture is never smaller
    // than asked: 3 gives 2 and 7 gives 4. Values below 1 give 1, and values above 8 stay at 8.
    const std::pair<int, int> table[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4},
                                         {5, 4}, {7, 4}, {8, 8}, {9, 8}, {64, 8}};
    for (auto [denominator, scale] : table)
        EXPECT_EQ(JpegScaleFor(denominator), scale) << denominator;

    TempDir dir;
    CIplImage src;
    ASSERT_TRUE(MakePicture(src, 1001, 667));
    ASSERT_EQ(1, SaveJpeg(src, dir.file("p.jpg"), 90, false, nullptr, true));
    CIplImage half, eighth;
    // Denominator 3 becomes scale 2, and sizes round up: 1001 / 2 gives 501 and 667 / 2 gives 334.
    // The 16 below becomes 8, which gives 126 by 84.
    ASSERT_EQ(1, LoadJpeg(half, dir.file("p.jpg"), 2, 3, false, nullptr));
    EXPECT_EQ(half.GetWidth(), 501);
    EXPECT_EQ(half.GetHeight(), 334);
    ASSERT_EQ(1, LoadJpeg(eighth, dir.file("p.jpg"), 2, 16, false, nullptr));
    EXPECT_EQ(eighth.GetWidth(), 126);
    EXPECT_EQ(eighth.GetHeight(), 84);
}

TEST(JpegCodecTest, DensityRules)
{
    TempDir dir;
    const auto rows = SmoothRows(32, 16, 3);
    struct Case {
        const char* name;
        bool jfif;
        int unit, x, y;
        int dpiX, dpiY;
    };
    // Densities per centimetre are multiplied by 2.54 and cut, not rounded: 118 * 2.54 = 299.72
    // gives 299, and 59 * 2.54 = 149.86 gives 149. Unit 0 is only an aspect ratio, and its numbers
    // pass unchanged. Without a JFIF header libjpeg reports 1 by 1.
    const Case cases[] = {
        {"per centimetre", true, 2, 118, 59, 299, 149},
        {"per inch", true, 1, 300, 200, 300, 200},
        {"aspect only", true, 0, 3, 2, 3, 2},
        {"no JFIF", false, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("d.jpg");
        WriteWithLibjpeg(path, 32, 16, 3, JCS_RGB,
                         [&](jpeg_compress_struct& j) {
                             // jpeg_set_defaults turns the JFIF header on for YCbCr files, so it
                             // has to be switched off here, after the defaults. The density fields
                             // then have no place in the file.
                             j.write_JFIF_header = c.jfif;
                             j.density_unit = UINT8(c.unit);
                             j.X_density = UINT16(c.x);
                             j.Y_density = UINT16(c.y);
                         },
                         rows);
        CIplImage img;
        ASSERT_EQ(1, LoadJpeg(img, path, 0, 1, false, nullptr));
        int dx = 0, dy = 0;
        img.GetDpi(dx, dy);
        EXPECT_EQ(dx, c.dpiX);
        EXPECT_EQ(dy, c.dpiY);
    }
}

TEST(JpegCodecTest, NegativeQualitySamplesLuminanceFourByFour)
{
    TempDir dir;
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        CIplImage src;
        ASSERT_TRUE(MakePicture(src, 203, 150, alpha));
        const std::string path = dir.file("q.jpg");
        ASSERT_EQ(1, WriteFile(src, path, -90, alpha, false, nullptr));
        const HeaderInfo h = ReadHeader(path);
        // Luminance at 4 x 4 and chroma at 1 x 1 make 16 + 1 + 1 = 18 blocks per MCU. An
        // interleaved scan may hold only ten, so the writer has to put the components in separate
        // scans.
        EXPECT_EQ(h.hSamp[0], 4);
        EXPECT_EQ(h.vSamp[0], 4);
        EXPECT_EQ(h.hSamp[1], 1);
        EXPECT_EQ(h.vSamp[2], 1);
        CIplImage back;
        ASSERT_EQ(1, LoadJpeg(back, path, 1, 1, false, nullptr));
        // The limit is looser than in the round-trip test because chroma keeps only one sample for
        // each 4 x 4 pixels.
        EXPECT_LT(MeanDiff(src, back, 3), 4.0);
        // and djpeg reads it too
        ASSERT_TRUE(RunProgram({"djpeg", "-outfile", dir.file("q.out"), path}));
    }
}

TEST(JpegCodecTest, EncipheredStreams)
{
    TempDir dir;
    CIplImage src;
    ASSERT_TRUE(MakePicture(src, 1200, 900));
    const std::string plain = dir.file("plain.jpg");
    const std::string secret = dir.file("secret.bin");
    ASSERT_EQ(1, WriteFile(src, plain, 90, false, false, nullptr));
    // Picture and quality are the same as for the plain file, so the two files may differ only by
    // the cipher. The comparison below relies on the encoder giving the same bytes on both runs.
    ASSERT_EQ(1, WriteFile(src, secret, 90, false, true, &kTestKey));

    // One RC4 state from the stream's first byte, across every buffer.
    std::vector<uint8_t> bytes = ReadBytes(secret);
    // The stream must be longer than 12288 bytes, so that a cipher state restarted at some
    // 4096-byte buffer would be noticed.
    ASSERT_GT(bytes.size(), 3 * 4096u);
    CRc4(kTestKey).Crypt(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, ReadBytes(plain));

    CIplImage a, b;
    ASSERT_EQ(1, LoadJpeg(a, secret, 0, 1, false, &kTestKey));
    ASSERT_EQ(1, LoadJpeg(b, plain, 0, 1, false, nullptr));
    // Both loads decode the same JPEG bytes once deciphered, so the difference is exactly zero and
    // needs no tolerance.
    EXPECT_EQ(MeanDiff(a, b, 3), 0.0);

    const ImageKey wrong{{1, 1, 1, 1, 1, 1, 1, 1}};
    testing::internal::CaptureStdout();
    // With a wrong key the deciphered bytes don't begin with a JPEG start marker, so the load
    // fails on the header.
    EXPECT_EQ(0, LoadJpeg(a, secret, 0, 1, false, &wrong));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
}

TEST(JpegCodecTest, EncipheredSkipsRunThroughTheCipher)
{
    // A 20000-byte APP1 block is skipped by the decoder over several buffers.
    TempDir dir;
    const std::string plain = dir.file("app.jpg");
    // The null callback leaves scan_info null, which is what makes the helper add the APP1 block
    // this test needs.
    WriteWithLibjpeg(plain, 64, 64, 3, JCS_RGB, nullptr, SmoothRows(64, 64, 3));
    std::vector<uint8_t> bytes = ReadBytes(plain);
    ASSERT_GT(bytes.size(), 20000u);
    // The test enciphers the file itself, so the reader is checked without the enciphering writer.
    // If skipped bytes didn't advance the key stream, all data after the block would decipher
    // wrongly and the load would fail.
    CRc4(kTestKey).Crypt(bytes.data(), bytes.size());
    const std::string secret = dir.file("app.bin");
    WriteBytes(secret, bytes);
    CIplImage a, b;
    ASSERT_EQ(1, LoadJpeg(a, secret, 0, 1, false, &kTestKey));
    ASSERT_EQ(1, LoadJpeg(b, plain, 0, 1, false, nullptr));
    EXPECT_EQ(MeanDiff(a, b, 3), 0.0);
}

TEST(JpegCodecTest, TruncatedEncipheredStreamDecodesUpToTheCut)
{
    TempDir dir;
    CIplImage src;
    ASSERT_TRUE(MakePicture(src, 400, 400));
    const std::string secret = dir.file("cut.bin");
    ASSERT_EQ(1, WriteFile(src, secret, 90, false, true, &kTestKey));
    std::vector<uint8_t> bytes = ReadBytes(secret);
    // RC4 works byte by byte, so the first half still deciphers without the second.
    bytes.resize(bytes.size() / 2);
    WriteBytes(secret, bytes);

    CIplImage part;
    testing::internal::CaptureStdout();
    // The result is 0 although the image keeps its full size and the rows decoded so far. A caller
    // must go by the return value and not by whether the image has pixels.
    EXPECT_EQ(0, LoadJpeg(part, secret, 0, 1, false, &kTestKey));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
    ASSERT_EQ(part.GetWidth(), 400);
    // The top rows are there; the bottom ones were never decoded.
    EXPECT_NEAR(At(part, 200, 10, 1), At(src, 200, 10, 1), 4);
    EXPECT_NEAR(At(part, 200, 10, 2), At(src, 200, 10, 2), 4);
    // libjpeg makes up filler for data that is missing. A value of 0 in the last row shows that
    // the loader stopped before storing such filler there.
    EXPECT_EQ(At(part, 200, 399, 1), 0);
}

TEST(JpegCodecTest, BadInputGivesZeroAndOneWarning)
{
    TempDir dir;
    CIplImage src;
    ASSERT_TRUE(MakePicture(src, 256, 192));
    const std::string good = dir.file("good.jpg");
    ASSERT_EQ(1, SaveJpeg(src, good, 90, false, nullptr, true));
    const std::vector<uint8_t> bytes = ReadBytes(good);

    // Offset of the SOF0 frame header, to forge its fields.
    size_t sof = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_GT(sof, 0u);
    // In the frame header the marker and the length take two bytes each and the precision one, so
    // the height is at offset 5 and the width at 7, high byte first. Example: width 60000 is
    // 0xEA60 and is stored as 0xEA, 0x60.
    auto withSize = [&](int w, int h) {
        std::vector<uint8_t> b = bytes;
        b[sof + 5] = uint8_t(h >> 8), b[sof + 6] = uint8_t(h);
        b[sof + 7] = uint8_t(w >> 8), b[sof + 8] = uint8_t(w);
        return b;
    };
    std::vector<uint8_t> badHuffman = bytes;
    for (size_t i = 0; i + 1 < badHuffman.size(); ++i)
        if (badHuffman[i] == 0xFF && badHuffman[i + 1] == 0xC4) {
            // Offsets 0 to 3 hold the marker and length, and 4 the table's class and number. The
            // 16 counts of codes per length follow at 5 to 20. A count of 255 one-bit codes can't
            // be met, as only two exist.
            for (size_t k = 5; k < 21; ++k)
                badHuffman[i + k] = 0xFF;  // code counts that overflow the code space
            break;
        }
    std::vector<uint8_t> components = bytes;
    // The segment length still says 17, which is 8 + 3 * 3, while seven components would need 8 +
    // 3 * 7 = 29.
    components[sof + 9] = 7;  // seven components in a frame sized for three

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not a JPEG", std::vector<uint8_t>(5000, 0x42)},
        {"only the start marker", {0xFF, 0xD8}},
        {"cut in the header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 120)},
        {"cut in the scan", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3))},
        {"zero width", withSize(0, 192)},
        {"larger than an image may be", withSize(60000, 40000)},
        {"huge frame over little data", withSize(20000, 20000)},
        {"broken Huffman table", badHuffman},
        {"component count", components},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.jpg");
        WriteBytes(path, c.data);
        CIplImage img;
        // Capturing anew for each case ties the one warning to that file, whether the failure
        // comes in the header, the size check or the scan.
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, LoadJpeg(img, path, 2, 1, false, nullptr));
        EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
        EXPECT_EQ(ReadBytes(path), c.data);  // a reader never writes
    }
}

TEST(JpegCodecTest, EndlessProgressiveScansAreRefused)
{
    // A valid progressive file of more than a thousand scans.
    TempDir dir;
    const std::string path = dir.file("scans.jpg");
    std::vector<jpeg_scan_info> script;
    // A negative comp stands for all three components in one scan. Progressive JPEG allows that
    // only for DC, so the AC scans below name a single component.
    auto scan = [&](int comp, int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = comp < 0 ? 3 : 1;
        for (int i = 0; i < s.comps_in_scan; ++i)
            s.component_index[i] = comp < 0 ? i : comp;
        s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
        script.push_back(s);
    };
    // The first DC scan leaves out the lowest five bits, and the loop after it adds them one per
    // scan, each with Ah one above Al as refinement requires. That makes six DC scans.
    scan(-1, 0, 0, 0, 5);
    for (int al = 4; al >= 0; --al)
        scan(-1, 0, 0, al + 1, al);
    // Each round sends one coefficient of one component per scan. Round 5 is the first pass (Ah 0)
    // and the others refine by one bit, which makes 6 * 3 * 63 = 1134 scans, or 1140 with the DC
    // scans.
    for (int round = 5; round >= 0; --round)
        for (int c = 0; c < 3; ++c)
            for (int k = 1; k < 64; ++k)
                scan(c, k, k, round == 5 ? 0 : round + 1, round);
    ASSERT_GT(script.size(), 1000u);
    WriteWithLibjpeg(path, 16, 16, 3, JCS_RGB,
                     [&](jpeg_compress_struct& c) {
                         // libjpeg keeps this pointer and doesn't copy the script, so the vector
                         // must stay alive and unchanged until the file is finished.
                         c.scan_info = script.data();
                         c.num_scans = int(script.size());
                     },
                     SmoothRows(16, 16, 3));
    int w = 0, h = 0;
    // The header is valid and a ping stops there, so it succeeds. The refusal belongs to the load,
    // which has to go through the scans.
    ASSERT_EQ(1, PingJpeg(path, w, h, nullptr));
    CIplImage img;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadJpeg(img, path, 0, 1, false, nullptr));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
}

TEST(JpegCodecTest, PingAndWriterLimits)
{
    TempDir dir;
    CIplImage src;
    ASSERT_TRUE(MakePicture(src, 120, 80, true));
    ASSERT_EQ(1, SaveJpeg(src, dir.file("a.jpg"), 90, true, nullptr, true));
    int w = 0, h = 0, n = 0;
    // The optional last argument receives the component count, which is 4 because the alpha was
    // kept.
    ASSERT_EQ(1, PingJpeg(dir.file("a.jpg"), w, h, nullptr, &n));
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 80);
    EXPECT_EQ(n, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, PingJpeg(dir.file("missing.jpg"), w, h, nullptr));
    WriteBytes(dir.file("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(0, PingJpeg(dir.file("text.jpg"), w, h, nullptr));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 0);  // pings are silent

    CIplImage empty;
    std::FILE* f = std::fopen(dir.file("e.jpg").c_str(), "wb");
    // An image without pixels and a null FILE both give 0 from the writer. It leaves the FILE open
    // even on failure, so the test closes it.
    EXPECT_EQ(0, WriteJpegStream(empty, f, 90, false, false, nullptr));
    EXPECT_EQ(0, WriteJpegStream(src, nullptr, 90, false, false, nullptr));
    std::fclose(f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadJpeg(empty, dir.file("missing.jpg"), 0, 1, false, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't open file"), std::string::npos);
}

namespace {

// Offset of the last marker FF code in a file, or 0.
size_t LastMarker(const std::vector<uint8_t>& b, uint8_t code)
{
    // The search runs backwards over byte pairs and needs a non-empty buffer, since size() - 1
    // would wrap on an empty one. A marker at offset 0 can't be told from no match, so callers
    // insist on a result above 0.
    for (size_t i = b.size() - 1; i > 0; --i)
        if (b[i - 1] == 0xFF && b[i] == code)
            return i - 1;
    return 0;
}

// A full-spectrum scan of each component in turn: a sequential file of
// several scans.
std::vector<jpeg_scan_info> ScanPerComponent(int components)
{
    // Value initialisation leaves Ss, Ah and Al at 0. Together with Se = 63 that is a
    // full-spectrum scan, which libjpeg writes as sequential and not progressive. The caller must
    // keep the returned vector alive while libjpeg uses it.
    std::vector<jpeg_scan_info> script(static_cast<size_t>(components), jpeg_scan_info{});
    for (int c = 0; c < components; ++c) {
        script[size_t(c)] = jpeg_scan_info{};
        script[size_t(c)].comps_in_scan = 1;
        script[size_t(c)].component_index[0] = c;
        script[size_t(c)].Se = 63;
    }
    return script;
}

} // namespace

TEST(JpegCodecTest, MissingEndMarkerIsTakenWhenEveryRowIsThere)
{
    TempDir dir;
    const int w = 320, h = 200;
    std::vector<jpeg_scan_info> perComponent = ScanPerComponent(3);
    struct Form {
        const char* name;
        std::function<void(jpeg_compress_struct&)> setup;
        bool severalScans;
    };
    const Form forms[] = {
        {"baseline", nullptr, false},
        {"progressive", [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }, true},
        {"one scan per component",
         [&](jpeg_compress_struct& c) {
             c.scan_info = perComponent.data();
             c.num_scans = int(perComponent.size());
         },
         true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string path = dir.file("whole.jpg");
        WriteWithLibjpeg(path, w, h, 3, JCS_RGB, form.setup, SmoothRows(w, h, 3));
        const std::vector<uint8_t> bytes = ReadBytes(path);
        // The test cuts exactly two bytes below, so it first makes sure that they are the
        // end-of-image marker.
        ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
        ASSERT_EQ(bytes.back(), 0xD9);
        CIplImage whole;
        ASSERT_EQ(1, LoadJpeg(whole, path, 0, 1, false, nullptr));

        // Every row's data, no end-of-image marker: the picture, and the
        // decoder's warning in the log.
        WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end() - 2));
        CIplImage img;
        testing::internal::CaptureStdout();
        const int loaded = LoadJpeg(img, path, 0, 1, false, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(1, loaded);
        EXPECT_EQ(WarningCount(out), 1);
        EXPECT_NE(out.find("Premature end of JPEG file"), std::string::npos);
        // The lost marker carries no picture data, so the pixels must equal those of the whole
        // file exactly.
        EXPECT_EQ(MeanDiff(whole, img, 3), 0.0);

        // Cuts before the last row's data are refused: inside the last scan,
        // and for a file of several scans right before its last one.
        std::vector<std::vector<uint8_t>> cuts = {std::vector<uint8_t>(bytes.begin(), bytes.end() - 40)};
        if (form.severalScans) {
            // Cutting at the last scan's start marker leaves all earlier scans complete. The rows
            // then have some data from those scans, and the file must still be refused because one
            // scan is absent. Inside scan data a 0xFF byte is followed by a stuffed 0, so this
            // pair can't occur there by chance.
            const size_t lastScan = LastMarker(bytes, 0xDA);
            ASSERT_GT(lastScan, 0u);
            cuts.emplace_back(bytes.begin(), bytes.begin() + long(lastScan));
        }
        for (const auto& cut : cuts) {
            WriteBytes(path, cut);
            testing::internal::CaptureStdout();
            EXPECT_EQ(0, LoadJpeg(img, path, 0, 1, false, nullptr));
            EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
        }
    }
}

TEST(JpegCodecTest, ProgressiveBombsAreRefusedBeforeTheyCost)
{
    // A small grey progressive file whose frame is then declared huge: its
    // coefficients are held whole whatever the scale, and every scan runs
    // over the whole frame.
    TempDir dir;
    std::vector<jpeg_scan_info> script;
    auto scan = [&](int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
        script.push_back(s);
    };
    // The script has 6 DC scans and 6 * 63 = 378 AC scans of the single grey component, 384 in
    // all.
    scan(0, 0, 0, 5);
    for (int al = 4; al >= 0; --al)
        scan(0, 0, al + 1, al);
    for (int round = 5; round >= 0; --round)
        for (int k = 1; k < 64; ++k)
            scan(k, k, round == 5 ? 0 : round + 1, round);
    const std::string small = dir.file("small.jpg");
    WriteWithLibjpeg(small, 16, 16, 1, JCS_GRAYSCALE,
                     [&](jpeg_compress_struct& c) {
                         c.scan_info = script.data();
                         c.num_scans = int(script.size());
                     },
                     SmoothRows(16, 16, 1));
    const std::vector<uint8_t> bytes = ReadBytes(small);
    size_t sof = 0;
    // Progressive files use the frame marker 0xC2, not the 0xC0 of baseline files. The fields
    // behind it have the same layout.
    for (size_t i = 0; i + 1 < bytes.size() && !sof; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2)
            sof = i;
    ASSERT_GT(sof, 0u);
    // Coefficients take 64 * 2 = 128 bytes per 8 x 8 block. A side of 20000 has 2500 * 2500 = 6.25
    // million blocks, or 800 MB. A side of 16000 has 2000 * 2000 = 4 million, or 512 MB, and 384
    // scans would make 1.5 billion block visits.
    struct Case {
        const char* name;
        int side;
    };
    // 20000 x 20000 needs 800 MB of coefficients; 16000 x 16000 fits the
    // budget but its 384 scans would each run over 4 million blocks.
    for (const Case& c : {Case{"coefficients over the budget", 20000}, Case{"many scans over a large frame", 16000}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = bytes;
        // Only the declared size changes; the scan data remains that of 16 x 16 pixels. Example:
        // 20000 is 0x4E20, stored as 0x4E, 0x20.
        b[sof + 5] = uint8_t(c.side >> 8), b[sof + 6] = uint8_t(c.side);
        b[sof + 7] = uint8_t(c.side >> 8), b[sof + 8] = uint8_t(c.side);
        const std::string path = dir.file("bomb.jpg");
        WriteBytes(path, b);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        CIplImage img;
        testing::internal::CaptureStdout();
        // At scale 8 the output would be only 2500 or 2000 pixels a side, so a check on the output
        // size alone would let both files through.
        EXPECT_EQ(0, LoadJpeg(img, path, 0, 8, false, nullptr));
        EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(seconds, 2.0);
        // ru_maxrss is the process's peak and doesn't fall, so the difference is how far this load
        // raised it. The limit of 200 MB lies well under the 512 MB of coefficients in the smaller
        // case.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200L * 1024);  // kilobytes
    }
}

namespace {

// A picture with detail in every 8 x 8 block (pseudo-random bytes over a
// gradient), so that strips hold real AC data and DC steps.
bool MakeDetailedPicture(CIplImage& img, int width, int height, int channels)
{
    // One channel needs CreateEx, because Create chooses only between three and four channels
    // through its alpha flag.
    const bool made = channels == 1 ? img.CreateEx(width, height, "GRAY", "GRAY", 1, 0, tvx::ipl::IPL_ORIGIN_BL, 8,
                                                   false, 0) == 1
                                    : img.Create(width, height, channels == 4);
    if (!made)
        return false;
    // The seed is fixed, so each run encodes the same picture and a failure can be repeated.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < width * channels; ++x) {
            // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
            // The low bits of such a sequence repeat quickly, so the noise below is taken from the
            // top five.
            seed = seed * 1664525u + 1013904223u;
            // x counts bytes, so x / channels is the pixel column. The noise is 0 to 31 times 3,
            // at most 93, and the sum wraps in a byte where the gradient grows large, which adds
            // sharp edges.
            row[x] = uint8_t((x / channels + y) / 9 + (seed >> 27) * 3);
        }
    }
    return true;
}

// The restart markers RST0..RST7 of a file, in order.
std::vector<int> RestartMarkers(const std::vector<uint8_t>& b)
{
    std::vector<int> found;
    // A 0xFF data byte inside a scan is followed by a stuffed 0, so 0xFF before 0xD0 to 0xD7 there
    // is a real marker.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7)
            found.push_back(b[i + 1] - 0xD0);
    return found;
}

// Sizes and channel counts are compared first, so that the row comparison stays within both
// images. Only the pixel bytes of a row are compared, not any padding after them.
bool SamePixels(const CIplImage& a, const CIplImage& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetChannels() != b.GetChannels())
        return false;
    for (int y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.GetRowPtr(y), b.GetRowPtr(y), size_t(a.GetWidth()) * a.GetChannels()) != 0)
            return false;
    return true;
}

} // namespace

// The strip writer's file decodes to exactly the pixels of the one-pass
// file, with libjpeg's own reader and with djpeg, and carries one restart
// marker between each two strips; what does not suit strips is the one-pass
// file itself.
TEST(JpegCodecTest, StripsDecodeToTheOnePassPixels)
{
    TempDir dir;
    struct Case {
        const char* name;
        int width, height, channels;
        bool keepAlpha;
        int quality, threads;
        // The strip count can differ from the thread count: five threads on 13 MCU rows give three
        // strips, and two threads on the widest picture also give three.
        int strips;    // expected; 1: the one-pass bytes
        // This is the MCU rows per strip times the MCUs per row. The file stores it in 16 bits, so
        // it can't exceed 65535.
        int interval;  // expected restart interval in MCUs
    };
    // Colour MCUs are 16 pixels a side and grey ones 8. The grey case has 640 / 8 = 80 MCUs a row
    // and 61 rows; shared among 4 that rounds up to 16 rows. In the widest case 65535 / 4095
    // allows 16 rows, although two strips of its 40 rows would need 20.
    const Case cases[] = {
        // 42 MCU rows of 63 MCUs: 14 rows a strip.
        {"colour, three strips", 1001, 667, 3, false, 90, 3, 3, 14 * 63},
        // 101 MCU rows: 11 a strip, RST0..RST7 then RST0 again, and the last
        // strip 17 rows (2 MCU rows, the second cut short).
        {"colour, ten strips, last one short", 997, 1601, 3, false, 90, 10, 10, 11 * 63},
        {"grey, MCU of 8 rows", 640, 481, 1, false, 85, 4, 4, 16 * 80},
        {"four channels kept (YCCK)", 300, 200, 4, true, 95, 2, 2, 7 * 19},
        {"four channels, fourth dropped", 300, 200, 4, false, 90, 5, 3, 5 * 19},
        // 4095 MCUs a row: the interval allows 16 rows, so 3 strips on 2 threads.
        {"restart interval at its bound", 32760, 320, 1, false, 90, 2, 3, 16 * 4095},
        {"too small for two strips", 60, 40, 3, false, 90, 8, 1, 0},
        {"one thread", 400, 300, 3, false, 90, 1, 1, 0},
        {"negative quality", 400, 300, 3, false, -90, 4, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIplImage src;
        ASSERT_TRUE(MakeDetailedPicture(src, c.width, c.height, c.channels));
        src.SetDpi(300, 300);
        const std::string one = dir.file("one.jpg"), strips = dir.file("strips.jpg");
        ASSERT_EQ(1, WriteFile(src, one, c.quality, c.keepAlpha, false, nullptr));
        ASSERT_EQ(1, SaveJpegInStrips(src, strips, c.quality, c.keepAlpha, c.threads));
        const std::vector<uint8_t> bytes = ReadBytes(strips);
        // When strips don't apply, the file must match the one-pass file byte for byte, so no
        // further check is needed.
        if (c.strips == 1) {
            EXPECT_EQ(bytes, ReadBytes(one));
            continue;
        }
        const HeaderInfo a = ReadHeader(one), b = ReadHeader(strips);
        EXPECT_EQ(a.restartInterval, 0);
        EXPECT_EQ(b.restartInterval, c.interval);
        std::vector<int> expected;
        // One marker stands between neighbouring strips, none after the last, and the numbers run
        // modulo 8. Ten strips give 0 to 7 and then 0.
        for (int i = 0; i + 1 < c.strips; ++i)
            expected.push_back(i % 8);
        EXPECT_EQ(RestartMarkers(bytes), expected);
        EXPECT_EQ(b.width, a.width);
        // The header has to state the height of the whole picture and not that of the first strip.
        EXPECT_EQ(b.height, c.height);
        EXPECT_EQ(b.space, a.space);
        EXPECT_EQ(b.adobe, a.adobe);
        EXPECT_EQ(b.xDensity, a.xDensity);

        const int alphaMode = c.channels == 4 && c.keepAlpha ? 1 : 0;
        CIplImage want, got;
        ASSERT_EQ(1, LoadJpeg(want, one, alphaMode, 1, false, nullptr));
        ASSERT_EQ(1, LoadJpeg(got, strips, alphaMode, 1, false, nullptr));
        // Exact equality is possible because strips end on MCU rows. Each block is transformed and
        // quantised from the same pixels, and a restart only resets the DC prediction, which loses
        // nothing.
        EXPECT_TRUE(SamePixels(want, got));
        if (c.channels == 3) {
            // An independent reader agrees.
            const std::string ppmOne = dir.file("one.ppm"), ppmStrips = dir.file("strips.ppm");
            ASSERT_TRUE(RunProgram({"djpeg", "-ppm", "-outfile", ppmOne, one}));
            ASSERT_TRUE(RunProgram({"djpeg", "-ppm", "-outfile", ppmStrips, strips}));
            EXPECT_EQ(ReadBytes(ppmOne), ReadBytes(ppmStrips));
        }
    }
}

TEST(JpegCodecTest, StripWriterFailsCleanly)
{
    TempDir dir;
    CIplImage src, empty;
    ASSERT_TRUE(MakeDetailedPicture(src, 640, 480, 3));
    // One capture spans all three calls, so the count below also shows that the two calls with an
    // empty image log nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, SaveJpegInStrips(src, dir.file("no/such/folder/a.jpg"), 90, false, 4));
    EXPECT_EQ(0, SaveJpegInStrips(empty, dir.file("b.jpg"), 90, false, 4));
    // The vector starts with three bytes to show that a failed encode clears it and doesn't leave
    // old contents behind.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(0, EncodeJpegInStrips(empty, 90, false, out, 4));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);  // the missing folder
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.jpg")));
    // Nothing may remain in the folder after the failures, neither an output file nor a partly
    // written one under another name.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("")));
}
