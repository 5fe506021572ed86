#pragma once
// A small in-memory JPEG encode of an 8-bit raster, for the PDF pages sent to
// print queues and for the JPEG-file printer.

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::cups {

struct RasterView {
    const uint8_t* pixels = nullptr; // first row in memory
    int width = 0;
    int height = 0;
    int stride = 0;                  // bytes from one row in memory to the next
    int channels = 3;                // 3: blue-green-red, 4: blue-green-red-alpha (alpha dropped)
    bool bottomUp = true;            // the first row in memory is the bottom line of the picture
};

// Encodes the raster as a baseline JFIF stream with the given quality (1..100)
// and density in dots per inch (0 leaves the density unset). Returns an empty
// vector when the raster is not valid or the encoder fails; error then says why.
std::vector<uint8_t> EncodeJpeg(const RasterView& raster, int quality, int dpi = 0,
                                std::string* error = nullptr);

} // namespace tvx::cups
