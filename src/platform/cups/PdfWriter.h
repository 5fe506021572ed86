#pragma once
// A minimal PDF writer for print jobs: pages of a fixed size in points, each
// holding JPEG images (DCTDecode, DeviceRGB) placed at given rectangles. It
// writes what a print queue needs and nothing more: no fonts, no text.

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::cups {

struct PdfImage {
    std::vector<uint8_t> jpeg; // a baseline JFIF stream with three components
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Placement in points from the top left corner of the page.
    double x = 0, y = 0, width = 0, height = 0;
};

struct PdfPage {
    double widthPt = 0;
    double heightPt = 0;
    std::vector<PdfImage> images;
};

// The document as bytes; empty when a page has no size or an image no data.
std::string WritePdf(const std::vector<PdfPage>& pages);

} // namespace tvx::cups
