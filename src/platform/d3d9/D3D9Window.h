#pragma once
// Windows that show what a swap chain presents. Rendering is offscreen: a
// Present reads the back buffer back and hands the picture to the window's
// widget on the user-interface thread.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "platform/d3d9/D3D9Types.h"

namespace tvx::d3d9 {

// Implemented by widgets that can show presented frames.
class PresentTarget {
public:
    virtual ~PresentTarget() = default;
    // On the UI thread: shows image in the part where of the client area.
    virtual void ShowPresentedFrame(const QImage& image, const QRect& where) = 0;
    // Any thread: the client size a zero-sized back buffer takes.
    virtual QSize PresentClientSize() const = 0;
};

// A frameless widget that paints the last presented frame; its client size
// can be read from any thread.
class RenderWindow : public QWidget, public PresentTarget {
public:
    explicit RenderWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    void ShowPresentedFrame(const QImage& image, const QRect& where) override;
    QSize PresentClientSize() const override;
    // The last frame shown (a copy; for tests and screenshots).
    QImage LastFrame() const;
    int FramesShown() const { return framesShown_.load(); }
    // After a resize of a hidden window: makes the new size visible to other threads.
    void SyncClientSize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<int> framesShown_{0};
    mutable std::mutex frameMutex_;
    QImage frame_;
    QRect frameRect_;
};

// The client size of a window, from any thread: PresentTarget's answer, else
// the widget's size read on the UI thread.
QSize ClientSizeOf(HWND window);

// Hands a presented frame to window on the UI thread (queued; dropped when the
// window is gone or the UI is closing).
void DeliverFrame(HWND window, QImage image, QRect where);

} // namespace tvx::d3d9
