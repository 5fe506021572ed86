// The file members of CIplImage: loading by type, to fit a size, through the
// appended preview, and saving by type.

#include "image/IplImage.h"

#include "image/ColorOps.h"
#include "image/ImageFile.h"
#include "image/ImageKeys.h"
#include "image/JpegCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tvx::image {
namespace {

constexpr int kAppendTarget = 1024;

// Long side `side`, the other side in proportion (integer), at least 1.
void FitSize(int width, int height, int side, int& outW, int& outH)
{
    const int longSide = std::max(width, height);
    const int shortSide =
        std::max(1, static_cast<int>(static_cast<int64_t>(side) * std::min(width, height) / std::max(longSide, 1)));
    outW = width >= height ? side : shortSide;
    outH = width >= height ? shortSide : side;
}

// Resamples src into dst made to fit side, with src's alpha.
int ResampleToFit(CIplImage& src, CIplImage& dst, int side)
{
    int w = 0, h = 0;
    FitSize(src.GetWidth(), src.GetHeight(), std::max(side, 1), w, h);
    if (!dst.Create(w, h, src.GetAlphaChannel() != 0))
        return 0;
    int dx = 72, dy = 72;
    src.GetDpi(dx, dy);
    dst.SetDpi(dx, dy);
    return src.ResizeTo(dst, ipl::IPL_INTER_CUBIC);
}

// Gives the image the channel count the caller's alpha mode asks for (a
// picture loaded with mode 1 for the preview keeps what the file had).
int ApplyAlphaMode(CIplImage& image, int alphaMode)
{
    const bool has = image.GetAlphaChannel() != 0;
    const bool want = alphaMode == 2 || (alphaMode == 1 && has);
    if (has == want)
        return 1;
    CIplImage out;
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    if (!out.Create(w, h, want, want, 255))
        return 0;
    int dx = 72, dy = 72;
    image.GetDpi(dx, dy);
    out.SetDpi(dx, dy);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = image.GetRowPtr(y);
        uint8_t* d = out.GetRowPtr(y);
        if (want)
            for (int x = 0; x < w; ++x)
                std::memcpy(d + 4 * x, s + 3 * x, 3);
        else
            for (int x = 0; x < w; ++x)
                std::memcpy(d + 3 * x, s + 4 * x, 3);
    }
    // Take the converted pixels over: reload this image from out.
    if (!image.Create(w, h, want))
        return 0;
    for (int y = 0; y < h; ++y)
        std::memcpy(image.GetRowPtr(y), out.GetRowPtr(y), static_cast<size_t>(out.GetRowBytes()));
    image.SetDpi(dx, dy);
    return 1;
}

bool IsProtectedType(int type)
{
    return type == ImageTypeProtected || type == ImageTypeProtectedSecondKey || type == ImageTypeProtectedNoKey;
}

// Loads a file whose type has been sniffed, with that type's reader.
int LoadByType(CIplImage& image, int type, const std::string& path, int alphaMode, int factor, bool tiled,
               const ImageKey* key)
{
    switch (type) {
    case ImageTypeJpeg:
    case ImageTypeProtectedNoKey:  // its plain preview, from the start of the file
        return LoadJpeg(image, path, alphaMode, factor, tiled, nullptr);
    case ImageTypeProtected:
        return LoadProtectedJpeg(image, path, alphaMode, factor, tiled, key);
    case ImageTypeProtectedSecondKey: {
        const std::optional<ImageKey> second = SecondImageKey();
        return second ? LoadProtectedJpeg(image, path, alphaMode, factor, tiled, &*second) : 0;
    }
    case ImageTypeUnknown:
        return 0;
    default:
        if (ImageLoadFn load = ImageLoaderFor(static_cast<ImageFileType>(type)))
            return load(image, path, alphaMode, factor, tiled, key);
        return 0;
    }
}

// Runs a load: on failure (or an exception) the image is left empty; on
// success the profile conversion follows when asked.
template <typename Fn>
int RunLoad(CIplImage& image, const std::string& path, bool applyProfile, Fn&& load)
{
    try {
        if (load() != 1) {
            image.Destroy();
            return 0;
        }
        if (applyProfile)
            ConvertToWorkingProfile(path, image.GetIplImage(), image.GetWorkingProfile());
        return 1;
    } catch (...) {
        image.Destroy();
        return 0;
    }
}

} // namespace

int CIplImage::Load(const std::string& path, int alphaMode, int factor, bool applyProfile, bool tiled,
                    const ImageKey* key)
{
    return RunLoad(*this, path, applyProfile, [&] {
        int w = 0, h = 0;
        int ok = 0;  // also when no format answers
        if (IsProtectedJpeg(path, w, h, key)) {
            ok = LoadProtectedJpeg(*this, path, alphaMode, factor, tiled, key);
        } else if (auto second = SecondImageKey(); second && IsProtectedJpeg(path, w, h, &*second)) {
            ok = LoadProtectedJpeg(*this, path, alphaMode, factor, tiled, &*second);
        } else {
            for (const ImageReader& r : ImageReaders()) {
                if (r.ping(path, w, h, key)) {
                    ok = r.load(*this, path, alphaMode, factor, tiled, r.type == ImageTypeJpeg ? nullptr : key);
                    break;
                }
            }
        }
        return ok;
    });
}

int CIplImage::LoadToFit(const std::string& path, int alphaMode, int maxSide, bool applyProfile, bool tiled,
                         const ImageKey* key)
{
    return RunLoad(*this, path, applyProfile, [&] {
        int w = 0, h = 0;
        const int type = SniffImageType(path, w, h, key);
        if (type == ImageTypeUnknown)
            return 0;
        if (type == ImageTypeProtectedNoKey) {
            // What this load gives is printed or handed on at its size: the
            // plain 256-pixel preview of a protected photo is no stand-in.
            ImgWarning("No key for the protected image %s\n", path.c_str());
            return 0;
        }
        int factor = 1;
        while (factor < 8 && (w / factor > maxSide || h / factor > maxSide))
            factor *= 2;
        return LoadByType(*this, type, path, alphaMode, factor, tiled, key);
    });
}

int CIplImage::LoadPreview(const std::string& path, int alphaMode, bool append, int maxSide, bool resample,
                           bool applyProfile, const ImageKey* key)
{
    return RunLoad(*this, path, applyProfile, [&] {
        CIplImage temp;
        int ok = LoadAppendedPreview(resample ? temp : *this, path, alphaMode, maxSide);
        if (ok && resample)
            ok = ResampleToFit(temp, *this, maxSide);
        if (!ok) {
            int w = 0, h = 0;
            const int type = SniffImageType(path, w, h, key);
            if (type == ImageTypeUnknown)
                return 0;
            const int longSide = std::max(w, h);
            const int target = append ? kAppendTarget : maxSide;
            int factor = 1;
            bool viaTemp = false;
            if (resample || append) {
                while (longSide / factor > 2 * target && factor < 8)
                    factor *= 2;
                viaTemp = longSide / factor > target;
            } else {
                while (longSide / factor > target && factor < 8)
                    factor *= 2;
            }
            CIplImage& dst = viaTemp ? temp : *this;
            ok = LoadByType(dst, type, path, append ? 1 : alphaMode, factor, false, key);
            if (ok && viaTemp)
                ok = ResampleToFit(temp, *this, target);
            if (ok && append) {
                // A protected file never gets a plain preview of its picture.
                const AppendOutcome outcome =
                    IsProtectedType(type) ? AppendOutcome::Refused : AppendPreviewOnce(*this, path);
                if (outcome == AppendOutcome::Appended || outcome == AppendOutcome::AlreadyThere)
                    ok = LoadAppendedPreview(*this, path, alphaMode, maxSide);
                else
                    ok = ApplyAlphaMode(*this, alphaMode);  // the decoded picture it is
            }
        }
        return ok;
    });
}

int CIplImage::Save(const std::string& path, int type, bool keepAlpha, int quality, const ImageKey* key,
                    bool useWic)
{
    try {
        switch (type) {
        case ImageTypeJpeg:
            return SaveJpeg(*this, path, quality, keepAlpha, key, useWic);
        case ImageTypeProtected:
            return SaveProtectedJpeg(*this, path, quality, keepAlpha, key);
        case ImageTypeTiff:
            if (ImageSaveFn save = ImageWriter(ImageTypeTiff))
                return save(*this, path, keepAlpha, quality, key);
            ImgWarning("Can't save images of type %d\n", type);
            return 0;
        default:
            ImgWarning("Can't save images of type %d\n", type);
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

} // namespace tvx::image
