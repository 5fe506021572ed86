// The image pane as painted: fit of wide and tall pictures with background
// bands, the empty pane, four channels without blending, zoom keeping the
// middle of the view, scroll ranges and scroll requests.

#include "TestEnv.h"
#include "controls/ImagePane.h"
#include "image/IplImage.h"

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace tvx::controls;
using tvx::image::CIplImage;

namespace {

const QColor kBack(0, 0, 68);

QImage Grab(CImagePane& pane)
{
    pane.show();
    QCoreApplication::processEvents();
    return pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A picture whose colour tells where a pixel came from: red = x * 255 /
// (w - 1), green = y * 255 / (h - 1) (top-left origin), blue 200.
void MakeGradient(CIplImage& image, int w, int h, bool alpha = false, int alphaValue = 255)
{
    ASSERT_TRUE(image.Create(w, h, alpha));
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.GetRowPtr(h - 1 - y);  // bottom line first in memory
        for (int x = 0; x < w; ++x) {
            uint8_t* p = row + x * channels;
            p[0] = 200;
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<uint8_t>(x * 255 / (w - 1));
            if (alpha)
                p[3] = static_cast<uint8_t>(alphaValue);
        }
    }
}

bool IsBack(const QImage& shot, int x, int y) { return QColor(shot.pixel(x, y)) == kBack; }

// Rows (or columns) of the shot that are background over their whole length.
int BackgroundLines(const QImage& shot, bool rows, int from, int to)
{
    int count = 0;
    for (int i = from; i < to; ++i) {
        bool all = true;
        const int len = rows ? shot.width() : shot.height();
        for (int j = 0; j < len && all; ++j)
            all = rows ? IsBack(shot, j, i) : IsBack(shot, i, j);
        count += all;
    }
    return count;
}

} // namespace

TEST(ImagePane, EmptyPaneIsBackgroundOnly)
{
    CImagePane pane;
    pane.resize(120, 80);
    const QImage shot = Grab(pane);
    EXPECT_EQ(BackgroundLines(shot, true, 0, 80), 80);
    pane.SetBkColor(QColor(82, 154, 174));
    const QImage again = Grab(pane);
    EXPECT_EQ(QColor(again.pixel(60, 40)), QColor(82, 154, 174));
}

TEST(ImagePane, WidePictureFitsWithBandsAboveAndBelow)
{
    CIplImage image;
    MakeGradient(image, 400, 300);
    CImagePane pane;
    pane.resize(200, 200);
    pane.SetImage(&image);
    const QImage shot = Grab(pane);
    EXPECT_EQ(pane.PictureRect(), QRect(0, 25, 200, 150));
    EXPECT_EQ(BackgroundLines(shot, true, 0, 25), 25);
    EXPECT_EQ(BackgroundLines(shot, true, 175, 200), 25);
    EXPECT_EQ(BackgroundLines(shot, true, 25, 175), 0);
    // Corners of the picture: top-left dark red and green, bottom-right full.
    const QColor tl(shot.pixel(0, 25)), br(shot.pixel(199, 174));
    EXPECT_LT(tl.red(), 5);
    EXPECT_LT(tl.green(), 5);
    EXPECT_GT(br.red(), 250);
    EXPECT_GT(br.green(), 250);
    EXPECT_EQ(tl.blue(), 200);
    // The middle of the pane shows the middle of the picture.
    const QColor mid(shot.pixel(100, 100));
    EXPECT_NEAR(mid.red(), 128, 3);
    EXPECT_NEAR(mid.green(), 128, 3);
}

TEST(ImagePane, TallPictureFitsWithBandsLeftAndRight)
{
    CIplImage image;
    MakeGradient(image, 100, 400);
    CImagePane pane;
    pane.resize(300, 200);
    pane.SetImage(&image);
    const QImage shot = Grab(pane);
    EXPECT_EQ(pane.PictureRect(), QRect(125, 0, 50, 200));
    EXPECT_EQ(BackgroundLines(shot, false, 0, 125), 125);
    EXPECT_EQ(BackgroundLines(shot, false, 175, 300), 125);
    EXPECT_EQ(BackgroundLines(shot, false, 125, 175), 0);
}

TEST(ImagePane, FourChannelsAreDrawnWithoutBlendingUnlessAsked)
{
    CIplImage image;
    MakeGradient(image, 50, 50, true, 0);  // fully transparent
    CImagePane pane;
    pane.resize(50, 50);
    pane.SetImage(&image);
    QImage shot = Grab(pane);
    EXPECT_EQ(QColor(shot.pixel(25, 25)).blue(), 200);  // the pixels, alpha left out
    pane.SetIgnoreAlpha(false);
    shot = Grab(pane);
    EXPECT_EQ(QColor(shot.pixel(25, 25)), QColor(255, 128, 128));  // the frame colour shows through
}

TEST(ImagePane, ZoomKeepsTheMiddleAndGivesTheScrollRange)
{
    CIplImage image;
    MakeGradient(image, 400, 400);
    CImagePane pane;
    pane.resize(216, 216);  // a 200 x 200 view once the bars show
    pane.EnableScrollBars(true);
    pane.SetImage(&image);
    const QImage before = Grab(pane);
    ASSERT_FALSE(pane.VerticalBar()->isVisible());
    const QColor middleBefore(before.pixel(108, 108));

    QRect range;
    pane.SetZoom(&range, 2.0f);
    EXPECT_TRUE(pane.VerticalBar()->isVisible());
    EXPECT_TRUE(pane.HorizontalBar()->isVisible());
    EXPECT_EQ(pane.ViewRect(), QRect(0, 0, 200, 200));
    EXPECT_EQ(range.right(), 200);  // drawn 400 in a 200 view
    EXPECT_EQ(range.bottom(), 200);
    EXPECT_EQ(pane.ScrollX(), 100);
    EXPECT_EQ(pane.ScrollY(), 100);
    EXPECT_EQ(pane.VerticalBar()->maximum(), 200);
    EXPECT_EQ(pane.VerticalBar()->value(), 100);
    const QImage zoomed = Grab(pane);
    const QColor middleAfter(zoomed.pixel(100, 100));
    EXPECT_NEAR(middleAfter.red(), middleBefore.red(), 4);
    EXPECT_NEAR(middleAfter.green(), middleBefore.green(), 4);

    // Scrolled to the top-left corner the middle of the view is image point
    // (100, 100); at zoom 4 (scale 2) it is drawn at 200, so the offset is
    // 200 - 100.
    pane.OnHScroll(CImagePane::kTop);
    pane.OnVScroll(CImagePane::kTop);
    pane.SetZoom(&range, 4.0f);
    EXPECT_EQ(range.right(), 600);
    EXPECT_EQ(pane.ScrollX(), 100);
    EXPECT_EQ(pane.ScrollY(), 100);

    // Back to 1: the bars hide, nothing scrolls.
    pane.SetZoom(&range, 1.0f);
    EXPECT_FALSE(pane.VerticalBar()->isVisible());
    EXPECT_EQ(range, QRect(QPoint(0, 0), QPoint(0, 0)));
    EXPECT_EQ(pane.ScrollX(), 0);
}

TEST(ImagePane, ScrollRequestsStopAtTheRange)
{
    CIplImage image;
    MakeGradient(image, 100, 100);
    CImagePane pane;
    pane.resize(116, 116);
    pane.SetImage(&image);
    pane.OnVScroll(CImagePane::kPageDown);  // no scroll bars: ignored
    EXPECT_EQ(pane.ScrollY(), 0);
    pane.EnableScrollBars(true);
    QRect range;
    pane.SetZoom(&range, 1.2f);  // 120 in a 100 view: range 20
    ASSERT_EQ(range.bottom(), 20);
    pane.OnVScroll(CImagePane::kTop);
    EXPECT_EQ(pane.ScrollY(), 0);
    pane.OnVScroll(CImagePane::kPageDown);
    EXPECT_EQ(pane.ScrollY(), 16);
    pane.OnVScroll(CImagePane::kPageDown);
    EXPECT_EQ(pane.ScrollY(), 20);  // stops at the maximum
    pane.OnVScroll(CImagePane::kLineUp);
    EXPECT_EQ(pane.ScrollY(), 19);
    pane.OnVScroll(CImagePane::kThumbTrack, 7);
    EXPECT_EQ(pane.ScrollY(), 7);
    pane.OnVScroll(CImagePane::kThumbPosition, 99);
    EXPECT_EQ(pane.ScrollY(), 20);
    pane.OnVScroll(8, 0);  // unknown code
    EXPECT_EQ(pane.ScrollY(), 20);
    pane.OnHScroll(CImagePane::kBottom);
    EXPECT_EQ(pane.ScrollX(), 20);
    EXPECT_EQ(pane.VerticalBar()->value(), 20);
    // Scrolled to the bottom-right, the view shows the picture's corner.
    const QImage shot = Grab(pane);
    const QColor corner(shot.pixel(99, 99));
    EXPECT_GT(corner.red(), 250);
    EXPECT_GT(corner.green(), 250);
}
