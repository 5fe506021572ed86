#include "printers/PixelRuns.h"

namespace tvx::printers {

void CopyRunSwapRB(uint8_t* dst, const uint8_t* src, size_t count)
{
    for (size_t i = 0; i < count; ++i, dst += 3, src += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

void CopyRunReversedSwapRB(uint8_t* dst, const uint8_t* srcLast, size_t count)
{
    for (size_t i = 0; i < count; ++i, dst += 3, srcLast -= 3) {
        dst[0] = srcLast[2];
        dst[1] = srcLast[1];
        dst[2] = srcLast[0];
    }
}

} // namespace tvx::printers
