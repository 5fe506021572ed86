#include "printers/PixelCopy.h"

namespace tvx::printers {

uint8_t* CopyRunSwapRB(uint8_t* dst, const uint8_t* src, int pixels)
{
    for (int i = 0; i < pixels; ++i, dst += 3, src += 3) {
        const uint8_t b = src[0], g = src[1], r = src[2];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
    }
    return dst;
}

uint8_t* CopyRunReversedSwapRB(uint8_t* dst, const uint8_t* src, int pixels)
{
    if (pixels <= 0)
        return dst;
    for (const uint8_t* p = src + 3 * (pixels - 1);; p -= 3, dst += 3) {
        const uint8_t b = p[0], g = p[1], r = p[2];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        if (p == src)
            return dst + 3;
    }
}

} // namespace tvx::printers
