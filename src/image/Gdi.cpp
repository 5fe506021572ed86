#include "image/Gdi.h"

namespace tvx::image {

namespace {

bool Drawable(const QPainter& painter, const QImage& source, const QRect& target, const QRect& sourceRect)
{
    return !source.isNull() && target.width() > 0 && target.height() > 0 && sourceRect.width() > 0 &&
           sourceRect.height() > 0 && painter.isActive();
}

// Draws with the painter's current state; for bottom-up rows the target
// rectangle is flipped about its own middle and the source rows are taken
// from the far end of the memory.
void DrawRows(QPainter& painter, const QImage& source, const QRect& target, const QRect& sourceRect, bool bottomUp)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!bottomUp) {
        painter.drawImage(QRectF(target), source, QRectF(sourceRect));
        return;
    }
    painter.translate(0, 2.0 * target.y() + target.height());
    painter.scale(1, -1);
    const QRectF from(sourceRect.x(), source.height() - sourceRect.y() - sourceRect.height(), sourceRect.width(),
                      sourceRect.height());
    painter.drawImage(QRectF(target), source, from);
}

} // namespace

bool ApplyRasterOp(QPainter& painter, uint32_t rop)
{
    switch (rop) {
    case SRCCOPY: painter.setCompositionMode(QPainter::CompositionMode_Source); return true;
    case SRCPAINT: painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination); return true;
    case SRCAND: painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); return true;
    case SRCINVERT: painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); return true;
    case NOTSRCCOPY: painter.setCompositionMode(QPainter::RasterOp_NotSource); return true;
    default: return false;
    }
}

bool DrawBottomUp(QPainter& painter, const QImage& source, const QRect& target, const QRect& sourceRect,
                  uint32_t rop, bool bottomUp)
{
    if (!Drawable(painter, source, target, sourceRect))
        return false;
    painter.save();
    if (rop == BLACKNESS || rop == WHITENESS) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(target, rop == BLACKNESS ? Qt::black : Qt::white);
    } else if (ApplyRasterOp(painter, rop)) {
        DrawRows(painter, source, target, sourceRect, bottomUp);
    } else {
        painter.restore();
        return false;
    }
    painter.restore();
    return true;
}

bool DrawBlended(QPainter& painter, const QImage& source, const QRect& target, const QRect& sourceRect,
                 double opacity, bool bottomUp)
{
    if (!Drawable(painter, source, target, sourceRect))
        return false;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(opacity);
    DrawRows(painter, source, target, sourceRect, bottomUp);
    painter.restore();
    return true;
}

} // namespace tvx::image
