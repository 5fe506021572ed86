// The main view and the control bar in a real window under Xvfb: the loaded
// template with its photos is read back from the X server's screen, not from
// the view's own copy of its last frame. Skipped where Xvfb is missing.

#include "ViewTestSupport.h"
#include "XServer.h"

#include "controls/ButtonListCtrl.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QScreen>

#include <csignal>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tvx;
using namespace tvx::station;
using namespace tvx::station::test;

namespace {

XServer gX;

} // namespace

TEST(ViewUnderXvfb, ShowsTheTemplateWithItsPhotosOnTheScreen)
{
    if (!OnXvfb(gX))
        GTEST_SKIP() << "no Xvfb here";
    app::CKeyWinApp app;
    WriteTestPhotos();
    CChildView::ResetThumbnailCountdown();
    TestFrame frame;
    QMainWindow window;
    window.setCentralWidget(frame.view.release());
    std::unique_ptr<CChildView> viewOwner;  // the window owns the view now
    auto* dock = new QDockWidget(&window);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setTitleBarWidget(new QWidget(dock));
    dock->setWidget(frame.bar.release());
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    CChildView* view = static_cast<CChildView*>(window.centralWidget());
    frame.view.reset(view);  // borrowed back for the frame's calls
    CCtrlBar* bar = static_cast<CCtrlBar*>(dock->widget());
    frame.bar.reset(bar);
    bar->Create();
    bar->PreviewList()->AddRow("Preview1");
    bar->PreviewList()->MarkRowSelected(0);
    bar->SetAcquiredText("4");
    frame.counters = {17};
    window.setGeometry(0, 0, 1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    frame.Load(FourPhotoTemplate());
    for (int i = 0; i < 20 && (view->IsDrawDue() || view->DrawCount() < 5); ++i)
        QTest::qWait(CChildView::kDrawPeriodMs + 20);
    QTest::qWait(200);
    const QImage screen = window.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("TVX_SCREENSHOT_DIR"))
        screen.save(QString(dir) + "/xvfb-station.png");
    ASSERT_FALSE(screen.isNull());

    // Page point (x, y) of the view: its height is the page's unit.
    const int h = view->height(), w = view->width();
    auto at = [&](float x, float y) {
        return view->mapToGlobal(QPoint(w / 2 + static_cast<int>(x * h), h / 2 - static_cast<int>(y * h)));
    };
    // A page wider than the view is cut at its sides: only photos inside are checked.
    int checked = 0;
    for (const TopPhoto& p : kTopPhotos) {
        if (std::abs(p.x) + 0.05f > 0.5f * static_cast<float>(w) / static_cast<float>(h))
            continue;
        ++checked;
        EXPECT_GT(ShareNear(screen, QRect(at(p.x, p.y) - QPoint(8, 8), QSize(16, 16)), p.c), 0.95) << p.x;
    }
    EXPECT_GE(checked, 2);
    EXPECT_GT(ShareNear(screen, QRect(at(0, 0.45f), QSize(8, 4)), Qt::white, 6), 0.95);
    // The bar beside it, in the station blue, and the preview row's thumbnail.
    const QPoint barAt = bar->mapToGlobal(QPoint(bar->width() - 12, 4));
    EXPECT_GT(ShareNear(screen, QRect(barAt, QSize(8, 8)), QColor(203, 220, 249), 4), 0.95);
    EXPECT_FALSE(bar->PreviewList()->RowThumbnail(0).isNull());
    EXPECT_EQ(bar->PreviewList()->LabelText(0), "17");

    // The window owns view and bar: the frame lets go of them first.
    frame.bar.release();
    frame.view.release();
    frame.doc.reset();
}
