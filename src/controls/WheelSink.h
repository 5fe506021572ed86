#pragma once
// Where the mouse wheel of the station's bars goes: the main frame registers
// itself, and a wheel turned over a dialog bar acts as if it were turned over
// the main window.

#include <QPoint>
#include <Qt>

namespace tvx::controls {

class IMouseWheelSink {
public:
    virtual ~IMouseWheelSink() = default;
    // delta in eighths of a degree (120 a notch); globalPos in screen
    // coordinates. Nonzero when the wheel was used.
    virtual int OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint& globalPos) = 0;
};

// The process's sink (null: wheels over bars do nothing). UI thread only.
void SetMouseWheelSink(IMouseWheelSink* sink);
IMouseWheelSink* MouseWheelSink();

} // namespace tvx::controls
