/*
 * Gives a label its own text and background colours. The setters only store values and may ask for
 * a repaint; paintEvent applies them, filling the background before the base class draws the text
 * over it.
 */
#include "controls/ColorStatic.h"

#include <QPainter>

namespace tvx::controls {

CColorStatic::CColorStatic(QWidget* parent) : QLabel(parent) { setAutoFillBackground(false); }

CColorStatic::CColorStatic(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setAutoFillBackground(false);
}

void CColorStatic::SetTextColor(const QColor& color, bool redraw)
{
    text_ = color;
    if (redraw)
        update();
}

void CColorStatic::SetBkColor(const QColor& color, bool redraw)
{
    background_ = color;
    if (redraw)
        update();
}

void CColorStatic::SetBkMode(int mode, bool redraw)
{
    mode_ = mode;
    if (redraw)
        update();
}

void CColorStatic::paintEvent(QPaintEvent* event)
{
    if (mode_ == kOpaque) {
        QPainter painter(this);
        painter.fillRect(rect(), background_);
    }
    // The label draws its text with the palette's text colour.
    QPalette p = palette();
    // setPalette itself asks for an update, so it is called only when the colour differs;
    // otherwise painting would keep causing more painting.
    if (p.color(QPalette::WindowText) != text_) {
        p.setColor(QPalette::WindowText, text_);
        setPalette(p);
    }
    QLabel::paintEvent(event);
}

} // namespace tvx::controls
