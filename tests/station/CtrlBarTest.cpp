// The control bar and the preview list: the keypad as a table of key events,
// the buttons and counters, the print-button labels and translation, row
// switching in the preview list, and a golden picture of the bar.

#include "ViewTestSupport.h"

#include "app/IniFile.h"
#include "controls/ButtonListCtrl.h"
#include "controls/ButtonST.h"
#include "controls/ColorStatic.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace tvx;
using namespace tvx::station;
using namespace tvx::station::test;

namespace {

const QColor kStationBlue(203, 220, 249);

// Each test gets an app and a frame with the bar in it. Most keys are handed to the bar directly,
// so no test needs window focus for them.
class CtrlBarTest : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<app::CKeyWinApp>();
        WriteTestPhotos();
        frame = std::make_unique<TestFrame>();
        // The frame numbers by index: frameIndex 0 shows as "100" and 3 as "1234". The tests below
        // rely on this mapping.
        frame->counters = {100, 101, 102, 1234};
        Bar().resize(CCtrlBar::kWidth, 640);
        Bar().Create();
    }
    // The frame and its bar go while the app, which holds the settings, still exists.
    void TearDown() override { frame.reset(); }
    CCtrlBar& Bar() { return *frame->bar; }
    controls::CButtonListCtrl& List() { return *Bar().PreviewList(); }
    // Returns whether the bar took the key; false means that it would go on to the rest of the
    // program.
    bool Key(int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods, text);
        return Bar().PreTranslateMessage(&e);
    }
    // Red while a number is being typed, blue once it has been shown.
    QColor FrameColor() { return Bar().Static(CCtrlBar::IDC_FRAME)->GetTextColor(); }

    std::unique_ptr<app::CKeyWinApp> app;
    std::unique_ptr<TestFrame> frame;
};

} // namespace

TEST_F(CtrlBarTest, StartsWithItsCountersAndTheLabelsOfBothPrintButtons)
{
    EXPECT_EQ(Bar().AcquiredText(), "0");
    EXPECT_EQ(Bar().PrintedText(), "0");
    EXPECT_EQ(Bar().FrameText(), "--");
    EXPECT_EQ(Bar().CopiesText(), "1");
    EXPECT_EQ(Bar().Static(CCtrlBar::IDC_PRINT_LABEL0)->text(), "15x22");
    // Only the second label is written. The first has no setting and must keep its default after
    // the update.
    profile::SetText(profile::print::PrintButtonLabel, 1, "10x15");
    Bar().UpdatePrintButtonLabels();
    EXPECT_EQ(Bar().Static(CCtrlBar::IDC_PRINT_LABEL0)->text(), "15x22");
    EXPECT_EQ(Bar().Static(CCtrlBar::IDC_PRINT_LABEL1)->text(), "10x15");
    EXPECT_EQ(Bar().Static(1009)->GetTextColor(), QColor(0, 0, 255));
    EXPECT_EQ(Bar().Static(1015)->GetTextColor(), QColor(0, 85, 241));
    EXPECT_EQ(Bar().Static(1023)->font().pointSize(), 12);
    EXPECT_EQ(Bar().Static(1007)->font().pointSize(), 30);
    EXPECT_EQ(List().columnCount(), 2);
    EXPECT_EQ(List().columnWidth(0), 96);
    EXPECT_EQ(List().columnWidth(1), 96);
}

TEST_F(CtrlBarTest, KeypadTakesItsKeysAndNothingElse)
{
    frame->Load(FourPhotoTemplate());
    // The rows run in order on one bar, so each builds on the ones before: the frame text goes
    // "1", "12", "1" and the copies 1, 2, 3, 2.
    const struct {
        const char* what;
        int key;
        const char* text;
        Qt::KeyboardModifiers mods;
        bool taken;
        const char* frameText;  // null: unchanged
        const char* copies;
    } cases[] = {
        {"digit", Qt::Key_1, "1", Qt::NoModifier, true, "1", "1"},
        {"keypad digit", Qt::Key_2, "2", Qt::KeypadModifier, true, "12", "1"},
        {"backspace", Qt::Key_Backspace, "\b", Qt::NoModifier, true, "1", "1"},
        {"space", Qt::Key_Space, " ", Qt::NoModifier, true, nullptr, "1"},
        {"plus", Qt::Key_Plus, "+", Qt::NoModifier, true, nullptr, "2"},
        {"keypad plus", Qt::Key_Plus, "+", Qt::KeypadModifier, true, nullptr, "3"},
        {"minus", Qt::Key_Minus, "-", Qt::NoModifier, true, nullptr, "2"},
        // The characters whose Windows codes are arrow and Insert keys.
        {"percent", Qt::Key_Percent, "%", Qt::NoModifier, false, nullptr, "2"},
        {"apostrophe", Qt::Key_Apostrophe, "'", Qt::NoModifier, false, nullptr, "2"},
        {"insert", Qt::Key_Insert, "", Qt::NoModifier, false, nullptr, "2"},
        {"letter", Qt::Key_A, "a", Qt::NoModifier, false, nullptr, "2"},
        {"up", Qt::Key_Up, "", Qt::NoModifier, false, nullptr, "2"},
        {"ctrl digit", Qt::Key_3, "3", Qt::ControlModifier, false, nullptr, "2"},
        {"alt minus", Qt::Key_Minus, "-", Qt::AltModifier, false, nullptr, "2"},
    };
    for (const auto& c : cases) {
        // Taken before the key, as rows with a null frameText expect the display to stay as it
        // was.
        const QString before = Bar().FrameText();
        EXPECT_EQ(Key(c.key, QString::fromUtf8(c.text), c.mods), c.taken) << c.what;
        EXPECT_EQ(Bar().FrameText(), c.frameText ? QString(c.frameText) : before) << c.what;
        EXPECT_EQ(Bar().CopiesText(), c.copies) << c.what;
    }
    // On Windows the codes of "%" and "'" are those of the left and right arrows, so a mix-up
    // would show here as a frame step.
    EXPECT_EQ(frame->previousCalls + frame->nextCalls, 0);
    EXPECT_TRUE(frame->shownNumbers.empty());
    EXPECT_TRUE(frame->prints.empty());
    EXPECT_EQ(FrameColor(), QColor(255, 0, 0));  // typing

    // Esc clears the page's selection and is not taken.
    frame->Picture(0)->SetSelected(true);
    // The selection is cleared although the key is reported as not taken, so others can still act
    // on Esc.
    EXPECT_FALSE(Key(Qt::Key_Escape, "\x1b"));
    EXPECT_EQ(frame->Page()->CountSelection(false), 0);
}

TEST_F(CtrlBarTest, TypedNumberAndEnterShowTheFrame)
{
    // The buffer holds four digits: "5" is taken, so it goes nowhere else, but it is not added.
    for (const char* d : {"1", "2", "3", "4", "5"})
        EXPECT_TRUE(Key(Qt::Key_0 + (d[0] - '0'), d));
    EXPECT_EQ(Bar().FrameText(), "1234");
    EXPECT_EQ(Bar().TypedDigits(), "1234");
    EXPECT_TRUE(Key(Qt::Key_Return, "\r"));
    ASSERT_EQ(frame->shownNumbers, std::vector<int>({1234}));
    // 1234 is the last of the four counters, at index 3.
    EXPECT_EQ(frame->frameIndex, 3);
    EXPECT_EQ(FrameColor(), QColor(0, 0, 255));
    EXPECT_EQ(Bar().FrameText(), "1234");  // the display keeps its text
    // The buffer and the display are separate: the next digit starts a new number although the old
    // one is still on show.
    EXPECT_TRUE(Bar().TypedDigits().isEmpty());
    // Enter with nothing typed and no Shift does nothing.
    EXPECT_TRUE(Key(Qt::Key_Enter, "\r", Qt::KeypadModifier));
    EXPECT_EQ(frame->shownNumbers.size(), 1u);
    EXPECT_TRUE(frame->prints.empty());
    // Backspace on an empty buffer is taken and changes nothing.
    EXPECT_TRUE(Key(Qt::Key_Backspace, "\b"));
    EXPECT_EQ(Bar().FrameText(), "1234");
}

TEST_F(CtrlBarTest, ShiftEnterPrintsWithButtonZeroAndResetsTheCopies)
{
    // The page must be loaded first, as the print is checked against the frame's document.
    frame->Load(FourPhotoTemplate());
    Key(Qt::Key_Plus, "+");
    Key(Qt::Key_Plus, "+");
    ASSERT_EQ(Bar().CopiesText(), "3");
    EXPECT_TRUE(Key(Qt::Key_Return, "\r", Qt::ShiftModifier));
    ASSERT_EQ(frame->prints.size(), 1u);
    EXPECT_EQ(frame->prints[0].document, frame->doc.get());
    // Size 0 stands for the first print button, the one Shift+Enter uses.
    EXPECT_EQ(frame->prints[0].size, 0);
    EXPECT_EQ(Bar().CopiesText(), "1");
    // With digits typed Shift+Enter shows the frame instead.
    Key(Qt::Key_1, "1");
    // The digits win over Shift: no second print, and frame 1 is asked for.
    Key(Qt::Key_Return, "\r", Qt::ShiftModifier);
    EXPECT_EQ(frame->prints.size(), 1u);
    EXPECT_EQ(frame->shownNumbers, std::vector<int>({1}));
}

TEST_F(CtrlBarTest, ArrowsAndButtonsStepFramesAndCopies)
{
    // Index 1 is frame 101, so Right leads to 102 and the two Lefts back over 101 to 100. The
    // typed 7 is dropped by the first step and doesn't turn up in the number.
    frame->frameIndex = 1;
    Key(Qt::Key_7, "7");
    EXPECT_TRUE(Key(Qt::Key_Right));
    EXPECT_EQ(Bar().FrameText(), "102");
    EXPECT_TRUE(Bar().TypedDigits().isEmpty());
    EXPECT_TRUE(Key(Qt::Key_Left));
    EXPECT_TRUE(Key(Qt::Key_Left));
    EXPECT_EQ(Bar().FrameText(), "100");
    EXPECT_EQ(frame->previousCalls, 2);
    EXPECT_EQ(frame->nextCalls, 1);
    Bar().Button(CCtrlBar::IDC_NEXT)->click();
    EXPECT_EQ(Bar().FrameText(), "101");
    Bar().Button(CCtrlBar::IDC_PREVIOUS)->click();
    EXPECT_EQ(Bar().FrameText(), "100");
    // A step that finds no frame keeps the display.
    frame->counters.clear();
    Bar().Button(CCtrlBar::IDC_NEXT)->click();
    EXPECT_EQ(Bar().FrameText(), "100");

    // Ten clicks from 1 would give 11, but the copies stop at 9. Ten minus keys then stop at 1
    // instead of going below it.
    for (int i = 0; i < 10; ++i)
        Bar().Button(CCtrlBar::IDC_COPIES_MORE)->click();
    EXPECT_EQ(Bar().CopiesText(), "9");
    for (int i = 0; i < 10; ++i)
        Key(Qt::Key_Minus, "-");
    EXPECT_EQ(Bar().CopiesText(), "1");
    Bar().Button(CCtrlBar::IDC_COPIES_LESS)->click();
    EXPECT_EQ(Bar().CopiesText(), "1");

    // The print buttons are the main frame's commands.
    QSignalSpy spy(&Bar(), &CCtrlBar::commandIssued);
    Bar().Button(CCtrlBar::IDC_PRINT0)->click();
    Bar().Button(CCtrlBar::IDC_PRINT1)->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toInt(), 1013);
    EXPECT_EQ(spy[1][0].toInt(), 1021);
}

TEST_F(CtrlBarTest, TranslatesItsTexts)
{
    tvx::test::TempDir dir;
    // With no recheck interval the text file written below is looked at right away instead of
    // after the usual pause.
    app::SetIniRecheckInterval(std::chrono::milliseconds(0));
    profile::SetText(profile::program::ExeFolderLocation, dir.str() + "/");
    profile::SetText(profile::program::Language, "ENG");
    // The stream is a temporary, so the file is written and closed at the end of this line, before
    // the new bar reads it.
    std::ofstream(dir.file("Tavolux.txt")) << "[ENG]\nControlli_Acquisite=Acquired\nControlli_Stampa=Print\n";
    // A second frame is needed because the fixture's bar was created before the language was set.
    TestFrame other;
    other.bar->Create();
    EXPECT_EQ(other.bar->Static(1015)->text(), "Acquired");
    EXPECT_EQ(other.bar->Static(1347)->text(), "Print");
    EXPECT_EQ(other.bar->Static(1009)->text(), "0");
    // Put back for the tests that follow. The checks above are EXPECTs, so this is reached even if
    // one of them fails.
    profile::SetText(profile::program::Language, "ITA");
    app::SetIniRecheckInterval(std::chrono::milliseconds(1000));
}

TEST_F(CtrlBarTest, PreviewRowsKeepTheirPagesWhenTheOperatorSwitches)
{
    frame->Load(FourPhotoTemplate());
    ASSERT_TRUE(List().AddRow("Preview1"));
    ASSERT_TRUE(List().AddRow("Preview2"));
    List().MarkRowSelected(0);
    frame->frameIndex = 2;
    // The picture's position later tells which of the two pages is on show.
    const float x0 = frame->Picture(0)->GetX();

    // Row 1 shows nothing of its own yet: selecting it hands it the page on
    // show, and row 0 keeps a copy with its frame.
    List().SelectButton(1)->click();
    EXPECT_EQ(List().CurrentRow(), 0);  // the button of a row without a page does nothing
    // Unlike the button, selecting the row in the list does switch to a row without a page.
    List().selectRow(1);
    EXPECT_EQ(List().CurrentRow(), 1);
    EXPECT_EQ(frame->view->GetCurrentPreview(), 1);
    ASSERT_NE(List().StoredPage(0), nullptr);
    EXPECT_EQ(List().StoredFrameIndex(0), 2);
    // The current row stores no page, as its page is the one in the frame. No page was swapped in
    // either, so the count of switches stays 0.
    EXPECT_EQ(List().StoredPage(1), nullptr);
    EXPECT_EQ(frame->pageSwitches, 0);

    // Row 1 moves on; back to row 0 brings its copy and frame back.
    frame->Picture(0)->MoveBy(0.1f, 0);
    frame->frameIndex = 3;
    // Row 0 takes its number from the stored index 2, row 1 from the frame's live index 3.
    EXPECT_EQ(List().LabelText(0), "102");
    EXPECT_EQ(List().LabelText(1), "1234");
    List().SelectButton(0)->click();
    EXPECT_EQ(List().CurrentRow(), 0);
    EXPECT_EQ(frame->pageSwitches, 1);
    EXPECT_EQ(frame->frameIndex, 2);
    EXPECT_FLOAT_EQ(frame->Picture(0)->GetX(), x0);
    // Row 0's copy has moved into the frame, and row 1 now keeps the page and index it was left
    // with.
    EXPECT_EQ(List().StoredPage(0), nullptr);
    ASSERT_NE(List().StoredPage(1), nullptr);
    EXPECT_EQ(List().StoredFrameIndex(1), 3);
    EXPECT_TRUE(List().item(0, 0)->isSelected());

    // Selecting row 1 in the list goes through its command: its page comes back.
    List().selectRow(1);
    EXPECT_EQ(frame->pageSwitches, 2);
    EXPECT_EQ(frame->frameIndex, 3);
    // The shift of 0.1 survived the trip into the store and back.
    EXPECT_FLOAT_EQ(frame->Picture(0)->GetX(), x0 + 0.1f);

    // The print button of a row that is not current prints that row's page.
    List().PrintButton(0)->click();
    ASSERT_EQ(frame->prints.size(), 1u);
    EXPECT_EQ(frame->prints[0].document, List().StoredPage(0));
    List().PrintButton(1)->click();
    ASSERT_EQ(frame->prints.size(), 2u);
    EXPECT_EQ(frame->prints[1].document, frame->doc.get());
    // Commands of rows that do not exist do nothing.
    EXPECT_TRUE(List().OnCommand(1024 + 2 * 5));
    EXPECT_FALSE(List().OnCommand(1057));
    EXPECT_EQ(frame->prints.size(), 2u);
    // Keys in the list go to the keypad.
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+");
    // sendEvent delivers at once, so the copies can be checked on the next line.
    QApplication::sendEvent(&List(), &plus);
    EXPECT_EQ(Bar().CopiesText(), "2");
}

TEST_F(CtrlBarTest, LooksLikeItsGoldenPicture)
{
    ASSERT_TRUE(List().AddRow("Preview1"));
    ASSERT_TRUE(List().AddRow("Preview2"));
    List().MarkRowSelected(0);
    Bar().SetAcquiredText("12");
    Bar().SetPrintedText("34");
    Bar().SetFrameText("101");
    // Makes the current row's label read "101", the text looked for in the picture below.
    frame->frameIndex = 1;
    Bar().resize(CCtrlBar::kWidth, 700);
    Bar().show();
    // Lets the pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    const QImage shot = Bar().grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(CCtrlBar::kWidth, 700));

    // What the picture must show, whatever the golden says.
    EXPECT_EQ(shot.pixelColor(215, 5), kStationBlue);
    const QRect counter = Bar().Static(1009)->geometry();
    EXPECT_GT(ShareNear(shot, counter, QColor(0, 0, 255), 60), 0.02);
    // LabelRect counts from the list's viewport. Adding the list's place in the bar and the
    // viewport's place in the list gives the position in the picture.
    const QPoint listAt = List().geometry().topLeft() + List().viewport()->geometry().topLeft();
    const QRect current = List().LabelRect(0).translated(listAt);
    const QRect other = List().LabelRect(1).translated(listAt);
    // The inset of 2 pixels keeps the cell's border out of the count. Green must fill more than
    // half; the digits need only 2 percent, with a wider tolerance for their smoothed edges.
    EXPECT_GT(ShareNear(shot, current.adjusted(2, 2, -2, -2), QColor(0, 255, 0), 8), 0.5);
    EXPECT_GT(ShareNear(shot, current.adjusted(2, 2, -2, -2), QColor(244, 239, 1), 40), 0.02);  // "101"
    EXPECT_GT(ShareNear(shot, other.adjusted(2, 2, -2, -2), kStationBlue, 8), 0.5);
    EXPECT_EQ(List().LabelText(1), "--");

    const QString golden = QString(TVX_TEST_DATA_DIR) + "/ctrlbar_golden.png";
    // When this variable is set, the new picture replaces the golden one and the comparison below
    // runs against it. The checks above don't depend on the golden file.
    if (std::getenv("TVX_UPDATE_GOLDEN")) {
        ASSERT_TRUE(shot.save(golden));
    }
    const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
    // A missing file loads as an empty image, so this stops the test before the loop reads pixels
    // that aren't there.
    ASSERT_EQ(expected.size(), shot.size()) << "missing golden picture " << golden.toStdString();
    // Fonts may be hinted a little differently: a few pixels may differ much,
    // the picture as a whole very little.
    long total = 0;
    int far = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor a = shot.pixelColor(x, y), b = expected.pixelColor(x, y);
            // The difference of two pixels is that of their worst channel: (10, 20, 30) against
            // (12, 70, 30) gives 50, which counts as far.
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            total += d;
            if (d > 48) {
                ++far;
            }
        }
    const double pixels = static_cast<double>(shot.width()) * shot.height();
    // Two limits: fewer than 1 pixel in 100 may be far off, and the average difference must stay
    // below 2 of 255 steps. The first catches a local change, the second a faint one over the
    // whole picture.
    EXPECT_LT(far / pixels, 0.01);
    EXPECT_LT(total / pixels, 2.0);
}
