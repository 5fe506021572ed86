#pragma once
// Photo files: what a path holds, the readers in detection order, and the
// station's two containers closed by the 64-byte ImageFileTrailer:
//
//  appended preview   the photo file as it was, then at the block start u32
//                     width, u32 height and a plain JPEG of a reduced copy
//                     (quality 90, alpha kept), then the trailer with bit 0.
//  protected JPEG     a plain JPEG reduced to 256 pixels from offset 0, then
//                     the full picture as an RC4-enciphered JPEG stream from
//                     the trailer's field 32, then the trailer with bit 2 and
//                     field 8 at the trailer's own position.
//
// Photo files are the customers' originals and several stations share them:
// - A trailer is trusted only after validation (magics, block start and sizes
//   inside the file, a JPEG start marker at a preview block, and the photo's
//   own JPEG stream, walked marker by marker, ending by the block start or,
//   for a protected file, by its enciphered stream); a file whose trailer does
//   not validate is shown as a plain photo and is never cut or appended to.
// - Appending or cutting a preview holds a process-wide lock and an exclusive
//   advisory lock of the file (open-file-description fcntl locks, which other
//   processes and other stations' clients of the share respect); reading a
//   trailer and its block holds a shared lock.
// - After a preview is written the file ends right after the new trailer.
// - No preview is appended to a protected file: it would store a plain copy
//   of the protected picture.
// All offsets are unsigned 32-bit little-endian, so containers end below 4 GiB.

#include "image/Rc4.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvx::image {

class CIplImage;

// Image type codes shared by detection and saving (6 is not used).
enum ImageFileType : int {
    ImageTypeUnknown = -1,
    ImageTypeTarga = 0,
    ImageTypePcx = 1,
    ImageTypeJpeg = 2,
    ImageTypeBmp = 3,
    ImageTypeTiff = 4,
    ImageTypePhotoCd = 5,
    ImageTypeProtected = 7,          // opens with the given (or default) key
    ImageTypeProtectedSecondKey = 8, // opens with the second key
    ImageTypeProtectedNoKey = 9,     // key does not fit: only the plain preview reads
};

struct ImageFileTrailer {
    static constexpr uint32_t kMagic1 = 0x87251997u;
    static constexpr uint32_t kMagic2 = 0xD5327C31u;
    static constexpr uint32_t kFlagPreview = 1u;     // bit 0
    static constexpr uint32_t kFlagEnciphered = 4u;  // bit 2
    static constexpr std::size_t kSize = 64;

    uint32_t magic1 = kMagic1;
    uint32_t magic2 = kMagic2;
    uint32_t blockStart = 0;       // offset 8
    uint32_t flags = 0;            // offset 12
    uint32_t reserved1[4] = {};    // offsets 16..31
    uint32_t encipheredStart = 0;  // offset 32
    uint32_t reserved2[7] = {};    // offsets 36..63

    std::array<uint8_t, kSize> Serialize() const;
    // Any 64 bytes; check the magics with HasMagics.
    static ImageFileTrailer Parse(const uint8_t* bytes);
    bool HasMagics() const { return magic1 == kMagic1 && magic2 == kMagic2; }
    bool operator==(const ImageFileTrailer&) const = default;
};

struct LegacyImageFileTrailer {
    static constexpr uint32_t kMagic1 = 0x162FA927u;
    static constexpr uint32_t kMagic2 = 0xC53E9B71u;
    static constexpr std::size_t kSize = 12;

    uint32_t magic1 = kMagic1;
    uint32_t magic2 = kMagic2;
    uint32_t distance = 0;  // from the end of the file back to the block start

    std::array<uint8_t, kSize> Serialize() const;
    static LegacyImageFileTrailer Parse(const uint8_t* bytes);
    bool HasMagics() const { return magic1 == kMagic1 && magic2 == kMagic2; }
};

// What a file's end says about it, after validation.
struct ImageContainer {
    enum class Kind { Plain, Legacy, Trailer };
    Kind kind = Kind::Plain;
    uint64_t fileSize = 0;
    ImageFileTrailer trailer;  // Kind::Trailer: as read
    uint32_t legacyDistance = 0;
    // Where the preview block starts, or would start (the end of a plain file).
    uint64_t blockStart = 0;
    bool hasPreview = false;
    uint32_t previewWidth = 0;
    uint32_t previewHeight = 0;
    bool enciphered = false;   // a protected file
    uint64_t encipheredStart = 0;
    // The end holds trailer magics that did not validate: the file is read
    // as a plain photo, and never cut or appended to.
    bool untrusted = false;
};

// Reads and validates the end of the open file. false only on a read error.
bool ReadImageContainer(int fd, ImageContainer& out);

// Reader shape shared by every format.
using ImagePingFn = int (*)(const std::string& path, int& width, int& height, const ImageKey* key);
using ImageLoadFn = int (*)(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
                            const ImageKey* key);
using ImageSaveFn = int (*)(CIplImage& image, const std::string& path, bool keepAlpha, int quality,
                            const ImageKey* key);

struct ImageReader {
    ImageFileType type;
    ImagePingFn ping;
    ImageLoadFn load;
};

// The plain formats in detection order (JPEG, BMP, PCX, Targa, Photo CD,
// TIFF); only those with a reader are listed. JPEG is built in.
std::vector<ImageReader> ImageReaders();
// Gives a plain format its reader (its place in the order is its type's);
// false for a type that is not a plain format.
bool RegisterImageReader(ImageFileType type, ImagePingFn ping, ImageLoadFn load);
// The writer CIplImage::Save uses for TIFF.
bool RegisterImageWriter(ImageFileType type, ImageSaveFn save);
ImageSaveFn ImageWriter(ImageFileType type);
// The reader of a plain type, or null.
ImageLoadFn ImageLoaderFor(ImageFileType type);

// The type of the file; any failure inside gives -1.
int SniffImageType(const std::string& path, int& width, int& height, const ImageKey* key);

// Writes a preview of the image (quality 90, alpha kept) onto the end of the
// photo file, replacing a preview it has. 1 or 0.
int AppendPreview(const CIplImage& image, const std::string& path);

// As AppendPreview, for a loader that has just decoded the photo: when another
// thread or station appended a preview meanwhile, that one is kept.
enum class AppendOutcome { Appended, AlreadyThere, Refused, Failed };
AppendOutcome AppendPreviewOnce(const CIplImage& image, const std::string& path);

// Loads the appended preview reduced to fit maxSide (by 1/2, 1/4 or 1/8, as
// the preview's own JPEG header gives its size; the block's size fields are
// not used for it). A preview that cannot be decoded is cut off. 1 or 0.
int LoadAppendedPreview(CIplImage& image, const std::string& path, int alphaMode, int maxSide);

// Writes a protected file (written beside the target and renamed when done).
int SaveProtectedJpeg(CIplImage& image, const std::string& path, int quality, bool keepAlpha,
                      const ImageKey* key);
int LoadProtectedJpeg(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
                      const ImageKey* key);
// 0 readable with the key, 1 key does not fit, 2 not a protected file or not
// openable.
int PingProtectedJpeg(const std::string& path, int& width, int& height, int& components,
                      const ImageKey* key);
int IsProtectedJpeg(const std::string& path, int& width, int& height, const ImageKey* key);

// Sets the file's length; 1, or 0 on failure.
int TruncateFile(const std::string& path, long long length);

} // namespace tvx::image
