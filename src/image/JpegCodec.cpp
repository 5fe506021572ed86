#include "image/JpegCodec.h"

#include "image/ImageKeys.h"
#include "image/IplImage.h"
#include "image/JpegStream.h"
#include "image/ReplaceFile.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

namespace tvx::image {
namespace {

constexpr int kBatchRows = 16;
constexpr const char* kReadError = "Error reading the file";
constexpr const char* kWriteError = "Error writing the file";

int DpiFromDensity(int unit, int density)
{
    // Unit 2 is dots per centimetre; 0 (aspect only) and 1 (per inch) are
    // taken as they stand.
    return unit == 2 ? static_cast<int>(density * 2.54) : density;
}

// Everything the decoder needs; reached through a pointer so nothing the
// error exit jumps back over is a local that changed after the setjmp.
struct DecodeJob {
    CIplImage* image;
    std::FILE* file;
    int alphaMode;
    int denominator;
    CRc4* cipher;
    bool headerOnly;
    // Whether all of the data had arrived before the finish.
    bool complete;
    // Picture rows written so far (from the top), of an image of outHeight
    // rows once it is made.
    int rowsDone;
    int outHeight;
    // Header results.
    int width;
    int height;
    int components;
    jpeg_decompress_struct cinfo;
    jpegio::ScanWatch watch;
    bool tiled = false;  // decode into the tile store
};

// A failed decode leaves the rows it never wrote zero (the image's memory is
// reused, not fresh).
void ZeroRowsNotDecoded(DecodeJob* job)
{
    if (job->outHeight <= 0)
        return;
    CIplImage& image = *job->image;
    for (int y = 0; y < job->outHeight - job->rowsDone; ++y)  // memory rows, bottom up
        if (uint8_t* row = image.GetRowPtr(y))
            std::memset(row, 0, static_cast<size_t>(image.GetRowBytes()));
}

// Decodes (or with headerOnly reads the header of) the stream at the job's
// file. No C++ object with a destructor lives in this frame.
int Decode(DecodeJob* job, jpegio::ErrorManager* err)
{
    jpeg_decompress_struct& cinfo = job->cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err->pub;
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&job->cinfo);
        ZeroRowsNotDecoded(job);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpegio::LimitScans(&cinfo, job->watch);
    jpegio::UseFileSource(&cinfo, job->file, job->cipher);
    jpeg_read_header(&cinfo, TRUE);
    job->width = static_cast<int>(cinfo.image_width);
    job->height = static_cast<int>(cinfo.image_height);
    job->components = cinfo.num_components;
    if (job->headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }

    // A progressive frame is held whole as coefficients whatever the scale:
    // a few bytes can declare gigabytes of them.
    if (!jpegio::CoefficientsFit(&cinfo)) {
        jpegio::ReportFailure(*err);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(JpegScaleFor(job->denominator));
    cinfo.dct_method = JDCT_ISLOW;

    const int nc = cinfo.num_components;
    const bool alpha = (job->alphaMode == 1 && nc == 4) || job->alphaMode == 2;
    bool dropFourth = false;  // decode 4 bytes, keep the first three
    if (nc == 4) {
        // The bytes come back as they went in: blue, green, red and alpha.
        if (cinfo.jpeg_color_space != JCS_YCCK && cinfo.jpeg_color_space != JCS_CMYK)
            goto fail;
        if (!alpha && cinfo.jpeg_color_space != JCS_YCCK)
            goto fail;  // plain CMYK has no colour of ours to give
        cinfo.out_color_space = JCS_CMYK;
        dropFourth = !alpha;
    } else if (nc == 1 || nc == 3) {
        cinfo.out_color_space = alpha ? JCS_EXT_BGRA : JCS_EXT_BGR;
    } else {
        goto fail;
    }

    jpeg_start_decompress(&cinfo);
    {
        CIplImage& image = *job->image;
        const int w = static_cast<int>(cinfo.output_width);
        const int h = static_cast<int>(cinfo.output_height);
        // Every row is written below, or zeroed when the decode fails.
        const bool made = job->tiled ? image.CreateTiled(w, h, alpha ? 4 : 3, alpha ? 4 : 0, alpha ? "RGBA" : "RGB",
                                                         alpha ? "BGRA" : "BGR", ipl::IPL_ORIGIN_BL)
                                     : image.CreateForOverwrite(w, h, alpha);
        if (!made) {
            jpeg_destroy_decompress(&cinfo);  // Create has said why
            return 0;
        }
        job->outHeight = h;
        job->rowsDone = 0;
        image.SetDpi(DpiFromDensity(cinfo.density_unit, cinfo.X_density),
                     DpiFromDensity(cinfo.density_unit, cinfo.Y_density));
        const bool direct = !dropFourth && !image.IsTiled();
        JSAMPARRAY buffer = nullptr;
        if (!direct) {  // a tiled row is as wide as its tiles
            const JDIMENSION bytes = std::max<JDIMENSION>(
                cinfo.output_width * cinfo.output_components,
                image.IsTiled() ? static_cast<JDIMENSION>(image.GetRowBytes()) : 0);
            buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, bytes,
                                                kBatchRows);
            // The bytes past the pixels, which the tiles take too, are zero.
            for (int k = 0; k < kBatchRows; ++k)
                std::memset(buffer[k], 0, bytes);
        }
        JSAMPROW rows[kBatchRows];
        while (cinfo.output_scanline < cinfo.output_height) {
            const int first = static_cast<int>(cinfo.output_scanline);
            const int want = std::min(kBatchRows, h - first);
            for (int k = 0; k < want; ++k)
                rows[k] = direct ? image.GetRowPtr(h - 1 - (first + k)) : buffer[k];
            const int got = static_cast<int>(jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(want)));
            job->rowsDone = first + got;
            if (!direct) {
                for (int k = 0; dropFourth && k < got; ++k) {
                    uint8_t* out = image.IsTiled() ? buffer[k] : image.GetRowPtr(h - 1 - (first + k));
                    const uint8_t* in = buffer[k];
                    for (int x = 0; x < w; ++x) {  // forward in place is safe
                        out[3 * x] = in[4 * x];
                        out[3 * x + 1] = in[4 * x + 1];
                        out[3 * x + 2] = in[4 * x + 2];
                    }
                    if (image.IsTiled())  // the tiles' bytes past the pixels stay zero
                        std::memset(out + 3 * w, 0, static_cast<size_t>(w));
                }
                // The batch's rows go into the tiles together (memory rows
                // counting down); a tile the swap file refuses fails the load.
                if (image.IsTiled() && got > 0 && !image.PutRows(h - 1 - first, got, -1, buffer))
                    goto fail;
            }
            // The stream ended before its data: what was there is decoded,
            // the rest never will be.
            if (err->dataMissing || got == 0)
                goto fail;
        }
    }
    // A file may end without its end-of-image marker: taken when every row's
    // data is there (the warning stays in the log), refused otherwise.
    // (What the check reads is freed by the finish, which may meet the end.)
    job->complete = jpegio::InputComplete(&cinfo, *err, job->watch);
    jpeg_finish_decompress(&cinfo);
    if (err->endOfFile && !job->complete)
        goto fail;
    if (err->endOfFile && err->failText)
        ImgWarning("%s\n", err->endOfFileText);
    jpeg_destroy_decompress(&cinfo);
    return 1;

fail:
    jpegio::ReportFailure(*err);
    jpeg_destroy_decompress(&cinfo);
    ZeroRowsNotDecoded(job);
    return 0;
}

struct EncodeJob {
    const CIplImage* image;
    std::FILE* file;
    int quality;
    bool keepAlpha;
    CRc4* cipher;
    jpeg_compress_struct cinfo;
    jpeg_scan_info scans[4];
    // The picture rows written (counted from the top): rows from top, or
    // every row from top down when rows is negative.
    int top = 0;
    int rows = -1;
};

int Encode(EncodeJob* job, jpegio::ErrorManager* err)
{
    const CIplImage& image = *job->image;
    jpeg_compress_struct& cinfo = job->cinfo;
    jpeg_scan_info* scans = job->scans;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err->pub;
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(&job->cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpegio::UseFileDestination(&cinfo, job->file, job->cipher);

    const int w = image.GetWidth();
    const int h = image.GetHeight();
    const int channels = image.GetChannels();
    const int top = job->top;
    const int count = job->rows < 0 ? h - top : job->rows;
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(count);
    cinfo.input_components = channels;
    const bool ycck = channels == 4 && job->keepAlpha;
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE
                           : channels == 3 ? JCS_EXT_BGR
                           : ycck          ? JCS_CMYK
                                           : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    if (ycck)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;

    int quality = std::clamp(job->quality, -100, 100);
    if (quality < 0) {
        quality = -quality;
        if (cinfo.num_components >= 3) {
            // Luminance 4 x 4 against 1 x 1 chroma (alpha, when kept, at full
            // resolution like luminance). An MCU of that ratio is too large
            // for one interleaved scan, so each component gets its own.
            for (int c = 0; c < cinfo.num_components; ++c) {
                const int f = (c == 1 || c == 2) ? 1 : 4;
                cinfo.comp_info[c].h_samp_factor = f;
                cinfo.comp_info[c].v_samp_factor = f;
                scans[c].comps_in_scan = 1;
                scans[c].component_index[0] = c;
                scans[c].Ss = 0;
                scans[c].Se = DCTSIZE2 - 1;
                scans[c].Ah = 0;
                scans[c].Al = 0;
            }
            cinfo.scan_info = scans;
            cinfo.num_scans = cinfo.num_components;
        }
    }
    jpeg_set_quality(&cinfo, quality, FALSE);

    int dpiX = 72, dpiY = 72;
    image.GetDpi(dpiX, dpiY);
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(std::clamp(dpiX, 1, 65535));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(dpiY, 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);

    JSAMPARRAY buffer = nullptr;
    if (image.IsTiled())
        buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                            static_cast<JDIMENSION>(image.GetRowBytes()), 1);
    JSAMPROW rows[kBatchRows];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int first = top + static_cast<int>(cinfo.next_scanline);
        int n = std::min(kBatchRows, top + count - first);
        if (buffer) {
            image.GetRow(h - 1 - first, buffer[0]);
            rows[0] = buffer[0];
            n = 1;
        } else {
            for (int k = 0; k < n; ++k)
                rows[k] = image.GetRowPtr(h - 1 - (first + k));
        }
        jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

// Makes the cipher of an enciphered stream from the key, or the default key.
// false when there is no key to use (with a warning when warn is set).
bool MakeCipher(bool enciphered, const ImageKey* key, std::optional<CRc4>& cipher, bool warn)
{
    if (!enciphered)
        return true;
    const std::optional<ImageKey> k = ResolveImageKey(key);
    if (!k) {
        if (warn)
            ImgWarning("No key for the protected image\n");
        return false;
    }
    cipher.emplace(*k);
    return true;
}

bool CanWrite(const CIplImage& image)
{
    const int c = image.GetChannels();
    return image.IsValid() && image.GetDepth() == 8 && (c == 1 || c == 3 || c == 4);
}

// Strips of a picture compressed apart and joined with restart markers.
//
// A restart marker resets the decoder's DC predictions and its bit reader,
// which is exactly the state a fresh compression of the next rows starts
// from. Each strip but the last holds whole MCU rows, so no strip pads its
// bottom edge, and the encoder's colour conversion, downsampling (no
// smoothing), DCT and quantisation work within one MCU row: the joined file
// holds the same coefficients as one pass over the whole picture, and
// decodes to the same pixels.

// Where the parts of one strip's stream lie.
struct StripLayout {
    size_t sof = 0;        // the frame marker (its height is at +5)
    size_t sos = 0;        // the scan marker
    size_t dataBegin = 0;  // the first byte of entropy-coded data
    size_t dataEnd = 0;    // the end-of-image marker after the data
    int components = 0;
    int maxH = 0, maxV = 0;  // sampling factors
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A single-scan sequential Huffman stream, as the encoder writes it without
// restarts: SOI, tables, SOF0/SOF1, one SOS holding every component, data,
// EOI. False for anything else (the caller then compresses in one pass).
bool ParseStrip(const uint8_t* s, size_t size, StripLayout& l)
{
    if (size < 6 || s[0] != 0xFF || s[1] != 0xD8 || s[size - 2] != 0xFF || s[size - 1] != 0xD9)
        return false;
    size_t p = 2;
    while (p + 4 <= size) {
        if (s[p] != 0xFF)
            return false;
        const uint8_t marker = s[p + 1];
        const size_t length = Be16(s + p + 2);
        if (length < 2 || p + 2 + length > size)
            return false;
        if (marker == 0xC0 || marker == 0xC1) {
            if (l.sof || length < 8)
                return false;
            l.sof = p;
            l.components = s[p + 9];
            if (l.components < 1 || length != 8u + 3u * static_cast<size_t>(l.components))
                return false;
            for (int c = 0; c < l.components; ++c) {
                l.maxH = std::max(l.maxH, s[p + 11 + 3 * c] >> 4);
                l.maxV = std::max(l.maxV, s[p + 11 + 3 * c] & 15);
            }
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
                   marker == 0xDD) {
            return false;  // another kind of frame, or restarts already
        } else if (marker == 0xDA) {
            if (!l.sof || length < 3 || s[p + 4] != l.components)
                return false;
            l.sos = p;
            l.dataBegin = p + 2 + length;
            l.dataEnd = size - 2;
            return l.dataBegin <= l.dataEnd;
        }
        p += 2 + length;
    }
    return false;
}

// One strip's compressed stream, in memory.
struct StripStream {
    char* bytes = nullptr;
    size_t size = 0;
    bool ok = false;
    StripStream() = default;
    StripStream(const StripStream&) = delete;
    StripStream& operator=(const StripStream&) = delete;
    ~StripStream() { std::free(bytes); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes); }
};

void CompressStrip(const CIplImage& image, int quality, bool keepAlpha, int top, int rows, StripStream& out)
{
    std::FILE* mem = ::open_memstream(&out.bytes, &out.size);
    if (!mem)
        return;
    EncodeJob job{&image, mem, quality, keepAlpha, nullptr, {}, {}, top, rows};
    jpegio::ErrorManager err;
    jpegio::InitErrorManager(err, nullptr);  // one warning for the whole picture, from the caller
    const int ok = Encode(&job, &err);
    out.ok = std::fclose(mem) == 0 && ok && out.bytes;
}

constexpr int kMinStripMcuRows = 4;
constexpr int kMaxRestartInterval = 65535;

// 1 joined, 0 failed (warned), -1 not suited to strips (nothing said).
int CompressInStrips(const CIplImage& image, int quality, bool keepAlpha, int threads, std::vector<uint8_t>& out)
{
    if (quality < 0 || image.IsTiled() || threads == 1)
        return -1;
    const int w = image.GetWidth(), h = image.GetHeight();
    // The MCU of the encoder's defaults: 8 x 8 for grey, 16 x 16 for the
    // colour forms (luminance, and K, sampled 2 x 2); checked on the result.
    const int mcu = image.GetChannels() == 1 ? 8 : 16;
    const int mcuRows = (h + mcu - 1) / mcu;
    const int perRow = (w + mcu - 1) / mcu;
    if (perRow > kMaxRestartInterval)
        return -1;
    const int want = threads > 0 ? threads : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    int strips = std::min(want, mcuRows / kMinStripMcuRows);
    if (strips < 2)
        return -1;
    // The restart interval counts MCUs, at most 65535 of them.
    const int stripMcuRows = std::min((mcuRows + strips - 1) / strips, kMaxRestartInterval / perRow);
    strips = (mcuRows + stripMcuRows - 1) / stripMcuRows;
    const int stripRows = stripMcuRows * mcu;

    std::vector<StripStream> parts(static_cast<size_t>(strips));
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < strips; i = next++) {
            const int top = i * stripRows;
            CompressStrip(image, quality, keepAlpha, top, std::min(stripRows, h - top), parts[static_cast<size_t>(i)]);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(want));
    for (int k = 1; k < std::min(want, strips); ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer hands: this thread takes what is left
        }
    }
    work();
    for (std::thread& t : helpers)
        t.join();

    for (const StripStream& part : parts)
        if (!part.ok) {
            ImgWarning("%s\n", kWriteError);
            return 0;
        }
    StripLayout first;
    if (!ParseStrip(parts[0].data(), parts[0].size, first) || first.maxH * 8 != mcu || first.maxV * 8 != mcu ||
        (first.components > 1) != (mcu == 16))
        return -1;
    size_t total = first.dataBegin + 6 + 2;
    for (const StripStream& part : parts) {
        // Every strip's header is the first one's but for the frame height.
        StripLayout l;
        if (!ParseStrip(part.data(), part.size, l) || l.sof != first.sof || l.dataBegin != first.dataBegin ||
            std::memcmp(part.data(), parts[0].data(), first.sof + 5) != 0 ||
            std::memcmp(part.data() + first.sof + 7, parts[0].data() + first.sof + 7,
                        first.dataBegin - first.sof - 7) != 0)
            return -1;
        total += l.dataEnd - l.dataBegin + 2;
    }

    out.clear();
    out.reserve(total);
    const uint8_t* head = parts[0].data();
    out.insert(out.end(), head, head + first.sos);
    const int interval = stripMcuRows * perRow;
    const uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(interval >> 8),
                            static_cast<uint8_t>(interval & 0xFF)};
    out.insert(out.end(), dri, dri + 6);
    out.insert(out.end(), head + first.sos, head + first.dataBegin);
    out[first.sof + 5] = static_cast<uint8_t>(h >> 8);
    out[first.sof + 6] = static_cast<uint8_t>(h & 0xFF);
    for (int i = 0; i < strips; ++i) {
        if (i > 0) {
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + ((i - 1) & 7)));  // RST0 .. RST7 in turn
        }
        const uint8_t* data = parts[static_cast<size_t>(i)].data();
        out.insert(out.end(), data + first.dataBegin, data + parts[static_cast<size_t>(i)].size - 2);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return 1;
}

} // namespace

int JpegScaleFor(int denominator)
{
    if (denominator >= 8)
        return 8;
    if (denominator >= 4)
        return 4;
    if (denominator >= 2)
        return 2;
    return 1;
}

int PingJpegStream(std::FILE* file, int& width, int& height, int& components, bool enciphered,
                   const ImageKey* key)
{
    if (!file)
        return 0;
    try {
        std::optional<CRc4> cipher;
        if (!MakeCipher(enciphered, key, cipher, false))
            return 0;
        DecodeJob job{nullptr, file, 0, 1, cipher ? &*cipher : nullptr, true, false, 0, 0, 0, 0, 0, {}, {}};
        jpegio::ErrorManager err;
        jpegio::InitErrorManager(err, nullptr);
        if (!Decode(&job, &err))
            return 0;
        width = job.width;
        height = job.height;
        components = job.components;
        return 1;
    } catch (...) {
        return 0;
    }
}

int PingJpeg(const std::string& path, int& width, int& height, const ImageKey*, int* components)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    int c = 0;
    const int ok = PingJpegStream(f, width, height, c, false, nullptr);
    std::fclose(f);
    if (ok && components)
        *components = c;
    return ok;
}

int ReadJpegStream(CIplImage& image, std::FILE* file, int alphaMode, int scaleDenom, bool enciphered,
                   bool tiled, const ImageKey* key)
{
    if (!file)
        return 0;
    try {
        std::optional<CRc4> cipher;
        if (!MakeCipher(enciphered, key, cipher, true))
            return 0;
        DecodeJob job{&image, file, alphaMode, scaleDenom, cipher ? &*cipher : nullptr, false, false, 0, 0, 0, 0, 0, {}, {}};
        job.tiled = tiled;
        jpegio::ErrorManager err;
        jpegio::InitErrorManager(err, kReadError);
        return Decode(&job, &err);
    } catch (...) {
        ImgWarning("%s\n", kReadError);
        return 0;
    }
}

int LoadJpeg(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
             const ImageKey* key)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ImgWarning("Can't open file %s\n", path.c_str());
        return 0;
    }
    const int ok = ReadJpegStream(image, f, alphaMode, factor, key != nullptr, tiled, key);
    std::fclose(f);
    return ok;
}

int WriteJpegStream(const CIplImage& image, std::FILE* file, int quality, bool keepAlpha, bool enciphered,
                    const ImageKey* key)
{
    if (!file || !image.IsValid())
        return 0;
    if (!CanWrite(image)) {
        ImgWarning("%s\n", kWriteError);
        return 0;
    }
    try {
        std::optional<CRc4> cipher;
        if (!MakeCipher(enciphered, key, cipher, true))
            return 0;
        EncodeJob job{&image, file, quality, keepAlpha, cipher ? &*cipher : nullptr, {}, {}};
        jpegio::ErrorManager err;
        jpegio::InitErrorManager(err, kWriteError);
        return Encode(&job, &err);
    } catch (...) {
        ImgWarning("%s\n", kWriteError);
        return 0;
    }
}

int SaveJpeg(const CIplImage& image, const std::string& path, int quality, bool keepAlpha, const ImageKey*,
             bool)
{
    if (!image.IsValid())
        return 0;
    CReplaceFile out(path);
    if (!out.File()) {
        ImgWarning("Can't create file %s\n", path.c_str());
        return 0;
    }
    if (!WriteJpegStream(image, out.File(), quality, keepAlpha, false, nullptr))
        return 0;
    if (!out.Commit()) {
        ImgWarning("%s\n", kWriteError);
        return 0;
    }
    return 1;
}

int EncodeJpeg(const CIplImage& image, int quality, bool keepAlpha, std::vector<uint8_t>& out)
{
    out.clear();
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* mem = ::open_memstream(&buffer, &size);
    if (!mem) {
        ImgWarning("Can't allocate memory for the JPEG stream");
        return 0;
    }
    const int ok = WriteJpegStream(image, mem, quality, keepAlpha, false, nullptr);
    const bool closed = std::fclose(mem) == 0;
    if (ok && closed && buffer)
        out.assign(reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + size);
    std::free(buffer);
    return ok && closed && !out.empty() ? 1 : 0;
}

int EncodeJpegInStrips(const CIplImage& image, int quality, bool keepAlpha, std::vector<uint8_t>& out, int threads)
{
    out.clear();
    if (!image.IsValid())
        return 0;
    if (!CanWrite(image)) {
        ImgWarning("%s\n", kWriteError);
        return 0;
    }
    try {
        const int joined = CompressInStrips(image, quality, keepAlpha, threads, out);
        if (joined >= 0)
            return joined;
    } catch (const std::bad_alloc&) {
        ImgWarning("%s\n", kWriteError);
        return 0;
    }
    return EncodeJpeg(image, quality, keepAlpha, out);
}

int SaveJpegInStrips(const CIplImage& image, const std::string& path, int quality, bool keepAlpha, int threads)
{
    std::vector<uint8_t> bytes;
    if (!EncodeJpegInStrips(image, quality, keepAlpha, bytes, threads))
        return 0;
    CReplaceFile out(path);
    if (!out.File()) {
        ImgWarning("Can't create file %s\n", path.c_str());
        return 0;
    }
    // Unbuffered: the bytes go to the file in one write.
    std::setvbuf(out.File(), nullptr, _IONBF, 0);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.File()) != bytes.size() || !out.Commit()) {
        ImgWarning("%s\n", kWriteError);
        return 0;
    }
    return 1;
}

} // namespace tvx::image
