#pragma once
// The base of the station's dialogs and dialog bars.
//
// CBaseDlg: black text on the station blue for the dialog and for its edit
// fields, list boxes, buttons and static texts (so edit fields are light blue
// too); message boxes and scroll bars keep the system colours. A derived
// dialog builds its controls, then calls InitDialog() (or lets the first show
// do it): that colours every control and runs OnInitDialog(), where the
// dialog fills its fields and calls app::TranslateWindow itself.
//
// CBaseDialogBar: the bar fills its background with the station blue, its
// static texts are drawn transparently over it, buttons take the blue, and
// edit fields keep the system colours. A wheel turned over the bar goes to
// the main frame's sink (WheelSink.h). Create() runs OnInitDialog() once.

#include <QDialog>
#include <QWidget>

namespace tvx::controls {

class CBaseDlg : public QDialog {
    Q_OBJECT
public:
    explicit CBaseDlg(QWidget* parent = nullptr);

    // Colours the controls and runs OnInitDialog, once.
    void InitDialog();
    bool IsInitialised() const { return initialised_; }

    // The colour rule for one control of a dialog (also used for controls
    // added after the set-up).
    static void ColorControl(QWidget* control);

protected:
    virtual void OnInitDialog() {}
    void showEvent(QShowEvent* event) override;

private:
    bool initialised_ = false;
};

class CBaseDialogBar : public QWidget {
    Q_OBJECT
public:
    explicit CBaseDialogBar(QWidget* parent = nullptr);

    // Colours the bar and runs OnInitDialog once; true when the bar exists.
    bool Create();
    bool IsCreated() const { return created_; }

    // The colour rule for one control of a bar.
    static void ColorControl(QWidget* control);

protected:
    virtual void OnInitDialog() {}
    void wheelEvent(QWheelEvent* event) override;
    // Texts and buttons of the bar have no use for the wheel: theirs goes to
    // the sink as well.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool created_ = false;
};

} // namespace tvx::controls
