// The settings dialog on the store: what OK writes and Cancel does not, the
// paper mask of both print sizes, the print-button labels reaching the
// control bar, and numbers that keep the dialog open.

#include "ViewTestSupport.h"

#include "controls/ColorStatic.h"
#include "platform/ui/OperatorPrompt.h"
#include "station/PropertiesDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using namespace tvx;
using namespace tvx::station;
using namespace tvx::station::test;

namespace {

namespace pk = profile;

// Drives the settings dialog without its event loop: a test puts values into the profile, opens
// the dialog, edits controls found by their ids, calls OnOK or OnCancel directly and reads the
// profile back. The application object, a scripted prompt and a frame with a created control bar
// are built anew for each test. The prompt counts the messages raised, and the bar shows whether
// saved labels reach the running screen. Only one dialog exists at a time, and the helpers that
// take a control id work on the one opened last.
class PropertiesDlgTest : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<app::CKeyWinApp>();
        prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt);
        frame = std::make_unique<TestFrame>();
        frame->bar->Create();
    }
    // The dialog was built on the frame, so it goes first. Installing a new prompt drops this
    // test's one from the global slot, so later messages don't land in its log.
    void TearDown() override
    {
        dlg.reset();
        frame.reset();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    }
    // A second call replaces the dialog: the new one is built first, then the old one is
    // destroyed. References and control pointers taken from the earlier dialog are dangling
    // afterwards and must be fetched again.
    CPropertiesDlg& Open()
    {
        dlg = std::make_unique<CPropertiesDlg>(frame.get());
        dlg->InitDialog();
        return *dlg;
    }
    // Gives null when the control is not a T. The tests use the result unchecked, so the type must
    // match the id.
    template <typename T>
    T* C(int id)
    {
        return qobject_cast<T*>(dlg->Control(id));
    }
    // Media codes count from 1 and list rows from 0, so code 15 is row 14. With 16 rows the valid
    // codes are 1 to 16; outside them item() gives null.
    void CheckPaper(int mediaCode, bool on)
    {
        C<QListWidget>(CPropertiesDlg::IDC_PAPERS)->item(mediaCode - 1)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    bool PaperChecked(int mediaCode)
    {
        return C<QListWidget>(CPropertiesDlg::IDC_PAPERS)->item(mediaCode - 1)->checkState() == Qt::Checked;
    }

    std::unique_ptr<app::CKeyWinApp> app;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt;
    std::unique_ptr<TestFrame> frame;
    std::unique_ptr<CPropertiesDlg> dlg;
};

} // namespace

TEST_F(PropertiesDlgTest, OkOnAFreshStationKeepsThePrintButtonsWorking)
{
    CPropertiesDlg& d = Open();
    ASSERT_EQ(C<QListWidget>(CPropertiesDlg::IDC_PAPERS)->count(), 16);
    EXPECT_EQ(C<QListWidget>(CPropertiesDlg::IDC_PAPERS)->item(0)->text(), "A");
    EXPECT_EQ(C<QListWidget>(CPropertiesDlg::IDC_PAPERS)->item(15)->text(), "Supporto");
    EXPECT_EQ(C<QLineEdit>(CPropertiesDlg::IDC_FONT_SIZE)->text(), "120");
    EXPECT_EQ(C<QLineEdit>(CPropertiesDlg::IDC_ANIMATION_MAX)->text(), "0.5");
    EXPECT_TRUE(C<QCheckBox>(CPropertiesDlg::IDC_POWER_OFF)->isChecked());
    d.OnOK();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    for (int n = 0; n < 2; ++n) {
        // The untouched media size stays the plain number 15. It is not turned into the mask 1 <<
        // 15, which would be 32768.
        EXPECT_EQ(pk::GetInt(pk::print::MediaSize, n), 15) << n;
        EXPECT_EQ(pk::GetInt(pk::print::Laminate, n), 1) << n;
        EXPECT_EQ(pk::GetInt(pk::print::SuppressBorder, n), 1) << n;
        EXPECT_EQ(pk::GetText(pk::print::PrintButtonLabel, n), "15x22") << n;
    }
    EXPECT_EQ(pk::GetInt(pk::program::FontSize), 120);
    EXPECT_EQ(pk::GetText(pk::print::SpoolerID), "-1");
    EXPECT_EQ(prompt->Count(), 0u);
}

TEST_F(PropertiesDlgTest, PapersAndSplitGiveTheMask)
{
    // Starts size 0 with no paper, so that the mask saved below comes only from the boxes checked
    // here.
    pk::SetInt(pk::print::MediaSize, 0, 0);
    CPropertiesDlg& d = Open();
    CheckPaper(2, true);
    CheckPaper(15, true);
    C<QCheckBox>(CPropertiesDlg::IDC_SPLIT)->setChecked(true);
    d.OnOK();
    // Paper n is bit n, and the split adds bit 31: 4 + 32768 + 2147483648 = 0x80008004. Bit 31 is
    // the sign bit of a 32-bit int, hence the comparison as unsigned. The split is also kept under
    // its own key.
    EXPECT_EQ(static_cast<uint32_t>(pk::GetInt(pk::print::MediaSize, 0)), (1u << 2) | (1u << 15) | (1u << 31));
    EXPECT_EQ(pk::GetInt(pk::print::Split, 0), 1);
    EXPECT_EQ(pk::GetInt(pk::print::MediaSize, 1), 15); // the other size as it was (media code 0 kept)

    // Read back: the same papers are checked.
    Open();
    EXPECT_TRUE(PaperChecked(2));
    EXPECT_TRUE(PaperChecked(15));
    EXPECT_FALSE(PaperChecked(1));
    EXPECT_TRUE(C<QCheckBox>(CPropertiesDlg::IDC_SPLIT)->isChecked());
}

TEST_F(PropertiesDlgTest, LabelOfSizeOneReachesTheControlBar)
{
    CPropertiesDlg& d = Open();
    QComboBox* selector = C<QComboBox>(CPropertiesDlg::IDC_PRINT_SIZE);
    // The size is chosen before typing, because the typed text becomes the label of the selected
    // size.
    selector->setCurrentIndex(1);
    EXPECT_EQ(d.CurrentPrintSize(), 1);
    // With the old label selected, the keys replace it instead of being added to it.
    selector->lineEdit()->selectAll();
    QTest::keyClicks(selector->lineEdit(), "10x15");
    d.OnOK();
    EXPECT_EQ(pk::GetText(pk::print::PrintButtonLabel, 1), "10x15");
    EXPECT_EQ(pk::GetText(pk::print::PrintButtonLabel, 0), "15x22");
    // The bar is not rebuilt after OK, so saving must itself have passed the label on.
    EXPECT_EQ(frame->bar->Static(CCtrlBar::IDC_PRINT_LABEL1)->text(), "10x15");
    EXPECT_EQ(frame->bar->Static(CCtrlBar::IDC_PRINT_LABEL0)->text(), "15x22");
}

TEST_F(PropertiesDlgTest, SwitchingSizesKeepsUnsavedValuesUntilOkOrCancel)
{
    // Both sizes start empty, so a mark seen after a switch can only come from the edits below.
    pk::SetInt(pk::print::MediaSize, 0, 0);
    pk::SetInt(pk::print::MediaSize, 1, 0);
    pk::SetInt(pk::print::Split, 0, 0);
    CPropertiesDlg& d = Open();
    QComboBox* selector = C<QComboBox>(CPropertiesDlg::IDC_PRINT_SIZE);
    CheckPaper(5, true);
    C<QCheckBox>(CPropertiesDlg::IDC_MIRROR)->setChecked(true);
    selector->lineEdit()->selectAll();
    QTest::keyClicks(selector->lineEdit(), "Big");
    // Switching has to keep size 0's edits in the dialog and load size 1's values into the same
    // controls. Different papers and boxes are used for each size, so a value leaking either way
    // shows up.
    selector->setCurrentIndex(1);
    EXPECT_FALSE(PaperChecked(5));
    EXPECT_FALSE(C<QCheckBox>(CPropertiesDlg::IDC_MIRROR)->isChecked());
    EXPECT_EQ(selector->itemText(0), "Big");
    CheckPaper(9, true);
    C<QCheckBox>(CPropertiesDlg::IDC_QR)->setChecked(true);
    selector->setCurrentIndex(0);
    EXPECT_TRUE(PaperChecked(5));
    EXPECT_FALSE(PaperChecked(9));
    EXPECT_TRUE(C<QCheckBox>(CPropertiesDlg::IDC_MIRROR)->isChecked());
    EXPECT_FALSE(C<QCheckBox>(CPropertiesDlg::IDC_QR)->isChecked());
    EXPECT_EQ(selector->currentText(), "Big");

    // Cancel: nothing reaches the store.
    d.OnCancel();
    EXPECT_EQ(pk::GetInt(pk::print::MediaSize, 0), 0);
    EXPECT_EQ(pk::GetInt(pk::print::Mirror, 0), 0);
    EXPECT_EQ(pk::GetText(pk::print::PrintButtonLabel, 0), "15x22");

    // The same edits with OK: both sizes are saved.
    Open();
    // The earlier selector belonged to the dialog that Open() has just destroyed.
    selector = C<QComboBox>(CPropertiesDlg::IDC_PRINT_SIZE);
    CheckPaper(5, true);
    C<QCheckBox>(CPropertiesDlg::IDC_MIRROR)->setChecked(true);
    selector->setCurrentIndex(1);
    CheckPaper(9, true);
    C<QCheckBox>(CPropertiesDlg::IDC_QR)->setChecked(true);
    // Size 1 is on display now, so size 0's values must come from what the dialog kept at the
    // switch.
    dlg->OnOK();
    EXPECT_EQ(pk::GetInt(pk::print::MediaSize, 0), 1 << 5);
    EXPECT_EQ(pk::GetInt(pk::print::Mirror, 0), 1);
    EXPECT_EQ(pk::GetInt(pk::print::MediaSize, 1), 1 << 9);
    EXPECT_EQ(pk::GetInt(pk::print::QR, 1), 1);
    EXPECT_EQ(pk::GetInt(pk::print::QR, 0), 0);
}

TEST_F(PropertiesDlgTest, WrongNumbersKeepTheDialogOpen)
{
    // Several rows sit right at a limit: -1 passes and -2 fails for the preview count, 64 passes
    // for one offset and 65 fails for another. The rest are empty, non-numeric or too large.
    struct Case {
        int id;
        const char* typed;
        bool accepted;
    } cases[] = {
        {CPropertiesDlg::IDC_NUM_PREVIEW, "17", false},   {CPropertiesDlg::IDC_NUM_PREVIEW, "-2", false},
        {CPropertiesDlg::IDC_NUM_PREVIEW, "-1", true},    {CPropertiesDlg::IDC_FONT_SIZE, "10001", false},
        {CPropertiesDlg::IDC_FONT_SIZE, "nan", false},    {CPropertiesDlg::IDC_FONT_SIZE, "", false},
        {CPropertiesDlg::IDC_MAIN_DX, "65", false},       {CPropertiesDlg::IDC_WALL_DX, "64", true},
        {CPropertiesDlg::IDC_MAX_TIME_DELTA, "abc", false},
        {CPropertiesDlg::IDC_MAX_TIME_DELTA, "99999999999", false}, // beyond an int
        {CPropertiesDlg::IDC_MAX_TIME_DELTA, " 3600 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.typed);
        // Reset in every round, since an accepted round leaves "after" in the store.
        pk::SetText(pk::program::ServerName, "before");
        prompt->ClearLog();
        CPropertiesDlg& d = Open();
        // A valid edit beside the number under test: when the number is refused, this one must not
        // be saved either.
        C<QLineEdit>(CPropertiesDlg::IDC_SERVER)->setText("after");
        C<QLineEdit>(c.id)->setText(c.typed);
        // -1 is neither Accepted nor Rejected, so an Accepted result can only come from the OnOK
        // call below.
        d.setResult(-1);
        d.OnOK();
        EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(prompt->Count(), c.accepted ? 0u : 1u);
        EXPECT_EQ(pk::GetText(pk::program::ServerName), c.accepted ? "after" : "before");
    }
    // Left by the last row, " 3600 ": the surrounding blanks are tolerated. That row must stay the
    // last accepted one for this key.
    EXPECT_EQ(pk::GetInt(pk::program::MaxTimeDelta), 3600);
}

TEST_F(PropertiesDlgTest, ClearButtonsAndFileFilters)
{
    pk::SetText(pk::program::TemplateNameSettings, "wall.mtt");
    pk::SetText(pk::program::StartImage, "start.jpg");
    Open();
    EXPECT_EQ(C<QLineEdit>(CPropertiesDlg::IDC_TEMPLATE_NAME)->text(), "wall.mtt");
    C<QPushButton>(CPropertiesDlg::IDC_TEMPLATE_CLEAR)->click();
    C<QPushButton>(CPropertiesDlg::IDC_START_CLEAR)->click();
    EXPECT_EQ(C<QLineEdit>(CPropertiesDlg::IDC_TEMPLATE_NAME)->text(), "");
    EXPECT_EQ(C<QLineEdit>(CPropertiesDlg::IDC_START_IMAGE)->text(), "");

    for (int button : {CPropertiesDlg::IDC_TEMPLATE_BROWSE, CPropertiesDlg::IDC_START_BROWSE}) {
        QStringList filters;
        // The click further down blocks while the file dialog is open, so the timer has to be
        // armed before it. It fires inside the dialog's own event loop, notes the filters and
        // rejects the dialog, which lets the click return. If no file dialog is active then, the
        // list stays empty and the comparison fails.
        QTimer::singleShot(100, [&] {
            if (auto* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                filters = f->nameFilters();
                f->reject();
            }
        });
        C<QPushButton>(button)->click();
        if (button == CPropertiesDlg::IDC_TEMPLATE_BROWSE)
            EXPECT_EQ(filters, (QStringList{"Template (*.mtt)", "Tutti i file (*.*)"}));
        else
            EXPECT_EQ(filters, (QStringList{"Foto (*.tif *.jpg *.bmp *.pcx *.tga *.pcd)", "Video (*.avi *.mpg)"}));
    }
    EXPECT_EQ(C<QLineEdit>(CPropertiesDlg::IDC_TEMPLATE_NAME)->text(), ""); // cancelled: unchanged
}
