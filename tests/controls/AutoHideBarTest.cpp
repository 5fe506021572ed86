#include "controls/AutoHideBar.h"
#include "controls/SizingDockBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>

using namespace tvx::controls;

namespace {

std::vector<QRect> Layout(int edge, std::vector<int> flags, std::vector<int> widths)
{
    return LayoutAutoHideTabs(edge, CAutoHideBar::kThickness, flags, widths);
}

struct Window {
    Window()
    {
        win.resize(900, 700);
        win.setCentralWidget(new QLabel("centre"));
        const Qt::DockWidgetArea areas[4] = {Qt::TopDockWidgetArea, Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea,
                                             Qt::BottomDockWidgetArea};
        const char* names[4] = {"Top bar", "Left bar", "Right bar", "Bottom bar"};
        for (int i = 0; i < 4; ++i) {
            bars[i] = new CPinDockBar(names[i], &win);
            auto* content = new QLabel(QString("content %1").arg(i));
            content->setMinimumSize(120, 90);
            bars[i]->setWidget(content);
            win.addDockWidget(areas[i], bars[i]);
        }
        frame = new AutoHideFrame(&win);
        frame->EnableDocking(Qt::AllDockWidgetAreas);
        win.show();
        QApplication::processEvents();
    }
    QMainWindow win;
    CPinDockBar* bars[4];
    AutoHideFrame* frame;
};

// Pixel class of the strip's own painting: 0 strip, 1 tab fill, 2 black.
int Class(QRgb c)
{
    if (qRed(c) == 232 && qGreen(c) == 232 && qBlue(c) == 232)
        return 0;
    if (qRed(c) == 210 && qGreen(c) == 210 && qBlue(c) == 210)
        return 1;
    if (qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40)
        return 2;
    return -1;
}

} // namespace

TEST(AutoHideLayout, TabRectanglesFollowTheStripRules)
{
    // Horizontal: start at 10; a text tab spans 2 before the position to
    // position + text + 18 and the next starts 2 before that end.
    auto r = Layout(kEdgeTop, {kTabTextAlways, kTabSeparator, kTabHasIcon, kTabHasIcon | kTabTextShown, kTabTextAlways},
                    {50, 0, 30, 40, 20});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], QRect(QPoint(8, 2), QPoint(77, 21)));   // 8 .. 78 (exclusive)
    EXPECT_TRUE(r[1].isEmpty());                            // separator: position 76 + 10
    EXPECT_EQ(r[2], QRect(QPoint(84, 2), QPoint(104, 21))); // icon only: 21 long
    EXPECT_EQ(r[3], QRect(QPoint(104, 2), QPoint(163, 21))); // icon with its text shown: 106 + 40 + 18
    EXPECT_EQ(r[4], QRect(QPoint(160, 2), QPoint(199, 21)));
    // Vertical strips lay the same out along y.
    auto v = Layout(kEdgeLeft, {kTabTextAlways, kTabHasIcon}, {50, 0});
    EXPECT_EQ(v[0], QRect(QPoint(2, 8), QPoint(21, 77)));
    EXPECT_EQ(v[1], QRect(QPoint(2, 74), QPoint(21, 94)));
    // A tab with neither text nor icon takes no room.
    auto z = Layout(kEdgeBottom, {0, kTabTextAlways}, {10, 10});
    EXPECT_TRUE(z[0].isEmpty());
    EXPECT_EQ(z[1].left(), 8);
}

TEST(AutoHideLayout, ExtraSeparatorsTable)
{
    const int S = kTabSeparator, T = kTabTextAlways;
    struct Case {
        std::vector<int> flags;
        std::vector<size_t> drop;
    } cases[] = {
        {{}, {}},
        {{T, S, T}, {}},
        {{S, T}, {0}},
        {{T, S}, {1}},
        {{S, S, T, S, S, T, S}, {0, 1, 4, 6}},
        {{S, S}, {0, 1}},
        {{T, T}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtraSeparators(c.flags), c.drop);
}

TEST(AutoHideFrameTest, HideSlideOutDeactivateAndPin)
{
    Window w;
    CPinDockBar* left = w.bars[1];
    QWidget* content = left->widget();
    const QRect docked = left->geometry();
    ASSERT_TRUE(w.frame->HideBar(left));
    QApplication::processEvents();
    CAutoHideBar* strip = w.frame->Bar(kEdgeLeft);
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(left->isVisible());
    ASSERT_EQ(strip->Tabs().size(), 1u);
    EXPECT_EQ(strip->Tabs()[0].text, "Left bar");
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->width(), CAutoHideBar::kThickness);
    EXPECT_EQ(strip->objectName(), "tesT");
    EXPECT_EQ(strip->ControlId(), 234);
    EXPECT_EQ(w.win.contentsMargins().left(), CAutoHideBar::kThickness);
    EXPECT_EQ(w.win.contentsMargins().top(), 0); // the other strips have no tabs
    EXPECT_FALSE(w.frame->Bar(kEdgeTop)->isVisible());

    // Hovering the tab slides the frame out beside the strip, 160 pixels a tick.
    CDrawFrame* frame = strip->Tabs()[0].frame;
    frame->SetTimerEnabled(false);
    const int full = docked.width() + 2 * CDrawFrame::kBorder;
    EXPECT_EQ(frame->FullSize(), full);
    frame->SetFullSize(450); // as if the user had made it wider
    strip->HoverAt(strip->Tabs()[0].rect.center());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->IsSliding());
    EXPECT_EQ(frame->width(), 160);
    EXPECT_EQ(frame->geometry().left(), strip->mapToGlobal(QPoint(0, 0)).x() + strip->width());
    EXPECT_EQ(frame->SizingEdge(), Qt::RightEdge);
    frame->Tick();
    EXPECT_EQ(frame->width(), 320);
    frame->Tick();
    EXPECT_EQ(frame->width(), 450);
    EXPECT_FALSE(frame->IsSliding());
    EXPECT_EQ(content->parentWidget(), frame);
    EXPECT_EQ(content->geometry().width(), 450 - 2 * CDrawFrame::kBorder);

    // Hovering the same tab again while it shows does nothing.
    strip->HoverAt(strip->Tabs()[0].rect.center());
    EXPECT_EQ(frame->width(), 450);

    // Losing activation hides it.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(frame, &deactivate);
    QApplication::processEvents();
    EXPECT_FALSE(frame->isVisible());

    // The pin docks the bar again: tab gone, content back in the bar.
    strip->HoverAt(strip->Tabs()[0].rect.center());
    QTest::mousePress(frame, Qt::LeftButton, {}, frame->PinRect().center());
    QTest::mouseRelease(frame, Qt::LeftButton, {}, frame->PinRect().center());
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(strip->Tabs().empty());
    EXPECT_EQ(left->widget(), content);
    EXPECT_TRUE(left->isVisible());
    w.frame->Relayout();
    EXPECT_EQ(w.win.contentsMargins().left(), 0);
    EXPECT_FALSE(strip->isVisible());
}

TEST(AutoHideFrameTest, SmallFrameSlidesStraightToItsSizeOnEveryEdge)
{
    Window w;
    for (int i : {0, 2, 3}) {
        CPinDockBar* bar = w.bars[i];
        bar->widget()->setMinimumSize(60, 50);
        ASSERT_TRUE(w.frame->HideBar(bar));
        QApplication::processEvents();
        CAutoHideBar* strip = w.frame->Bar(i);
        CDrawFrame* frame = strip->Tabs().back().frame;
        frame->SetTimerEnabled(false);
        frame->SetFullSize(100);
        strip->HoverAt(strip->Tabs().back().rect.center());
        EXPECT_EQ(frame->SlideSize(), 100) << i;
        frame->Tick();
        EXPECT_FALSE(frame->IsSliding()) << i;
        EXPECT_EQ(frame->SlideSize(), 100) << i;
        const QRect s(strip->mapToGlobal(QPoint(0, 0)), strip->size());
        const QRect f = frame->geometry();
        if (i == kEdgeTop)
            EXPECT_EQ(f.top(), s.bottom() + 1);
        if (i == kEdgeBottom)
            EXPECT_EQ(f.bottom(), s.top() - 1);
        if (i == kEdgeRight)
            EXPECT_EQ(f.right(), s.left() - 1);
        frame->HideFrame();
    }
    // Top and bottom strips span the window, left and right fit between them.
    EXPECT_EQ(w.win.contentsMargins(), QMargins(0, 24, 24, 24));
}

TEST(AutoHideFrameTest, PinOfADockedBarAsksTheFrameToHideIt)
{
    Window w;
    CPinDockBar* right = w.bars[2];
    w.frame->Watch(right);
    DockCaption* caption = right->Caption();
    const QPoint pin = caption->BoxRect(1).center();
    QTest::mouseMove(caption, pin);
    EXPECT_TRUE(right->PinHot());
    QTest::mousePress(caption, Qt::LeftButton, {}, pin);
    EXPECT_TRUE(right->PinPressed());
    QTest::mouseRelease(caption, Qt::LeftButton, {}, pin);
    EXPECT_FALSE(right->PinPressed());
    QApplication::processEvents();
    EXPECT_FALSE(right->isVisible());
    ASSERT_EQ(w.frame->Bar(kEdgeRight)->Tabs().size(), 1u);

    // A floating bar's pin does nothing.
    CPinDockBar* bottom = w.bars[3];
    w.frame->Watch(bottom);
    EXPECT_TRUE(bottom->VerticalCaption()); // docked at the bottom: caption down its side
    bottom->setFloating(true);
    QApplication::processEvents();
    const QPoint p2 = bottom->Caption()->BoxRect(1).center();
    QTest::mousePress(bottom->Caption(), Qt::LeftButton, {}, p2);
    QTest::mouseRelease(bottom->Caption(), Qt::LeftButton, {}, p2);
    QApplication::processEvents();
    EXPECT_TRUE(bottom->isVisible());
    EXPECT_TRUE(w.frame->Bar(kEdgeBottom)->Tabs().empty());
    EXPECT_FALSE(w.bars[1]->VerticalCaption());

    // The close box closes the bar.
    CPinDockBar* left = w.bars[1];
    const QPoint close = left->Caption()->BoxRect(0).center();
    QTest::mousePress(left->Caption(), Qt::LeftButton, {}, close);
    QTest::mouseRelease(left->Caption(), Qt::LeftButton, {}, close);
    EXPECT_FALSE(left->isVisible());
}

TEST(AutoHideFrameTest, IconTabsShowTheirTextWhenHoveredAndHideTheNeighbours)
{
    QWidget host;
    host.resize(600, 400);
    CAutoHideBar strip;
    ASSERT_TRUE(strip.Create(kEdgeBottom, &host));
    strip.setGeometry(0, 376, 600, 24);
    QLabel a("a"), b("b"), c("c");
    strip.AddButton("Alpha", kTabHasIcon | kTabTextShown, &a, nullptr, QRect(0, 0, 100, 100), nullptr, 0);
    strip.AddButton("Beta", kTabHasIcon, &b, nullptr, QRect(0, 0, 100, 100), nullptr, 0);
    strip.AddButton("", kTabSeparator, nullptr, nullptr, QRect(), nullptr, -1);
    strip.AddButton("Gamma", kTabHasIcon | kTabTextShown, &c, nullptr, QRect(0, 0, 100, 100), nullptr, 0);
    for (const auto& t : strip.Tabs())
        if (t.frame)
            t.frame->SetTimerEnabled(false);
    strip.HoverAt(strip.Tabs()[1].rect.center());
    EXPECT_EQ(strip.Hovered(), 1);
    EXPECT_FALSE(strip.Tabs()[0].flags & kTabTextShown);
    EXPECT_TRUE(strip.Tabs()[1].flags & kTabTextShown);
    EXPECT_TRUE(strip.Tabs()[3].flags & kTabTextShown); // beyond the separator: untouched
    EXPECT_EQ(strip.Tabs()[0].rect.height(), 20);
    EXPECT_EQ(strip.Tabs()[0].rect.width(), 21);
    EXPECT_EQ(strip.ValueOf(&b), nullptr);
    strip.RemoveButton(&b);
    EXPECT_EQ(strip.Tabs().size(), 3u);
    strip.RemoveExtraSeparators();
    EXPECT_EQ(strip.Tabs().size(), 3u);
    strip.RemoveButton(&c);
    strip.RemoveExtraSeparators();
    EXPECT_EQ(strip.Tabs().size(), 1u); // the trailing separator went
}

TEST(AutoHideFrameTest, StripPaintingAgainstItsLayoutAndTheGoldenImage)
{
    QWidget host;
    host.resize(420, 100);
    CAutoHideBar strip;
    ASSERT_TRUE(strip.Create(kEdgeTop, &host));
    strip.setGeometry(0, 0, 420, 24);
    QLabel a("a"), b("b");
    strip.AddButton("Spooler", kTabTextAlways, &a, nullptr, QRect(0, 0, 100, 100), nullptr, -1);
    strip.AddButton("", kTabSeparator, nullptr, nullptr, QRect(), nullptr, -1);
    strip.AddButton("Templates", kTabTextAlways, &b, nullptr, QRect(0, 0, 100, 100), nullptr, -1);
    const QImage img = strip.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), QSize(420, 24));

    // The picture's structure, from the layout alone: strip colour outside
    // the tabs, a black frame on each tab's edge, the tab colour inside it
    // except where its text is written.
    const QFontMetrics fm(strip.TabFont());
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 420; ++x) {
            int want = 0;
            for (const auto& t : strip.Tabs()) {
                if (t.rect.isEmpty() || !t.rect.contains(x, y))
                    continue;
                const bool edge = x == t.rect.left() || x == t.rect.right() || y == t.rect.top() || y == t.rect.bottom();
                const bool text = x >= t.rect.left() + 17 && x <= t.rect.left() + 19 + fm.horizontalAdvance(t.text);
                want = edge ? 2 : (text ? -2 : 1);
            }
            if (want == -2)
                continue;
            ASSERT_EQ(Class(img.pixel(x, y)), want) << x << "," << y;
        }

    // Against the golden picture (text included), within a tolerance.
    const QString golden = QString(TVX_CONTROLS_TEST_DATA) + "/autohide_strip_top.png";
    if (std::getenv("TVX_UPDATE_GOLDEN"))
        img.save(golden);
    QImage ref(golden);
    ASSERT_FALSE(ref.isNull()) << "missing " << golden.toStdString();
    ref = ref.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ref.size(), img.size());
    int differing = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 420; ++x) {
            const QRgb p = img.pixel(x, y), q = ref.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60)
                ++differing;
        }
    EXPECT_LT(differing, 420 * 24 / 50); // under 2% of the pixels (font hinting)
}
