#include "render/Monitors.h"

#include "render/DisplayRemapping.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tvx::render {
namespace {

QList<QScreen*> Screens()
{
    if (!QGuiApplication::instance())
        return {};
    return QGuiApplication::screens();
}

QRect WindowRect(const QWidget* window)
{
    return window ? window->frameGeometry() : QRect();
}

std::int64_t Area(const QRect& r)
{
    return r.isEmpty() ? 0 : std::int64_t(r.width()) * r.height();
}

// Squared distance from a point to the nearest point of a rectangle (0 inside).
std::int64_t DistanceSquared(const QRect& r, const QPoint& p)
{
    const std::int64_t right = std::int64_t(r.x()) + r.width() - 1;
    const std::int64_t bottom = std::int64_t(r.y()) + r.height() - 1;
    const std::int64_t dx = p.x() < r.x() ? r.x() - p.x() : (p.x() > right ? p.x() - right : 0);
    const std::int64_t dy = p.y() < r.y() ? r.y() - p.y() : (p.y() > bottom ? p.y() - bottom : 0);
    return dx * dx + dy * dy;
}

// Squared gap between two rectangles (0 when they touch or meet).
std::int64_t DistanceSquared(const QRect& a, const QRect& b)
{
    const std::int64_t ar = std::int64_t(a.x()) + a.width(), ab = std::int64_t(a.y()) + a.height();
    const std::int64_t br = std::int64_t(b.x()) + b.width(), bb = std::int64_t(b.y()) + b.height();
    const std::int64_t dx = ar <= b.x() ? b.x() - ar : (br <= a.x() ? a.x() - br : 0);
    const std::int64_t dy = ab <= b.y() ? b.y() - ab : (bb <= a.y() ? a.y() - bb : 0);
    return dx * dx + dy * dy;
}

QScreen* ScreenOfPoint(const QPoint& p)
{
    for (QScreen* s : Screens())
        if (s->geometry().contains(p))
            return s;
    return nullptr;
}

// The screen that meets the rectangle most; null when none meets it.
QScreen* ScreenOfRect(const QRect& rect)
{
    QScreen* best = nullptr;
    std::int64_t bestArea = 0;
    for (QScreen* s : Screens()) {
        const std::int64_t a = Area(s->geometry().intersected(rect));
        if (a > bestArea) {
            best = s;
            bestArea = a;
        }
    }
    return best;
}

template <typename Where>
QScreen* NearestScreen(const Where& where)
{
    QScreen* best = nullptr;
    std::int64_t bestDistance = INT64_MAX;
    for (QScreen* s : Screens()) {
        const std::int64_t d = DistanceSquared(s->geometry(), where);
        if (d < bestDistance) {
            best = s;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

// ---- CMonitorDC ----

CMonitorDC::CMonitorDC(const QRect& monitorRect, int depth)
    : image_(monitorRect.size(), depth > 24 ? QImage::Format_ARGB32_Premultiplied
                                            : (depth > 16 ? QImage::Format_RGB32 : QImage::Format_RGB16))
{
    image_.fill(Qt::black);
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->translate(-monitorRect.x(), -monitorRect.y());
}

CMonitorDC::~CMonitorDC()
{
    painter_.reset();  // ends painting before the image goes
}

// ---- CMonitor ----

QScreen* CMonitor::Detach()
{
    QScreen* s = screen_.data();
    screen_.clear();
    return s;
}

bool CMonitor::IsOnDesktop() const
{
    QScreen* s = screen_.data();
    return s && Screens().contains(s);
}

void CMonitor::GetMonitorRect(QRect& rect) const
{
    rect = screen_ ? screen_->geometry() : QRect();
}

void CMonitor::GetWorkAreaRect(QRect& rect) const
{
    rect = screen_ ? screen_->availableGeometry() : QRect();
}

void CMonitor::GetName(std::string& name) const
{
    name = screen_ ? screen_->name().toStdString() : std::string();
}

bool CMonitor::IsPrimary() const
{
    return screen_ && QGuiApplication::instance() && screen_.data() == QGuiApplication::primaryScreen();
}

std::unique_ptr<CMonitorDC> CMonitor::CreateDC() const
{
    if (!screen_)
        return nullptr;
    const QRect r = screen_->geometry();
    if (r.isEmpty())
        return nullptr;
    return std::make_unique<CMonitorDC>(r, screen_->depth());
}

int CMonitor::GetBitsPerPixel() const
{
    // The depth is read from a drawing context made for the monitor, so it is
    // the one drawing on that monitor actually gets.
    const std::unique_ptr<CMonitorDC> dc = CreateDC();
    return dc ? dc->BitsPerPixel() : 0;
}

bool CMonitor::ContainsPoint(const QPoint& point) const
{
    return screen_ && screen_->geometry().contains(point);
}

bool CMonitor::IntersectsWindow(const QWidget* window) const
{
    return window && IntersectsRect(WindowRect(window));
}

bool CMonitor::IntersectsRect(const QRect& rect) const
{
    return screen_ && screen_->geometry().intersects(rect);
}

QRect CMonitor::Area(bool useWorkArea) const
{
    QRect r;
    if (useWorkArea)
        GetWorkAreaRect(r);
    else
        GetMonitorRect(r);
    return r;
}

void CMonitor::CenterRectOnMonitor(QRect& rect, bool useWorkArea) const
{
    const QRect a = Area(useWorkArea);
    const int w = rect.width(), h = rect.height();
    rect.moveTo(a.x() + (a.width() - w) / 2, a.y() + (a.height() - h) / 2);
}

void CMonitor::CenterWindowOnMonitor(QWidget* window, bool useWorkArea) const
{
    if (!window)
        return;
    QRect r = WindowRect(window);
    CenterRectOnMonitor(r, useWorkArea);
    window->move(r.topLeft());
}

void CMonitor::ClipRectToMonitor(QRect& rect, bool useWorkArea) const
{
    const QRect a = Area(useWorkArea);
    const int w = rect.width(), h = rect.height();
    const int right = a.x() + a.width(), bottom = a.y() + a.height();
    const int left = std::max(a.x(), std::min(right - w, rect.x()));
    const int top = std::max(a.y(), std::min(bottom - h, rect.y()));
    rect.moveTo(left, top);
}

// ---- CMonitors ----

CMonitors::CMonitors()
{
    const int count = GetMonitorCount();
    monitors_.reserve(count);
    for (QScreen* s : Screens()) {
        if (static_cast<int>(monitors_.size()) >= count)
            break;
        monitors_.emplace_back(s);
    }
}

int CMonitors::GetMonitorCount()
{
    return static_cast<int>(Screens().size());
}

bool CMonitors::GetMonitor(CMonitor& out, int index) const
{
    if (index < 0 || index >= Count()) {
        out = CMonitor();
        return false;
    }
    out = monitors_[static_cast<std::size_t>(index)];
    return true;
}

bool CMonitors::AllMonitorsSameFormat()
{
    const auto screens = Screens();
    for (QScreen* s : screens)
        if (s->depth() != screens.front()->depth())
            return false;
    return true;
}

void CMonitors::GetVirtualDesktopRect(QRect& rect)
{
    rect = QRect();
    for (QScreen* s : Screens())
        rect = rect.united(s->geometry());
}

bool CMonitors::IsOnScreen(const QPoint& point) { return ScreenOfPoint(point) != nullptr; }
bool CMonitors::IsOnScreen(const QRect& rect) { return ScreenOfRect(rect) != nullptr; }
bool CMonitors::IsOnScreen(const QWidget* window) { return window && IsOnScreen(WindowRect(window)); }

void CMonitors::GetNearestMonitor(CMonitor& out, const QPoint& point)
{
    QScreen* s = ScreenOfPoint(point);
    out.Attach(s ? s : NearestScreen(point));
}

void CMonitors::GetNearestMonitor(CMonitor& out, const QRect& rect)
{
    QScreen* s = ScreenOfRect(rect);
    out.Attach(s ? s : NearestScreen(rect));
}

void CMonitors::GetNearestMonitor(CMonitor& out, const QWidget* window)
{
    if (!window) {
        GetPrimaryMonitor(out);
        return;
    }
    GetNearestMonitor(out, WindowRect(window));
}

void CMonitors::GetPrimaryMonitor(CMonitor& out)
{
    QScreen* s = ScreenOfPoint(QPoint(0, 0));
    if (!s && QGuiApplication::instance())
        s = QGuiApplication::primaryScreen();
    out.Attach(s);
}

bool FindDisplayMonitor(int display, CMonitor& out)
{
    const CMonitors monitors;
    out = CMonitor();
    if (monitors.Count() == 0)
        return false;
    const int number = std::clamp(RemapDisplay(display), 0, monitors.Count() - 1);
    if (!monitors.GetMonitor(out, number))
        return false;
    if (!out.IsOnDesktop()) {
        out = CMonitor();
        return false;
    }
    return true;
}

} // namespace tvx::render
