#pragma once
// The picture preparation of the drivers that build the printer's raster
// themselves: the picture is turned when its orientation differs from the
// raster's (a square picture counts as landscape), fitted keeping its aspect
// ratio for fit 1 and 5 or stretched to the whole raster otherwise,
// optionally mirrored, colour-adjusted, and with fit 5 the margins left on
// the raster are filled with a mirrored copy of the picture's edge.

#include "image/IplImage.h"

#include <cstddef>
#include <cstdint>

namespace tvx::printers {

class CPrinter;

// A printer's colour adjustment read once for one print and applied to a
// sheet a band of rows at a time: the same twist and tone tables as
// CPrinter::ApplyColorAdjust, pixel for pixel, but without a full-size copy
// of the sheet, and optionally writing red-green-blue so a send needs no
// separate channel swap. A default-made one changes nothing.
class SheetColors {
public:
    SheetColors() = default;
    // Loads the printer's adjustment now.
    explicit SheetColors(CPrinter& printer);

    bool IsIdentity() const { return !twist_ && !tone_; }
    // Rows of this many pixels are adjusted this many at a time (at least 1).
    static int BandRows(int width);
    // Memory rows y .. y + rows - 1 of src adjusted into rows dstY .. of
    // dst (both 3 channels, one width; dst may be src); rgb: dst gets red,
    // green, blue. The bands run on OpenCV's worker threads. False when it
    // could not be done.
    bool Adjust(const image::CIplImage& src, int y, int rows, image::CIplImage& dst, int dstY, bool rgb) const;
    // The same into rows of any buffer: row y + r of src goes to
    // dst + r x dstStride (a negative stride writes upwards).
    bool Adjust(const image::CIplImage& src, int y, int rows, uint8_t* dst, ptrdiff_t dstStride, bool rgb) const;
    // The whole image (3 channels) adjusted in place.
    bool AdjustInPlace(image::CIplImage& image) const;

private:
    // One band: rows of rowBytes from src to dst (which may be src),
    // through the caller's scratch image when twisting.
    bool Band(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int rows,
              bool rgb, image::CIplImage& scratch) const;

    bool twist_ = false;
    float bgr_[16] = {};
    float rgb_[16] = {}; // bgr_ with the rows for blue and red exchanged
    bool tone_ = false;
    uint8_t table_[256] = {};
};

struct RasterPlan {
    bool turn = false;
    // The picture's size on the raster, in the picture's own orientation.
    int targetWidth = 0;
    int targetHeight = 0;
    bool resized = false;
};

// A three-channel (blue-green-red) copy of a grey or four-channel picture;
// false when the copy cannot be made.
bool CopyToBgr(const image::CIplImage& src, image::CIplImage& dst);

// rasterWidth x rasterHeight: the printer's raster (pixels per line, lines).
RasterPlan PlanRaster(int pictureWidth, int pictureHeight, float aspect, int rasterWidth, int rasterHeight,
                      int fit);

// The print image in raster orientation, 3 channels blue-green-red: turned,
// scaled, mirrored when asked and (with adjust) colour-adjusted by the
// printer. The picture is left as it is. False when an image could not be
// made.
bool MakePrintImage(image::CIplImage& picture, const RasterPlan& plan, bool mirror, CPrinter& printer,
                    image::CIplImage& out, bool adjust = true);

// Mirrored margins of fit 5 (0 for other fits), each truncated toward zero.
inline int BleedPad(int raster, int printed) { return raster > printed ? (raster - printed) / 2 : 0; }

// One raster line of the print image, xpad mirrored pixels on each side,
// red-green-blue: memory row y of the image (row 0 the bottom line) into
// out, which holds (width + 2 xpad) x 3 bytes.
void FillRasterRow(const image::CIplImage& printImage, int y, int xpad, uint8_t* out);

// The memory row of print image that raster line i (0 .. height + 2 ypad - 1)
// shows: first the bottom bleed (rows ypad - 1 down to 0), then the rows,
// then the top bleed (rows height - 1 down to height - ypad).
int RasterRowSource(int line, int height, int ypad);

// The print image into a top-down RGB buffer of `rows` rows, rowBytes apart:
// raster line 0 goes into the buffer's last row, line 1 into the one above,
// and so on. With bleed the lines are those of RasterRowSource, each with
// xpad mirrored pixels on both sides; without, the buffer's last ypad rows
// and every row's first xpad pixels are left as they are. Rows and pixels
// that would fall outside the buffer are not written. Without bleed,
// colours (when given) are applied to the lines as they are written; false
// when they could not be.
bool FillTopDown(const image::CIplImage& printImage, int xpad, int ypad, bool bleed, uint8_t* buffer,
                 size_t rowBytes, int rows, const SheetColors* colours = nullptr);

} // namespace tvx::printers
