#pragma once
// What the spooler needs of the main frame: its spooler window with a
// message, and its registered messages sent synchronously (the print count).
// The main frame implements it; tests script it.

#include <cstdint>
#include <string>

namespace tvx::spooler {

class ISpoolerFrame {
public:
    virtual ~ISpoolerFrame() = default;
    // Shows the spooler window modally with text and, when given and not
    // empty, a line break and the detail. type: bit 2 (4) a yes/no question,
    // bit 4 (16) open with the details. 1 for the first button, 2 for the
    // second. Any thread.
    virtual int ShowSpooler(const std::string& text, const std::string* detail, int type) = 0;
    // Sends a registered message to the frame and waits until it was handled
    // on the user-interface thread. Any thread.
    virtual intptr_t SendFrameMessage(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
};

} // namespace tvx::spooler
