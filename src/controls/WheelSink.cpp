/*
 * Holds one unowned, process-wide pointer to the wheel's receiver, null until set.
 */
#include "controls/WheelSink.h"

namespace tvx::controls {
namespace {
IMouseWheelSink* g_sink = nullptr;
}

void SetMouseWheelSink(IMouseWheelSink* sink) { g_sink = sink; }
IMouseWheelSink* MouseWheelSink() { return g_sink; }

} // namespace tvx::controls
