#include "platform/d3d9/D3D9Window.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QThread>

#include "platform/ui/UiDispatcher.h"

namespace tvx::d3d9 {

RenderWindow::RenderWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    width_ = width();
    height_ = height();
}

void RenderWindow::ShowPresentedFrame(const QImage& image, const QRect& where)
{
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        frame_ = image;
        frameRect_ = where;
    }
    ++framesShown_;
    update();
}

QSize RenderWindow::PresentClientSize() const
{
    // A hidden widget gets no resize events: on its own thread, ask it.
    if (QThread::currentThread() == thread()) return size();
    return {width_.load(), height_.load()};
}

void RenderWindow::SyncClientSize()
{
    width_ = width();
    height_ = height();
}

QImage RenderWindow::LastFrame() const
{
    std::lock_guard<std::mutex> lock(frameMutex_);
    return frame_.copy();
}

void RenderWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (frame_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(frameRect_.isValid() ? frameRect_ : rect(), frame_);
}

void RenderWindow::resizeEvent(QResizeEvent* event)
{
    width_ = event->size().width();
    height_ = event->size().height();
    QWidget::resizeEvent(event);
}

QSize ClientSizeOf(HWND window)
{
    if (!window) return {};
    if (auto* target = dynamic_cast<PresentTarget*>(window)) return target->PresentClientSize();
    if (QThread::currentThread() == window->thread()) return window->size();
    QSize size;
    QPointer<QWidget> guard(window);
    ui::UiDispatcher::Instance().call([&] {
        if (guard) size = guard->size();
    });
    return size;
}

void DeliverFrame(HWND window, QImage image, QRect where)
{
    if (!window) return;
    QPointer<QWidget> guard(window);
    auto show = [guard, image = std::move(image), where]() {
        if (!guard) return;
        if (auto* target = dynamic_cast<PresentTarget*>(guard.data())) target->ShowPresentedFrame(image, where);
    };
    if (QThread::currentThread() == window->thread()) {
        show();
        return;
    }
    ui::UiDispatcher::Instance().post(std::move(show));
}

} // namespace tvx::d3d9
