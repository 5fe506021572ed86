#pragma once
// JPEG reading and writing on libjpeg-turbo. Rows go straight between the
// bottom-up image and the codec in the image's own byte order (blue, green,
// red and, for 4-channel images, a fourth byte); the files hold true colours.
//
// Colour forms:
//   1 channel                  <-> 1-component grey JPEG (written only)
//   3 channels                 <-> 3-component YCbCr JFIF JPEG
//   4 channels, alpha kept     <-> 4-component YCCK JPEG with the Adobe marker,
//                                  no JFIF: the bytes go in as C, M, Y, K, so
//                                  colour is inverted and the fourth byte is K
//   4 channels, alpha not kept  -> 3-component YCbCr, fourth byte skipped
//   1/3-component file, alpha   -> 4 channels, fourth byte 255
//   YCCK file without alpha     -> its three colour bytes; plain CMYK fails
//
// Alpha mode of every reader: 0 a 3-channel image, 1 a 4-channel image only
// when the file has 4 components, 2 always 4 channels.
//
// Results are 1 or 0. Every libjpeg error ends in one "img_warning" line
// ("Error reading the file" / "Error writing the file") and 0; nothing
// throws. A stream that ends before its data (a truncated file) is decoded up
// to the cut and then reported as a failure, so that half a picture is never
// taken for the photo; one that ends after its last row's data, lacking only
// its end-of-image marker, is taken with libjpeg's warning in the log.
// Progressive and multi-scan frames whose coefficients would pass libjpeg's
// memory budget, or whose scans would each run over a huge frame, are refused
// before they are decoded (JpegStream.h has the bounds).

#include "image/Rc4.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tvx::image {

class CIplImage;

// The libjpeg reduction for a scale denominator: 1, 2, 4 or 8 (every
// denominator above 8 gives 8, others the next reduction they reach).
int JpegScaleFor(int denominator);

// Header of a JPEG file: size and component count; 1, or 0 when the file
// cannot be opened or its header read. Silent (used to sniff types). The key
// is not used: protected files are pinged by the file dispatcher.
int PingJpeg(const std::string& path, int& width, int& height, const ImageKey* key,
             int* components = nullptr);

// Header of the stream at the file's position, deciphered when asked (with
// the key, or the default key when key is null). Silent; 1 or 0.
int PingJpegStream(std::FILE* file, int& width, int& height, int& components, bool enciphered,
                   const ImageKey* key);

// Loads a JPEG file; with a key the file is a bare enciphered stream.
int LoadJpeg(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
             const ImageKey* key);

// Decodes the stream at the file's position into the image, reduced by
// 1/JpegScaleFor(scaleDenom). Enciphered streams use the key, or the default
// key when key is null. The image may hold a partly decoded picture on failure.
int ReadJpegStream(CIplImage& image, std::FILE* file, int alphaMode, int scaleDenom, bool enciphered,
                   bool tiled, const ImageKey* key);

// Writes the image as a plain JPEG file. The file appears under its name only
// when complete: it is written beside the target under a temporary name and
// renamed. The key and useWic are accepted for the callers' sake; a plain
// JPEG is always written.
int SaveJpeg(const CIplImage& image, const std::string& path, int quality, bool keepAlpha,
             const ImageKey* key, bool useWic);

// Compresses the whole image at the file's position. A negative quality
// samples luminance 4 x 4 against 1 x 1 chroma, at quality |quality|; such a
// file is written as one scan per component, since libjpeg cannot interleave
// that ratio. Enciphered streams use the key, or the default key.
int WriteJpegStream(const CIplImage& image, std::FILE* file, int quality, bool keepAlpha,
                    bool enciphered, const ImageKey* key);

// Compresses the whole image, plainly, into memory (the pages of print jobs).
// The density comes from the image's resolution. 1 or 0; out is emptied on failure.
int EncodeJpeg(const CIplImage& image, int quality, bool keepAlpha, std::vector<uint8_t>& out);

// The same file as EncodeJpeg, compressed faster: horizontal strips of whole
// MCU rows are compressed on up to `threads` threads (0: one per processor,
// at most 8) and joined with restart markers between them. The file decodes
// to exactly the pixels of the one-pass file (the same coefficients; only
// the restart markers differ). Pictures too small for two strips, tiled
// images and negative qualities are compressed in one pass, as is everything
// when threads is 1. 1 or 0 (one warning); out is emptied on failure.
int EncodeJpegInStrips(const CIplImage& image, int quality, bool keepAlpha, std::vector<uint8_t>& out,
                       int threads = 0);

// SaveJpeg with EncodeJpegInStrips: the stream is made in memory, then
// written in one write under a temporary name, synced and renamed.
int SaveJpegInStrips(const CIplImage& image, const std::string& path, int quality, bool keepAlpha,
                     int threads = 0);

} // namespace tvx::image
