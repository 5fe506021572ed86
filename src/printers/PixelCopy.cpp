#include "printers/PixelCopy.h"

#include <opencv2/imgproc.hpp>

namespace tvx::printers {

uint8_t* CopyRunSwapRB(uint8_t* dst, const uint8_t* src, int pixels)
{
    // A long run goes through OpenCV's vectorised channel swap (the row of a
    // sheet); views over the caller's bytes, nothing is allocated.
    if (pixels >= 64) {
        const cv::Mat in(1, pixels, CV_8UC3, const_cast<uint8_t*>(src));
        cv::Mat out(1, pixels, CV_8UC3, dst);
        cv::cvtColor(in, out, cv::COLOR_BGR2RGB);
        return dst + 3 * static_cast<size_t>(pixels);
    }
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
