#pragma once
// The QR symbol of a text as an 8-bit grey image: dark modules 0, light
// modules and the 5-module quiet zone 255, each module n x n pixels.

#include <string>

namespace tvx::image {

class CIplImage;

// Error-correction levels and encoding modes as libqrencode numbers them.
inline constexpr int kQrLevelH = 3;
inline constexpr int kQrMode8 = 2;

// Leaves the image as it was when the text cannot be encoded.
void RenderQrCode(CIplImage& image, const std::string& text, int level, int mode, int moduleSize);

} // namespace tvx::image
