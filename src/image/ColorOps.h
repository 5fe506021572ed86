#pragma once
// The colour vocabulary of the renderer and the printer drivers: 4 x 4 colour
// matrices (row-major, element [row][column] at row * 4 + column) acting on
// column vectors (blue, green, red, 1) in memory channel order, the contrast
// curve and its look-up table, channel blurs, and the conversion of a loaded
// image from its embedded colour profile to a working profile.

#include "platform/ipl/Ipl.h"

#include <string>

namespace tvx::image {

class CIplImage;

// Blue, green, red to luminance and the two colour differences, and back.
extern const float ColorToLumaMatrix[16];
extern const float LumaToColorMatrix[16];
extern const float ColorScaleUpMatrix[16];
extern const float ColorScaleDownMatrix[16];

float FloatSqrt(float x);

void MakeBrightnessMatrix(float x, float out[16]);
void MakeSaturationMatrix(float x, float out[16]);
void MakeRedMatrix(float x, float out[16]);
void MakeGreenMatrix(float x, float out[16]);
void MakeBlueMatrix(float x, float out[16]);

// out = a x b (out may not alias a or b).
void MultiplyMatrix4(const float a[16], const float b[16], float out[16]);
// m = m x b.
void PostMultiplyMatrix4(float m[16], const float b[16]);
// out = m x v.
void TransformVector4(const float m[16], const float v[4], float out[4]);
// (x, y) through a 2 x 3 affine matrix.
void AffineTransformPoint(const float point[2], const double m[2][3], float out[2]);

// The colour correction of an image with the given factor matrices (red,
// green, blue, saturation, brightness), scaled into and out of the
// luminance space: ScaleUp x LumaToColor x red x green x blue x sat x bright
// x ColorToLuma x ScaleDown.
void MakeImageColorMatrix(const float red[16], const float green[16], const float blue[16],
                          const float saturation[16], const float brightness[16], float out[16]);
// The same for a single colour, without the scaling.
void MakeColorMatrix(const float red[16], const float green[16], const float blue[16], const float saturation[16],
                     const float brightness[16], float out[16]);

// Contrast c in 0..1 (0.5 = unchanged) applied to v in 0..1.
float ContrastCurve(float v, float contrast);

// A look-up table for iplContrastStretch: 257 keys 0..256, 256 values, look-up mode.
class CLut {
public:
    CLut();
    virtual ~CLut();
    CLut(const CLut&) = delete;
    CLut& operator=(const CLut&) = delete;

    ipl::IplLUT* GetLut() { return &lut_; }
    int* Values() { return values_; }
    // Values 0..255 (the identity), for channels left alone.
    void SetIdentity();

private:
    ipl::IplLUT lut_;
    int keys_[257];
    int values_[256];
};

// value[i] = 255 x ContrastCurve(i / 255, contrast), truncated.
void FillContrastLut(float contrast, CLut& table);
void FillContrastLut(float contrast, int values[256]);

// Blurs the byte at srcOffset of every source pixel into the byte at
// dstOffset of the destination (at least as large as the source), with a
// windowed kernel of 2r + 1 taps horizontally, then vertically. The kernel
// sums to 1, so a flat field keeps its value away from the edges; taps that
// fall outside the picture are skipped. 1 / 0.
int BlurImage(CIplImage& src, CIplImage& dst, int srcOffset, int dstOffset, int hRadius, int vRadius);
// The windowed kernel BlurImage uses (2r + 1 taps, summing to 1).
void BlurKernel(int radius, float* taps);
// The window of the kernel before normalisation, at tap l (0..r-1) of radius r.
float BlurWindow(int l, int radius);

// Gaussian blur of the source's region into the destination's region (same
// size and layout) through the library's separable convolution. 1 / 0.
int GaussianBlurImage(CIplImage& src, CIplImage& dst, float sigma);
// Recursive (Young - van Vliet) Gaussian of the three colour channels inside
// the source's region, written to the same region of the destination
// (same size and layout as the source). 1 / 0.
int RecursiveGaussianBlur(CIplImage& src, CIplImage& dst, float sigma);
// The same for one channel (0-based) of the whole image.
int RecursiveGaussianBlurChannel(CIplImage& src, CIplImage& dst, float sigma, int channel);

// Converts the pixels of a freshly loaded image in place from the colour
// profile embedded in its file (JPEG) to the working profile:
// "ICC_ADOBE_1998" for Adobe RGB (1998), any other non-empty name an ICC file,
// empty for sRGB. 1 when converted, 0 otherwise (also for a file without an
// embedded profile).
int ConvertToWorkingProfile(const std::string& path, ipl::IplImage* image, const std::string& workingProfile);

} // namespace tvx::image
