#include "image/IplImage.h"
#include "printers/WindowsPrt.h"

#include <gtest/gtest.h>

using namespace tvx::printers;

TEST(WindowsPaper, QueueNamesGiveTheirPaper)
{
    struct Case {
        const char* name;
        int media;
        int split;
    };
    const Case cases[] = {
        {"Photo_15X22_CUT", 14, 0}, {"Photo_A4_CUT", 9, 0},   {"Label", 16, 0},
        {"Photo_A4_SPLIT", 0, 9},   {"Photo_A3_SPLIT", 0, 2}, {"Photo_A5_SPLIT", 0, 11},
        {"Photo_13X18_SPLIT", 0, 12}, {"Photo_15X22_SPLIT", 0, 14}, {"Odd_SPLIT", 0, 16},
        {"A4_and_10X15", 14, 0},    {"Photo_A6", 11, 0},      {"Photo_A5", 9, 0},
        {"Photo_A3", 10, 0},        {"Photo_9X13", 12, 0},    {"Photo_13X18", 13, 0},
        {"Photo_15X22", 15, 0},     {"photo_a4", 16, 0}, // words are case-sensitive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaperFromQueueName(c.name), c.media) << c.name;
        EXPECT_EQ(SplitPaperFromQueueName(c.name), c.split) << c.name;
    }
}

TEST(WindowsPlacement, FitRotationAndCentring)
{
    // Fit 1 and 5 keep the aspect ratio and centre; 3 stretches; 0 is pixel for pixel.
    auto p = PlaceByFit(kFitKeepAspect, 400, 500, 1200, 1800);
    EXPECT_EQ(p.width, 1200);
    EXPECT_EQ(p.height, 1500);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 150);
    p = PlaceByFit(kFitBleed, 1000, 500, 1200, 1800);
    EXPECT_EQ(p.width, 1200);
    EXPECT_EQ(p.height, 600);
    p = PlaceByFit(kFitKeepAspect, 300, 900, 1200, 1800);
    EXPECT_EQ(p.width, 600);
    EXPECT_EQ(p.x, 300);
    p = PlaceByFit(kFitStretch, 10, 10, 1200, 1800);
    EXPECT_EQ(p.width, 1200);
    EXPECT_EQ(p.height, 1800);
    p = PlaceByFit(kFitNone, 10, 20, 1200, 1800);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.width, 10);
    EXPECT_EQ(PlaceByFit(kFitKeepAspect, 0, 10, 100, 100).width, 0);

    EXPECT_TRUE(TurnForPage(kRotateByOrientation, 100, 100, 1200, 1800)); // a square counts as landscape
    EXPECT_FALSE(TurnForPage(kRotateByOrientation, 100, 200, 1200, 1800));
    EXPECT_TRUE(TurnForPage(kRotateByOrientation, 100, 200, 1800, 1200));
    EXPECT_TRUE(TurnForPage(kRotateAlways, 100, 200, 1200, 1800));
    EXPECT_FALSE(TurnForPage(kRotateNever, 300, 200, 1200, 1800));
}

TEST(WindowsPrt, WithoutAQueueNothingPrints)
{
    CWindowsPrt unit;
    tvx::image::CIplImage empty;
    EXPECT_EQ(unit.PrintPage(empty, 1, 2, 1, 0), 0);
    EXPECT_EQ(unit.IsReady(), 0);
    EXPECT_EQ(unit.GetTypeMask(), 0x80000000u);
    EXPECT_EQ(unit.GetRegistryRoot(), "Software\\OrvendaPrinters\\Windows Printers");
}
