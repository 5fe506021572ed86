#pragma once
// The operator's control bar (docked at the right of the main frame): the
// counters of acquired frames and printed pictures, the frame on show, the
// keypad on the keyboard, the previous and next buttons, the copies (1 to 9)
// with their buttons, the two print buttons with their labels ("Print
// Button Label %d"), and the preview list.
//
// The keypad (PreTranslateMessage) sees key presses before the frame and the
// preview list: digits (typed, at most 4), Backspace, Space, Enter (show the
// typed frame; Shift+Enter prints with button 0), Esc (clears the page's
// selection and lets the key go on), Left and Right (previous and next
// frame), '+' and '-' (copies). Keys are told apart by Qt key code (Enter,
// Esc, Backspace, Space, the arrows) and by the text typed (digits, '+',
// '-'), never one for the other; keys held with Ctrl or Alt are shortcuts,
// not the keypad's.
//
// The print buttons have no action in the bar: their commands (1013 for
// button 0, 1021 for button 1) go out through commandIssued, which the main
// frame receives.

#include "controls/BaseDlg.h"
#include "controls/ButtonListCtrl.h"

#include <QString>

class QKeyEvent;

namespace tvx::controls {
class CButtonST;
class CColorStatic;
} // namespace tvx::controls

namespace tvx::station {

class IStationFrame;

class CCtrlBar : public controls::CBaseDialogBar, public controls::IPreviewListHost {
    Q_OBJECT
public:
    // Control numbers of the bar.
    enum Control {
        IDC_FRAME = 1007,
        IDC_PRINTED = 1008,
        IDC_ACQUIRED = 1009,
        IDC_COPIES = 1010,
        IDC_PREVIOUS = 1005,
        IDC_NEXT = 1004,
        IDC_COPIES_LESS = 1011,
        IDC_COPIES_MORE = 1012,
        IDC_PRINT0 = 1013,
        IDC_PRINT1 = 1021,
        IDC_PRINT_LABEL0 = 1023,
        IDC_PRINT_LABEL1 = 1024,
        IDC_PREVIEW_LIST = 1022,
    };
    static constexpr int kWidth = 220;

    explicit CCtrlBar(IStationFrame& frame, QWidget* parent = nullptr);
    ~CCtrlBar() override;

    // The keypad; true when it took the key (the key is then consumed).
    bool PreTranslateMessage(QKeyEvent* event);
    // Copies back to "1".
    void ResetCopies();
    // Reads both print-button labels again.
    void UpdatePrintButtonLabels();

    // The four texts the main frame reads and writes.
    QString FrameText() const;
    void SetFrameText(const QString& text);
    QString AcquiredText() const;
    void SetAcquiredText(const QString& text);
    QString PrintedText() const;
    void SetPrintedText(const QString& text);
    QString CopiesText() const;
    void SetCopiesText(const QString& text);
    // The digits typed so far.
    const QString& TypedDigits() const { return typed_; }

    controls::CButtonListCtrl* PreviewList() { return list_; }
    controls::CColorStatic* Static(int id) const;
    controls::CButtonST* Button(int id) const;

    // ---- controls::IPreviewListHost ----
    treeNode::CMatrimonioTreeNode* CurrentDocument() override;
    int CurrentFrameIndex() override;
    long FrameNumberAt(long index) override;
    render::CD3DObj* ViewDevice() override;
    void SetCurrentPage(const treeNode::CMatrimonioTreeNode& page, int frameIndex) override;
    void RequestPrint(treeNode::CMatrimonioTreeNode* page, int printSize) override;
    void SetCurrentPreview(int row) override;
    bool OfferKey(QKeyEvent* event) override;

signals:
    // A command for the main frame (the print buttons).
    void commandIssued(int command);

protected:
    void OnInitDialog() override;
    // The preview list fills the bar below the buttons.
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnButton(int command);
    void ShowCounter(int counter);
    void StepCopies(int step);
    void SetFrameColor(const QColor& color);

    IStationFrame& frame_;
    controls::CButtonListCtrl* list_ = nullptr;
    QString typed_;
};

} // namespace tvx::station
