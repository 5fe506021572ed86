#pragma once
// Kodak Photo CD image packs (".pcd"): sectors of 2048 bytes; the signature
// "PCD_IPI" at byte 2048; Base/16 (192 x 128) from sector 4, Base/4
// (384 x 256) from sector 23, Base (768 x 512) from sector 96, each stored
// as row pairs (two luminance rows, then half a row of each chrominance);
// the 4Base (1536 x 1024) luminance residual with its Huffman table at sector
// 388 and its data from 389; after it, at its end sector + 12, the three
// 16Base (3072 x 2048) tables and at + 14 the 16Base residuals.
//
// The factor chooses the resolution: 8 Base/16, 4 Base/4, 2 Base, 1 4Base,
// 0 16Base. Every error writes its message to standard error and the load
// gives 0; the state of a load is its own, so loads may run on any threads.

#include "image/Rc4.h"

#include <cstdint>
#include <string>

namespace tvx::image {

class CIplImage;

// 1 when the 7 bytes at offset 2048 are "PCD_IPI"; the size is always
// reported as 1536 x 1024.
int PingPcd(const std::string& path, int& width, int& height, const ImageKey* key);
int LoadPcd(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
            const ImageKey* key);

// The colour conversion of one pixel: luminance and the two chrominance
// samples to blue, green, red.
void PcdToBgr(int luma, int chroma1, int chroma2, uint8_t bgr[3]);

} // namespace tvx::image
