#pragma once
// Small pictures for the printer tests.

#include "image/IplImage.h"

#include <cstdint>

namespace tvx::test {

// A w x h BGR picture whose pixel at picture coordinates (x, y) (top-left
// origin) is given by fn(x, y, bgr).
template <class Fn>
bool MakePicture(image::CIplImage& img, int w, int h, Fn fn)
{
    if (!img.Create(w, h))
        return false;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.GetRowPtr(h - 1 - y); // bottom-up rows
        for (int x = 0; x < w; ++x)
            fn(x, y, row + x * img.GetChannels());
    }
    return true;
}

inline const uint8_t* PixelAt(const image::CIplImage& img, int x, int y)
{
    return img.GetRowPtr(img.GetHeight() - 1 - y) + x * img.GetChannels();
}

} // namespace tvx::test
