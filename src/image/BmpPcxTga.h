#pragma once
// Readers of the three simple raster formats: Windows BMP (OS/2 core and
// 40-byte info headers; 1, 4, 8, 16, 24 and 32 bits; RLE8, RLE4, bit fields),
// ZSoft PCX (1 to 8 bits in 1 to 4 planes, run-length coded) and Truevision
// Targa (colour-mapped, true-colour and grey, raw or run-length coded).
//
// Loaders and pings have the shape of every reader (ImageFile.h). The factor
// keeps every f-th row and pixel: the image is floor(width / f) x
// floor(height / f). Alpha mode 0: none; 1: when the file has a fourth channel
// (Targa and BMP of 32 bits); 2: always (255 where the file has none).
//
// Every size is checked before anything is allocated (ImageSizeAllowed) and
// header counts and offsets against the file's length. A file that ends
// before its last row fails, so a photo still being copied is never taken
// for the picture. BMP and PCX refusals write one "img_warning" line; Targa
// refusals and all pings are silent.

#include "image/RasterRows.h"
#include "image/Rc4.h"

#include <string>

namespace tvx::image {

class CIplImage;

// Row decoder of one format over an open file.
class Decoder {
public:
    // Status bits.
    static constexpr uint16_t kEndOfBitmap = 1;   // BMP end-of-bitmap escape
    static constexpr uint16_t kEndOfFile = 2;     // Targa, PCX
    static constexpr uint16_t kReadError = 4;
    static constexpr uint16_t kBmpEndOfFile = 16;
    static constexpr uint16_t kBadCompression = 64;  // BMP compression above 3
    static constexpr uint16_t kUnsupported = 128;    // Targa type, BMP delta escape

    explicit Decoder(CInputFile& file) : file_(file) {}
    virtual ~Decoder() = default;
    // Decodes the next row unless the status is already non-zero; returns the
    // status after it.
    virtual int ReadRow(uint8_t* buffer, int pixels) = 0;
    virtual int Rewind() { return status_; }
    virtual int CheckStatus() { return status_; }
    // Sets the status from the file after a short read and returns it.
    virtual int GetStatus() = 0;

protected:
    uint16_t status_ = 0;
    CInputFile& file_;
};

int PingTga(const std::string& path, int& width, int& height, const ImageKey* key);
int LoadTga(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
            const ImageKey* key);
int PingPcx(const std::string& path, int& width, int& height, const ImageKey* key);
int LoadPcx(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
            const ImageKey* key);
int PingBmp(const std::string& path, int& width, int& height, const ImageKey* key);
int LoadBmp(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
            const ImageKey* key);

} // namespace tvx::image
