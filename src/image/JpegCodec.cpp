#include "image/JpegCodec.h"

#include "image/ImageKeys.h"
#include "image/IplImage.h"
#include "image/JpegStream.h"
#include "image/ReplaceFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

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
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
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
        const int first = static_cast<int>(cinfo.next_scanline);
        int n = std::min(kBatchRows, h - first);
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

} // namespace tvx::image
