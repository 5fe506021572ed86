#pragma once
// CIplImage: the one raster image type of the station. A thin owner around an
// ipl header (platform/ipl/Ipl.h) with 8-bit "BGR" or "BGRA" pixels, bottom-up
// rows (memory row 0 is the picture's bottom line) aligned to 4 bytes, a
// resolution in dots per inch and a drawing surface over its own pixels.
//
// Results follow the image layer's convention: 1 for success, 0 for failure;
// a failure leaves one "img_warning" line on standard output. Library errors
// are absorbed by IplErrorHandler and never reach callers as exceptions.
// An image belongs to one thread at a time.

#include "image/Gdi.h"
#include "platform/ipl/Ipl.h"

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvx::image {

using ipl::BITMAPINFO;
using ipl::BITMAPINFOHEADER;
using ipl::IplImage;
using ipl::IplROI;

inline constexpr int kMaxImageSide = 32768;

// The drawing surface of an image (what GetDC hands out): a QImage that wraps
// the image's own pixels, so that painting changes them in place, and a
// painter on it whose coordinates are picture coordinates (origin at the
// picture's top-left corner, y downwards) at 96 dpi. Usable on any thread
// once the application object exists; text needs the fonts of a
// QGuiApplication.
struct ImageKey;  // image/Rc4.h

class CImageDC {
public:
    CImageDC(uchar* bits, int width, int height, int rowBytes, QImage::Format format);
    ~CImageDC();
    CImageDC(const CImageDC&) = delete;
    CImageDC& operator=(const CImageDC&) = delete;

    // The painter, begun on first use and ended by End() or the release.
    QPainter* Painter();
    // Same as Painter(); lets a surface stand wherever a painter is expected.
    operator QPainter*() { return Painter(); }
    // The wrapped pixels, rows in memory order (bottom line first).
    QImage& Image() { return image_; }
    // Ends painting (flushes); the next Painter() call begins again.
    void End();

private:
    QImage image_;
    std::unique_ptr<QPainter> painter_;
};

class CIplImage {
public:
    CIplImage();
    virtual ~CIplImage();
    CIplImage(const CIplImage&) = delete;
    CIplImage& operator=(const CIplImage&) = delete;

    // ---- creation and release (1 / 0; an empty image on failure) ----

    // width x height (1..32768 each), "BGR" or with alpha "BGRA", bottom-left
    // origin. Pixels zeroed, or every byte fillValue with fill; a caller's
    // block is used (not owned) when data is given.
    int Create(int width, int height, bool alpha = false, bool fill = false, int fillValue = 0,
               void* data = nullptr);
    // As Create, for a caller that writes every pixel of every row itself (a
    // decoder): the pixels hold whatever the reused memory held, the bytes
    // past each row's pixels are zero.
    int CreateForOverwrite(int width, int height, bool alpha);
    // Any layout of the library. 8-bit images with 1, 3 or 4 channels get
    // image-class pixel memory (zeroed; fill is not applied); others get
    // library memory, filled as asked.
    int CreateEx(int width, int height, const char* colorModel, const char* channelSeq, int channels,
                 int alphaChannel, int origin, int depth, bool fill, int fillValue, void* data = nullptr);
    // From a bottom-up DIB (positive width and height). Mode 1 converts into
    // new pixels (result 1). Other modes wrap the caller's pixels where the
    // layout allows (result 2; mode 2 also takes them over, so they must come
    // from malloc) and convert otherwise (result 1).
    int CreateFromDib(const BITMAPINFO* info, const void* bits, int mode);
    void Destroy();

    // ---- queries ----
    bool IsValid() const { return header_ != nullptr; }
    int GetWidth() const;
    int GetHeight() const;
    float GetAspect() const;
    int GetChannels() const;
    int GetDepth() const;
    int GetAlphaChannel() const;
    int GetRowBytes() const;   // -1 when empty
    int GetPixelStep() const;  // row bytes / width; -1 when empty
    IplImage* GetIplImage() const { return header_; }
    uint8_t* GetBits() const;  // memory row 0 = the picture's bottom line
    uint8_t* GetRowPtr(int y) const;  // memory row y; null outside the image
    const BITMAPINFO* GetBitmapInfo() const;
    // A QImage sharing the pixels (rows in memory order); null when the layout
    // has no bitmap description.
    QImage GetBitmap() const;
    ImageRect GetRoiRect() const;
    void GetDpi(int& x, int& y) const { x = dpiX_; y = dpiY_; }
    void SetDpi(int x, int y) { dpiX_ = x; dpiY_ = y; }
    int GetSerial() const { return serial_; }
    bool IsTiled() const { return tiles_ != nullptr; }

    // Picture row access: copies GetRowBytes() bytes of memory row y (through
    // the tile store for a tiled image).
    int GetRow(int y, void* buffer) const;
    int PutRow(int y, const void* buffer);
    // PutRow of `count` rows y, y + step, ... (step 1 or -1) from buffers[k],
    // for rows written once, in order, as a decoder makes them: a tiled image
    // fetches each tile once for all of them and stores their lines past the
    // caches.
    int PutRows(int y, int count, int step, const uint8_t* const* buffers);

    // ---- tile store (TileStore.cpp) ----
    // A tiled image: pixels in a swap file of its own, a bounded number of
    // tiles shared by all tiled images in memory ("Tile Engine" settings).
    // Only row access works on it. 1 when the swap file was made, else 0.
    int CreateTiled(int width, int height, int channels, int alphaChannel, const char* colorModel,
                    const char* channelSeq, int origin);
    // Tiles per row and per column; 0 for an image that is not tiled.
    int GetTileCount(int& perRow, int& perColumn) const;
    // A tile slot of the swap file, read or written directly (Tile Size X x
    // Tile Size Y x 4 bytes). 1 or 0 (a short read, an I/O error).
    int ReadTile(int x, int y, void* buffer) const;
    int WriteTile(int x, int y, const void* buffer);

    // ---- region of interest ----
    int SetRoi(int coi, int x, int y, int width, int height);
    void ResetRoi(int coi = 0);

    // ---- pixel operations (1 / 0) ----
    int Fill(int value);
    // Resamples into dst's existing size (decimate, zoom or mixed resize).
    int ResizeTo(CIplImage& dst, int interpolation);
    // 90, -90 or 180 degrees; dst is (re)made at the turned size when needed.
    int Rotate(CIplImage& dst, int angle);
    // 0 flips top and bottom, 1 left and right, -1 both; in place.
    int Mirror(int axis);
    // The linear part and a translation in destination heights; the centre of
    // this image's region lands on dst's centre. The matrix is changed in place.
    int WarpAffine(double matrix[2][3], CIplImage& dst);
    // 4 x 4 row-major colour matrix on (blue, green, red, 1); alpha copied.
    int ColorTwist(const float matrix[16], CIplImage& dst);

    // ---- drawing ----
    // Draws the source rectangle (picture coordinates, top-left origin) into
    // the destination rectangle. Returns the number of lines drawn, 0 on failure.
    int Draw(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
             int srcHeight, uint32_t rop = SRCCOPY, bool prescale = false);
    // The image's drawing surface, made once and reference counted.
    CImageDC* GetDC();
    void ReleaseDC(bool force = false);

    // ---- files (ImageFile.h, JpegCodec.h; defined in IplImageFile.cpp) ----
    // alphaMode: 0 three channels, 1 four only when the file has a fourth,
    // 2 always four. key: the protected-JPEG key, null for the default one.
    // Each format is tried by its ping in detection order; the first that
    // answers loads (a failed load tries no further format).
    int Load(const std::string& path, int alphaMode = 2, int factor = 1, bool applyProfile = false,
             bool tiled = false, const ImageKey* key = nullptr);
    // Loaded reduced by 1/2, 1/4 or 1/8 so that no side exceeds maxSide
    // where the reduction allows. The picture itself or nothing: a protected
    // file whose key is not at hand fails (print loads use this).
    int LoadToFit(const std::string& path, int alphaMode, int maxSide, bool applyProfile = false,
                  bool tiled = false, const ImageKey* key = nullptr);
    // Through the preview appended to the photo file, which the first call
    // writes (append set) so that later calls decode only the small copy.
    int LoadPreview(const std::string& path, int alphaMode, bool append, int maxSide, bool resample = false,
                    bool applyProfile = false, const ImageKey* key = nullptr);
    // type: ImageFileType 2 JPEG, 4 TIFF (when a writer is registered),
    // 7 protected JPEG; any other type gives 0 and writes nothing.
    int Save(const std::string& path, int type, bool keepAlpha, int quality, const ImageKey* key = nullptr,
             bool useWic = true);

    // Name of the working colour profile used after loading (empty: none).
    const std::string& GetWorkingProfile() const { return workingProfile_; }
    void SetWorkingProfile(const std::string& name) { workingProfile_ = name; }

private:
    int AllocatePixels(bool zero = true);
    int CreatePixels(int width, int height, bool alpha, bool fill, int fillValue, void* data, bool zero);
    void BuildBitmapInfo();
    int InitHeader(IplImage* header);
    QImage::Format DrawFormat() const;
    QImage PixelView() const;

    IplImage* header_ = nullptr;
    std::unique_ptr<CImageDC> dc_;
    IplROI roi_{};
    int dcRefs_ = 0;
    int dpiX_ = 72;
    int dpiY_ = 72;
    std::vector<uint8_t> bitmapInfo_;
    void* mapped_ = nullptr;       // anonymous mapping backing the pixels
    std::size_t mappedBytes_ = 0;  // its whole size (at least the image's)
    void* heapPixels_ = nullptr;   // plain heap block owning the pixels
    bool libraryPixels_ = false;   // pixels owned by the library (iplDeallocate)
    int serial_ = 0;
    float aspect_ = 0.0f;
    std::string workingProfile_;

    struct TileState;
    struct TileStateDeleter {
        void operator()(TileState* state) const;
    };
    std::unique_ptr<TileState, TileStateDeleter> tiles_;
    int TiledRowBytes() const;
    enum class RowAccess { Read, Write, Stream };
    int TiledRows(int y, int count, int step, uint8_t* const* buffers, RowAccess access) const;
    void DestroyTiles();
};

// Tiles of all tiled images held in memory right now (at most "Max Tiles").
int TilesInMemory();

// The image layer's only log line: "\n\nimg_warning : " and the message, in
// one write to standard output.
void ImgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library's error handler: out of memory leaves status -2 pending, every
// other error is cleared; each error gives one warning. Returns -2.
int IplErrorHandler(int status, const char* funcName, const char* context, const char* file, int line);
// Installs IplErrorHandler (done once at start-up by the image layer itself).
void RegisterIplErrorHandler();
// Number of library errors the handler absorbed on this thread so far; an
// operation compares it before and after its library calls.
unsigned AbsorbedIplErrors();

} // namespace tvx::image
