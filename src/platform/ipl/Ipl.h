#pragma once
// The image-processing layer: an IplImage header in the classic layout and the
// ipl* operations the image class, the renderer and the printer drivers call.
//
// Pixels are described, never owned by OpenCV: every operation builds
// zero-copy cv::Mat views over (imageData, widthStep, region of interest) and
// runs an OpenCV kernel on them. Rules every operation keeps:
// - Only the region of interest of each image is read or written; bytes
//   outside it (also the padding at the end of each row) are never touched.
// - The origin field is a label. Row 0 of the memory is row 0 for every
//   operation, whatever the origin says, and region offsets count memory rows.
// - widthStep is authoritative; headers made here align rows to 4 bytes
//   unless asked for 8.
// - Nothing throws. A failure (bad header, mismatched sizes, an OpenCV
//   exception, no memory) sets the status read by iplGetErrStatus and is
//   passed to the handler installed with iplRedirectError; the destination is
//   left as it was.
// - A destination is never reallocated: sizes and types are checked before
//   OpenCV sees the views.

#include "platform/ipl/DibTypes.h"

#include <cstddef>
#include <cstdint>

namespace tvx::ipl {

// ---- constants ----------------------------------------------------------

inline constexpr int IPL_DEPTH_SIGN = static_cast<int>(0x80000000u);
inline constexpr int IPL_DEPTH_1U = 1;
inline constexpr int IPL_DEPTH_8U = 8;
inline constexpr int IPL_DEPTH_16U = 16;
inline constexpr int IPL_DEPTH_32F = 32;
inline constexpr int IPL_DEPTH_8S = IPL_DEPTH_SIGN | 8;
inline constexpr int IPL_DEPTH_16S = IPL_DEPTH_SIGN | 16;
inline constexpr int IPL_DEPTH_32S = IPL_DEPTH_SIGN | 32;

inline constexpr int IPL_DATA_ORDER_PIXEL = 0;
inline constexpr int IPL_DATA_ORDER_PLANE = 1;

inline constexpr int IPL_ORIGIN_TL = 0;
inline constexpr int IPL_ORIGIN_BL = 1;

inline constexpr int IPL_ALIGN_4BYTES = 4;
inline constexpr int IPL_ALIGN_8BYTES = 8;
inline constexpr int IPL_ALIGN_DWORD = IPL_ALIGN_4BYTES;
inline constexpr int IPL_ALIGN_QWORD = IPL_ALIGN_8BYTES;

inline constexpr int IPL_INTER_NN = 0;
inline constexpr int IPL_INTER_LINEAR = 1;
inline constexpr int IPL_INTER_CUBIC = 2;
// Area averaging; meaningful for shrinking (iplDecimate).
inline constexpr int IPL_INTER_SUPER = 3;

inline constexpr int IPL_LUT_LOOKUP = 0;
inline constexpr int IPL_LUT_INTER = 1;

// iplDeallocate flags.
inline constexpr int IPL_IMAGE_HEADER = 1;
inline constexpr int IPL_IMAGE_DATA = 2;
inline constexpr int IPL_IMAGE_ROI = 4;
inline constexpr int IPL_IMAGE_TILE = 8;
inline constexpr int IPL_IMAGE_MASK = 16;
inline constexpr int IPL_IMAGE_ALL = IPL_IMAGE_HEADER | IPL_IMAGE_DATA | IPL_IMAGE_TILE | IPL_IMAGE_ROI | IPL_IMAGE_MASK;
inline constexpr int IPL_IMAGE_ALL_WITHOUT_MASK = IPL_IMAGE_ALL & ~IPL_IMAGE_MASK;

// Tile callback modes.
inline constexpr int IPL_GET_TILE_TO_READ = 1;
inline constexpr int IPL_GET_TILE_TO_WRITE = 2;
inline constexpr int IPL_RELEASE_TILE = 4;

// Status codes (iplGetErrStatus, the error handler).
inline constexpr int IPL_StsOk = 0;
inline constexpr int IPL_StsBackTrace = -1;
inline constexpr int IPL_StsError = -2;
inline constexpr int IPL_StsInternal = -3;
inline constexpr int IPL_StsNoMem = -4;
inline constexpr int IPL_StsBadArg = -5;
inline constexpr int IPL_StsBadFunc = -6;
inline constexpr int IPL_HeaderIsNull = -9;
inline constexpr int IPL_BadImageSize = -10;
inline constexpr int IPL_BadDataPtr = -12;
inline constexpr int IPL_BadStep = -13;
inline constexpr int IPL_BadModelOrChSeq = -14;
inline constexpr int IPL_BadNumChannels = -15;
inline constexpr int IPL_BadDepth = -17;
inline constexpr int IPL_BadOrder = -19;
inline constexpr int IPL_BadAlign = -21;
inline constexpr int IPL_BadROISize = -25;
inline constexpr int IPL_BadCOI = -24;
inline constexpr int IPL_BadTileSize = -26;
inline constexpr int IPL_StsUnmatchedSizes = -30;
inline constexpr int IPL_StsUnmatchedFormats = -31;

// ---- records ------------------------------------------------------------

struct IplImage;

// Region of interest. coi: channel of interest, 1-based, 0 = all channels.
// Offsets count pixels from memory column 0 and memory row 0.
struct IplROI {
    int coi = 0;
    int xOffset = 0;
    int yOffset = 0;
    int width = 0;
    int height = 0;
};

// Tiled images: the callback brings tile (xIndex, yIndex) into memory and sets
// tileData; mode is IPL_GET_TILE_TO_READ, IPL_GET_TILE_TO_WRITE or
// IPL_RELEASE_TILE. The operations of this layer do not work on tiled images
// (they fail with IPL_BadDataPtr); the image class reads and writes rows.
using IplCallBack = void (*)(const IplImage* img, int xIndex, int yIndex, int mode);

struct IplTileInfo {
    IplCallBack callBack = nullptr;
    void* id = nullptr;
    char* tileData = nullptr;
    int width = 0;
    int height = 0;
};

struct IplImage {
    int nSize = sizeof(IplImage);
    int ID = 0;
    int nChannels = 0;
    int alphaChannel = 0;          // 0 none, else the 1-based channel number
    int depth = IPL_DEPTH_8U;
    char colorModel[4] = {};       // "RGB", "RGBA", "GRAY" (not NUL-terminated when 4 long)
    char channelSeq[4] = {};       // "BGR", "BGRA", "GRAY"
    int dataOrder = IPL_DATA_ORDER_PIXEL;
    int origin = IPL_ORIGIN_BL;
    int align = IPL_ALIGN_4BYTES;
    int width = 0;
    int height = 0;
    IplROI* roi = nullptr;         // null: the whole image, all channels
    IplImage* maskROI = nullptr;   // carried, not used by the operations
    void* imageId = nullptr;
    IplTileInfo* tileInfo = nullptr;
    std::size_t imageSize = 0;     // widthStep x height
    char* imageData = nullptr;
    int widthStep = 0;             // bytes from one memory row to the next
    int BorderMode[4] = {};
    int BorderConst[4] = {};
    char* imageDataOrigin = nullptr;
};

// Look-up table: num keys; num - 1 values in IPL_LUT_LOOKUP mode (value[i]
// for key[i] <= v < key[i+1]), num values in IPL_LUT_INTER mode (linear
// between value[i] at key[i] and value[i+1] at key[i+1]). Results saturate to
// the channel's range.
struct IplLUT {
    int num = 0;
    int* key = nullptr;
    int* value = nullptr;
    int* factor = nullptr;
    int interpolateType = IPL_LUT_LOOKUP;
};

// Fixed-point 4 x 4 colour twist, row-major: out = (M x (c0, c1, c2, c3)) >> scalingValue,
// where c0..c2 are the pixel's first three channels in memory order and c3 is
// the fourth channel of a 4-channel image or 1 for a 3-channel one.
struct IplColorTwist {
    int data[16] = {};
    int scalingValue = 0;
};

// Convolution kernel: nCols x nRows integer taps, anchor, result shifted right by nShiftR.
struct IplConvKernel {
    int nCols = 0;
    int nRows = 0;
    int anchorX = 0;
    int anchorY = 0;
    int* values = nullptr;
    int nShiftR = 0;
};

// ---- errors -------------------------------------------------------------

using IplErrorCallBack = int (*)(int status, const char* funcName, const char* context,
                                 const char* file, int line);

// Installs the handler every error goes to; returns the previous one. With no
// handler the error is written to standard error.
IplErrorCallBack iplRedirectError(IplErrorCallBack handler);
// The status of the calling thread's last error (0 when none is pending).
int iplGetErrStatus();
void iplSetErrStatus(int status);
// Raises an error: sets the status, then calls the handler.
void iplError(int status, const char* funcName, const char* context, const char* file, int line);

// ---- headers and memory -------------------------------------------------

IplImage* iplCreateImageHeader(int nChannels, int alphaChannel, int depth, const char* colorModel,
                               const char* channelSeq, int dataOrder, int origin, int align,
                               int width, int height, IplROI* roi, IplImage* maskROI,
                               void* imageId, IplTileInfo* tileInfo);
// Gives the header zeroed pixel memory of widthStep x height bytes (filled
// with fillValue when doFill). On failure imageData stays null and the status
// is IPL_StsNoMem.
void iplAllocateImage(IplImage* image, int doFill, int fillValue);
void iplAllocateImageFP(IplImage* image, int doFill, float fillValue);
// Releases the parts named by flag (IPL_IMAGE_*). The header's ROI record is
// freed only with IPL_IMAGE_ROI; pixel memory only when this layer allocated it.
void iplDeallocate(IplImage* image, int flag);
void iplDeallocateHeader(IplImage* image);
void iplDeallocateImage(IplImage* image);

IplROI* iplCreateROI(int coi, int xOffset, int yOffset, int width, int height);
void iplDeleteROI(IplROI* roi);
void iplSetROI(IplROI* roi, int coi, int xOffset, int yOffset, int width, int height);

// ---- pixel operations ---------------------------------------------------

// Every channel (or the channel of interest) of the region set to fillValue.
void iplSet(IplImage* image, int fillValue);
void iplSetFP(IplImage* image, float fillValue);
// Region to region of equal size and type; with a channel of interest on
// either side only that channel is copied.
void iplCopy(IplImage* src, IplImage* dst);

// Resampling: the source region scaled by xDst/xSrc and yDst/ySrc is written
// at the destination region's origin, clipped to that region.
void iplResize(IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc, int interpolate);
void iplDecimate(IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc, int interpolate);
void iplZoom(IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc, int interpolate);

// axis 0 swaps the first and last memory rows (top and bottom), 1 swaps the
// first and last columns, -1 both. src may equal dst.
void iplMirror(IplImage* src, IplImage* dst, int flipAxis);

// Rotation about memory (0, 0) followed by a shift, as a forward mapping in
// memory coordinates:
//   x' =  x cos(a) + y sin(a) + xShift
//   y' = -x sin(a) + y cos(a) + yShift
// So with the image class's shifts, +90 (yShift = height' - 1) turns the
// picture a quarter clockwise and -90 (xShift = width' - 1) a quarter
// counter-clockwise, both landing wholly inside the destination. Destination
// pixels that no source pixel reaches are left as they were.
void iplRotate(IplImage* src, IplImage* dst, double angle, double xShift, double yShift, int interpolate);
// Shifts that make iplRotate turn about (xCenter, yCenter).
void iplGetRotateShift(double xCenter, double yCenter, double angle, double* xShift, double* yShift);

// Forward affine mapping in memory coordinates of the whole images:
//   x' = c[0][0] x + c[0][1] y + c[0][2],  y' = c[1][0] x + c[1][1] y + c[1][2]
// Only source pixels inside the source region are sampled and only the
// destination region is written; destination pixels outside the mapped
// picture are left as they were.
void iplWarpAffine(IplImage* src, IplImage* dst, const double coeffs[2][3], int interpolate);
// The affine mapping that takes the corners (left, top), (right, top),
// (right, bottom) of the image's region to quad[0], quad[1], quad[2].
void iplGetAffineTransform(const IplImage* image, double coeffs[2][3], const double quad[4][2]);

IplColorTwist* iplCreateColorTwist(const int data[16], int scalingValue);
void iplSetColorTwist(IplColorTwist* cTwist, const int data[16], int scalingValue);
void iplDeleteColorTwist(IplColorTwist* cTwist);
// 3- and 4-channel 8-bit images; offset is added to every result before saturation.
void iplApplyColorTwist(IplImage* src, IplImage* dst, IplColorTwist* cTwist, int offset);

// One table per channel of an 8-bit image (with a channel of interest, lut[0]
// for that channel). Values outside every key interval pass unchanged.
void iplContrastStretch(IplImage* src, IplImage* dst, IplLUT** lut);

IplConvKernel* iplCreateConvKernel(int nCols, int nRows, int anchorX, int anchorY, const int* values, int nShiftR);
void iplDeleteConvKernel(IplConvKernel* kernel);
// Separable convolution with a row kernel (nRows 1) and a column kernel
// (nCols 1); either may be null. Edges replicate the border pixels.
void iplConvolveSep2D(IplImage* src, IplImage* dst, IplConvKernel* xKernel, IplConvKernel* yKernel);

// ---- device-independent bitmaps ----------------------------------------

// A header for the DIB. 24- and 32-bit DIBs and 8-bit DIBs with a grey table
// use the DIB's own pixels (*cloneData = 0); 1-, 4-, 8-bit colour-table and
// 16-bit DIBs are expanded into new BGR pixels owned by the header
// (*cloneData = 1). The pixels follow the colour table. Bottom-up DIBs get
// origin IPL_ORIGIN_BL, top-down ones IPL_ORIGIN_TL.
IplImage* iplTranslateDIB(const BITMAPINFOHEADER* dib, int* cloneData);
// The DIB's pixels converted into an existing 8-bit image of the same size,
// with 1, 3 or 4 channels; picture rows keep their order in memory. A 4th
// channel gets the DIB's fourth byte for 32-bit DIBs, else 255.
void iplConvertFromDIBSep(const BITMAPINFOHEADER* dibHeader, const char* dibData, IplImage* image);

} // namespace tvx::ipl
