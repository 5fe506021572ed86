// The main view on llvmpipe over virtual screens: the loaded template on
// screen, the preview displays (count, remapping, fitting), the mouse and
// the wheel on a real template, and drawing only when something changed.
// Built twice: with three screens and with two (TVX_TEST_SCREENS).

#include "OffscreenScreens.h"
#include "ViewTestSupport.h"

#include "controls/ButtonListCtrl.h"
#include "render/DisplayRemapping.h"

#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace tvx;
using namespace tvx::station;
using namespace tvx::station::test;
using tvx::d3d9::HWND;

namespace {

// The screens, set before the test main builds the QApplication.
using tvx::test::OffscreenScreens;
const OffscreenScreens gScreens("view", OffscreenScreens::Screen("m0", 0, 0, 1920, 1080) + "," +
                                            OffscreenScreens::Screen("m1", 1920, 0, 1280, 1024) +
                                            (TVX_TEST_SCREENS >= 3 ? "," + OffscreenScreens::Screen("m2", 3200, 200, 800, 600)
                                                                   : std::string()));

constexpr int kViewWidth = 500, kViewHeight = 200;
const QColor kStationBlue(203, 220, 249);

class ViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::screens().size(), TVX_TEST_SCREENS) << "offscreen configuration not applied";
        app = std::make_unique<app::CKeyWinApp>();
        WriteTestPhotos();
        CChildView::ResetThumbnailCountdown();
        frame = std::make_unique<TestFrame>();
        frame->view->setGeometry(0, 0, kViewWidth, kViewHeight);
        frame->view->show();
        QCoreApplication::processEvents();
        ASSERT_NE(frame->view->GetDevice(), nullptr);
    }
    void TearDown() override
    {
        frame.reset();
        render::ClearDisplayRemapping();
        profile::SetInt(profile::program::UseSwapChains, 0);
        profile::SetInt(profile::program::DebugMode, 0);
    }
    CChildView& View() { return *frame->view; }
    // The view pixel of a page point (the view is 200 pixels high).
    static QPoint Pixel(float x, float y)
    {
        return QPoint(kViewWidth / 2 + static_cast<int>(std::lround(x * kViewHeight)),
                      kViewHeight / 2 - static_cast<int>(std::lround(y * kViewHeight)));
    }
    void Press(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(p), QPointF(View().mapToGlobal(p)), Qt::LeftButton,
                      Qt::LeftButton, mods);
        QApplication::sendEvent(&View(), &e);
    }
    void Move(QPoint p)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(View().mapToGlobal(p)), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&View(), &e);
    }
    void Release(QPoint p)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, QPointF(p), QPointF(View().mapToGlobal(p)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&View(), &e);
    }
    void Click(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Press(p, mods);
        Release(p);
    }
    void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QPoint p(10, 10);
        QWheelEvent e(QPointF(p), QPointF(View().mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&View(), &e);
    }
    // Lets the timer run until the view has nothing left to draw.
    void Settle()
    {
        for (int i = 0; i < 30 && View().IsDrawDue(); ++i)
            QTest::qWait(CChildView::kDrawPeriodMs + 10);
        ASSERT_FALSE(View().IsDrawDue());
    }
    QImage Screen(HWND window) { return dynamic_cast<d3d9::RenderWindow*>(window)->LastFrame(); }
    void SaveShot(const QImage& image, const char* name)
    {
        if (const char* dir = std::getenv("TVX_SCREENSHOT_DIR"))
            image.save(QString(dir) + "/" + name);
    }

    std::unique_ptr<app::CKeyWinApp> app;
    std::unique_ptr<TestFrame> frame;
};

} // namespace

#if TVX_TEST_SCREENS >= 3

TEST_F(ViewTest, ShowsTheLoadedTemplateWithItsPhotos)
{
    frame->Load(FourPhotoTemplate());
    ASSERT_EQ(View().Render(), 1);
    const QImage shot = View().LastFrame();
    SaveShot(shot, "view.png");
    ASSERT_EQ(shot.size(), QSize(kViewWidth, kViewHeight));
    // The clear colour beside the page, white page, the four photos in their places.
    EXPECT_GT(ShareNear(shot, QRect(2, 2, 40, 190), kStationBlue, 4), 0.99);
    EXPECT_GT(ShareNear(shot, QRect(Pixel(-0.95f, -0.45f), QSize(20, 10)), Qt::white, 4), 0.99);
    for (const TopPhoto& p : kTopPhotos)
        EXPECT_GT(ShareNear(shot, QRect(Pixel(p.x, p.y) - QPoint(10, 10), QSize(20, 20)), p.c), 0.95)
            << p.x << "," << p.y;
    // Exposing the widget paints the last frame without drawing again.
    const int draws = View().DrawCount();
    View().repaint();
    EXPECT_EQ(View().DrawCount(), draws);
    EXPECT_EQ(View().grab().toImage().convertToFormat(QImage::Format_RGB32).pixelColor(Pixel(-0.72f, 0.22f)),
              shot.pixelColor(Pixel(-0.72f, 0.22f)));
}

TEST_F(ViewTest, AtRestNothingIsDrawnAndEachEditDrawsOnce)
{
    frame->Load(FourPhotoTemplate());
    Settle();
    const int draws = View().DrawCount();
    const int frames = View().FramesShown();
    ASSERT_GE(draws, 1);
    QTest::qWait(6 * CChildView::kDrawPeriodMs);
    EXPECT_EQ(View().DrawCount(), draws);
    EXPECT_EQ(View().FramesShown(), frames);

    // Edits made in the tree, not through the view, are noticed at the next tick.
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"move", [&] { frame->Picture(0)->MoveBy(0.01f, 0); }},
        {"select", [&] { frame->Picture(1)->SetSelected(true); }},
        {"slot fill", [&] {
             frame->Picture(2)->SetName(frame->Picture(3)->GetName());
             frame->Picture(2)->SetLoaded(false);
         }},
        {"wheel", [&] { Wheel(120); }},
        {"clear selection", [&] { View().ClearSelection(); }},
    };
    int expected = draws;
    for (const auto& e : edits) {
        e.edit();
        ++expected;
        // The next tick draws (a loaded machine may be late), and no tick after it.
        for (int i = 0; i < 60 && View().DrawCount() < expected; ++i)
            QTest::qWait(50);
        QTest::qWait(3 * CChildView::kDrawPeriodMs);
        EXPECT_EQ(View().DrawCount(), expected) << e.what;
    }
    // The slot fill loaded and shows the new photo (yellow).
    EXPECT_GT(ShareNear(View().LastFrame(), QRect(Pixel(0.24f, 0.22f), QSize(6, 6)), QColor(240, 220, 40)), 0.9);
}

TEST_F(ViewTest, ThumbnailOfThePreviewRowFollowsFromTheFifthDraw)
{
    frame->bar->Create();
    ASSERT_TRUE(frame->bar->PreviewList()->AddRow("Preview1"));
    frame->Load(FourPhotoTemplate());
    Settle();
    // Five draws: the first four leave the thumbnail for later, then it follows.
    EXPECT_EQ(View().DrawCount(), 5);
    const QImage thumb = frame->bar->PreviewList()->RowThumbnail(0);
    SaveShot(thumb, "thumbnail.png");
    ASSERT_EQ(thumb.size(), QSize(96, 96));
    EXPECT_EQ(thumb.pixelColor(0, 0), QColor(192, 192, 192));     // grey frame
    EXPECT_GT(ShareNear(thumb, QRect(20, 1, 56, 2), QColor(220, 220, 220), 3), 0.99);  // above the page
    EXPECT_GT(ShareNear(thumb, QRect(30, 48, 36, 4), Qt::white, 6), 0.8);               // the page
    // Green photo b of the top row: page point (-0.24, 0.22) at zoom 0.9 in a 1 x 1 view
    // (the page is wider than the thumbnail: its ends are cut).
    const QPoint green(static_cast<int>(48 - 0.24f * 0.9f * 96), static_cast<int>(48 - 0.22f * 0.9f * 96));
    EXPECT_GT(ShareNear(thumb, QRect(green - QPoint(2, 2), QSize(5, 5)), QColor(30, 200, 60), 30), 0.9);
    // A thumbnail refresh for a row that does not exist changes nothing.
    frame->bar->PreviewList()->SetRowThumbnail(frame->Page(), 5);
    EXPECT_EQ(frame->bar->PreviewList()->RowCount(), 1);
}

TEST_F(ViewTest, ClickSelectsTheWholeSlotUnlessAltIsHeld)
{
    frame->Load(FourPhotoTemplate());
    ASSERT_EQ(View().Render(), 1);
    Click(Pixel(-0.24f, 0.22f));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(frame->Picture(i)->IsSelected()) << i;
    EXPECT_FALSE(frame->Picture(4)->IsSelected());
    Click(Pixel(0, 0.45f));  // the empty page
    EXPECT_EQ(frame->Page()->CountSelection(false), 0);
    Click(Pixel(-0.24f, 0.22f), Qt::AltModifier);
    EXPECT_TRUE(frame->Picture(1)->IsSelected());
    EXPECT_EQ(frame->Page()->CountSelection(false), 1);
    // Outside the page's view nothing is hit; a click there clears nothing twice.
    EXPECT_FALSE(View().IsButtonDown());
}

TEST_F(ViewTest, OverlappingNodesOpenTheSelectionMenuUnlessOneIsSelected)
{
    frame->Load(FourPhotoTemplate());
    ASSERT_EQ(View().Render(), 1);
    QStringList items;
    int runs = 0;
    View().SelectionMenu().SetRunner([&](QMenu& menu, int, int) {
        ++runs;
        items.clear();
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                items << a->text();
        return treeNode::CSelectionMenu::kFirstNodeCommand + 1;  // the second node under the cursor
    });
    const QPoint overlap = Pixel(0, -0.22f);
    Click(overlap);
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(items, QStringList({"Seleziona tutto", "immagine", "immagine"}));
    EXPECT_EQ(View().HitList().size(), 2u);
    EXPECT_EQ(frame->Page()->CountSelection(false), 1);
    EXPECT_TRUE(View().HitList()[1]->IsSelected());
    EXPECT_FALSE(View().IsMoving());
    // With one of them selected the press starts a drag instead.
    Press(overlap);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(View().IsMoving());
    Release(overlap);
    EXPECT_FALSE(View().IsMoving());
}

TEST_F(ViewTest, DragMovesTheSelectionWithoutAnUndoSnapshot)
{
    frame->Load(FourPhotoTemplate());
    ASSERT_EQ(View().Render(), 1);
    const bool couldUndo = frame->doc->CanUndo();
    const float x0 = frame->Picture(2)->GetX(), y0 = frame->Picture(2)->GetY();
    const float other = frame->Picture(0)->GetX();
    const QPoint start = Pixel(0.24f, 0.22f);
    Press(start);
    Move(start + QPoint(10, 0));
    Move(start + QPoint(20, -10));
    Release(start + QPoint(20, -10));
    EXPECT_NEAR(frame->Picture(2)->GetX() - x0, 0.1f, 1e-4);
    EXPECT_NEAR(frame->Picture(2)->GetY() - y0, 0.05f, 1e-4);
    EXPECT_NEAR(frame->Picture(0)->GetX() - other, 0.1f, 1e-4);  // its slot moved along
    EXPECT_EQ(frame->doc->CanUndo(), couldUndo);
    // After the release moves do nothing.
    Move(start);
    EXPECT_NEAR(frame->Picture(2)->GetX() - x0, 0.1f, 1e-4);
}

TEST_F(ViewTest, WheelScalesOrRotatesTheSelection)
{
    frame->Load(FourPhotoTemplate());
    ASSERT_EQ(View().Render(), 1);
    Click(Pixel(-0.25f, -0.22f), Qt::AltModifier);  // the slot-1 picture alone
    treeNode::CImgTreeNode* p = frame->Picture(4);
    ASSERT_TRUE(p->IsSelected());
    const float s = p->GetScaleX(), r = p->GetRotation();
    Wheel(120);
    EXPECT_NEAR(p->GetScaleX(), s * 1.05f, 1e-5);
    EXPECT_NEAR(p->GetScaleY(), s * 1.05f, 1e-5);
    Wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(p->GetRotation() - r, 2.0f * 0.017453292f, 1e-5);
    EXPECT_NEAR(p->GetScaleX(), s * 1.05f, 1e-5);
    // Nothing while dragging.
    const float during = p->GetScaleX();
    Press(Pixel(-0.25f, -0.22f));
    ASSERT_TRUE(View().IsMoving());
    Wheel(120);
    EXPECT_FLOAT_EQ(p->GetScaleX(), during);
    Release(Pixel(-0.25f, -0.22f));
    // Forty notches down at once: smaller, never flat or mirrored.
    Wheel(-4800);
    EXPECT_GT(p->GetScaleX(), 0.0f);
    EXPECT_NEAR(p->GetScaleX(), s * 1.05f * 0.05f, 1e-5);
}

TEST_F(ViewTest, RemappedMonitorOpensOnTheLastScreen)
{
    const std::string path = (tvx::test::Sandbox() / "remap.xml").string();
    std::ofstream(path) << R"(<r><Display original="1" remapped="7"/></r>)";
    ASSERT_TRUE(render::LoadDisplayRemapping(path));
    ASSERT_EQ(View().CreatePreviewDisplays(1, 1), 1);
    HWND w = View().PreviewWindows().front();
    EXPECT_EQ(w->windowTitle(), "Display 2");
    EXPECT_EQ(w->geometry(), QRect(3200, 200, 800, 600));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(View().GetCurrentPreview(), 0);
    // "Debug Mode" gives the windows a caption; a new call replaces the windows.
    profile::SetInt(profile::program::DebugMode, 1);
    ASSERT_EQ(View().CreatePreviewDisplays(1, 1), 1);
    EXPECT_FALSE(View().PreviewWindows().front()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(View().CreatePreviewDisplays(0, 3), 0);
    EXPECT_TRUE(View().PreviewWindows().empty());
}

TEST_F(ViewTest, WidePageIsFittedToThePreviewNarrowPageStaysAtZoomOne)
{
    ASSERT_EQ(View().CreatePreviewDisplays(1, 1), 1);
    HWND preview = View().PreviewWindows().front();
    ASSERT_EQ(preview->size(), QSize(1280, 1024));
    // Before the first mirror the preview shows the station blue.
    EXPECT_EQ(Screen(preview).pixelColor(640, 512), kStationBlue);

    frame->Load(R"(<matrimonio pageWidth="400" pageHeight="100"><pagina/></matrimonio>)");
    ASSERT_EQ(View().Render(), 1);
    QImage shot = Screen(preview);
    SaveShot(shot, "preview-wide.png");
    ASSERT_EQ(shot.size(), QSize(1280, 1024));
    // Aspect 4 on 1.25: the whole width, 320 rows in the middle.
    EXPECT_GT(ShareNear(shot, QRect(4, 360, 1272, 300), Qt::white, 4), 0.99);
    EXPECT_GT(ShareNear(shot, QRect(0, 0, 1280, 340), kStationBlue, 4), 0.99);
    EXPECT_GT(ShareNear(shot, QRect(0, 684, 1280, 340), kStationBlue, 4), 0.99);
    EXPECT_FLOAT_EQ(View().GetZoomX(), 1.0f);  // the main view keeps zoom 1

    frame->Load(R"(<matrimonio pageWidth="100" pageHeight="100"><pagina/></matrimonio>)");
    ASSERT_EQ(View().Render(), 1);
    shot = Screen(preview);
    SaveShot(shot, "preview-narrow.png");
    // Aspect 1 on 1.25: full height, 1024 columns in the middle.
    EXPECT_GT(ShareNear(shot, QRect(134, 4, 1012, 1016), Qt::white, 4), 0.99);
    EXPECT_GT(ShareNear(shot, QRect(0, 0, 124, 1024), kStationBlue, 4), 0.99);
    EXPECT_GT(ShareNear(shot, QRect(1156, 0, 124, 1024), kStationBlue, 4), 0.99);
}

TEST_F(ViewTest, PreviewBySwapChainFromTheFifthDraw)
{
    profile::SetInt(profile::program::UseSwapChains, 1);
    ASSERT_EQ(View().CreatePreviewDisplays(1, 1), 1);
    ASSERT_EQ(View().PreviewSwapChains().size(), 1u);
    HWND preview = View().PreviewWindows().front();
    frame->Load(R"(<matrimonio pageWidth="100" pageHeight="100"><pagina/></matrimonio>)");
    const int before = dynamic_cast<d3d9::RenderWindow*>(preview)->FramesShown();
    CChildView::ResetThumbnailCountdown();  // a tick may have drawn while the device was made
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(View().Render(), 1);
    EXPECT_EQ(dynamic_cast<d3d9::RenderWindow*>(preview)->FramesShown(), before);
    ASSERT_EQ(View().Render(), 1);
    EXPECT_EQ(dynamic_cast<d3d9::RenderWindow*>(preview)->FramesShown(), before + 1);
    const QImage shot = Screen(preview);
    EXPECT_GT(ShareNear(shot, QRect(134, 4, 1012, 1016), Qt::white, 4), 0.99);
    EXPECT_GT(ShareNear(shot, QRect(0, 0, 124, 1024), kStationBlue, 4), 0.99);
    // A reset makes the chains again.
    ASSERT_TRUE(View().ResetDevice(false));
    EXPECT_EQ(View().PreviewSwapChains().size(), 1u);
    EXPECT_FALSE(frame->loading);
}

#else

TEST_F(ViewTest, TwoPreviewsAskedOnTwoMonitorsGiveOne)
{
    ASSERT_EQ(View().CreatePreviewDisplays(1, 2), 1);
    HWND w = View().PreviewWindows().front();
    EXPECT_EQ(w->windowTitle(), "Display 1");
    EXPECT_EQ(w->geometry(), QRect(1920, 0, 1280, 1024));
}

#endif
