// The property grid on the offscreen platform: keys, splitters, editing in
// place, the "..." tools, groups, and how a small grid looks.

#include "controls/PropCtrl.h"

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace tvx::controls;

namespace {

// Plays both roles the grid talks to: it supplies the rows through fill and hears about changes.
// Tests steer it through accept and disabled and read back the counters, so one object shows what
// the grid asked and reported.
class Host : public IPropertyHost, public IPropertyChangeListener {
public:
    void GetProperties(EPropList& list) override
    {
        // Calling an empty std::function throws, so a host without a fill function leaves the list
        // empty instead.
        if (fill)
            fill(list);
    }
    bool PropertyChanging(const void*, const void* newValue) override
    {
        // A call with a null new value is answered like the others but not counted as an offer.
        if (newValue)
            ++offers;
        return accept;
    }
    // Properties are told apart by the address of their variable. The default null matches no
    // variable, so everything is enabled.
    bool IsPropertyEnabled(const void* p) override { return p != disabled; }
    void PropertiesChanged() override { ++changes; }
    std::string GetEmptyText() override { return "nothing here"; }

    std::function<void(EPropList&)> fill;
    bool accept = true;
    const void* disabled = nullptr;
    int offers = 0;
    int changes = 0;
};

// Shows a real window with one grid in it, and offers helpers that click, type and read the
// selection the way a user would. The host is declared before the window, so it is destroyed after
// the grid that holds a pointer to it.
class PropCtrlTest : public testing::Test {
protected:
    void SetUp() override
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(320, 240);
        // The window owns the grid as its Qt parent. grid_ is a plain pointer that stays valid as
        // long as window_ does.
        grid_ = new EPropCtrl(window_.get());
        grid_->setGeometry(0, 0, 320, 240);
        grid_->SetPropertyChangeListener(&host_);
        window_->show();
        // Keyboard focus needs an active window. The result of the wait is dropped, so a platform
        // that never activates it does not fail here but in the checks that depend on focus.
        window_->activateWindow();
        (void)QTest::qWaitForWindowActive(window_.get());
    }
    void Fill(std::function<void(EPropList&)> fill)
    {
        // The function must be in place before the host is set, since setting the host makes the
        // grid fetch its rows at once. It is kept, so setting the same host again runs it again.
        host_.fill = std::move(fill);
        grid_->SetPropertyHost(&host_);
    }
    EPropListCtrl* List() { return grid_->ListCtrl(); }
    void Click(EProperty* row, int dx = 0)
    {
        // Row rectangles are in content coordinates, so the scroll offset is taken off to reach
        // viewport coordinates. The click lands in the middle of the name column, away from the
        // value cell and its tools.
        const QRect r = row->rect.translated(-List()->ScrollOffset());
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(List()->NameWidth() / 2 + dx, r.center().y()));
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        // keyClick delivers to the widget it is given, whatever has the focus. While a row is
        // being edited the key therefore has to go to the edit, otherwise to the list.
        QWidget* target = List()->InPlaceEdit() ? static_cast<QWidget*>(List()->InPlaceEdit()) : List();
        QTest::keyClick(target, key, mods);
    }
    int SelectedIndex()
    {
        const auto& rows = List()->VisibleRows();
        const auto it = std::find(rows.begin(), rows.end(), List()->Selected());
        // With nothing selected the search looks for null, finds no row and gives -1.
        return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    }

    Host host_;
    std::unique_ptr<QWidget> window_;
    EPropCtrl* grid_ = nullptr;
    // Each value equals its index, so a number shown or changed tells which variable it came from.
    int ints_[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};

} // namespace

TEST(PropCtrlText, ShortenText)
{
    const QFontMetrics m(QFont("tahoma", 10));
    EXPECT_EQ(ShortenText("", 100, m), "");
    // No room gives an empty text here, not a first character with dots as in the list box
    // function.
    EXPECT_EQ(ShortenText("abc", 0, m), "");
    EXPECT_EQ(ShortenText("abc", -5, m), "");
    EXPECT_EQ(ShortenText("short", 1000, m), "short");
    const QString cut = ShortenText("a rather long property name", m.horizontalAdvance("a rather"), m);
    EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
    EXPECT_LE(m.horizontalAdvance(cut), m.horizontalAdvance("a rather"));
    // The input is a chain of name and pattern pairs split by bars and closed by a double bar. The
    // pairs become Qt filters joined by a double semicolon, and semicolons inside a pattern become
    // spaces.
    EXPECT_EQ(FilterToQt("Template|*.mtt|Tutti i file|*.*||"), "Template (*.mtt);;Tutti i file (*.*)");
    EXPECT_EQ(FilterToQt("Foto|*.tif;*.jpg||"), "Foto (*.tif *.jpg)");
}

TEST_F(PropCtrlTest, KeyTable)
{
    // Check rows have no in-place edit: the list keeps the focus. Another
    // focusable widget beside the grid: Tab still moves the selection.
    auto* other = new QPushButton("other", window_.get());
    other->setGeometry(0, 0, 10, 10);
    other->show();
    uint8_t flags[8] = {};
    Fill([&](EPropList& l) {
        for (uint8_t& f : flags)
            l.AddCheck(&host_, "row", &f);
    });
    ASSERT_EQ(List()->VisibleRows().size(), 8u);
    Click(List()->VisibleRows()[0]);
    EXPECT_EQ(SelectedIndex(), 0);
    // The steps build on each other, each starting where the last one ended: 0, 1, 2, 1, 4, 1, 0,
    // -1. A page is three rows at this window size, so inserting or reordering a step changes the
    // expected values after it.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int expected;
    } steps[] = {
        {Qt::Key_Down, {}, 1},         {Qt::Key_Tab, {}, 2},     {Qt::Key_Tab, Qt::ShiftModifier, 1},
        {Qt::Key_PageDown, {}, 4},     {Qt::Key_PageUp, {}, 1},  {Qt::Key_Up, {}, 0},
        {Qt::Key_Up, {}, -1}, // up from the first row: none
    };
    for (const Step& s : steps) {
        Key(s.key, s.mods);
        EXPECT_EQ(SelectedIndex(), s.expected) << s.key;
    }
    Click(List()->VisibleRows()[3]);
    EXPECT_TRUE(List()->hasFocus());
    QTest::keyClick(List(), Qt::Key_Home); // leaves the rows
    EXPECT_EQ(SelectedIndex(), -1);
    Key(Qt::Key_Down); // nothing selected: nothing happens
    EXPECT_EQ(SelectedIndex(), -1);
}

TEST_F(PropCtrlTest, EditingInPlace)
{
    std::string file = "keep.mtt";
    Fill([&](EPropList& l) {
        // Only the first number has a range, 0 to 100, which the refused 150 below relies on.
        l.AddInt(&host_, "a", &ints_[0], "", true, 0, 100);
        l.AddInt(&host_, "b", &ints_[1]);
        l.AddFile(&host_, "file", &file, "Template|*.mtt||");
    });
    const auto rows = List()->VisibleRows();
    Click(rows[0]);
    ASSERT_NE(List()->InPlaceEdit(), nullptr);
    EXPECT_EQ(List()->InPlaceEdit()->text(), "0");

    List()->InPlaceEdit()->setText("42");
    Key(Qt::Key_Escape); // not applied
    EXPECT_EQ(ints_[0], 0);
    EXPECT_EQ(List()->Selected(), nullptr);

    Click(rows[0]);
    List()->InPlaceEdit()->setText("42");
    Key(Qt::Key_Return);
    EXPECT_EQ(ints_[0], 42);
    // One change so far: the edit ended with Escape reported nothing.
    EXPECT_EQ(host_.changes, 1);

    Click(rows[0]);
    List()->InPlaceEdit()->setText("150"); // out of range: refused
    Click(rows[1]);                         // clicking another row applies
    EXPECT_EQ(ints_[0], 42);
    EXPECT_EQ(List()->Selected(), rows[1]);
    // The leading star is dropped and the value applied is 3. The count below goes from 1 to 2,
    // since the refused 150 was not reported either.
    List()->InPlaceEdit()->setText("*3");
    Click(rows[0]);
    EXPECT_EQ(ints_[1], 3);
    EXPECT_EQ(host_.changes, 2);

    // The host refuses: the old value stays.
    host_.accept = false;
    // The click above moved the edit back to the first row, so the 7 is offered for ints_[0],
    // which keeps its 42.
    List()->InPlaceEdit()->setText("7");
    Key(Qt::Key_Return);
    EXPECT_EQ(ints_[0], 42);
    host_.accept = true;

    // "..." of a file row while the edit holds typed text: the row stays
    // selected and the text is not applied.
    Click(rows[2]);
    ASSERT_NE(List()->InPlaceButton(), nullptr);
    List()->InPlaceEdit()->setFocus();
    List()->InPlaceEdit()->setText("typed.mtt");
    bool dialogSeen = false;
    // The file dialog is modal and the click below does not return until it closes. The answer has
    // to be queued first, or the test would hang there.
    QTimer::singleShot(100, [&] {
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialogSeen = true;
            d->reject();
        }
    });
    QTest::mouseClick(List()->InPlaceButton(), Qt::LeftButton);
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(List()->Selected(), rows[2]);
    EXPECT_EQ(file, "keep.mtt");
}

TEST_F(PropCtrlTest, ChoiceMenuAndCheck)
{
    int choice = 0;
    uint8_t flag = 0;
    Fill([&](EPropList& l) {
        l.AddCombo(&host_, "mode", &choice)->AddString("Normal")->AddString("Low Light")->AddString("High Light");
        l.AddCheck(&host_, "flag", &flag);
    });
    const auto rows = List()->VisibleRows();
    Click(rows[0]);
    ASSERT_NE(List()->InPlaceButton(), nullptr);
    EXPECT_EQ(List()->InPlaceEdit(), nullptr);
    QStringList seen;
    bool checkedRight = false;
    // The menu also holds up the click that opens it, so it is read and answered from a timer. The
    // findings are stored in locals and checked afterwards.
    QTimer::singleShot(100, [&] {
        QMenu* menu = List()->OpenMenu();
        // Without a menu the list of texts stays empty and the comparison below fails, instead of
        // a null pointer being used.
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            seen << a->text();
        checkedRight = menu->actions()[0]->isChecked() && !menu->actions()[2]->isChecked();
        menu->setActiveAction(menu->actions()[2]);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(List()->InPlaceButton(), Qt::LeftButton);
    EXPECT_EQ(seen, (QStringList{"Normal", "Low Light", "High Light"}));
    EXPECT_TRUE(checkedRight);
    // The variable receives the index of the chosen string, 2 for the third one.
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(host_.changes, 1);

    // A check row: Space on the list toggles, so does a click on the glyph.
    Click(rows[1]);
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Space);
    EXPECT_EQ(flag, 1);
    QRect icon, text, button;
    // CellParts fills in where the glyph, the text and the button lie in the cell, so the click
    // hits the glyph without the test repeating the layout. The cell is first made one pixel
    // smaller on each side.
    List()->CellParts(*rows[1], List()->ValueCell(*rows[1]).adjusted(1, 1, -1, -1), icon, text, button);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, icon.center());
    EXPECT_EQ(flag, 0);
    // The menu choice, the Space key and the click on the glyph make three reported changes.
    EXPECT_EQ(host_.changes, 3);
}

TEST_F(PropCtrlTest, TextblockPopupFollowsTheEdit)
{
    std::string block = "one\r\ntwo";
    Fill([&](EPropList& l) { l.AddTextblock(&host_, "notes", &block); });
    EProperty* row = List()->VisibleRows()[0];
    Click(row);
    QTest::mouseClick(List()->InPlaceButton(), Qt::LeftButton);
    ASSERT_NE(List()->TextblockWindow(), nullptr);
    EXPECT_EQ(List()->TextblockWindow()->windowTitle(), "notes");
    // The editor shows the stored CR LF as a single line feed. On OK the text is stored with plain
    // line feeds, as the check below shows.
    EXPECT_EQ(List()->TextblockWindow()->Editor()->toPlainText(), "one\ntwo");
    List()->TextblockWindow()->Editor()->setPlainText("three\nfour");
    QTest::mouseClick(List()->TextblockWindow()->OkButton(), Qt::LeftButton);
    EXPECT_EQ(block, "three\nfour");
    EXPECT_EQ(List()->TextblockWindow(), nullptr);

    // Ending the edit or clearing the list closes the popup with it.
    QTest::mouseClick(List()->InPlaceButton(), Qt::LeftButton);
    // A QPointer turns null when its object is deleted, so it can be asked after the popup may be
    // gone.
    QPointer<EPropertyTextblockWindow> popup = List()->TextblockWindow();
    ASSERT_TRUE(popup);
    List()->EndEdit();
    QApplication::processEvents(QEventLoop::AllEvents);
    // Deletion through deleteLater waits for a DeferredDelete event, which processEvents may leave
    // in the queue. Sending it here makes the outcome certain, and the check accepts a popup that
    // is either deleted or hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!popup || !popup->isVisible());
    Click(List()->VisibleRows()[0]);
    QTest::mouseClick(List()->InPlaceButton(), Qt::LeftButton);
    popup = List()->TextblockWindow();
    ASSERT_TRUE(popup);
    // Taking the host away clears the list, so row pointers from before must not be used after
    // this.
    grid_->SetPropertyHost(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!popup || !popup->isVisible());
    EXPECT_EQ(List()->VisibleRows().size(), 0u);
}

TEST_F(PropCtrlTest, Splitters)
{
    Fill([this](EPropList& l) { l.AddInt(&host_, "a", &ints_[0]); });
    EXPECT_FALSE(grid_->TabStrip()->isVisible()); // no pages: no tabs
    // QRect::bottom() is the last row inside the rectangle, so one more gives the first row below
    // the list, where the splitter begins.
    EXPECT_EQ(List()->geometry().bottom() + 1, grid_->SplitterRect().top());
    grid_->ShowCommentPane(true);
    const QPoint start = grid_->SplitterRect().center();
    // Each entry pairs the drop point, in pixels above the grid's lower edge, with the resulting
    // pane height. 100 gives 97, three less. 40 gives 32 and not 37, so small heights are not
    // taken as dropped, and 16 or 3 closes the pane.
    struct {
        int aboveBottom;
        int height;
    } drags[] = {{40, 32}, {100, 97}, {16, 0}, {3, 0}};
    for (auto& d : drags) {
        // Every drag starts from the same height, because the drag before it may have closed the
        // pane.
        grid_->SetCommentHeight(45);
        QTest::mousePress(grid_, Qt::LeftButton, {}, grid_->SplitterRect().center());
        // The move event is built by hand so that it reports the left button as held, which marks
        // it as part of a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), grid_->height() - d.aboveBottom),
                         grid_->mapToGlobal(QPointF(start.x(), grid_->height() - d.aboveBottom)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(grid_, &move);
        QTest::mouseRelease(grid_, Qt::LeftButton, {}, QPoint(start.x(), grid_->height() - d.aboveBottom));
        EXPECT_EQ(grid_->CommentHeight(), d.height) << d.aboveBottom;
    }
    // The column splitter dragged far left: a name column of 0.
    List()->viewport()->repaint(); // the splitter is placed while painting
    const QRect split = List()->ColumnSplitterRect();
    ASSERT_FALSE(split.isEmpty());
    QTest::mousePress(List()->viewport(), Qt::LeftButton, {}, split.center());
    QMouseEvent move(QEvent::MouseMove, QPointF(-500, split.center().y()), QPointF(-500, 0), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(List()->viewport(), &move);
    QTest::mouseRelease(List()->viewport(), Qt::LeftButton, {}, QPoint(0, split.center().y()));
    EXPECT_EQ(List()->NameWidth(), 0);
}

TEST_F(PropCtrlTest, ExpandAndCollapse)
{
    uint8_t groupFlag = 0;
    Fill([&](EPropList& l) {
        l.AddCheck(&host_, "group", &groupFlag);
        // The level is set after the row was added, and it alone makes the row before it a group:
        // no call declares one.
        l.AddInt(&host_, "child 1", &ints_[1])->level = 1;
        l.AddInt(&host_, "child 2", &ints_[2])->level = 1;
        l.AddInt(&host_, "after", &ints_[3]);
    });
    List()->RecalcRows();
    ASSERT_EQ(List()->VisibleRows().size(), 2u); // the group starts collapsed
    EProperty* group = List()->VisibleRows()[0];
    EXPECT_TRUE(group->hasChildren);
    Click(group);
    QTest::keyClick(List(), Qt::Key_Right);
    // All four rows count as visible at once. The animation still running concerns only how they
    // are drawn.
    EXPECT_EQ(List()->VisibleRows().size(), 4u);
    EXPECT_TRUE(List()->Animating());
    // At most 40 waits of 16 ms, about 640 ms, so an animation that never ends fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 40 && List()->Animating(); ++i)
        QTest::qWait(16);
    EXPECT_FALSE(List()->Animating());
    QTest::keyClick(List(), Qt::Key_Left);
    EXPECT_EQ(List()->VisibleRows().size(), 2u);
    // A click on the glyph expands too; a double click collapses again.
    List()->viewport()->repaint();
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, group->glyphRect.center());
    EXPECT_EQ(List()->VisibleRows().size(), 4u);
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, QPoint(10, group->rect.center().y()));
    EXPECT_EQ(List()->VisibleRows().size(), 2u);
}

TEST_F(PropCtrlTest, PagesGiveTabs)
{
    Fill([this](EPropList& l) {
        l.AddPage("First");
        l.AddInt(&host_, "a", &ints_[0]);
        l.AddPage("Second");
        l.AddInt(&host_, "b", &ints_[1]);
        l.AddInt(&host_, "c", &ints_[2]);
    });
    ASSERT_TRUE(grid_->TabStrip()->isVisible());
    EXPECT_EQ(grid_->TabStrip()->count(), 2);
    EXPECT_EQ(grid_->TabStrip()->currentIndex(), 0);
    grid_->TabStrip()->setCurrentIndex(1);
    // The pages hold one and two rows, so the count tells which page is shown.
    EXPECT_EQ(List()->VisibleRows().size(), 2u);
    // The page stays when the host fills the list again.
    grid_->SetPropertyHost(&host_);
    EXPECT_EQ(List()->List().GetCurrentPage(), 1);
}

TEST_F(PropCtrlTest, CreateAtDialogItem)
{
    QWidget dialog;
    auto* placeholder = new QLabel(&dialog);
    // The placeholder is found by its object name, which is the number passed below written in
    // decimal. The grid takes over its place and name, and the label is removed.
    placeholder->setObjectName("1358");
    placeholder->setGeometry(10, 20, 200, 150);
    EPropCtrl* grid = EPropCtrl::CreateAtDlgItem(&dialog, 1358);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->geometry(), QRect(10, 20, 200, 150));
    EXPECT_EQ(grid->objectName(), "1358");
    EXPECT_EQ(dialog.findChildren<QLabel*>().size(), 0);
    EXPECT_EQ(EPropCtrl::CreateAtDlgItem(&dialog, 9999), nullptr);
}

// How a small grid looks: the golden picture within a tolerance, and checks
// that do not depend on it (white cells of enabled rows, the face colour of a
// disabled one, the swatch's colour).
TEST_F(PropCtrlTest, LooksRight)
{
    double d = 2.5;
    PropColor red = MakePropColor(255, 0, 0);
    uint8_t flag = 1;
    std::string s = "text";
    Fill([&](EPropList& l) {
        l.AddDouble(&host_, "double", &d, "mm");
        l.AddColor(&host_, "colour", &red);
        l.AddCheck(&host_, "check", &flag);
        l.AddString(&host_, "disabled", &s, false);
        l.AddSeparator(&host_, "separator");
    });
    window_->resize(240, 160);
    grid_->setGeometry(0, 0, 240, 160);
    QApplication::processEvents();
    const QImage shot = grid_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto rows = List()->VisibleRows();
    // The sampled column lies 66 pixels right of the name column, and the rows are read 2 pixels
    // below their top, so the pixel shows the cell's background and not its text.
    const int valueX = List()->NameWidth() + 6 + 60;
    EXPECT_EQ(QColor(shot.pixel(valueX, rows[0]->rect.top() + 2)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(valueX, rows[3]->rect.top() + 2)), List()->Face());
    QRect icon, text, button;
    List()->CellParts(*rows[1], List()->ValueCell(*rows[1]).adjusted(1, 1, -1, -1), icon, text, button);
    EXPECT_EQ(QColor(shot.pixel(icon.center())), QColor(255, 0, 0));

    const QString golden = QStringLiteral(TVX_CONTROLS_TEST_DATA "/propgrid.png");
    QImage expected(golden);
    // The picture is written only when none can be loaded and the variable is set. That run then
    // compares the shot with itself, and an existing picture is never overwritten: it has to be
    // deleted first to be renewed.
    if (expected.isNull() && qEnvironmentVariableIsSet("TVX_WRITE_GOLDEN")) {
        shot.save(golden);
        expected = shot;
    }
    ASSERT_FALSE(expected.isNull()) << "missing " << golden.toStdString();
    // The loop reads both pictures at the same coordinates, so unequal sizes must end the test
    // here.
    ASSERT_EQ(expected.size(), shot.size());
    expected = expected.convertToFormat(QImage::Format_RGB32);
    long differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb a = shot.pixel(x, y), b = expected.pixel(x, y);
            // The differences of the three channels are added up. 20 in each makes 60 and passes,
            // 21 in each makes 63 and counts.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60)
                ++differing;
        }
    // Text may render a little differently on another machine: at most 3 %.
    EXPECT_LT(differing, shot.width() * shot.height() * 3 / 100) << differing;
}

TEST_F(PropCtrlTest, EmptyPageText)
{
    Fill([](EPropList&) {});
    EXPECT_EQ(List()->VisibleRows().size(), 0u);
    // Nothing selected and clicks do nothing on an empty page.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(List()->Selected(), nullptr);
    // A move by keyboard steps has no row to go to and must leave the selection null.
    List()->MoveSelection(1);
    EXPECT_EQ(List()->Selected(), nullptr);
}

TEST_F(PropCtrlTest, SpinRowSteps)
{
    int count = 5;
    // The range 0 to 6 starts at 5, so the first step up reaches the limit and the second has no
    // room.
    Fill([&](EPropList& l) { l.AddSpin(&host_, "count", &count, "", true, 0, 6); });
    Click(List()->VisibleRows()[0]);
    ASSERT_NE(List()->InPlaceSpin(), nullptr);
    ASSERT_NE(List()->InPlaceEdit(), nullptr);
    auto* up = List()->InPlaceSpin()->findChild<QToolButton*>("up");
    auto* down = List()->InPlaceSpin()->findChild<QToolButton*>("down");
    ASSERT_TRUE(up && down);
    up->click();
    EXPECT_EQ(count, 6);
    EXPECT_EQ(List()->InPlaceEdit()->text(), "6");
    up->click(); // beyond the range: stays
    EXPECT_EQ(count, 6);
    down->click();
    EXPECT_EQ(count, 5);
    // Two changes for three clicks: the step beyond the range is not reported.
    EXPECT_EQ(host_.changes, 2);
    Key(Qt::Key_Return); // the edit holds the value: nothing more to apply
    EXPECT_EQ(count, 5);
    EXPECT_EQ(List()->InPlaceSpin(), nullptr);
}

TEST_F(PropCtrlTest, CommentPaneShowsTheSelectedRowsComment)
{
    Fill([this](EPropList& l) {
        l.SetText("pick a row");
        l.AddInt(&host_, "short", &ints_[0])->SetComment("one line");
        // Each replace swaps one letter for a space, so the length stays 2000. The words between
        // the spaces are far longer than a line, so the pane has to cut inside a word as well.
        l.AddInt(&host_, "long", &ints_[1])
            ->SetComment(std::string(2000, 'x').replace(10, 1, " ").replace(500, 1, " ").replace(900, 1, " "));
        l.AddInt(&host_, "none", &ints_[2]);
    });
    grid_->ShowCommentPane(true);
    grid_->SetCommentHeight(32);
    ECommentPane* pane = grid_->CommentPane();
    ASSERT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->DisplayedText(), "pick a row");
    const auto rows = List()->VisibleRows();
    Click(rows[0]);
    EXPECT_EQ(pane->DisplayedText(), "one line");
    Click(rows[1]);
    const QString cut = pane->DisplayedText();
    EXPECT_TRUE(cut.endsWith("...")) << cut.size();
    EXPECT_LT(cut.size(), 2000);
    Click(rows[2]);
    // A selected row without a comment shows a dash. The page text set above is for when no row is
    // selected.
    EXPECT_EQ(pane->DisplayedText(), "-");
    grid_->SetPropertyHost(nullptr); // without a host: nothing to show
    EXPECT_EQ(pane->DisplayedText(), "-");
}
