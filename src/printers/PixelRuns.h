#pragma once
// Copies of runs of 24-bit pixels from blue-green-red memory order into the
// red-green-blue order the raster printers take, forwards or backwards (the
// mirrored bleed at a sheet's edges).

#include <cstddef>
#include <cstdint>

namespace tvx::printers {

// dst[i] = src[i] with red and blue exchanged, for count pixels.
void CopyRunSwapRB(uint8_t* dst, const uint8_t* src, size_t count);
// dst[i] = src[-i] with red and blue exchanged: src points at the last pixel
// of the run, which goes out first.
void CopyRunReversedSwapRB(uint8_t* dst, const uint8_t* srcLast, size_t count);

} // namespace tvx::printers
