#include "image/Gdi.h"

namespace tvx::image {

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
                  uint32_t rop)
{
    if (source.isNull() || target.width() <= 0 || target.height() <= 0 || sourceRect.width() <= 0 ||
        sourceRect.height() <= 0 || !painter.isActive())
        return false;
    painter.save();
    if (rop == BLACKNESS || rop == WHITENESS) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(target, rop == BLACKNESS ? Qt::black : Qt::white);
        painter.restore();
        return true;
    }
    if (!ApplyRasterOp(painter, rop)) {
        painter.restore();
        return false;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Memory row 0 is the picture's bottom line: flip the target rectangle
    // about its own middle and take the source rows from the far end.
    painter.translate(0, 2.0 * target.y() + target.height());
    painter.scale(1, -1);
    const QRectF from(sourceRect.x(), source.height() - sourceRect.y() - sourceRect.height(), sourceRect.width(),
                      sourceRect.height());
    painter.drawImage(QRectF(target), source, from);
    painter.restore();
    return true;
}

} // namespace tvx::image
