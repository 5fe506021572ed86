// The video wall on llvmpipe over virtual screens: the grid of cells, which
// frames reach which cell and when, the animation, the labels (turned with
// the display), the wall's thread against a busy user-interface thread, and
// input on a raised cell.

#include "FreshStation.h"
#include "OffscreenScreens.h"
#include "ViewTestSupport.h"

#include "spooler/FrameCollector.h"
#include "station/VideoWall.h"

#include <QKeyEvent>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace tvx;
using namespace tvx::station;
using namespace tvx::station::test;
using odbc::COleDateTime;

namespace {

const tvx::test::OffscreenScreens gScreens("wall", tvx::test::OffscreenScreens::Screen("m0", 0, 0, 1280, 720) + "," +
                                                        tvx::test::OffscreenScreens::Screen("m1", 1280, 0, 1920, 1080));

class MemorySource final : public spooler::IPhotoSource {
public:
    bool ReadAfter(const std::string& op, long afterId, std::vector<spooler::PhotoRow>& out) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        out.clear();
        for (const auto& r : rows)
            if (r.op == op && r.id > afterId)
                out.push_back(r);
        return true;
    }
    std::mutex mutex;
    std::vector<spooler::PhotoRow> rows;
};

class WallFrame : public IVideoWallFrame {
public:
    void RaiseStation() override { ++raised; }
    bool WallCoversStation() const override { return covers; }
    std::atomic<int> raised{0};
    bool covers = false;
};

// A page 16:9 with one picture of slot 1 in the middle.
const char* kOnePhotoTemplate =
    R"(<matrimonio pageWidth="160" pageHeight="90"><pagina><immagine name="images/OP/1/c.jpg" bookmark="1" pos_x="0" pos_y="0" scale_x="0.3" scale_y="0.3" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/></pagina></matrimonio>)";

class VideoWallTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        app = std::make_unique<app::CKeyWinApp>(&station.Store());
        WriteTestPhotos();
        profile::SetInt(profile::monitor::VideoWallDisplayRows, 2);
        profile::SetInt(profile::monitor::VideoWallDisplayCols, 2);
        profile::SetInt(profile::program::AnimationDelay, 20);
        profile::SetInt(profile::program::FontSize, 60);
        templatePath = (tvx::test::Sandbox() / "wall.mtt").string();
        std::ofstream(templatePath) << kOnePhotoTemplate;
        auto src = std::make_unique<MemorySource>();
        source = src.get();
        collector = std::make_unique<spooler::CFrameCollector>(clock, std::move(src));
        collector->SetChannelCount(1);
        collector->SetChannelOperator(0, "OP");
        now = COleDateTime(2026, 3, 5, 12, 0, 0);
        wall = std::make_unique<CVideoWall>(&frame);
        wall->SetClock([this] {
            std::lock_guard<std::mutex> guard(nowLock);
            return now;
        });
    }
    void TearDown() override
    {
        wall.reset();
        collector.reset();
    }
    void SetNow(const COleDateTime& t)
    {
        std::lock_guard<std::mutex> guard(nowLock);
        now = t;
    }
    // Frames first .. first + count - 1 (frame number = counter), dated
    // second by second from hour:minute.
    void AddFrames(long first, int count, int hour = 11, int minute = 0)
    {
        const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
        {
            std::lock_guard<std::mutex> guard(source->mutex);
            for (int i = 0; i < count; ++i) {
                const long counter = first + i;
                source->rows.push_back({counter, "OP", COleDateTime(2026, 3, 5, hour, minute, static_cast<int>(counter % 60)), 1,
                                        counter, names[counter % 4]});
            }
        }
        collector->PollOnce();
    }
    void Start(bool shared = false)
    {
        ASSERT_EQ(wall->Create(shared, 1, 1), 4);
        wall->LoadTemplate(templatePath);
        wall->SetFrameSource(collector.get());
    }
    // Waits (serving the UI) until the condition holds.
    template <class Fn>
    bool WaitFor(Fn condition, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QTest::qWait(10);
        }
        return true;
    }
    std::vector<std::string> Labels() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < wall->CellCount(); ++i)
            out.push_back(wall->Cell(i)->Label());
        return out;
    }
    QImage Shot(int cell)
    {
        return dynamic_cast<d3d9::RenderWindow*>(wall->Cell(cell)->Window())->LastFrame();
    }
    // The bounding box of the pixels near a colour.
    static QRect BoxOf(const QImage& image, QColor c, int tolerance = 60)
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                    std::abs(p.blue() - c.blue()) <= tolerance)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    }
    void SaveShot(const QImage& image, const char* name)
    {
        if (const char* dir = std::getenv("TVX_SCREENSHOT_DIR"))
            image.save(QString(dir) + "/" + name);
    }

    tvx::test::FreshStation station;
    std::unique_ptr<app::CKeyWinApp> app;
    threads::VirtualClock clock{1772704800};
    MemorySource* source = nullptr;
    std::unique_ptr<spooler::CFrameCollector> collector;
    std::mutex nowLock;
    COleDateTime now;
    WallFrame frame;
    std::unique_ptr<CVideoWall> wall;
    std::string templatePath;
};

TEST_F(VideoWallTest, TwoByTwoCellsInOrderOnTheFreeMonitor)
{
    for (bool shared : {false, true}) {
        ASSERT_EQ(wall->Create(shared, 1, 1), 4);
        const QRect expected[] = {{1280, 0, 960, 540}, {2240, 0, 960, 540}, {1280, 540, 960, 540}, {2240, 540, 960, 540}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(wall->Cell(i)->Window()->geometry(), expected[i]) << i << " shared " << shared;
            EXPECT_EQ(wall->Cell(i)->Window()->windowTitle(), "Display 1");
            EXPECT_EQ(wall->Cell(i)->DeviceObject(), &wall->DeviceObject());
            EXPECT_NE(wall->Cell(i)->Font(), nullptr);
        }
        EXPECT_EQ(wall->WallWindow() != nullptr, shared);
        EXPECT_TRUE(wall->IsRunning());
        EXPECT_EQ(wall->NextCell(), 0);
    }
    // Monitors past the last one are skipped.
    EXPECT_EQ(wall->Create(false, 2, 5), 0);
    EXPECT_FALSE(wall->IsRunning());
}

TEST_F(VideoWallTest, NewFramesGoToTheCellsInTurnNewestFirstAndNeverFromTheFuture)
{
    Start();
    AddFrames(1, 12);
    // Twelve new frames, four cells: the four newest, one per cell.
    ASSERT_TRUE(WaitFor([&] { return wall->LastShownFrame() == 11; }));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"9", "10", "11", "12"}));
    EXPECT_EQ(wall->NextCell(), 0);
    const auto picture = wall->Cell(1)->AnimatedPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(picture->GetName().find("images/OP/1/c.jpg"), std::string::npos); // frame 10: c.jpg

    // A frame dated after now waits for its time.
    AddFrames(13, 1, 12, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(wall->LastShownFrame(), 11);
    EXPECT_EQ(Labels()[0], "9");
    SetNow(COleDateTime(2026, 3, 5, 12, 30, 14));
    ASSERT_TRUE(WaitFor([&] { return wall->LastShownFrame() == 12; }));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"13", "10", "11", "12"}));

    // The clock set back: nothing is shown again, no label "-1".
    SetNow(COleDateTime(2026, 3, 5, 10, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(wall->LastShownFrame(), 12);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"13", "10", "11", "12"}));
    EXPECT_EQ(wall->NextCell(), 1);
}

// Frames put in one call land where one call each would put them (of more
// frames than cells, the last ones), and each cell shows its own frame's
// photo, decoded with the others.
TEST_F(VideoWallTest, FramesPutTogetherLandAsOneCallEachWouldPutThem)
{
    ASSERT_EQ(wall->Create(false, 1, 1), 4);
    wall->LoadTemplate(templatePath);
    const std::string photos = profile::GetText(profile::program::DatabasePath) + "images/OP/1/";
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    const QColor colours[] = {{220, 30, 30}, {30, 200, 60}, {40, 60, 220}, {240, 220, 40}};
    auto frames = [&](long first, int count) {
        std::vector<CVideoWall::Frame> out;
        for (long n = first; n < first + count; ++n)
            out.push_back({{photos + names[n % 4]}, n});
        return out;
    };
    struct Case {
        long first;
        int count;
        std::vector<std::string> labels;
        int next;
    };
    const Case cases[] = {
        {1, 6, {"5", "6", "3", "4"}, 2},   // 1..6 from cell 0: 3 and 4 in cells 2 and 3, 5 and 6 in 0 and 1
        {7, 2, {"5", "6", "7", "8"}, 0},   // on from cell 2
        {9, 1, {"9", "6", "7", "8"}, 1},
        {10, 9, {"17", "18", "15", "16"}, 2}, // 10..14 covered at once by 15..18
    };
    for (const Case& c : cases) {
        wall->ShowFrames(frames(c.first, c.count));
        EXPECT_EQ(Labels(), c.labels) << c.first;
        EXPECT_EQ(wall->NextCell(), c.next) << c.first;
    }
    QTest::qWait(50);
    for (int cell = 0; cell < 4; ++cell) {
        const long number = std::stol(wall->Cell(cell)->Label());
        const QImage shot = Shot(cell);
        ASSERT_FALSE(shot.isNull());
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        const QColor& want = colours[number % 4];
        EXPECT_NEAR(centre.red(), want.red(), 16) << cell;
        EXPECT_NEAR(centre.green(), want.green(), 16) << cell;
        EXPECT_NEAR(centre.blue(), want.blue(), 16) << cell;
    }
}

TEST_F(VideoWallTest, AnimationMovesTheSlotOnePictureBetweenItsBounds)
{
    Start();
    wall->SetAnimation(-0.5f, 0.0f, 0.05f);
    CVideoWallCell* cell = wall->Cell(0);
    const int before = cell->RenderCount();
    wall->SetAnimate(true);
    ASSERT_TRUE(WaitFor([&] { return cell->RenderCount() >= before + 5; }));
    wall->SetAnimate(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the round under way ends
    // Stepped by hand from here: down to the minimum, back up to the maximum.
    float low = 1, high = -1;
    for (int i = 0; i < 60; ++i) {
        cell->StepAnimation();
        const float y = cell->AnimatedPicture()->GetY();
        low = std::min(low, y);
        high = std::max(high, y);
        EXPECT_GE(y, -0.5f - 0.05f - 1e-4f);
        EXPECT_LE(y, 0.0f + 0.05f + 1e-4f);
    }
    EXPECT_LT(low, -0.45f);
    EXPECT_GT(high, -0.05f);
}

TEST_F(VideoWallTest, SpriteLabelTurnsWithTheDisplay)
{
    profile::SetInt(profile::program::UseSprite, 1);
    profile::SetInt(profile::program::VideoWallDisplayRotation, 1);
    profile::SetInt(profile::program::LabelCorner, 0);
    Start();
    CVideoWallCell* cell = wall->Cell(0);
    auto* window = dynamic_cast<d3d9::RenderWindow*>(cell->Window());
    const int shown = window->FramesShown();
    wall->ShowFrame({(tvx::test::Sandbox() / "station-photos/db/images/OP/1/c.jpg").string()}, 1234);
    ASSERT_TRUE(WaitFor([&] { return window->FramesShown() > shown; }));
    const QImage shot = Shot(0);
    SaveShot(shot, "wall-sprite-rotation1.png");
    ASSERT_EQ(shot.size(), QSize(960, 540));
    // Red text ("Font Color" 255) on black, at the top right, higher than wide.
    const QRect label = BoxOf(shot, QColor(255, 0, 0), 90);
    ASSERT_FALSE(label.isEmpty());
    EXPECT_GT(label.left(), 960 / 2);
    EXPECT_LT(label.bottom(), 540 / 2);
    EXPECT_GT(label.height(), label.width());
    EXPECT_GT(label.right(), 900);
    // The photo in the middle, turned with the page: higher than wide.
    const QRect photo = BoxOf(shot, QColor(40, 60, 220), 40);
    ASSERT_FALSE(photo.isEmpty());
    EXPECT_TRUE(photo.contains(480, 270));
    EXPECT_GT(photo.height(), photo.width());
}

TEST_F(VideoWallTest, FontLabelAtItsCornerAndOffsets)
{
    profile::SetInt(profile::program::LabelCorner, 0);
    // The font label's colour is ARGB: opaque green, seen on the white page and the black beside it.
    profile::SetInt(profile::program::FontColorFont, static_cast<int>(0xFF00FF00u));
    Start();
    struct Case {
        int corner;
        bool right, bottom;
    };
    for (const Case c : {Case{0, false, false}, Case{3, true, true}}) {
        wall->Cell(0)->SetLabelCorner(c.corner);
        auto* window = dynamic_cast<d3d9::RenderWindow*>(wall->Cell(0)->Window());
        const int shown = window->FramesShown();
        wall->ShowFrame({(tvx::test::Sandbox() / "station-photos/db/images/OP/1/c.jpg").string()}, 77);
        for (int i = 1; i < 4; ++i)
            wall->ShowFrame({}, 0); // round robin back to cell 0
        ASSERT_TRUE(WaitFor([&] { return window->FramesShown() > shown; }));
        const QImage shot = Shot(0);
        SaveShot(shot, c.corner ? "wall-font-corner3.png" : "wall-font-corner0.png");
        const QRect label = BoxOf(shot, QColor(0, 255, 0), 60);
        ASSERT_FALSE(label.isEmpty()) << c.corner;
        if (!c.right) {
            EXPECT_NEAR(label.left(), 100, 12); // "Label X Offset"
            EXPECT_NEAR(label.top(), 70, 20);   // "Label Y Offset"
        } else {
            EXPECT_NEAR(label.right(), 960 - 100, 12);
            EXPECT_GT(label.bottom(), 540 - 25);
        }
        EXPECT_GT(label.width(), label.height());
    }
}

TEST_F(VideoWallTest, ALostDeviceIsResetAtTheNextDraw)
{
    profile::SetInt(profile::program::FontColorFont, static_cast<int>(0xFF00FF00u));
    Start();
    const std::string photo = (tvx::test::Sandbox() / "station-photos/db/images/OP/1/c.jpg").string();
    auto* window = dynamic_cast<d3d9::RenderWindow*>(wall->Cell(0)->Window());
    d3d9::Device9* device = wall->DeviceObject().GetDevice();
    // Lost and not yet resettable: the cell draws nothing.
    device->SimulateLoss(d3d9::D3DERR_DEVICELOST);
    const int before = window->FramesShown();
    wall->ShowFrame({photo}, 5);
    QTest::qWait(100);
    EXPECT_EQ(window->FramesShown(), before);
    // Resettable: the next draw resets and shows the photo and the label again.
    device->SimulateLoss(d3d9::D3DERR_DEVICENOTRESET);
    for (int i = 1; i < 4; ++i)
        wall->ShowFrame({}, 0);
    wall->ShowFrame({photo}, 6);
    ASSERT_TRUE(WaitFor([&] { return window->FramesShown() > before; }));
    EXPECT_TRUE(wall->DeviceObject().IsDeviceReady());
    const QImage shot = Shot(0);
    EXPECT_TRUE(BoxOf(shot, QColor(40, 60, 220), 40).contains(480, 270));
    EXPECT_FALSE(BoxOf(shot, QColor(0, 255, 0), 60).isEmpty());
}

TEST_F(VideoWallTest, TheWallNeverWaitsForTheUserInterface)
{
    Start();
    wall->SetAnimation(-0.5f, 0.0f, 0.01f);
    wall->SetAnimate(true);
    CVideoWallCell* cell = wall->Cell(3);
    ASSERT_TRUE(WaitFor([&] { return cell->RenderCount() > 2; }));
    const int before = cell->RenderCount();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the UI thread is busy
    const int during = cell->RenderCount() - before;
    EXPECT_GE(during, 10);
    AddFrames(1, 1);
    // Frames keep coming while the UI is blocked again.
    const auto t0 = std::chrono::steady_clock::now();
    while (wall->LastShownFrame() < 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(wall->LastShownFrame(), 0);
    wall.reset(); // stops and joins the thread with frames still queued
}

TEST_F(VideoWallTest, InputOnARaisedCellGivesTheStationBack)
{
    Start();
    QWidget* window = wall->Cell(0)->Window();
    wall->ShowCell(0, true);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(window, &key);
    EXPECT_EQ(frame.raised, 0); // previews on: the wall is not over the station
    frame.covers = true;
    QApplication::sendEvent(window, &key);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(window->mapToGlobal(QPoint(5, 5))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    EXPECT_EQ(frame.raised, 2);
    wall->ShowCell(0, false);
    EXPECT_FALSE(window->isVisible());
    wall->ShowCell(9, true); // outside the list: nothing
}

} // namespace
