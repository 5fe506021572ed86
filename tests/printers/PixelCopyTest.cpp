#include "printers/PixelCopy.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvx::printers;

namespace {

// Pixel i of the test row: blue i, green 100 + i, red 200 + i.
std::vector<uint8_t> BgrRow(int width)
{
    std::vector<uint8_t> row;
    for (int i = 0; i < width; ++i)
        row.insert(row.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
    return row;
}

// The red, green, blue bytes of pixel i of the test row.
std::vector<uint8_t> Rgb(int i) { return {uint8_t(200 + i), uint8_t(100 + i), uint8_t(i)}; }

} // namespace

TEST(PixelCopy, RunsForwardsAndBackwardsComeOutRedGreenBlue)
{
    const std::vector<uint8_t> row = BgrRow(5);
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forwards");
        std::vector<uint8_t> out(5 * 3 + 2, 0xEE); // two guard bytes
        uint8_t* end = reversed ? CopyRunReversedSwapRB(out.data(), row.data(), 5)
                                : CopyRunSwapRB(out.data(), row.data(), 5);
        EXPECT_EQ(end, out.data() + 15);
        for (int k = 0; k < 5; ++k) {
            const int source = reversed ? 4 - k : k;
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3 * k, out.begin() + 3 * k + 3), Rgb(source)) << k;
        }
        EXPECT_EQ(out[15], 0xEE);
        EXPECT_EQ(out[16], 0xEE);

        // Nothing to copy: nothing written, the same place returned.
        uint8_t guard[3] = {1, 2, 3};
        EXPECT_EQ(reversed ? CopyRunReversedSwapRB(guard, row.data(), 0) : CopyRunSwapRB(guard, row.data(), 0), guard);
        EXPECT_EQ(guard[0], 1);
        EXPECT_EQ(reversed ? CopyRunReversedSwapRB(guard, row.data(), -2) : CopyRunSwapRB(guard, row.data(), -2),
                  guard);
    }
}

// A printer row with a mirrored bleed of xpad pixels each side, built as the
// raster drivers build it: pixels xpad - 1 .. 0, then the row, then the last
// xpad pixels from the last one backwards.
TEST(PixelCopy, MirroredBleedRowReadsTheEdgesBackwards)
{
    constexpr int width = 6, xpad = 2;
    const std::vector<uint8_t> row = BgrRow(width);
    std::vector<uint8_t> out((width + 2 * xpad) * 3);
    uint8_t* p = CopyRunReversedSwapRB(out.data(), row.data(), xpad);
    p = CopyRunSwapRB(p, row.data(), width);
    p = CopyRunReversedSwapRB(p, row.data() + 3 * (width - xpad), xpad);
    EXPECT_EQ(p, out.data() + out.size());
    const int expected[] = {1, 0, 0, 1, 2, 3, 4, 5, 5, 4};
    for (int k = 0; k < width + 2 * xpad; ++k)
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3 * k, out.begin() + 3 * k + 3), Rgb(expected[k])) << k;
}
