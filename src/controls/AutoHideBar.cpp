#include "controls/AutoHideBar.h"

#include "controls/SizingDockBar.h"

#include <QApplication>
#include <QDockWidget>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace tvx::controls {
namespace {

const QColor kStripColor(232, 232, 232);
const QColor kTabColor(210, 210, 210);
// Caption colours of the slide-out frame: active and inactive, each from its
// colour to its gradient colour, and the caption text.
const QColor kCaptionActive(0, 84, 227), kCaptionActiveGradient(61, 149, 255);
const QColor kCaptionInactive(122, 150, 223), kCaptionInactiveGradient(157, 185, 235);
const QColor kCaptionText(255, 255, 255), kCaptionInactiveText(216, 228, 248);

bool TextShown(int flags) { return (flags & (kTabTextAlways | kTabTextShown)) != 0; }

QString CaptionFace()
{
    return QFontDatabase::families().contains(QStringLiteral("Tahoma")) ? QStringLiteral("Tahoma")
                                                                         : QStringLiteral("Arial");
}

// The pin of the caption boxes: a small drawn pin (head, needle) in place of
// the symbol font's glyph.
void DrawPin(QPainter& p, const QRect& box, bool pressed, bool hot)
{
    p.save();
    p.fillRect(box, QApplication::palette().color(QPalette::Button));
    if (pressed || hot) {
        p.setPen(pressed ? QColor(128, 128, 128) : Qt::white);
        p.drawLine(box.topLeft(), box.topRight());
        p.drawLine(box.topLeft(), box.bottomLeft());
        p.setPen(pressed ? Qt::white : QColor(128, 128, 128));
        p.drawLine(box.bottomLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomRight());
    }
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    const int cx = box.center().x(), top = box.top() + 2;
    const QPoint d = pressed ? QPoint(1, 1) : QPoint(0, 0);
    p.drawRect(QRect(QPoint(cx - 2, top) + d, QSize(4, 4)));          // head
    p.drawLine(QPoint(cx - 3, top + 5) + d, QPoint(cx + 3, top + 5) + d); // collar
    p.drawLine(QPoint(cx, top + 6) + d, QPoint(cx, box.bottom() - 1) + d); // needle
    p.restore();
}

// 64 bands from one colour to the other, left to right.
void ShadeCaption(QPainter& p, const QRect& r, const QColor& from, const QColor& to)
{
    const int steps = 64;
    for (int i = 0; i < steps; ++i) {
        const int x0 = r.left() + r.width() * i / steps;
        const int x1 = r.left() + r.width() * (i + 1) / steps;
        const auto mix = [&](int a, int b) { return a + (b - a) * i / (steps - 1); };
        p.fillRect(QRect(x0, r.top(), std::max(1, x1 - x0), r.height()),
                   QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue())));
    }
}

} // namespace

std::vector<QRect> LayoutAutoHideTabs(int edge, int thickness, const std::vector<int>& flags,
                                      const std::vector<int>& textWidths)
{
    const bool horizontal = edge == kEdgeTop || edge == kEdgeBottom;
    std::vector<QRect> out;
    int pos = 10;
    auto span = [&](int from, int to) {
        // from..to along the strip, 2 pixels kept from its sides across it.
        return horizontal ? QRect(QPoint(from, 2), QPoint(to - 1, thickness - 3))
                          : QRect(QPoint(2, from), QPoint(thickness - 3, to - 1));
    };
    for (size_t i = 0; i < flags.size(); ++i) {
        const int f = flags[i];
        if (f & kTabSeparator) {
            out.emplace_back();
            pos += 10;
        } else if (TextShown(f)) {
            const int w = i < textWidths.size() ? textWidths[i] : 0;
            const int end = pos + w + 18;
            out.push_back(span(pos - 2, end));
            pos = end - 2;
        } else if (f == kTabHasIcon) {
            out.push_back(span(pos - 2, pos + 19));
            pos += 20;
        } else {
            out.emplace_back();
        }
    }
    return out;
}

std::vector<size_t> ExtraSeparators(const std::vector<int>& flags)
{
    std::vector<size_t> drop;
    bool previousSeparator = true; // a leading separator counts as doubled
    size_t lastKept = flags.size();
    for (size_t i = 0; i < flags.size(); ++i) {
        const bool sep = (flags[i] & kTabSeparator) != 0;
        if (sep && previousSeparator) {
            drop.push_back(i);
            continue;
        }
        previousSeparator = sep;
        lastKept = i;
    }
    if (lastKept < flags.size() && (flags[lastKept] & kTabSeparator))
        drop.push_back(lastKept);
    std::sort(drop.begin(), drop.end());
    return drop;
}

// ---- the strip ----

CAutoHideBar::CAutoHideBar()
{
    font_ = QFont(QStringLiteral("Arial"));
    font_.setPixelSize(14);
    font_.setWeight(QFont::Normal);
    setMouseTracking(true);
    setAutoFillBackground(false);
    setCursor(Qt::ArrowCursor);
}

CAutoHideBar::~CAutoHideBar()
{
    for (CDrawButtonInfo& t : tabs_)
        delete t.frame;
}

bool CAutoHideBar::Create(int edge, QWidget* frame)
{
    if (edge < kEdgeTop || edge > kEdgeBottom || !frame)
        return false;
    edge_ = edge;
    setParent(frame);
    setWindowTitle(QStringLiteral("tesT"));
    setObjectName(QStringLiteral("tesT"));
    setProperty("controlId", ControlId());
    hide();
    return true;
}

int CAutoHideBar::TextWidth(const QString& text) const { return QFontMetrics(font_).horizontalAdvance(text); }

void CAutoHideBar::AddButton(const QString& text, int flags, QWidget* hosted, QWidget* previousParent,
                             const QRect& docked, CAutoHideValue* value, int icon)
{
    CDrawButtonInfo tab;
    tab.text = text;
    tab.flags = flags;
    tab.hosted = hosted;
    tab.previousParent = previousParent;
    tab.dockedRect = docked;
    tab.value = value;
    tab.icon = icon;
    if (!(flags & kTabSeparator)) {
        tab.frame = new CDrawFrame(this, text);
        const int border = 2 * CDrawFrame::kBorder;
        tab.frame->SetFullSize((IsHorizontal() ? docked.height() : docked.width()) + border);
        if (hosted) {
            hosted->setParent(tab.frame);
            hosted->show();
        }
        tab.frame->onPin = [this, hosted] {
            if (CAutoHideValue* v = ValueOf(hosted))
                v->DockAgain();
        };
    }
    tabs_.push_back(std::move(tab));
    RecalcLayout();
    repaint();
}

int CAutoHideBar::RemoveButton(QWidget* hosted)
{
    for (size_t i = 0; i < tabs_.size(); ++i) {
        CDrawButtonInfo& t = tabs_[i];
        if (t.hosted != hosted || (t.flags & kTabSeparator))
            continue;
        if (hosted) {
            if (auto* dock = qobject_cast<QDockWidget*>(t.previousParent.data()))
                dock->setWidget(hosted);
            else
                hosted->setParent(t.previousParent);
        }
        CDrawFrame* frame = t.frame;
        tabs_.erase(tabs_.begin() + static_cast<long>(i));
        if (hovered_ == static_cast<int>(i))
            hovered_ = -1;
        else if (hovered_ > static_cast<int>(i))
            --hovered_;
        frame->onPin = nullptr;
        frame->hide();
        frame->deleteLater();
        RecalcLayout();
        update();
        break;
    }
    return 0;
}

void CAutoHideBar::RemoveExtraSeparators()
{
    std::vector<int> flags;
    for (const CDrawButtonInfo& t : tabs_)
        flags.push_back(t.flags);
    const auto drop = ExtraSeparators(flags);
    for (auto it = drop.rbegin(); it != drop.rend(); ++it)
        tabs_.erase(tabs_.begin() + static_cast<long>(*it));
    hovered_ = -1;
    RecalcLayout();
    update();
}

CAutoHideValue* CAutoHideBar::ValueOf(QWidget* hosted) const
{
    for (const CDrawButtonInfo& t : tabs_)
        if (t.hosted == hosted && !(t.flags & kTabSeparator))
            return t.value;
    return nullptr;
}

void CAutoHideBar::RecalcLayout()
{
    std::vector<int> flags, widths;
    for (const CDrawButtonInfo& t : tabs_) {
        flags.push_back(t.flags);
        widths.push_back(TextWidth(t.text));
    }
    const auto rects = LayoutAutoHideTabs(edge_, kThickness, flags, widths);
    for (size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i].rect = rects[i];
    emit layoutChanged();
}

void CAutoHideBar::PlaceIn(QRect& remaining)
{
    if (tabs_.empty()) {
        hide();
        return;
    }
    QRect band;
    switch (edge_) {
    case kEdgeTop:
        band = QRect(remaining.left(), remaining.top(), remaining.width(), kThickness);
        remaining.setTop(remaining.top() + kThickness);
        break;
    case kEdgeBottom:
        band = QRect(remaining.left(), remaining.bottom() - kThickness + 1, remaining.width(), kThickness);
        remaining.setBottom(remaining.bottom() - kThickness);
        break;
    case kEdgeLeft:
        band = QRect(remaining.left(), remaining.top(), kThickness, remaining.height());
        remaining.setLeft(remaining.left() + kThickness);
        break;
    default:
        band = QRect(remaining.right() - kThickness + 1, remaining.top(), kThickness, remaining.height());
        remaining.setRight(remaining.right() - kThickness);
        break;
    }
    setGeometry(band);
    show();
    raise();
}

void CAutoHideBar::resizeEvent(QResizeEvent*) { RecalcLayout(); }

void CAutoHideBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kStripColor);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    for (const CDrawButtonInfo& t : tabs_) {
        if ((t.flags & kTabSeparator) || t.rect.isEmpty())
            continue;
        p.fillRect(t.rect, kTabColor);
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(t.rect.adjusted(0, 0, -1, -1));
        const bool hasIcon = (t.flags & kTabHasIcon) && t.icon >= 0 && static_cast<size_t>(t.icon) < icons_.size();
        if (IsHorizontal()) {
            if (hasIcon)
                icons_[static_cast<size_t>(t.icon)].paint(&p, QRect(t.rect.left() + 2, t.rect.top() + 2, 16, 16));
            if (TextShown(t.flags)) {
                p.save();
                p.setClipRect(t.rect);
                const int baseline = t.rect.top() + (t.rect.height() + fm.ascent() - fm.descent()) / 2;
                p.drawText(QPoint(t.rect.left() + 18, baseline), t.text);
                p.restore();
            }
        } else {
            if (hasIcon)
                icons_[static_cast<size_t>(t.icon)].paint(&p, QRect(t.rect.left() + 2, t.rect.bottom() - 18, 16, 16));
            if (TextShown(t.flags)) {
                // Written upwards, as text at an escapement of 90 degrees.
                p.save();
                p.setClipRect(t.rect);
                const int baseline = t.rect.left() + (t.rect.width() + fm.ascent() - fm.descent()) / 2;
                p.translate(baseline, t.rect.bottom() - 18);
                p.rotate(-90);
                p.drawText(QPoint(0, 0), t.text);
                p.restore();
            }
        }
    }
}

void CAutoHideBar::HoverAt(const QPoint& pos)
{
    int index = -1;
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (!(tabs_[i].flags & kTabSeparator) && tabs_[i].rect.contains(pos))
            index = static_cast<int>(i);
    if (index < 0)
        return;
    CDrawButtonInfo& tab = tabs_[static_cast<size_t>(index)];
    if (index == hovered_ && tab.frame && tab.frame->isVisible())
        return;
    hovered_ = index;
    if (tab.flags & kTabHasIcon) {
        tab.flags |= kTabTextShown;
        for (int i = index - 1; i >= 0 && !(tabs_[static_cast<size_t>(i)].flags & kTabSeparator); --i)
            tabs_[static_cast<size_t>(i)].flags &= ~kTabTextShown;
        for (size_t i = static_cast<size_t>(index) + 1; i < tabs_.size() && !(tabs_[i].flags & kTabSeparator); ++i)
            tabs_[i].flags &= ~kTabTextShown;
    }
    RecalcLayout();
    update();
    if (tab.frame)
        tab.frame->SlideOut();
}

void CAutoHideBar::mouseMoveEvent(QMouseEvent* e) { HoverAt(e->position().toPoint()); }

// ---- the slide-out frame ----

CDrawFrame::CDrawFrame(CAutoHideBar* bar, const QString& caption)
    : QWidget(bar, Qt::Tool | Qt::FramelessWindowHint), bar_(bar), caption_(caption)
{
    setWindowTitle(caption);
    captionFont_ = QFont(tvx::controls::CaptionFace());
    captionFont_.setPointSizeF(8.5);
    setMouseTracking(true);
    timer_.setInterval(100);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CDrawFrame::Tick);
    hide();
}

int CDrawFrame::SlideSize() const { return bar_->IsHorizontal() ? height() : width(); }

Qt::Edge CDrawFrame::SizingEdge() const
{
    switch (bar_->Edge()) {
    case kEdgeTop: return Qt::BottomEdge;
    case kEdgeLeft: return Qt::RightEdge;
    case kEdgeRight: return Qt::LeftEdge;
    default: return Qt::TopEdge;
    }
}

void CDrawFrame::SlideOut()
{
    if (isVisible())
        return;
    const QRect strip(bar_->mapToGlobal(QPoint(0, 0)), bar_->size());
    const int start = std::min(fullSize_, kSlideStep);
    QRect r;
    switch (bar_->Edge()) {
    case kEdgeTop: r = QRect(strip.left(), strip.bottom() + 1, strip.width(), start); break;
    case kEdgeBottom: r = QRect(strip.left(), strip.top() - start, strip.width(), start); break;
    case kEdgeLeft: r = QRect(strip.right() + 1, strip.top(), start, strip.height()); break;
    default: r = QRect(strip.left() - start, strip.top(), start, strip.height()); break;
    }
    sliding_ = true;
    setGeometry(r);
    if (timerEnabled_)
        timer_.start();
    show();
    activateWindow();
    setFocus();
}

void CDrawFrame::HideFrame()
{
    timer_.stop();
    sliding_ = false;
    hide();
}

void CDrawFrame::Tick()
{
    timer_.stop();
    const int missing = fullSize_ - SlideSize();
    if (missing <= 0) {
        sliding_ = false;
        return;
    }
    const int grow = std::min(missing, kSlideStep);
    QRect r = geometry();
    switch (bar_->Edge()) {
    case kEdgeTop: r.setHeight(r.height() + grow); break;
    case kEdgeBottom: r.setTop(r.top() - grow); break;
    case kEdgeLeft: r.setWidth(r.width() + grow); break;
    default: r.setLeft(r.left() - grow); break;
    }
    setGeometry(r);
    if (SlideSize() >= fullSize_)
        sliding_ = false;
    else if (timerEnabled_)
        timer_.start();
}

QRect CDrawFrame::ClientRect() const
{
    return QRect(kBorder, kBorder + kCaptionHeight + 2, width() - 2 * kBorder,
                 height() - 2 * kBorder - kCaptionHeight - 2);
}

QRect CDrawFrame::PinRect() const
{
    return QRect(width() - kBorder - 2 - kPinBox, kBorder + (kCaptionHeight + 2 - kPinBox) / 2, kPinBox, kPinBox);
}

void CDrawFrame::resizeEvent(QResizeEvent*)
{
    const QRect client = ClientRect();
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            w->setGeometry(client);
    if (!sliding_)
        fullSize_ = SlideSize();
}

bool CDrawFrame::event(QEvent* e)
{
    if (e->type() == QEvent::WindowDeactivate)
        QMetaObject::invokeMethod(this, &CDrawFrame::HideFrame, Qt::QueuedConnection); // message 1026
    return QWidget::event(e);
}

void CDrawFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QApplication::palette().color(QPalette::Button));
    p.setPen(QColor(128, 128, 128));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const bool active = isActiveWindow();
    const QRect caption(15, kBorder, width() - 15 - kBorder, kCaptionHeight + 2);
    ShadeCaption(p, caption, active ? kCaptionActive : kCaptionInactive,
                 active ? kCaptionActiveGradient : kCaptionInactiveGradient);
    p.setFont(captionFont_);
    p.setPen(active ? kCaptionText : kCaptionInactiveText);
    p.drawText(caption.adjusted(2, 0, -kPinBox - 4, 0), Qt::AlignVCenter | Qt::AlignLeft, caption_);
    DrawPin(p, PinRect(), pinPressed_, pinHot_);
    p.fillRect(ClientRect(), Qt::white);
}

bool CDrawFrame::OnSizingBorder(const QPoint& p) const
{
    switch (SizingEdge()) {
    case Qt::BottomEdge: return p.y() >= height() - kBorder;
    case Qt::RightEdge: return p.x() >= width() - kBorder;
    case Qt::LeftEdge: return p.x() < kBorder;
    default: return p.y() < kBorder;
    }
}

void CDrawFrame::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() != Qt::LeftButton)
        return;
    if (PinRect().contains(p)) {
        pinPressed_ = true;
        update();
    } else if (OnSizingBorder(p)) {
        resizing_ = true;
        pressPos_ = e->globalPosition().toPoint();
        pressGeometry_ = geometry();
    }
}

void CDrawFrame::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const bool hot = PinRect().contains(p);
    if (hot != pinHot_) {
        pinHot_ = hot;
        update();
    }
    if (resizing_) {
        const QPoint d = e->globalPosition().toPoint() - pressPos_;
        QRect r = pressGeometry_;
        switch (SizingEdge()) {
        case Qt::BottomEdge: r.setBottom(r.bottom() + d.y()); break;
        case Qt::RightEdge: r.setRight(r.right() + d.x()); break;
        case Qt::LeftEdge: r.setLeft(r.left() + d.x()); break;
        default: r.setTop(r.top() + d.y()); break;
        }
        if (r.width() > 2 * kBorder + kPinBox && r.height() > 2 * kBorder + kCaptionHeight)
            setGeometry(r);
        return;
    }
    const bool sizing = OnSizingBorder(p);
    const bool vertical = SizingEdge() == Qt::TopEdge || SizingEdge() == Qt::BottomEdge;
    setCursor(sizing ? (vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor) : Qt::ArrowCursor);
}

void CDrawFrame::mouseReleaseEvent(QMouseEvent* e)
{
    resizing_ = false;
    if (pinPressed_) {
        pinPressed_ = false;
        update();
        if (PinRect().contains(e->position().toPoint()))
            QMetaObject::invokeMethod(this, [this] { if (onPin) onPin(); }, Qt::QueuedConnection); // message 1027
    }
}

// ---- the frame's operations ----

namespace {

// Docks a hidden bar again: its widget back from the tab, the bar shown.
class DockAgainValue : public CAutoHideValue {
public:
    DockAgainValue(CAutoHideBar* strip, QDockWidget* dock, QWidget* hosted)
        : strip_(strip), dock_(dock), hosted_(hosted)
    {
    }
    void DockAgain() override
    {
        if (!strip_ || !dock_)
            return;
        QPointer<QDockWidget> dock = dock_;
        strip_->RemoveButton(hosted_);
        dock->show();
        if (auto* frame = qobject_cast<QMainWindow*>(strip_->parentWidget()))
            QMetaObject::invokeMethod(frame, [frame] { frame->update(); }, Qt::QueuedConnection);
    }

private:
    QPointer<CAutoHideBar> strip_;
    QPointer<QDockWidget> dock_;
    QPointer<QWidget> hosted_;
};

int EdgeOf(Qt::DockWidgetArea area)
{
    switch (area) {
    case Qt::TopDockWidgetArea: return kEdgeTop;
    case Qt::LeftDockWidgetArea: return kEdgeLeft;
    case Qt::RightDockWidgetArea: return kEdgeRight;
    case Qt::BottomDockWidgetArea: return kEdgeBottom;
    default: return -1;
    }
}

} // namespace

AutoHideFrame::AutoHideFrame(QMainWindow* frame) : QObject(frame), frame_(frame)
{
    frame_->installEventFilter(this);
}

AutoHideFrame::~AutoHideFrame()
{
    if (frame_)
        frame_->removeEventFilter(this);
}

void AutoHideFrame::EnableDocking(Qt::DockWidgetAreas sides)
{
    const Qt::DockWidgetArea order[4] = {Qt::TopDockWidgetArea, Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea,
                                         Qt::BottomDockWidgetArea};
    for (Qt::DockWidgetArea area : order) {
        if (!(sides & area))
            continue;
        const int edge = EdgeOf(area);
        auto& bar = bars_[static_cast<size_t>(edge)];
        if (!bar) {
            bar = std::make_unique<CAutoHideBar>();
            bar->Create(edge, frame_);
            connect(bar.get(), &CAutoHideBar::layoutChanged, this, [this] { Relayout(); }, Qt::QueuedConnection);
        }
    }
    Relayout();
}

bool AutoHideFrame::HideBar(QDockWidget* dock)
{
    if (!dock || dock->isFloating())
        return false;
    const int edge = EdgeOf(frame_->dockWidgetArea(dock));
    if (edge < 0 || !bars_[static_cast<size_t>(edge)])
        return false;
    CAutoHideBar* strip = bars_[static_cast<size_t>(edge)].get();
    QWidget* hosted = dock->widget();
    auto value = std::make_unique<DockAgainValue>(strip, dock, hosted);
    strip->AddButton(dock->windowTitle(), kTabTextAlways, hosted, dock, dock->geometry(), value.get(), -1);
    values_.push_back(std::move(value));
    dock->hide();
    Relayout();
    return true;
}

void AutoHideFrame::Relayout()
{
    if (!frame_)
        return;
    QRect remaining = frame_->rect();
    const QRect all = remaining;
    for (int edge : {kEdgeTop, kEdgeBottom, kEdgeLeft, kEdgeRight})
        if (auto& bar = bars_[static_cast<size_t>(edge)])
            bar->PlaceIn(remaining);
    const QMargins margins(remaining.left() - all.left(), remaining.top() - all.top(),
                           all.right() - remaining.right(), all.bottom() - remaining.bottom());
    if (frame_->contentsMargins() != margins)
        frame_->setContentsMargins(margins);
}

void AutoHideFrame::Watch(CPinDockBar* bar)
{
    connect(bar, &CPinDockBar::hideRequested, this, [this](CPinDockBar* b) { HideBar(b); });
}

bool AutoHideFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == frame_ && event->type() == QEvent::Resize)
        Relayout();
    return QObject::eventFilter(watched, event);
}

} // namespace tvx::controls
