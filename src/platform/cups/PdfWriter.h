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
    // Placement in points from the top left corner of the page: the
    // rectangle the picture covers once turned and mirrored.
    double x = 0, y = 0, width = 0, height = 0;
    // Turn the picture a quarter counter-clockwise (its top edge to the
    // left), then mirror it left to right: done by the page's transform, so
    // the pixels are encoded as they are.
    bool turn = false;
    bool mirror = false;
};

struct PdfPage {
    double widthPt = 0;
    double heightPt = 0;
    std::vector<PdfImage> images;
};

// The document as bytes; empty when a page has no size or an image no data.
std::string WritePdf(const std::vector<PdfPage>& pages);

} // namespace tvx::cups
