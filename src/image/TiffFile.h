#pragma once
// TIFF files: libtiff opens them, reads their tags and delivers decoded
// strips or tiles; the conversion of the samples into pixels and their
// placement in the image are our own.
//
// Read: 1, 2, 4 or 8-bit grey (min-is-white, min-is-black) and palette,
// 8-bit RGB (with a fourth sample as alpha), 16-bit RGB, 8-bit CMYK (ink set
// 1) and 8-bit YCbCr with any subsampling, samples contiguous, in strips or
// tiles; orientations top-left and bottom-left (others are read as the
// nearer of the two, with libtiff's warning). The factor keeps every f-th
// row and column: the image is floor(width / f) x floor(height / f).
// Refusals write one "img_warning" line; libtiff's own warnings and errors go
// to standard error.
//
// Written: uncompressed RGB, 8 bits a sample, with an unassociated alpha
// sample for a 4-channel image.

#include "image/Rc4.h"

#include <string>

namespace tvx::image {

class CIplImage;

int PingTiff(const std::string& path, int& width, int& height, const ImageKey* key);
int LoadTiff(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
             const ImageKey* key);
// Written beside the target and renamed over it when complete. 1, or 0 when
// the file cannot be written.
int SaveTiff(CIplImage& image, const std::string& path, bool keepAlpha, int quality, const ImageKey* key);

} // namespace tvx::image
