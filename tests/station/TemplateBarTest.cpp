// The template bar on llvmpipe: which files give rows and in what order,
// thumbnails against pictures drawn independently with QPainter, the double
// click, the list's row operations, and the template-size dialog.

#include "FreshStation.h"
#include "ViewTestSupport.h"

#include "controls/PageListView.h"
#include "platform/ui/OperatorPrompt.h"
#include "station/TemplateBar.h"
#include "station/TemplateSizeDlg.h"

#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>

#include <fstream>

using namespace tvx;
using namespace tvx::station;
using namespace tvx::station::test;

namespace {

namespace fs = std::filesystem;

// A template page of pageWidth x pageHeight with 4:3 photos 0.3 high (0.4
// wide) at the given centres.
struct Photo {
    // The centre is measured from the middle of the page in units of the page height, with y
    // pointing up; ExpectedThumbnail relies on this.
    const char* name;
    float x, y;
};
std::string PhotoTemplate(int pageWidth, int pageHeight, std::initializer_list<Photo> photos)
{
    std::string xml = "<matrimonio pageWidth=\"" + std::to_string(pageWidth) + "\" pageHeight=\"" +
                      std::to_string(pageHeight) + "\"><pagina>";
    for (const Photo& p : photos)
        xml += std::string(R"(<immagine name="images/OP/1/)") + p.name + R"(" bookmark="1" pos_x=")" +
               std::to_string(p.x) + R"(" pos_y=")" + std::to_string(p.y) +
               R"(" scale_x="0.3" scale_y="0.3" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>)";
    return xml + "</pagina></matrimonio>";
}

// The colour expected for each photo in a thumbnail; a name other than the first three, such as
// d.jpg, gives yellow.
QColor PhotoColour(const char* name)
{
    const std::string n = name;
    return n == "a.jpg" ? QColor(220, 30, 30) : n == "b.jpg" ? QColor(30, 200, 60) : n == "c.jpg" ? QColor(40, 60, 220)
                                                                                              : QColor(240, 220, 40);
}

// The expected thumbnail, drawn with QPainter: white, the photos as
// rectangles where a page of aspect pageAspect fitted into the square puts
// them, the grey frame.
QImage ExpectedThumbnail(float pageAspect, std::initializer_list<Photo> photos)
{
    const int n = controls::CPageListView::kThumbnailSize;
    QImage image(n, n, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Pixels per unit of page height, chosen so that the longer side fills the square. Aspect 2
    // gives n/2, so the page is n wide and n/2 high; aspect 0.5 is raised to 1 and gives n, so the
    // page is n/2 wide and n high.
    const double s = n / std::max(1.0, static_cast<double>(pageAspect));
    for (const Photo& p : photos) {
        // Turns a centre into a top left corner, with y negated because image rows run downwards.
        // For a photo at (-0.5, 0.1) on a page of aspect 2, s is n/2, so left is 0.15n, top
        // 0.375n, width 0.2n and height 0.15n.
        const QRectF r(n / 2.0 + (p.x - 0.2) * s, n / 2.0 - (p.y + 0.15) * s, 0.4 * s, 0.3 * s);
        painter.fillRect(r, PhotoColour(p.name));
    }
    painter.setPen(QColor(192, 192, 192));
    // Drawn last so that the frame lies over the photos. A one-pixel pen covers one pixel more
    // than the given size, hence n - 1.
    painter.drawRect(0, 0, n - 1, n - 1);
    return image;
}

// Returns the share of pixels, from 0 to 1, whose red, green and blue each differ by at most
// tolerance. Images of different size count as no match at all.
double ShareMatching(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return 0;
    int same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) <= tolerance && std::abs(p.green() - q.green()) <= tolerance &&
                std::abs(p.blue() - q.blue()) <= tolerance)
                ++same;
        }
    return static_cast<double>(same) / (a.width() * a.height());
}

// Plays both parts the bar needs, the main frame and the receiver of templates, and records the
// calls. A template path is only noted, while a wheel step is noted and then passed on to
// TestFrame.
class BarFrame : public TestFrame, public ITemplateFrame {
public:
    void LoadTemplate(const std::string& path) override { loaded.push_back(path); }
    int OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint& point) override
    {
        wheels.push_back(delta);
        return TestFrame::OnMouseWheel(modifiers, delta, point);
    }
    std::vector<std::string> loaded;
    std::vector<int> wheels;
};

// The parameter chooses between parallel and serial filling, so each test of this fixture runs
// both ways and must give the same rows and pictures.
class TemplateBarTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        app = std::make_unique<app::CKeyWinApp>(&station.Store());
        WriteTestPhotos();
        frame = std::make_unique<BarFrame>();
        frame->view->setGeometry(0, 0, 300, 200);
        frame->view->CreateDevice();
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the
        // device for granted.
        ASSERT_NE(frame->view->GetDevice(), nullptr);
        bar = std::make_unique<CTemplateBar>(*frame, *frame);
        bar->SetParallel(GetParam());
        // The cache is static and outlives a bar; without this, entries from an earlier test would
        // spoil the count of cached thumbnails.
        CTemplateBar::ClearThumbnailCache();
        folder = tvx::test::Sandbox() / ("templates-" + std::to_string(GetParam()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // The bar was given references to the frame, so it has to go first.
        bar.reset();
        frame.reset();
    }
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before a fill reads it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
    void Fill()
    {
        bar->Fill(folder.string() + "/");
        ASSERT_TRUE(bar->WaitFilled(60000));
    }
    void SaveShot(const QImage& image, const std::string& name)
    {
        if (const char* dir = std::getenv("TVX_SCREENSHOT_DIR"))
            image.save(QString(dir) + "/" + QString::fromStdString(name));
    }
    controls::CPageListView& List() { return *bar->List(); }
    // Press, release, double click and release, as the window system sends them.
    void DoubleClick(QPoint p)
    {
        QWidget* w = List().viewport();
        const QPointF global(w->mapToGlobal(p));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            // The event reports the buttons held after it: the left one for a press or double
            // click, none for a release.
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent e(type, QPointF(p), global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        }
    }

    // Declared first and so destroyed last, because app works on a pointer to this station's
    // store.
    tvx::test::FreshStation station;
    std::unique_ptr<app::CKeyWinApp> app;
    std::unique_ptr<BarFrame> frame;
    std::unique_ptr<CTemplateBar> bar;
    fs::path folder;
};

TEST_P(TemplateBarTest, RowsInNameOrderForTheTemplatesThatLoad)
{
    const std::string one = PhotoTemplate(200, 100, {{"a.jpg", 0, 0}});
    // The files are written out of name order, so the expected order cannot come from the order of
    // creation. The other entries each fail in one way: content that does not parse, a wrong
    // ending, or a folder with a template's name.
    Write("d.mtt", one);
    Write("a.mtt", "<<< not a template");
    Write("C.MTT", one);
    Write("b.mtt", one);
    Write("e.txt", one);
    Write("f.mtt.bak", one);
    fs::create_directories(folder / "g.mtt");
    Fill();
    ASSERT_EQ(List().count(), 3);
    // Letter case counts neither for the ending nor for the order: by character code "C.MTT" would
    // come before "b.mtt".
    const char* names[] = {"b.mtt", "C.MTT", "d.mtt"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(List().item(row)->text().toStdString(), names[row]);
        EXPECT_EQ(List().RowPath(row), (folder / names[row]).string());
    }
    EXPECT_EQ(List().TemplatePaths().size(), 3u);
    // Filled again: the same rows, now from the cache.
    EXPECT_EQ(CTemplateBar::ThumbnailCacheSize(), 3u);
    Fill();
    ASSERT_EQ(List().count(), 3);
    EXPECT_EQ(List().item(1)->text().toStdString(), "C.MTT");
}

// A fill started while the last one still draws: its rows only, once each,
// and the bar goes on filling later (the workers are kept between fills).
TEST_P(TemplateBarTest, AFillOverARunningFillGivesItsRowsOnce)
{
    const std::string one = PhotoTemplate(200, 100, {{"a.jpg", 0, 0}});
    // Makes t10.mtt to t21.mtt; with two digits throughout, name order is also number order.
    for (int i = 0; i < 12; ++i)
        Write("t" + std::to_string(10 + i) + ".mtt", one);
    bar->Fill(folder.string() + "/");
    // Removed after the first fill has been started, so t10.mtt would give away a row left over
    // from it. The second fill must show t11.mtt to t21.mtt, eleven rows.
    fs::remove(folder / "t10.mtt");
    Fill();
    QTest::qWait(100); // thumbnails of the first fill still on their way are dropped
    ASSERT_EQ(List().count(), 11);
    for (int row = 0; row < 11; ++row)
        EXPECT_EQ(List().RowPath(row), (folder / ("t" + std::to_string(11 + row) + ".mtt")).string()) << row;
    // With the cache empty, the next fill has to draw again and cannot simply reuse the earlier
    // thumbnails.
    CTemplateBar::ClearThumbnailCache();
    Write("t30.mtt", one);
    Fill();
    ASSERT_EQ(List().count(), 12);
    EXPECT_EQ(List().RowPath(11), (folder / "t30.mtt").string());
}

TEST_P(TemplateBarTest, AFolderWithoutTemplatesGivesAnEmptyBar)
{
    Write("x.txt", "nothing");
    Fill();
    EXPECT_EQ(List().count(), 0);
    // A folder that does not exist also counts as a finished fill, so the wait returns true
    // instead of running out.
    bar->Fill((folder / "missing").string() + "/");
    EXPECT_TRUE(bar->WaitFilled(1000));
    EXPECT_EQ(List().count(), 0);
}

TEST_P(TemplateBarTest, ThumbnailsFitTheWholePage)
{
    struct Case {
        const char* file;
        int width, height;
        std::initializer_list<Photo> photos;
    };
    // Listed in name order, because the loop below uses the row number as the index into this
    // table.
    const Case cases[] = {
        {"landscape.mtt", 200, 100, {{"a.jpg", -0.5f, 0.1f}, {"c.jpg", 0.5f, -0.1f}}},
        // A tall page: the photos near its top and bottom stay in the square.
        {"portrait.mtt", 100, 200, {{"b.jpg", 0, 0.33f}, {"d.jpg", 0, -0.33f}}},
    };
    for (const Case& c : cases)
        Write(c.file, PhotoTemplate(c.width, c.height, c.photos));
    Fill();
    ASSERT_EQ(List().count(), 2);
    for (int row = 0; row < 2; ++row) {
        const Case& c = cases[row];
        const QImage shot = List().RowThumbnail(row);
        // The cast keeps the division from being done in integers, where 100 / 200 would give 0
        // instead of 0.5.
        const QImage expected = ExpectedThumbnail(static_cast<float>(c.width) / c.height, c.photos);
        SaveShot(shot, std::string("thumb-") + c.file + ".png");
        // The tolerance and the missing 3 percent leave room for small differences in colour and
        // along the photo edges, but not for a misplaced photo.
        EXPECT_GT(ShareMatching(shot, expected, 40), 0.97) << c.file;
    }
}

TEST_P(TemplateBarTest, DoubleClickLoadsThatRowsTemplate)
{
    Write("one.mtt", PhotoTemplate(200, 100, {{"a.jpg", 0, 0}}));
    // An empty file gives no row, so two.mtt stands in row 1 and the click has to find the path of
    // the row itself.
    Write("bad.mtt", "");
    Write("two.mtt", PhotoTemplate(200, 100, {{"b.jpg", 0, 0}}));
    Fill();
    ASSERT_EQ(List().count(), 2);
    bar->resize(600, 220);
    bar->show();
    // The list must be shown and laid out before the rectangle of a row can be used as a click
    // position.
    QCoreApplication::processEvents();
    const QRect second = List().visualItemRect(List().item(1));
    ASSERT_FALSE(second.isEmpty());
    DoubleClick(second.center());
    ASSERT_EQ(frame->loaded.size(), 1u);
    EXPECT_EQ(frame->loaded[0], (folder / "two.mtt").string());
    // Empty space of the list: nothing.
    List().clearSelection();
    DoubleClick(QPoint(List().viewport()->width() - 3, List().viewport()->height() - 3));
    // Also called directly with nothing selected. The selection was cleared above, so the row of
    // the first double click cannot be loaded a second time.
    bar->OnDblClick();
    EXPECT_EQ(frame->loaded.size(), 1u);
}

TEST_P(TemplateBarTest, AChangedTemplateIsDrawnAgain)
{
    Write("t.mtt", PhotoTemplate(200, 100, {{"a.jpg", 0, 0}}));
    Fill();
    ASSERT_EQ(List().count(), 1);
    EXPECT_EQ(List().RowThumbnail(0).pixelColor(64, 64), QColor(220, 30, 30));
    Write("t.mtt", PhotoTemplate(200, 100, {{"c.jpg", 0, 0}}));
    // Both texts have the same length, so the size does not reveal the change. Moving the time on
    // by five seconds makes it visible even where the two writes would get the same time stamp.
    fs::last_write_time(folder / "t.mtt", fs::last_write_time(folder / "t.mtt") + std::chrono::seconds(5));
    Fill();
    ASSERT_EQ(List().count(), 1);
    const QColor c = List().RowThumbnail(0).pixelColor(64, 64);
    EXPECT_LT(c.red(), 80);
    EXPECT_GT(c.blue(), 180);
}

TEST_P(TemplateBarTest, KeysAndTheWheelGoToTheMainFrame)
{
    Write("one.mtt", PhotoTemplate(200, 100, {{"a.jpg", 0, 0}}));
    Fill();
    // The list does not take keys: they travel on to the frame.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // Marked as accepted beforehand, so the check shows that the list itself turned the key down.
    key.setAccepted(true);
    QApplication::sendEvent(&List(), &key);
    EXPECT_FALSE(key.isAccepted());
    // The wheel over the list is the main frame's.
    QWheelEvent wheel(QPointF(5, 5), QPointF(List().viewport()->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(List().viewport(), &wheel);
    // Comparing the whole vector also shows that the step arrived once and with its value of 120
    // unchanged.
    EXPECT_EQ(frame->wheels, std::vector<int>{120});
}

INSTANTIATE_TEST_SUITE_P(Fill, TemplateBarTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Parallel" : "Serial"; });

QImage Plain(QColor c)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

TEST(PageListViewTest, RowOperationsKeepImagesAndPathsInStep)
{
    controls::CPageListView list;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < 4; ++i)
        list.InsertRowWithImage(i, Plain(colours[i]), QString("r%1").arg(i), "p" + std::to_string(i));
    // The thumbnail of row 0 goes to row 2; those between move up one.
    ASSERT_TRUE(list.MoveRowImage(0, 2));
    // Only the pictures move: red goes from row 0 to row 2, green and blue each move up, and the
    // texts r0 to r3 stay where they were.
    const QColor moved[] = {Qt::green, Qt::blue, Qt::red, Qt::yellow};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(list.RowThumbnail(row).pixelColor(0, 0), moved[row]) << row;
        EXPECT_EQ(list.item(row)->text(), QString("r%1").arg(row));
    }
    // Four rows have the indexes 0 to 3, so 4 is refused.
    EXPECT_FALSE(list.MoveRowImage(0, 4));
    // Removing row 1 (showing blue, image 2): the indexes above go down and
    // the following rows are renumbered.
    ASSERT_TRUE(list.RemoveRow(1));
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.ImageCount(), 3);
    const QColor left[] = {Qt::green, Qt::red, Qt::yellow};
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list.RowThumbnail(row).pixelColor(0, 0), left[row]) << row;
    EXPECT_EQ(list.item(0)->text(), "r0");
    // A renumbered row gets its position counted from one as text, so row 1 reads "2", while row
    // 0, before the removed one, keeps "r0". The paths move with their rows and are not
    // renumbered.
    EXPECT_EQ(list.item(1)->text(), "2");
    EXPECT_EQ(list.item(2)->text(), "3");
    EXPECT_EQ(list.RowPath(1), "p2");
    EXPECT_EQ(list.GetItemImage(2), 2);
    // Several rows may show the same image: row 0 already uses image 1, the green one, and now row
    // 2 does too.
    EXPECT_TRUE(list.SetItemImage(2, 1));
    EXPECT_EQ(list.RowThumbnail(2).pixelColor(0, 0), QColor(Qt::green));
    EXPECT_FALSE(list.RemoveRow(3));
    // An inserted row goes at the end of the list, its image at the position asked.
    list.InsertRow(0, nullptr, "new");
    EXPECT_EQ(list.item(3)->text(), "new");
    // The rows showed green, red and green. The new picture, white at this point because no image
    // was given, takes position 0 and pushes green on to row 1, although the new text stands in
    // row 3.
    EXPECT_EQ(list.RowThumbnail(0).pixelColor(64, 64), QColor(Qt::white));
    EXPECT_EQ(list.RowThumbnail(1).pixelColor(0, 0), QColor(Qt::green));
    list.Clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.ImageCount(), 0);
}

TEST(TemplateSizeDlgTest, BoundsAndRememberedValues)
{
    tvx::test::FreshStation station;
    app::CKeyWinApp app(&station.Store());
    auto prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
    ui::OperatorPrompt::Install(prompt);
    {
        CTemplateSizeDlg dialog;
        EXPECT_EQ(dialog.WidthEdit()->text(), "130");
        EXPECT_EQ(dialog.HeightEdit()->text(), "100");
    }
    struct Case {
        const char *width, *height;
        bool accepted;
    };
    // Covers the values just outside both bounds, text that only begins with a number, empty text,
    // and both bounds themselves. The accepted pair comes last, and the checks after the loop
    // expect it as the remembered size.
    const Case cases[] = {{"0", "100", false},   {"10001", "100", false}, {"100", "0", false},
                          {"12a", "100", false}, {"", "100", false},       {"10000", "1", true}};
    for (const Case& c : cases) {
        // The prompt is shared by all cases, so its log is emptied to count just the messages of
        // this one.
        prompt->ClearLog();
        CTemplateSizeDlg dialog;
        dialog.show();
        dialog.WidthEdit()->setText(c.width);
        dialog.HeightEdit()->setText(c.height);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.width << " x " << c.height;
        // A refused size leaves the dialog open, so the operator can correct the entry.
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        ASSERT_EQ(prompt->Count(), c.accepted ? 0u : 1u);
        if (!c.accepted) {
            EXPECT_EQ(prompt->Log()[0].text, "Please enter an integer between 1 and 10000.");
        }
    }
    // A new dialog shows 10000 x 1, so accepting stored the values beyond the life of the earlier
    // dialog.
    CTemplateSizeDlg again;
    EXPECT_EQ(again.WidthEdit()->text(), "10000");
    EXPECT_EQ(again.HeightEdit()->text(), "1");
    EXPECT_EQ(profile::GetInt(profile::program::LastTemplateWidth), 10000);
    // The installed prompt outlasts this test, so a fresh one without this test's log takes its
    // place.
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
}

} // namespace
