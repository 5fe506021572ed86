#pragma once
// Pixel runs for printers that take rows of red, green, blue bytes: our
// images hold blue, green, red. The reversed copy builds mirrored bleeds
// (a margin filled with the picture's edge read backwards).

#include <cstdint>

namespace tvx::printers {

// Copies `pixels` 24-bit pixels from src (blue, green, red) to dst as red,
// green, blue, in order. Returns dst just past the run. The two runs must not
// overlap; a count of 0 or less copies nothing.
uint8_t* CopyRunSwapRB(uint8_t* dst, const uint8_t* src, int pixels);

// The same for the run src[0 .. pixels - 1] taken from its last pixel back
// to its first: dst receives pixel pixels - 1 first and pixel 0 last.
uint8_t* CopyRunReversedSwapRB(uint8_t* dst, const uint8_t* src, int pixels);

} // namespace tvx::printers
