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

void SetColors(QWidget* w, QPalette::ColorRole background, QPalette::ColorRole text)
{
    QPalette p = w->palette();
    p.setColor(background, StationBlue());
    p.setColor(text, Qt::black);
    w->setPalette(p);
}

// Scroll bars of a coloured scroll area keep the application's colours.
void RestoreScrollBars(QWidget* w)
{
    for (QScrollBar* bar : w->findChildren<QScrollBar*>())
        bar->setPalette(QApplication::palette(bar));
}

} // namespace

CBaseDlg::CBaseDlg(QWidget* parent) : QDialog(parent)
{
    SetColors(this, QPalette::Window, QPalette::WindowText);
    setAutoFillBackground(true);
}

void CBaseDlg::ColorControl(QWidget* control)
{
    if (!control || qobject_cast<QMessageBox*>(control) || qobject_cast<QScrollBar*>(control))
        return;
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
    initialised_ = true;
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->isWindow())
            ColorControl(w);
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

void CBaseDialogBar::ColorControl(QWidget* control)
{
    if (!control)
        return;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // Transparent over the bar's own background.
        label->setAutoFillBackground(false);
    } else if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control) ||
               qobject_cast<QPlainTextEdit*>(control)) {
        control->setPalette(QApplication::palette(control));
    }
}

bool CBaseDialogBar::Create()
{
    if (!created_) {
        created_ = true;
        for (QWidget* w : findChildren<QWidget*>())
            if (!w->isWindow())
                ColorControl(w);
        OnInitDialog();
    }
    return true;
}

void CBaseDialogBar::wheelEvent(QWheelEvent* event)
{
    if (IMouseWheelSink* sink = MouseWheelSink()) {
        sink->OnMouseWheel(event->modifiers(), event->angleDelta().y(), event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

} // namespace tvx::controls
