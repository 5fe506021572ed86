/*
 * Draws a flat picture button and turns each click into a command number. SetBitmaps fills the two
 * pictures through LoadBitmap, which clears the key colour; the enter and leave handlers keep
 * hover_, and paintEvent picks the picture and frame from hover_ and isDown(). State changes only
 * ask for a repaint, so all drawing stays in paintEvent.
 */
#include "controls/ButtonST.h"

#include "image/Dib.h"

#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>
#include <string>

namespace tvx::controls {

CButtonST::CButtonST(QWidget* parent, int command) : QAbstractButton(parent), command_(command)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // The lambda reads command_ at the moment of the click, so a number given later through
    // SetCommand is sent without connecting again.
    connect(this, &QAbstractButton::clicked, this, [this] { emit commandTriggered(command_); });
}

QImage CButtonST::LoadBitmap(int id, const QColor& transparent)
{
    const auto file = image::FindEmbeddedBitmapFile("bitmaps/" + std::to_string(id) + ".png");
    QImage img;
    if (file.empty() || !img.loadFromData(file.data(), static_cast<int>(file.size())))
        return {};
    // The loop below treats each scan line as an array of 32-bit QRgb values, which holds only
    // after this conversion.
    img = img.convertToFormat(QImage::Format_ARGB32);
    // The alpha byte is masked off here and in the comparison, so a pixel matches by colour alone:
    // magenta (255, 0, 255) gives the key 0xFF00FF. A match becomes 0, fully transparent.
    const QRgb key = transparent.rgb() & 0xFFFFFFu;
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((row[x] & 0xFFFFFFu) == key)
                row[x] = 0;
    }
    return img;
}

bool CButtonST::SetBitmaps(int bitmapIn, int bitmapOut, const QColor& transparent)
{
    in_ = LoadBitmap(bitmapIn, transparent);
    out_ = LoadBitmap(bitmapOut, transparent);
    update();
    // Both pictures are replaced even when one fails to load. Without in_ the button keeps showing
    // out_ under the mouse.
    return !in_.isNull() && !out_.isNull();
}

QSize CButtonST::sizeHint() const
{
    // Only out_ sets the size, with 4 pixels around it: a 24 x 24 picture asks for 32 x 32.
    QSize s = out_.isNull() ? QSize(32, 32) : out_.size() + QSize(8, 8);
    if (!text().isEmpty()) {
        s.rwidth() = std::max(s.width(), fontMetrics().horizontalAdvance(text()) + 4);
        s.rheight() += fontMetrics().height();
    }
    return s;
}

void CButtonST::enterEvent(QEnterEvent* event)
{
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CButtonST::leaveEvent(QEvent* event)
{
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CButtonST::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().color(QPalette::Button));
    const bool down = isDown();
    const QImage& picture = (hover_ || down) && !in_.isNull() ? in_ : out_;
    // A flat button: a frame only while the mouse is over it or it is pressed.
    if (hover_ || down) {
        painter.setPen(down ? palette().color(QPalette::Dark) : palette().color(QPalette::Light));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(down ? palette().color(QPalette::Light) : palette().color(QPalette::Dark));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
    const int shift = down ? 1 : 0;
    // The picture in the middle; a text goes under it.
    const int textHeight = text().isEmpty() ? 0 : fontMetrics().height();
    if (!picture.isNull()) {
        const int x = (r.width() - picture.width()) / 2;
        // A picture taller than the space above the text starts at the top edge instead of at a
        // negative y.
        const int y = std::max(0, (r.height() - textHeight - picture.height()) / 2);
        painter.drawImage(QPoint(x + shift, y + shift), picture);
    }
    if (!text().isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(QRect(r.left() + shift, r.bottom() - textHeight + shift, r.width(), textHeight),
                         Qt::AlignCenter, text());
    }
}

} // namespace tvx::controls
