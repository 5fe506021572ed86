#pragma once
// The display monitors of the machine, numbered in the order in which Qt lists
// its screens (QGuiApplication::screens()): index n is monitor number n. The
// preview displays and the video wall place their windows by these numbers.
//
// Rectangles are QRects on the virtual desktop; a monitor's rectangle is the
// screen's geometry, its work area the screen's available geometry.

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace tvx::render {

// A drawing context for one monitor: an image of the monitor's size and
// depth, with a painter that takes virtual-desktop coordinates (its origin is
// moved to the monitor's top-left corner). Destroy it to end drawing.
class CMonitorDC {
public:
    explicit CMonitorDC(const QRect& monitorRect, int depth);
    ~CMonitorDC();
    CMonitorDC(const CMonitorDC&) = delete;
    CMonitorDC& operator=(const CMonitorDC&) = delete;

    QPainter& Painter() { return *painter_; }
    QImage& Surface() { return image_; }
    int BitsPerPixel() const { return image_.depth(); }

private:
    QImage image_;
    std::unique_ptr<QPainter> painter_;
};

// One monitor; empty when it holds no screen. Copying copies the handle. The
// handle follows the screen's lifetime: a screen that Qt removes (a monitor
// unplugged) leaves the handle empty.
class CMonitor {
public:
    CMonitor() = default;
    explicit CMonitor(QScreen* screen) : screen_(screen) {}
    virtual ~CMonitor() = default;
    CMonitor(const CMonitor&) = default;
    CMonitor& operator=(const CMonitor&) = default;

    void Attach(QScreen* screen) { screen_ = screen; }
    // Takes the handle out and leaves the monitor empty.
    QScreen* Detach();
    QScreen* Handle() const { return screen_.data(); }
    bool IsEmpty() const { return screen_.isNull(); }

    // True when the screen is among those Qt lists at this moment.
    bool IsOnDesktop() const;
    // An empty QRect for an empty monitor.
    void GetMonitorRect(QRect& rect) const;
    void GetWorkAreaRect(QRect& rect) const;
    // The device name (the screen's name); empty for an empty monitor.
    void GetName(std::string& name) const;
    bool IsPrimary() const;
    // A context drawing onto the monitor in virtual-desktop coordinates; null
    // for an empty monitor. The caller owns it.
    std::unique_ptr<CMonitorDC> CreateDC() const;
    // Colour depth in bits per pixel; 0 for an empty monitor.
    int GetBitsPerPixel() const;

    bool ContainsPoint(const QPoint& point) const;
    bool IntersectsWindow(const QWidget* window) const;
    bool IntersectsRect(const QRect& rect) const;

    // The rectangle keeps its size and is centred on the monitor (or its work
    // area); divisions go towards zero.
    void CenterRectOnMonitor(QRect& rect, bool useWorkArea) const;
    // The window is moved so that its frame is centred; its size is kept.
    void CenterWindowOnMonitor(QWidget* window, bool useWorkArea) const;
    // The rectangle keeps its size and is moved just enough to lie on the
    // monitor (or its work area), its top-left corner winning when it is
    // larger than the area.
    void ClipRectToMonitor(QRect& rect, bool useWorkArea) const;

private:
    QRect Area(bool useWorkArea) const;

    QPointer<QScreen> screen_;
};

// The monitors of this moment, in Qt's order. Build one where it is needed:
// it does not follow later changes.
class CMonitors {
public:
    CMonitors();
    virtual ~CMonitors() = default;

    // The number of screens Qt lists now.
    static int GetMonitorCount();
    // Fills out with a copy of the monitor at the index. An index outside
    // 0..count-1 leaves out empty and answers false; callers clamp first.
    bool GetMonitor(CMonitor& out, int index) const;
    int Count() const { return static_cast<int>(monitors_.size()); }

    // Every screen has the same colour depth.
    static bool AllMonitorsSameFormat();
    // The bounding rectangle of all screens.
    static void GetVirtualDesktopRect(QRect& rect);
    // Some monitor holds the point, meets the rectangle or the window.
    static bool IsOnScreen(const QPoint& point);
    static bool IsOnScreen(const QRect& rect);
    static bool IsOnScreen(const QWidget* window);
    // The monitor holding the point (or meeting the rectangle or window most),
    // else the nearest one; empty only when there are no screens.
    static void GetNearestMonitor(CMonitor& out, const QPoint& point);
    static void GetNearestMonitor(CMonitor& out, const QRect& rect);
    static void GetNearestMonitor(CMonitor& out, const QWidget* window);
    // The monitor of the point (0, 0), else the primary screen.
    static void GetPrimaryMonitor(CMonitor& out);

private:
    std::vector<CMonitor> monitors_;
};

// How the station finds the monitor of display n: the number is remapped,
// clamped to the monitors of this moment, and the monitor is answered when it
// is on the desktop. False when there is no monitor to use (the display is
// skipped).
bool FindDisplayMonitor(int display, CMonitor& out);

} // namespace tvx::render
