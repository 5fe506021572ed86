// Monitor list and display remapping over three offscreen screens.
#include "render/DisplayRemapping.h"
#include "render/Monitors.h"

#include "TestEnv.h"
#include "app/StationPaths.h"

#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tvx::render;

namespace {

// The screens Qt's offscreen platform creates from its configuration file.
// The test main builds the QApplication after static initialisation, so the
// platform variable set here takes effect.
const QRect kScreen0(0, 0, 1920, 1080);
const QRect kScreen1(1920, 0, 1280, 1024);
const QRect kScreen2(3200, 200, 800, 600);

struct OffscreenScreens {
    std::filesystem::path file;
    OffscreenScreens()
    {
        file = std::filesystem::temp_directory_path() / ("tvx-screens-" + std::to_string(getpid()) + ".json");
        std::ofstream(file) << R"({"screens":[
 {"name":"m0","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"m1","x":1920,"y":0,"width":1280,"height":1024,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"m2","x":3200,"y":200,"width":800,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
        const std::string platform = "offscreen:configfile=" + file.string();
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }
    ~OffscreenScreens()
    {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
} gScreens;

class RemapTest : public ::testing::Test {
protected:
    void SetUp() override { ClearDisplayRemapping(); }
    void TearDown() override { ClearDisplayRemapping(); }
    std::string Write(const std::string& name, const std::string& xml)
    {
        const std::string path = dir.file(name);
        std::ofstream(path) << xml;
        return path;
    }
    tvx::test::TempDir dir;
};

} // namespace

TEST(Monitors, NumberedInQtOrderWithTheirRectangles)
{
    ASSERT_EQ(CMonitors::GetMonitorCount(), 3) << "offscreen configuration not applied";
    const CMonitors monitors;
    ASSERT_EQ(monitors.Count(), 3);
    const QRect expected[] = {kScreen0, kScreen1, kScreen2};
    for (int i = 0; i < 3; ++i) {
        CMonitor m;
        ASSERT_TRUE(monitors.GetMonitor(m, i));
        QRect r;
        m.GetMonitorRect(r);
        EXPECT_EQ(r, expected[i]) << i;
        std::string name;
        m.GetName(name);
        EXPECT_EQ(name, "m" + std::to_string(i));
        EXPECT_TRUE(m.IsOnDesktop());
        EXPECT_EQ(m.IsPrimary(), i == 0);
        EXPECT_GT(m.GetBitsPerPixel(), 0);
    }
    CMonitor out(QGuiApplication::screens().front());
    EXPECT_FALSE(monitors.GetMonitor(out, 3));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(monitors.GetMonitor(out, -1));
    EXPECT_FALSE(out.IsOnDesktop());
}

TEST(Monitors, DesktopQueriesAndNearestMonitor)
{
    QRect desk;
    CMonitors::GetVirtualDesktopRect(desk);
    EXPECT_EQ(desk, QRect(0, 0, 4000, 1080));
    EXPECT_TRUE(CMonitors::AllMonitorsSameFormat());

    EXPECT_TRUE(CMonitors::IsOnScreen(QPoint(1919, 1079)));
    EXPECT_TRUE(CMonitors::IsOnScreen(QPoint(1920, 0)));
    EXPECT_FALSE(CMonitors::IsOnScreen(QPoint(3500, 100)));  // above m2
    EXPECT_FALSE(CMonitors::IsOnScreen(QRect(-500, -500, 100, 100)));
    EXPECT_TRUE(CMonitors::IsOnScreen(QRect(-50, -50, 100, 100)));

    struct Case {
        QPoint point;
        int monitor;
    } cases[] = {{{10, 10}, 0}, {{1920, 5}, 1}, {{3300, 150}, 2}, {{3300, 50}, 1}, {{-100, 500}, 0}, {{5000, 500}, 2}};
    const auto screens = QGuiApplication::screens();
    for (const Case& c : cases) {
        CMonitor m;
        CMonitors::GetNearestMonitor(m, c.point);
        EXPECT_EQ(m.Handle(), screens[c.monitor]) << c.point.x() << "," << c.point.y();
    }
    // A rectangle goes to the monitor it meets most.
    CMonitor m;
    CMonitors::GetNearestMonitor(m, QRect(1800, 100, 400, 100));
    EXPECT_EQ(m.Handle(), screens[1]);
    CMonitors::GetPrimaryMonitor(m);
    EXPECT_EQ(m.Handle(), screens[0]);
}

TEST(Monitors, AttachDetachAndPointAndRectTests)
{
    const auto screens = QGuiApplication::screens();
    CMonitor m;
    EXPECT_TRUE(m.IsEmpty());
    QRect r(1, 2, 3, 4);
    m.GetMonitorRect(r);
    EXPECT_TRUE(r.isNull());
    m.Attach(screens[1]);
    CMonitor copy = m;
    EXPECT_EQ(m.Detach(), screens[1]);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_FALSE(m.IsOnDesktop());
    EXPECT_TRUE(copy.IsOnDesktop());
    EXPECT_TRUE(copy.ContainsPoint(QPoint(1920, 1023)));
    EXPECT_FALSE(copy.ContainsPoint(QPoint(1920, 1024)));
    EXPECT_FALSE(copy.ContainsPoint(QPoint(1919, 0)));
    EXPECT_TRUE(copy.IntersectsRect(QRect(1910, 10, 11, 5)));
    EXPECT_FALSE(copy.IntersectsRect(QRect(1910, 10, 10, 5)));
}

TEST(Monitors, CentreAndClipRectangles)
{
    CMonitor m(QGuiApplication::screens()[1]);  // 1920,0 1280x1024
    struct Case {
        QRect in;
        QRect centred;
        QRect clipped;
    } cases[] = {
        {{0, 0, 101, 51}, {1920 + 589, 486, 101, 51}, {1920, 0, 101, 51}},
        {{3000, 1000, 400, 100}, {1920 + 440, 462, 400, 100}, {2800, 924, 400, 100}},
        {{2000, 100, 200, 200}, {1920 + 540, 412, 200, 200}, {2000, 100, 200, 200}},
        // Larger than the monitor: the top-left corner wins when clipping.
        {{0, 0, 2000, 2000}, {1920 - 360, -488, 2000, 2000}, {1920, 0, 2000, 2000}},
    };
    for (const Case& c : cases) {
        QRect a = c.in, b = c.in;
        m.CenterRectOnMonitor(a, false);
        m.ClipRectToMonitor(b, false);
        EXPECT_EQ(a, c.centred) << c.in.x();
        EXPECT_EQ(b, c.clipped) << c.in.x();
    }
}

TEST(Monitors, WindowsAndDrawingContexts)
{
    const auto screens = QGuiApplication::screens();
    QWidget w(nullptr, Qt::FramelessWindowHint);
    w.setGeometry(QRect(3300, 300, 200, 100));
    w.show();
    CMonitor m2(screens[2]), m0(screens[0]);
    EXPECT_TRUE(m2.IntersectsWindow(&w));
    EXPECT_FALSE(m0.IntersectsWindow(&w));
    EXPECT_TRUE(CMonitors::IsOnScreen(&w));
    CMonitor nearest;
    CMonitors::GetNearestMonitor(nearest, &w);
    EXPECT_EQ(nearest.Handle(), screens[2]);

    m0.CenterWindowOnMonitor(&w, false);
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(860, 490));
    EXPECT_EQ(w.size(), QSize(200, 100));

    // A context takes virtual-desktop coordinates.
    CMonitor m1(screens[1]);
    auto dc = m1.CreateDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->Surface().size(), QSize(1280, 1024));
    dc->Painter().fillRect(QRect(1920 + 5, 7, 1, 1), Qt::red);
    dc->Painter().end();
    EXPECT_EQ(dc->Surface().pixelColor(5, 7), QColor(Qt::red));
    EXPECT_EQ(dc->Surface().pixelColor(6, 7), QColor(Qt::black));
    EXPECT_EQ(CMonitor().CreateDC(), nullptr);
}

TEST_F(RemapTest, EntriesSwapReplaceAndDefault)
{
    const std::string path = Write("DisplayRemapping.xml", R"(<?xml version="1.0"?>
<Remap>
  <Other original="7" remapped="7"/>
  <Display original="0" remapped="2"/>
  <!-- a comment between entries -->
  <Display original="2" remapped="0"/>
  <Display original="1" remapped="3"/>
  <Display original="1" remapped="2"/>
  <Display original="4"/>
  <Schermo original="5" remapped="1"/>
  <Display remapped="9"/>
  <Display original="6abc" remapped=" 1x"/>
</Remap>)");
    ASSERT_TRUE(LoadDisplayRemapping(path));
    struct Case {
        int display, expected;
    } cases[] = {{0, 9}, {1, 2}, {2, 0}, {3, 3}, {4, 0}, {5, 1}, {6, 1}, {7, 7}, {-1, -1}};
    // The entry without "original" counts as display 0 and comes last.
    for (const Case& c : cases)
        EXPECT_EQ(RemapDisplay(c.display), c.expected) << c.display;
    EXPECT_EQ(DisplayRemapTable().size(), 6u);  // 0, 1, 2, 4, 5, 6; the "Other" before the first entry is no entry
}

TEST_F(RemapTest, FirstAndThirdMonitorsSwappedMiddleStays)
{
    ASSERT_TRUE(LoadDisplayRemapping(Write("r.xml",
        R"(<r><Display original="0" remapped="2"/><Display original="2" remapped="0"/></r>)")));
    const auto screens = QGuiApplication::screens();
    CMonitor m;
    ASSERT_TRUE(FindDisplayMonitor(0, m));
    EXPECT_EQ(m.Handle(), screens[2]);
    ASSERT_TRUE(FindDisplayMonitor(1, m));
    EXPECT_EQ(m.Handle(), screens[1]);
    ASSERT_TRUE(FindDisplayMonitor(2, m));
    EXPECT_EQ(m.Handle(), screens[0]);
}

TEST_F(RemapTest, NumbersBeyondTheMonitorsAreClamped)
{
    ASSERT_TRUE(LoadDisplayRemapping(Write("r.xml",
        R"(<r><Display original="1" remapped="5"/><Display original="2" remapped="-4"/></r>)")));
    const auto screens = QGuiApplication::screens();
    CMonitor m;
    ASSERT_TRUE(FindDisplayMonitor(1, m));
    EXPECT_EQ(m.Handle(), screens[2]);
    ASSERT_TRUE(FindDisplayMonitor(2, m));
    EXPECT_EQ(m.Handle(), screens[0]);
    ASSERT_TRUE(FindDisplayMonitor(40, m));
    EXPECT_EQ(m.Handle(), screens[2]);
}

TEST_F(RemapTest, BadFilesLeaveTheTableAsItWas)
{
    ASSERT_TRUE(LoadDisplayRemapping(Write("good.xml", R"(<r><Display original="1" remapped="2"/></r>)")));
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<d>";
    const std::string bad[] = {
        Write("broken.xml", R"(<r><Display original="3" remapped="0"></r>)"),
        Write("empty.xml", ""),
        Write("deep.xml", "<r><Display original=\"3\" remapped=\"0\"/>" + deep),
        dir.file("missing.xml"),
    };
    for (const std::string& path : bad) {
        EXPECT_FALSE(LoadDisplayRemapping(path)) << path;
        EXPECT_EQ(RemapDisplay(1), 2) << path;
        EXPECT_EQ(RemapDisplay(3), 3) << path;
    }
}

TEST_F(RemapTest, ReadsTheFileOfTheProgramFolder)
{
    const std::string path = tvx::app::ExecutableFolder() + kDisplayRemappingFile;
    ASSERT_FALSE(std::filesystem::exists(path)) << "left over from an earlier run: " << path;
    std::ofstream(path) << R"(<r><Display original="0" remapped="1"/></r>)";
    const bool loaded = LoadDisplayRemapping();
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(RemapDisplay(0), 1);
}
