#include "image/QrCode.h"

#include "image/IplImage.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace tvx::image {

void RenderQrCode(CIplImage& image, const std::string& text, int level, int mode, int moduleSize)
{
    if (moduleSize < 1 || level < QR_ECLEVEL_L || level > QR_ECLEVEL_H)
        return;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, static_cast<QRecLevel>(level), static_cast<QRencodeMode>(mode), 1),
        &QRcode_free);
    if (!code)
        return;
    const int w = code->width;
    const int n = moduleSize;
    const long long side = static_cast<long long>(n) * (w + 10);
    if (side > kMaxImageSide)
        return;
    CIplImage& symbol = image;
    if (!symbol.CreateEx(static_cast<int>(side), static_cast<int>(side), "GRAY", "GRAY", 1, 0,
                         ipl::IPL_ORIGIN_BL, ipl::IPL_DEPTH_8U, false, 0) ||
        !symbol.Fill(255))
        return;
    for (int k = 0; k < w; ++k) {
        // Rows are bottom-up: symbol row 0 lies just below the top quiet zone.
        const int first = n * (w + 4 - k);
        uint8_t* row = symbol.GetRowPtr(first) + 5 * n;
        const unsigned char* modules = code->data + static_cast<size_t>(k) * w;
        for (int m = 0; m < w; ++m)
            std::memset(row + static_cast<size_t>(m) * n, (modules[m] & 1) ? 0 : 255, static_cast<size_t>(n));
        for (int r = 1; r < n; ++r)
            std::memcpy(symbol.GetRowPtr(first + r), symbol.GetRowPtr(first), static_cast<size_t>(symbol.GetRowBytes()));
    }
}

} // namespace tvx::image
