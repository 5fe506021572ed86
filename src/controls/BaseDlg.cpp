/*
 * Paints dialogs and dialog bars in the station's colours through Qt palettes and runs their
 * one-time set-up. A dialog is set up by InitDialog, called directly or by the first show; a bar
 * has no such hook, so its owner must call Create. Both walk the child widgets that exist at that
 * moment, colour them by the class's own rule and then call the virtual OnInitDialog. A bar also
 * hands wheel turns over itself, its labels and its buttons to the shared wheel sink.
 */
#include "controls/BaseDlg.h"

#include "controls/StationColors.h"
#include "controls/WheelSink.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

namespace tvx::controls {
namespace {

// Starts from the current palette, so the other roles keep their values; setColor without a group
// covers the disabled and inactive states too.
void SetColors(QWidget* w, QPalette::ColorRole background, QPalette::ColorRole text)
{
    QPalette p = w->palette();
    p.setColor(background, StationBlue());
    p.setColor(text, Qt::black);
    w->setPalette(p);
}

// The application's colours, set on the widget so that none comes from its parent.
void UseSystemColors(QWidget* w)
{
    const QPalette system = QApplication::palette(w);
    QPalette p;
    // Setting the brushes one by one marks each as explicitly chosen. A role left unmarked would
    // be taken from the parent's palette, which may be blue.
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = static_cast<QPalette::ColorGroup>(g);
            const auto role = static_cast<QPalette::ColorRole>(r);
            p.setBrush(group, role, system.brush(group, role));
        }
    w->setPalette(p);
}

// Scroll bars of a coloured scroll area keep the application's colours.
void RestoreScrollBars(QWidget* w)
{
    for (QScrollBar* bar : w->findChildren<QScrollBar*>())
        UseSystemColors(bar);
}

} // namespace

CBaseDlg::CBaseDlg(QWidget* parent) : QDialog(parent)
{
    SetColors(this, QPalette::Window, QPalette::WindowText);
    setAutoFillBackground(true);
}

void CBaseDlg::ColorControl(QWidget* control)
{
    if (!control || qobject_cast<QMessageBox*>(control))
        return;
    if (qobject_cast<QScrollBar*>(control)) {
        UseSystemColors(control);
        return;
    }
    // A control of another kind, such as a combo box, matches no branch and gets no palette of its
    // own.
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control) ||
        qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QAbstractItemView*>(control)) {
        SetColors(control, QPalette::Base, QPalette::Text);
        RestoreScrollBars(control);
    } else if (qobject_cast<QAbstractButton*>(control)) {
        SetColors(control, QPalette::Button, QPalette::ButtonText);
    } else if (qobject_cast<QLabel*>(control)) {
        SetColors(control, QPalette::Window, QPalette::WindowText);
    }
}

void CBaseDlg::InitDialog()
{
    if (initialised_)
        return;
    // Set before OnInitDialog runs, so a show or an InitDialog call made from inside it does not
    // start the set-up again.
    initialised_ = true;
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->isWindow())
            ColorControl(w);
    // Controls created in here come too late for the loop above and need their own ColorControl
    // call.
    OnInitDialog();
}

void CBaseDlg::showEvent(QShowEvent* event)
{
    InitDialog();
    QDialog::showEvent(event);
}

CBaseDialogBar::CBaseDialogBar(QWidget* parent) : QWidget(parent)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, StationBlue());
    p.setColor(QPalette::Button, StationBlue());
    setPalette(p);
    setAutoFillBackground(true);
}

// Buttons match no branch: they inherit the blue Button role that the constructor put in the bar's
// palette.
void CBaseDialogBar::ColorControl(QWidget* control)
{
    if (!control)
        return;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // Transparent over the bar's own background.
        label->setAutoFillBackground(false);
    } else if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control) ||
               qobject_cast<QPlainTextEdit*>(control)) {
        UseSystemColors(control);
    }
}

bool CBaseDialogBar::Create()
{
    if (!created_) {
        created_ = true;
        for (QWidget* w : findChildren<QWidget*>()) {
            if (w->isWindow())
                continue;
            ColorControl(w);
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))
                w->installEventFilter(this);
        }
        OnInitDialog();
    }
    return true;
}

bool CBaseDialogBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        if (IMouseWheelSink* sink = MouseWheelSink()) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            sink->OnMouseWheel(wheel->modifiers(), wheel->angleDelta().y(), wheel->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CBaseDialogBar::wheelEvent(QWheelEvent* event)
{
    if (IMouseWheelSink* sink = MouseWheelSink()) {
        sink->OnMouseWheel(event->modifiers(), event->angleDelta().y(), event->globalPosition().toPoint());
        event->accept();
        return;
    }
    // The base handler ignores the event, so without a sink the wheel passes on to the parent
    // widget.
    QWidget::wheelEvent(event);
}

} // namespace tvx::controls
