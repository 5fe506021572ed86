/*
 * Builds the control bar from two tables of labels and buttons and turns its buttons and keys into
 * calls on the station frame. The constructor names each control after its number, which is how
 * Static and Button find it later; OnInitDialog then has to run to give them fonts, colours and
 * bitmaps. OnButton and PreTranslateMessage share the helpers for the counter and the copies.
 * Typed digits collect in typed_ until Enter asks the frame for that number. For the list below
 * the buttons the bar acts as host and passes its requests on.
 */
#include "station/CtrlBar.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/TranslateWindow.h"
#include "controls/ButtonST.h"
#include "controls/ColorStatic.h"
#include "station/ChildView.h"
#include "station/StationFrame.h"

#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>

namespace tvx::station {

using controls::CButtonST;
using controls::CColorStatic;

namespace {

const QColor kCounterBlue(0, 0, 255);
const QColor kLabelBlue(0, 85, 241);
const QColor kTypingRed(255, 0, 0);

struct StaticSpec {
    int id;
    const char* text;
    QRect rect;
    int points;
    QColor color;
};

// The layout of bar 136.
const StaticSpec kStatics[] = {
    {1015, "Acquisite", {10, 6, 200, 24}, 15, kLabelBlue},
    {1009, "0", {10, 30, 200, 44}, 30, kCounterBlue},
    {1018, "Stampate", {10, 78, 200, 24}, 15, kLabelBlue},
    {1008, "0", {10, 102, 200, 44}, 30, kCounterBlue},
    {1014, "Frame", {10, 150, 200, 24}, 15, kLabelBlue},
    {1007, "--", {10, 174, 112, 44}, 30, kCounterBlue},
    {1016, "Copie", {10, 222, 200, 24}, 15, kLabelBlue},
    {1010, "1", {10, 246, 112, 44}, 30, kCounterBlue},
    {1347, "Stampa", {10, 294, 200, 24}, 15, kLabelBlue},
    {1023, "", {64, 318, 146, 40}, 12, kLabelBlue},
    {1024, "", {64, 362, 146, 40}, 12, kLabelBlue},
};

struct ButtonSpec {
    int id;
    QRect rect;
    int bitmapIn, bitmapOut;
};

const ButtonSpec kButtons[] = {
    {1005, {126, 176, 40, 40}, 147, 139}, {1004, {170, 176, 40, 40}, 148, 140},
    {1011, {126, 248, 40, 40}, 155, 154}, {1012, {170, 248, 40, 40}, 153, 152},
    {1013, {14, 318, 40, 40}, 151, 146},  {1021, {14, 362, 40, 40}, 151, 146},
};

constexpr int kListTop = 410;

} // namespace

CCtrlBar::CCtrlBar(IStationFrame& frame, QWidget* parent) : CBaseDialogBar(parent), frame_(frame)
{
    setObjectName("136");
    setWindowTitle("Controlli");
    setFixedWidth(kWidth);
    setMinimumHeight(kListTop + 120);
    for (const StaticSpec& s : kStatics) {
        auto* label = new CColorStatic(QString::fromUtf8(s.text), this);
        label->setObjectName(QString::number(s.id));
        label->setGeometry(s.rect);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (const ButtonSpec& b : kButtons) {
        auto* button = new CButtonST(this, b.id);
        button->setObjectName(QString::number(b.id));
        button->setGeometry(b.rect);
        connect(button, &CButtonST::commandTriggered, this, [this](int id) { OnButton(id); });
    }
    list_ = new controls::CButtonListCtrl(*this, this);
    list_->setGeometry(4, kListTop, kWidth - 8, 200);
}

CCtrlBar::~CCtrlBar() = default;

void CCtrlBar::resizeEvent(QResizeEvent* event)
{
    CBaseDialogBar::resizeEvent(event);
    // The list takes the height left below the fixed controls: a bar 800 high gives 800 - 410 - 4
    // = 386. The floor of 40 keeps the height from turning negative in a very low bar.
    list_->setGeometry(4, kListTop, width() - 8, std::max(40, height() - kListTop - 4));
}

// Answers null when no child has that name and type. Most callers use the result unchecked, so a
// number they ask for must stay in kStatics.
CColorStatic* CCtrlBar::Static(int id) const { return findChild<CColorStatic*>(QString::number(id)); }
CButtonST* CCtrlBar::Button(int id) const { return findChild<CButtonST*>(QString::number(id)); }

void CCtrlBar::OnInitDialog()
{
    list_->InitList();
    for (const ButtonSpec& b : kButtons)
        if (CButtonST* button = Button(b.id))
            button->SetBitmaps(b.bitmapIn, b.bitmapOut, QColor(255, 0, 255));
    for (const StaticSpec& s : kStatics) {
        CColorStatic* label = Static(s.id);
        label->setFont(QFont("Arial", s.points, QFont::Bold));
        label->SetTextColor(s.color);
    }
    UpdatePrintButtonLabels();
    app::TranslateWindow(this);
}

void CCtrlBar::UpdatePrintButtonLabels()
{
    Static(IDC_PRINT_LABEL0)->setText(QString::fromStdString(profile::GetText(profile::print::PrintButtonLabel, 0)));
    Static(IDC_PRINT_LABEL1)->setText(QString::fromStdString(profile::GetText(profile::print::PrintButtonLabel, 1)));
}

QString CCtrlBar::FrameText() const { return Static(IDC_FRAME)->text(); }
void CCtrlBar::SetFrameText(const QString& text) { Static(IDC_FRAME)->setText(text); }
QString CCtrlBar::AcquiredText() const { return Static(IDC_ACQUIRED)->text(); }
void CCtrlBar::SetAcquiredText(const QString& text) { Static(IDC_ACQUIRED)->setText(text); }
QString CCtrlBar::PrintedText() const { return Static(IDC_PRINTED)->text(); }
void CCtrlBar::SetPrintedText(const QString& text) { Static(IDC_PRINTED)->setText(text); }
QString CCtrlBar::CopiesText() const { return Static(IDC_COPIES)->text(); }
void CCtrlBar::SetCopiesText(const QString& text) { Static(IDC_COPIES)->setText(text); }

void CCtrlBar::ResetCopies() { SetCopiesText("1"); }

void CCtrlBar::SetFrameColor(const QColor& color) { Static(IDC_FRAME)->SetTextColor(color, true); }

// A negative counter leaves the text as it is, but the typed digits are dropped in either case, so
// stepping to another frame ends a half-typed number.
void CCtrlBar::ShowCounter(int counter)
{
    if (counter >= 0)
        SetFrameText(QString::number(counter));
    typed_.clear();
}

// The label itself holds the number of copies. Only the sign of step matters: the count moves by
// one and stays between 1 and 9, so at 9 a further plus changes nothing.
void CCtrlBar::StepCopies(int step)
{
    const int copies = std::atoi(CopiesText().toUtf8().constData());
    if (step < 0 && copies > 1)
        SetCopiesText(QString::number(copies - 1));
    else if (step > 0 && copies < 9)
        SetCopiesText(QString::number(copies + 1));
}

// Handles stepping through frames and copies here; other commands, such as the print buttons,
// leave through the signal for whoever is connected.
void CCtrlBar::OnButton(int command)
{
    switch (command) {
    case IDC_PREVIOUS:
        ShowCounter(frame_.ShowPreviousFrame());
        break;
    case IDC_NEXT:
        ShowCounter(frame_.ShowNextFrame());
        break;
    case IDC_COPIES_LESS:
        StepCopies(-1);
        break;
    case IDC_COPIES_MORE:
        StepCopies(+1);
        break;
    default:
        emit commandIssued(command);
        break;
    }
}

// Answers true when the key is used up and false when it should travel on. Shift is let through
// the modifier test because Shift+Enter prints and some keyboards need it to type a plus.
bool CCtrlBar::PreTranslateMessage(QKeyEvent* event)
{
    if (!event || event->type() != QEvent::KeyPress)
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Escape clears the selection whatever else is held, and goes on.
    if (event->key() == Qt::Key_Escape) {
        if (CChildView* view = frame_.MainView())
            view->ClearSelection();
        return false;
    }
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (!typed_.isEmpty()) {
            typed_.chop(1);
            SetFrameColor(kTypingRed);
            SetFrameText(typed_);
        }
        return true;
    case Qt::Key_Space:
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A typed number wins over Shift: with digits waiting, Enter jumps to that frame, "0042"
        // meaning 42, and prints nothing. With nothing typed, Shift+Enter prints the current
        // document. The copies go back to 1 after the request, so the label still shows the chosen
        // count while RequestPrint runs. Plain Enter with nothing typed has no effect but still
        // counts as handled.
        if (!typed_.isEmpty()) {
            frame_.ShowFrameNumber(std::atoi(typed_.toUtf8().constData()));
            SetFrameColor(kCounterBlue);
        } else if (mods & Qt::ShiftModifier) {
            frame_.RequestPrint(frame_.CurrentDocument(), 0);
            SetFrameColor(kCounterBlue);
            ResetCopies();
        }
        typed_.clear();
        return true;
    case Qt::Key_Left:
        ShowCounter(frame_.ShowPreviousFrame());
        return true;
    case Qt::Key_Right:
        ShowCounter(frame_.ShowNextFrame());
        return true;
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() != 1)
        return false;
    const QChar c = text.front();
    if (c >= '0' && c <= '9') {
        // At most four digits are kept: typing 12345 leaves 1234, and the fifth key is still used
        // up.
        if (typed_.size() < 4)
            typed_ += c;
        SetFrameColor(kTypingRed);
        SetFrameText(typed_);
        return true;
    }
    if (c == '+') {
        StepCopies(+1);
        return true;
    }
    if (c == '-') {
        StepCopies(-1);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- the list's host

treeNode::CMatrimonioTreeNode* CCtrlBar::CurrentDocument() { return frame_.CurrentDocument(); }
int CCtrlBar::CurrentFrameIndex() { return frame_.CurrentFrameIndex(); }
long CCtrlBar::FrameNumberAt(long index) { return frame_.FrameNumberAt(index); }
render::CD3DObj* CCtrlBar::ViewDevice() { return frame_.MainView(); }

void CCtrlBar::SetCurrentPage(const treeNode::CMatrimonioTreeNode& page, int frameIndex)
{
    frame_.SetCurrentPage(page, frameIndex);
}

void CCtrlBar::RequestPrint(treeNode::CMatrimonioTreeNode* page, int printSize)
{
    frame_.RequestPrint(page, printSize);
}

// The row number serves directly as the index of the preview display, so row 0 belongs to the
// first display created.
void CCtrlBar::SetCurrentPreview(int row)
{
    if (CChildView* view = frame_.MainView())
        view->SetCurrentPreview(row);
}

// Gives keys that reach the list the same meaning as keys that reach the bar.
bool CCtrlBar::OfferKey(QKeyEvent* event) { return PreTranslateMessage(event); }

} // namespace tvx::station
