// The shared controls: colours of dialogs, bars and coloured statics as
// painted, the wheel of a bar going to the main frame's sink, the folder
// chooser and the image-file dialog.

#include "TestEnv.h"
#include "controls/BaseDlg.h"
#include "controls/ColorStatic.h"
#include "controls/FileDialogs.h"
#include "controls/StationColors.h"
#include "controls/WheelSink.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QListView>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tvx::controls;

namespace {

QImage Grab(QWidget& w)
{
    w.show();
    QCoreApplication::processEvents();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour most pixels of the rectangle have.
QColor Dominant(const QImage& image, const QRect& r)
{
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })
                      ->first);
}

bool HasDarkPixels(const QImage& image, const QRect& r)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 80)
                return true;
    return false;
}

} // namespace

TEST(ColorStatic, TransparentByDefaultThenItsOwnBackground)
{
    QWidget parent;
    parent.resize(200, 60);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, QColor(0, 128, 0));
    parent.setPalette(p);
    parent.setAutoFillBackground(true);
    auto* label = new CColorStatic("Stampa", &parent);
    label->setGeometry(10, 10, 180, 40);
    EXPECT_EQ(label->GetBkMode(), CColorStatic::kTransparent);
    EXPECT_EQ(label->GetBkColor(), QColor(192, 192, 192));
    QImage shot = Grab(parent);
    EXPECT_EQ(Dominant(shot, QRect(10, 10, 180, 40)), QColor(0, 128, 0));
    EXPECT_TRUE(HasDarkPixels(shot, QRect(10, 10, 180, 40)));  // black text

    label->SetBkMode(CColorStatic::kOpaque, true);
    label->SetBkColor(QColor(255, 0, 0), true);
    label->SetTextColor(QColor(255, 255, 255), true);
    shot = Grab(parent);
    EXPECT_EQ(Dominant(shot, QRect(10, 10, 180, 40)), QColor(255, 0, 0));
    EXPECT_FALSE(HasDarkPixels(shot, QRect(10, 10, 180, 40)));
}

TEST(BaseDialogBar, StaticsShowTheBarBlueEditsStayWhite)
{
    CBaseDialogBar bar;
    bar.resize(200, 100);
    auto* label = new QLabel("Copie", &bar);
    label->setGeometry(5, 5, 190, 30);
    auto* edit = new QLineEdit(&bar);
    edit->setGeometry(5, 50, 190, 30);
    EXPECT_TRUE(bar.Create());
    const QImage shot = Grab(bar);
    EXPECT_EQ(Dominant(shot, QRect(5, 5, 190, 30)), StationBlue());
    EXPECT_EQ(Dominant(shot, QRect(10, 55, 180, 20)), QApplication::palette(edit).color(QPalette::Base));
    EXPECT_NE(StationBlue(), QApplication::palette(edit).color(QPalette::Base));
}

TEST(BaseDialogBar, WheelOverTheBarGoesToTheMainFramesSink)
{
    struct Sink : IMouseWheelSink {
        int calls = 0, delta = 0;
        Qt::KeyboardModifiers mods;
        int OnMouseWheel(Qt::KeyboardModifiers m, int d, const QPoint&) override
        {
            ++calls;
            delta = d;
            mods = m;
            return 1;
        }
    } sink;
    CBaseDialogBar bar;
    bar.resize(200, 100);
    auto* label = new QLabel("Frame", &bar);
    label->setGeometry(5, 5, 190, 30);
    bar.Create();
    bar.show();
    SetMouseWheelSink(&sink);
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::ControlModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(label, &e);  // a static over the bar passes it on
    SetMouseWheelSink(nullptr);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.delta, -240);
    EXPECT_EQ(sink.mods, Qt::ControlModifier);
}

TEST(BaseDlg, EditsAndListsAreLightBlueScrollBarsKeepTheSystemColours)
{
    CBaseDlg dlg;
    dlg.resize(300, 200);
    auto* edit = new QLineEdit("abc", &dlg);
    edit->setGeometry(5, 5, 200, 30);
    auto* list = new QListWidget(&dlg);
    list->setGeometry(5, 40, 200, 100);
    for (int i = 0; i < 30; ++i)
        list->addItem(QString::number(i));
    auto* bar = new QScrollBar(Qt::Vertical, &dlg);
    bar->setGeometry(260, 5, 20, 150);
    dlg.InitDialog();
    EXPECT_EQ(edit->palette().color(QPalette::Base), StationBlue());
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(list->palette().color(QPalette::Base), StationBlue());
    for (QScrollBar* b : {bar, list->verticalScrollBar()})
        for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
            EXPECT_EQ(b->palette().color(role), QApplication::palette(b).color(role)) << role;
    const QImage shot = Grab(dlg);
    EXPECT_EQ(Dominant(shot, QRect(10, 8, 190, 24)), StationBlue());
    EXPECT_EQ(Dominant(shot, QRect(210, 150, 40, 40)), StationBlue());  // the dialog itself
}

TEST(DirectoryPicker, SelectsAFolderAndAnswersItWithASeparator)
{
    tvx::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Foto");
    CDirectoryPicker picker;
    EXPECT_EQ(picker.windowTitle(), "Select directory");
    bool select = false;
    for (QDialogButtonBox* box : picker.findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons())
            select = select || b->text() == "Select";
    EXPECT_TRUE(select);
    picker.setDirectory(QString::fromStdString(dir.str()));
    picker.selectFile(QString::fromStdString(dir.file("Foto")));
    QMetaObject::invokeMethod(&picker, "accept");
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.GetFolderPath(), dir.file("Foto") + "/");

    EXPECT_EQ(CDirectoryPicker::FolderWithSeparator("/srv/foto"), "/srv/foto/");
    EXPECT_EQ(CDirectoryPicker::FolderWithSeparator("/srv/foto/"), "/srv/foto/");
    EXPECT_EQ(CDirectoryPicker::FolderWithSeparator("/"), "/");
    EXPECT_EQ(CDirectoryPicker::FolderWithSeparator(""), "");
}

TEST(ImageFileDlg, FiltersMatchNamesWithoutCase)
{
    CImageFileDlg dlg;
    EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFiles);
    const QStringList filters = CImageFileDlg::Filters();
    ASSERT_EQ(filters.size(), 8);
    EXPECT_EQ(filters[0], "Tutti i formati (*.jpg *.tga *.tif *.bmp *.pcx *.pcd)");
    EXPECT_EQ(filters[6], "Kodak PhotoCD (*.pcd)");
    EXPECT_EQ(dlg.nameFilters(), filters);
    EXPECT_FALSE(dlg.filter().testFlag(QDir::CaseSensitive));
    const struct {
        int filter;
        const char* name;
        bool matches;
    } cases[] = {{0, "IMG_0001.JPG", true}, {0, "scan.Tif", true}, {0, "logo.png", false},
                 {1, "a.jpg", true},        {1, "A.JPG", true},    {1, "a.tga", false},
                 {2, "B.TGA", true},        {5, "x.PCX", true},    {6, "disc.pcd", true},
                 {7, "notes.txt", true},    {1, "a.jpg.txt", false}, {8, "a.jpg", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CImageFileDlg::Matches(c.filter, c.name), c.matches) << c.filter << " " << c.name;

    // What the dialog lists in a folder with "Jpeg" chosen.
    tvx::test::TempDir dir;
    for (const char* name : {"A.JPG", "b.jpg", "c.Jpg", "d.png"})
        std::ofstream(dir.file(name)) << "x";
    dlg.setDirectory(QString::fromStdString(dir.str()));
    dlg.selectNameFilter(filters[1]);
    QListView* view = dlg.findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    QStringList listed;
    for (int i = 0; i < 100 && listed.size() < 3; ++i) {
        QTest::qWait(20);
        listed.clear();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            listed << view->model()->index(r, 0, root).data().toString();
    }
    listed.sort();
    EXPECT_EQ(listed, QStringList({"A.JPG", "b.jpg", "c.Jpg"}));
}
