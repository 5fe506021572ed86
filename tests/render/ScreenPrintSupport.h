#pragma once
// Pictures for comparing what the screen shows with what the print renderer
// makes of the same page text.

#include <QImage>

#include <cstdint>
#include <string>

#include "image/IplImage.h"

namespace tvx::test {

// A JPEG of four colour bands from left to right, each a little bluer and
// greener, with a darker bottom half.
void WriteBandedPhoto(const std::string& path, int width, int height, uint8_t r0, uint8_t g0, uint8_t b0);

// A bottom-up image as an upright RGB picture.
QImage ToQImage(const image::CIplImage& img);

// Share of pixels whose channels differ by more than tolerance.
double Mismatch(const QImage& a, const QImage& b, int tolerance);

// The page text drawn on the interactive tree as the main view draws it: its
// own device on a window of width x height, the page filling the back
// buffer, the outline hidden; the second frame (the first loads the
// pictures) read back into picture. A null picture when anything fails.
void DrawOnScreen(const std::string& pageText, int width, int height, QImage& picture);

} // namespace tvx::test
