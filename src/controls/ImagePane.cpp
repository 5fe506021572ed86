/*
 * Paints an image fitted to the pane and multiplied by a zoom factor, with optional scroll bars
 * and a caption on top. Fit turns the view size and zoom into a scale and drawn size, and
 * PictureRect, paintEvent and SetZoom all build on it. scrollX_ and scrollY_ count drawn pixels,
 * not image pixels, and are shared by the bars, SetZoom and painting. The bars start with an empty
 * range and get their real one from SetZoom.
 */
#include "controls/ImagePane.h"

#include "image/Gdi.h"
#include "image/IplImage.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tvx::controls {

namespace {

constexpr int kLineStep = 1;
constexpr int kPageStep = 16;

} // namespace

CImagePane::CImagePane(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // of rect() itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CImagePane::~CImagePane() = default;

void CImagePane::Redraw(bool redraw)
{
    if (redraw)
        update();
}

bool CImagePane::HasImage() const
{
    // Fit divides by the image's width and height, so an empty image has to count as no image.
    return image_ && image_->IsValid() && image_->GetWidth() > 0 && image_->GetHeight() > 0;
}

void CImagePane::SetImage(image::CIplImage* image, bool redraw)
{
    // Only the pointer is kept, so the image must stay alive while it is set here. Zoom and scroll
    // offsets carry over to the new image.
    image_ = image;
    Redraw(redraw);
}

void CImagePane::SetBkColor(const QColor& color, bool redraw)
{
    background_ = color;
    Redraw(redraw);
}

void CImagePane::SetCaptionColor(const QColor& color, bool redraw)
{
    captionColor_ = color;
    Redraw(redraw);
}

void CImagePane::SetFrameColor(const QColor& color, bool redraw)
{
    frameColor_ = color;
    Redraw(redraw);
}

void CImagePane::SetCaptionFormat(int format, bool redraw)
{
    captionFormat_ = format;
    Redraw(redraw);
}

void CImagePane::SetCaptionBox(bool box, bool redraw)
{
    captionBox_ = box;
    Redraw(redraw);
}

void CImagePane::ShowCaption(bool show, bool redraw)
{
    captionShown_ = show;
    Redraw(redraw);
}

void CImagePane::SetCaption(const QString* text, bool redraw)
{
    caption_ = text ? *text : QString();
    Redraw(redraw);
}

void CImagePane::SetCaptionFont(int pointSize, const QString& face, bool redraw)
{
    // QFont needs a point size above zero, hence the lower limit of 1. Until this is called, the
    // caption uses the painter's own font.
    captionFont_ = std::make_unique<QFont>(face, std::max(1, pointSize));
    Redraw(redraw);
}

void CImagePane::SetScrollOffset(int x, int y, bool redraw)
{
    scrollX_ = x;
    scrollY_ = y;
    Redraw(redraw);
}

void CImagePane::SetIgnoreAlpha(bool ignore)
{
    const bool changed = ignore != ignoreAlpha_;
    ignoreAlpha_ = ignore;
    // Without an alpha channel the flag does not change how the image is drawn, so no repaint is
    // needed.
    if (changed && HasImage() && image_->GetAlphaChannel() != 0)
        update();
}

void CImagePane::EnableScrollBars(bool on)
{
    scrollBars_ = on;
    // The bars are made once, on the first switch-on, and afterwards only shown or hidden. SetZoom
    // also calls this method to bring their visibility in line with a new zoom.
    if (on && !vBar_) {
        vBar_ = new QScrollBar(Qt::Vertical, this);
        vBar_->setObjectName(QString::number(kVerticalBarId));
        hBar_ = new QScrollBar(Qt::Horizontal, this);
        hBar_->setObjectName(QString::number(kHorizontalBarId));
        sizeBox_ = new QWidget(this);
        sizeBox_->setObjectName(QString::number(kSizeBoxId));
        sizeBox_->setEnabled(false);
        sizeBox_->setAutoFillBackground(true);
        for (QScrollBar* bar : {vBar_, hBar_}) {
            bar->setRange(0, 0);
            bar->setSingleStep(kLineStep);
            bar->setPageStep(kPageStep);
            bar->hide();
        }
        sizeBox_->hide();
        connect(vBar_, &QScrollBar::valueChanged, this, [this](int value) {
            if (scrollBars_ && value != scrollY_) {
                scrollY_ = value;
                update();
            }
        });
        connect(hBar_, &QScrollBar::valueChanged, this, [this](int value) {
            if (scrollBars_ && value != scrollX_) {
                scrollX_ = value;
                update();
            }
        });
        PlaceBars();
    }
    if (vBar_) {
        // Up to zoom 1 the fitted picture never exceeds the view, so there is nothing to scroll.
        // ViewRect reserves the strips under the same condition; the two tests must stay alike, or
        // the bars would cover the picture.
        const bool shown = on && zoom_ > 1.0f;
        vBar_->setVisible(shown);
        hBar_->setVisible(shown);
        sizeBox_->setVisible(shown);
    }
}

void CImagePane::PlaceBars()
{
    if (!vBar_)
        return;
    const int w = width(), h = height();
    vBar_->setGeometry(w - kBarSize, 0, kBarSize, std::max(0, h - kBarSize));
    hBar_->setGeometry(0, h - kBarSize, std::max(0, w - kBarSize), kBarSize);
    sizeBox_->setGeometry(w - kBarSize, h - kBarSize, kBarSize, kBarSize);
}

void CImagePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceBars();
}

QRect CImagePane::ViewRect() const
{
    QRect view = rect();
    if (scrollBars_ && zoom_ > 1.0f)
        view.adjust(0, 0, -kBarSize, -kBarSize);
    return view;
}

CImagePane::Layout CImagePane::Fit(const QRect& view, float zoom) const
{
    Layout layout;
    if (!HasImage() || view.width() <= 0 || view.height() <= 0)
        return layout;
    const double iw = image_->GetWidth(), ih = image_->GetHeight();
    // The tighter direction decides the fit. A 400 x 300 image in a 400 x 400 view gives min(1,
    // 1.33) = 1; at zoom 2 the scale is 2 and the drawn size 800 x 600.
    layout.scale = std::min(view.width() / iw, view.height() / ih) * zoom;
    layout.drawnWidth = static_cast<int>(iw * layout.scale);
    layout.drawnHeight = static_cast<int>(ih * layout.scale);
    return layout;
}

QRect CImagePane::PictureRect(double* scale) const
{
    const QRect view = ViewRect();
    const Layout fit = Fit(view, zoom_);
    if (scale)
        *scale = fit.scale;
    if (fit.scale <= 0)
        return {};
    // Follows the same placement as paintEvent: a direction smaller than the view is centred and
    // its scroll offset ignored. The result may start at negative coordinates and reach beyond the
    // view.
    int x = -scrollX_, y = -scrollY_;
    if (fit.drawnWidth < view.width())
        x = (view.width() - fit.drawnWidth) / 2;
    if (fit.drawnHeight < view.height())
        y = (view.height() - fit.drawnHeight) / 2;
    return QRect(view.left() + x, view.top() + y, fit.drawnWidth, fit.drawnHeight);
}

void CImagePane::paintEvent(QPaintEvent*)
{
    // Qt does not support exceptions leaving an event handler, so they are caught within this
    // method.
    try {
        QPainter painter(this);
        const QRect view = ViewRect();
        painter.fillRect(rect(), background_);
        const Layout fit = Fit(view, zoom_);
        if (fit.scale > 0) {
            int marginX = 0, marginY = 0;
            if (fit.drawnWidth < view.width()) {
                // A direction that fits is centred, so an offset left from a larger zoom is
                // dropped here; otherwise it would push the picture off centre.
                scrollX_ = 0;
                marginX = (view.width() - fit.drawnWidth) / 2;
            }
            if (fit.drawnHeight < view.height()) {
                scrollY_ = 0;
                marginY = (view.height() - fit.drawnHeight) / 2;
            }
            // The part of the drawn picture the view shows.
            const QRect moved = QRect(0, 0, view.width(), view.height()).translated(scrollX_, scrollY_);
            const QRect visible = moved.intersected(QRect(0, 0, fit.drawnWidth, fit.drawnHeight));
            if (!visible.isEmpty()) {
                // Drawn pixels are turned back into image pixels. At scale 2 with offsets 100 and
                // 50, a 400 x 400 view of an 800 x 600 drawing takes the source from (50, 25), 200
                // x 200 in size. The size is at least 1, so a strong zoom still has a pixel to
                // draw.
                const QRect source(static_cast<int>(visible.left() / fit.scale),
                                   static_cast<int>(visible.top() / fit.scale),
                                   std::max(1, static_cast<int>(std::lround(visible.width() / fit.scale))),
                                   std::max(1, static_cast<int>(std::lround(visible.height() / fit.scale))));
                const QRect target = visible.translated(view.left() + marginX - scrollX_,
                                                        view.top() + marginY - scrollY_);
                painter.setClipRect(view);
                const bool blend = image_->GetAlphaChannel() != 0 && !ignoreAlpha_;
                if (!blend && image_->GetChannels() == 4) {
                    // The fourth channel is left out: the pixels as colour only.
                    const QImage pixels = image_->GetBitmap();
                    // This QImage borrows the buffer of pixels without copying it, so pixels has
                    // to live until the drawing call is done. Format_RGB32 makes Qt ignore the
                    // fourth byte.
                    const QImage opaque(pixels.constBits(), pixels.width(), pixels.height(),
                                        pixels.bytesPerLine(), QImage::Format_RGB32);
                    image::DrawBottomUp(painter, opaque, target, source, image::SRCCOPY);
                } else if (!blend) {
                    image_->Draw(&painter, target.x(), target.y(), target.width(), target.height(), source.x(),
                                 source.y(), source.width(), source.height());
                } else {
                    // The frame colour goes down first because it shows through wherever the image
                    // is transparent.
                    painter.fillRect(target, frameColor_);
                    image::DrawBlended(painter, image_->GetBitmap(), target, source, 1.0);
                }
                painter.setClipping(false);
            }
        }
        if (captionShown_ && !caption_.isEmpty()) {
            painter.setPen(captionColor_);
            if (captionFont_)
                painter.setFont(*captionFont_);
            painter.setBrush(Qt::NoBrush);
            // A format of 0 stands for the top left corner.
            const int flags = captionFormat_ ? captionFormat_ : (Qt::AlignLeft | Qt::AlignTop);
            if (captionBox_) {
                QRect box = painter.boundingRect(rect(), flags, caption_);
                const int grow = box.height() / 3;
                // The box is widened by a third of its height, with any odd pixel on the right: a
                // height of 21 gives 7, 3 on the left and 4 on the right.
                box.adjust(-grow / 2, 0, grow - grow / 2, 0);
                painter.fillRect(box, background_);
            }
            painter.drawText(rect(), flags, caption_);
        }
    } catch (...) {
        // A picture that cannot be drawn leaves the pane as painted so far.
    }
}

void CImagePane::SetZoom(QRect* range, float zoom, bool redraw)
{
    int maxX = 0, maxY = 0;
    if (HasImage()) {
        // The old view and fit must be taken before zoom_ changes, because ViewRect depends on
        // zoom_ through the bar strips.
        const QRect oldView = ViewRect();
        const Layout oldFit = Fit(oldView, zoom_);
        zoom_ = zoom;
        const QRect newView = ViewRect();
        const Layout newFit = Fit(newView, zoom_);
        if (oldFit.scale > 0 && newFit.scale > 0) {
            // The image point in the middle of the old view, in image pixels
            // (a centred direction has its band in front of the picture).
            auto middle = [](int half, int offset, int drawn, int view, double scale) {
                const int margin = drawn < view ? (view - drawn) / 2 : 0;
                return (half + (drawn < view ? 0 : offset) - margin) / scale;
            };
            const double u = middle(oldView.width() / 2, scrollX_, oldFit.drawnWidth, oldView.width(), oldFit.scale);
            const double v = middle(oldView.height() / 2, scrollY_, oldFit.drawnHeight, oldView.height(), oldFit.scale);
            maxX = std::max(0, newFit.drawnWidth - newView.width());
            maxY = std::max(0, newFit.drawnHeight - newView.height());
            // Puts the same image point back in the middle, within the scroll range. For a 400 x
            // 300 image in a 400 x 400 view without bars, going from zoom 1 to 2, the middle is
            // (200, 150), the margin above being 50. At scale 2 the offsets become 200 * 2 - 200 =
            // 200 and 150 * 2 - 200 = 100, with limits of 400 and 200.
            scrollX_ = std::clamp(static_cast<int>(std::lround(u * newFit.scale - newView.width() / 2)), 0, maxX);
            scrollY_ = std::clamp(static_cast<int>(std::lround(v * newFit.scale - newView.height() / 2)), 0, maxY);
        }
    } else {
        zoom_ = zoom;
    }
    if (vBar_) {
        // setRange can clamp the bar's old value and signal it, which would overwrite the offsets
        // just computed. The range comes before the value because setValue clamps to it.
        const QSignalBlocker blockV(vBar_), blockH(hBar_);
        vBar_->setRange(0, maxY);
        hBar_->setRange(0, maxX);
        vBar_->setValue(scrollY_);
        hBar_->setValue(scrollX_);
        // The new zoom may have crossed 1, where the bars appear or vanish.
        EnableScrollBars(scrollBars_);
    }
    if (range)
        *range = QRect(QPoint(0, 0), QPoint(maxX, maxY));
    Redraw(redraw);
}

void CImagePane::Scroll(QScrollBar* bar, int& offset, int code, int position)
{
    // Codes outside 0 to kBottom, and calls while the bars are off or not yet made, change
    // nothing.
    if (!scrollBars_ || !bar || code < 0 || code > kBottom)
        return;
    int pos = bar->value();
    switch (code) {
    case kLineUp: pos -= kLineStep; break;
    case kLineDown: pos += kLineStep; break;
    case kPageUp: pos -= kPageStep; break;
    case kPageDown: pos += kPageStep; break;
    case kThumbPosition:
    // Only the two thumb codes use position; the others start from the bar's current value or an
    // end of its range.
    case kThumbTrack: pos = position; break;
    case kTop: pos = 0; break;
    case kBottom: pos = bar->maximum(); break;
    }
    pos = std::clamp(pos, 0, bar->maximum());
    {
        // The offset and the repaint are handled below, so the bar's own signal is held back.
        const QSignalBlocker block(bar);
        bar->setValue(pos);
    }
    offset = pos;
    update();
}

void CImagePane::OnVScroll(int code, int position)
{
    Scroll(vBar_, scrollY_, code, position);
}

void CImagePane::OnHScroll(int code, int position)
{
    Scroll(hBar_, scrollX_, code, position);
}

} // namespace tvx::controls
