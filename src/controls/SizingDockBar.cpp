/*
 * Draws and runs a dock bar's caption in place of Qt's title bar. The caption works out which box
 * lies under the mouse, remembers the pressed one, and acts only when the button is released on
 * that same box; a press outside the boxes is passed on so that the dock widget can drag the bar.
 * Box 0 closes the bar, and higher numbers go to virtual functions, which the pin bar overrides to
 * draw its pin and to ask to be hidden. The dock widget's vertical-title feature decides layout,
 * drawing direction and size hint alike.
 */
#include "controls/SizingDockBar.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tvx::controls {
namespace {

const QColor kCaptionFrom(0, 84, 227), kCaptionTo(61, 149, 255);

void ShadeBands(QPainter& p, const QRect& r, bool vertical)
{
    const int steps = 64;
    const int length = vertical ? r.height() : r.width();
    for (int i = 0; i < steps; ++i) {
        // Each band starts where the one before ended, so rounding leaves no gaps: at length 100
        // the first two cover 0 to 1 and 1 to 3, and the last ends at 100.
        const int a = length * i / steps, b = length * (i + 1) / steps;
        // Dividing by steps - 1 lets the last band reach the end colour exactly: red is 61 * 63 /
        // 63 = 61.
        const auto mix = [&](int x, int y) { return x + (y - x) * i / (steps - 1); };
        const QColor c(mix(kCaptionFrom.red(), kCaptionTo.red()), mix(kCaptionFrom.green(), kCaptionTo.green()),
                       mix(kCaptionFrom.blue(), kCaptionTo.blue()));
        // Vertical captions shade from the bottom up, as their text runs.
        const QRect band = vertical ? QRect(r.left(), r.bottom() - b + 1, r.width(), std::max(1, b - a))
                                    : QRect(r.left() + a, r.top(), std::max(1, b - a), r.height());
        p.fillRect(band, c);
    }
}

// Flat at rest. A hot box is lit from the top left; a pressed one swaps the two edge colours and
// looks sunken. Pressed wins when both are set.
void RaisedBox(QPainter& p, const QRect& box, bool pressed, bool hot)
{
    p.fillRect(box, QApplication::palette().color(QPalette::Button));
    if (!pressed && !hot)
        return;
    p.setPen(pressed ? QColor(128, 128, 128) : Qt::white);
    p.drawLine(box.topLeft(), box.topRight());
    p.drawLine(box.topLeft(), box.bottomLeft());
    p.setPen(pressed ? Qt::white : QColor(128, 128, 128));
    p.drawLine(box.bottomLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomRight());
}

} // namespace

CSizingDockBar::CSizingDockBar(const QString& title, QWidget* parent) : QDockWidget(title, parent)
{
    // QMainWindow saves and restores docks by object name, so bars in one window need different
    // titles.
    setObjectName(title);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    caption_ = new DockCaption(this);
    setTitleBarWidget(caption_);
    connect(this, &QDockWidget::dockLocationChanged, this, [this](Qt::DockWidgetArea area) {
        const bool vertical = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
        setFeatures(vertical ? features() | QDockWidget::DockWidgetVerticalTitleBar
                             : features() & ~QDockWidget::DockWidgetVerticalTitleBar);
        // The size hint turns from 60 x 18 to 18 x 60 or back, so the layout has to ask for it
        // again.
        caption_->updateGeometry();
        caption_->update();
    });
}

DockCaption::DockCaption(CSizingDockBar* bar) : QWidget(bar), bar_(bar)
{
    font_ = QFont(QFontDatabase::families().contains(QStringLiteral("Tahoma")) ? QStringLiteral("Tahoma")
                                                                                : QStringLiteral("Arial"));
    font_.setPointSizeF(8.5);
    // Without tracking, moves arrive only while a button is held, and the pin box could not light
    // up under the mouse.
    setMouseTracking(true);
}

QSize DockCaption::sizeHint() const
{
    return bar_->VerticalCaption() ? QSize(kHeight, 60) : QSize(60, kHeight);
}

// Boxes lie 13 pixels apart, counted from the right or, in a vertical caption, from the top. At
// width 200, box 0 starts at 200 - 3 - 11 = 186 and box 1 at 173.
QRect DockCaption::BoxRect(int index) const
{
    const int step = kBox + 2;
    if (bar_->VerticalCaption())
        return QRect((width() - kBox) / 2, 3 + index * step, kBox, kBox);
    return QRect(width() - 3 - kBox - index * step, (height() - kBox) / 2, kBox, kBox);
}

// The loop includes ExtraBoxes() itself because box 0, the close box, is not counted in it. Gives
// -1 outside the boxes.
int DockCaption::BoxAt(const QPoint& p) const
{
    for (int i = 0; i <= bar_->ExtraBoxes(); ++i)
        if (BoxRect(i).contains(p))
            return i;
    return -1;
}

void DockCaption::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool vertical = bar_->VerticalCaption();
    ShadeBands(p, rect(), vertical);
    p.setFont(font_);
    p.setPen(Qt::white);
    // Room kept free of title text: with one extra box, 2 * 13 + 4 = 30 pixels.
    const int boxes = (bar_->ExtraBoxes() + 1) * (kBox + 2) + 4;
    if (vertical) {
        p.save();
        // Moving the origin to the bottom left and turning by -90 degrees makes the text run
        // upwards, so the caption's height serves as the text's width.
        p.translate(0, height());
        p.rotate(-90);
        p.drawText(QRect(4, 0, height() - boxes - 4, width()), Qt::AlignVCenter | Qt::AlignLeft, bar_->windowTitle());
        p.restore();
    } else {
        p.drawText(QRect(4, 0, width() - boxes - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, bar_->windowTitle());
    }
    // Close box: a cross.
    const QRect close = BoxRect(0);
    RaisedBox(p, close, pressed_ == 0, false);
    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(close.topLeft() + QPoint(3, 3), close.bottomRight() - QPoint(3, 3));
    p.drawLine(close.topRight() + QPoint(-3, 3), close.bottomLeft() + QPoint(3, -3));
    for (int i = 1; i <= bar_->ExtraBoxes(); ++i)
        bar_->PaintExtraBox(p, i, BoxRect(i));
}

void DockCaption::mousePressEvent(QMouseEvent* e)
{
    // Only the left button can press a box; other buttons count as a press outside.
    pressed_ = e->button() == Qt::LeftButton ? BoxAt(e->position().toPoint()) : -1;
    if (pressed_ < 0) {
        e->ignore(); // the dock widget moves the bar
        return;
    }
    if (pressed_ >= 1)
        if (auto* pin = qobject_cast<CPinDockBar*>(bar_))
            pin->SetPinPressed(true);
    update();
}

void DockCaption::mouseMoveEvent(QMouseEvent* e)
{
    bar_->ExtraBoxesHot(BoxAt(e->position().toPoint()));
    if (pressed_ < 0)
        e->ignore();
}

void DockCaption::leaveEvent(QEvent*) { bar_->ExtraBoxesHot(-1); }

void DockCaption::mouseReleaseEvent(QMouseEvent* e)
{
    // The pressed state is cleared before anything is done, so the box is drawn raised again even
    // if the release falls elsewhere and nothing follows.
    const int was = pressed_;
    pressed_ = -1;
    if (auto* pin = qobject_cast<CPinDockBar*>(bar_))
        pin->SetPinPressed(false);
    update();
    if (was < 0) {
        e->ignore();
        return;
    }
    if (BoxAt(e->position().toPoint()) != was)
        return;
    if (was == 0)
        bar_->close();
    else
        bar_->ExtraBoxReleased(was);
}

CPinDockBar::CPinDockBar(const QString& title, QWidget* parent) : CSizingDockBar(title, parent) {}

void CPinDockBar::SetPinPressed(bool pressed)
{
    if (pressed != pinPressed_) {
        pinPressed_ = pressed;
        Caption()->update();
    }
}

void CPinDockBar::PaintExtraBox(QPainter& p, int, const QRect& box)
{
    RaisedBox(p, box, pinPressed_, pinHot_);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // The pin moves by one pixel while pressed, so it seems to sink with its box.
    const QPoint d = pinPressed_ ? QPoint(1, 1) : QPoint(0, 0);
    const int cx = box.center().x(), top = box.top() + 2;
    p.drawRect(QRect(QPoint(cx - 2, top) + d, QSize(4, 4)));
    p.drawLine(QPoint(cx - 3, top + 5) + d, QPoint(cx + 3, top + 5) + d);
    p.drawLine(QPoint(cx, top + 6) + d, QPoint(cx, box.bottom() - 1) + d);
}

void CPinDockBar::ExtraBoxReleased(int)
{
    // Only a docked bar goes behind a tab.
    if (isFloating())
        return;
    // Queued, so the caption finishes handling the mouse release before the bar is hidden. The
    // call is dropped if the bar is destroyed first.
    QMetaObject::invokeMethod(this, [this] { emit hideRequested(this); }, Qt::QueuedConnection);
}

// Gets the box under the mouse, or -1 when the mouse leaves. Repaints only on a change, since it
// is called for each mouse move.
void CPinDockBar::ExtraBoxesHot(int index)
{
    const bool hot = index == 1;
    if (hot != pinHot_) {
        pinHot_ = hot;
        Caption()->update();
    }
}

} // namespace tvx::controls
