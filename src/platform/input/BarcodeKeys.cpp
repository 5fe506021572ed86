#include "platform/input/BarcodeKeys.h"

#include <linux/input-event-codes.h>

namespace tvx::input {

char BarcodeCharacter(uint16_t keyCode)
{
    switch (keyCode) {
    case KEY_A: return 'A';
    case KEY_B: return 'B';
    case KEY_C: return 'C';
    case KEY_D: return 'D';
    case KEY_E: return 'E';
    case KEY_F: return 'F';
    case KEY_G: return 'G';
    case KEY_H: return 'H';
    case KEY_I: return 'I';
    case KEY_J: return 'J';
    case KEY_K: return 'K';
    case KEY_L: return 'L';
    case KEY_M: return 'M';
    case KEY_N: return 'N';
    case KEY_O: return 'O';
    case KEY_P: return 'P';
    case KEY_Q: return 'Q';
    case KEY_R: return 'R';
    case KEY_S: return 'S';
    case KEY_T: return 'T';
    case KEY_U: return 'U';
    case KEY_V: return 'V';
    case KEY_W: return 'W';
    case KEY_X: return 'X';
    case KEY_Y: return 'Y';
    case KEY_Z: return 'Z';
    case KEY_1: case KEY_KP1: return '1';
    case KEY_2: case KEY_KP2: return '2';
    case KEY_3: case KEY_KP3: return '3';
    case KEY_4: case KEY_KP4: return '4';
    case KEY_5: case KEY_KP5: return '5';
    case KEY_6: case KEY_KP6: return '6';
    case KEY_7: case KEY_KP7: return '7';
    case KEY_8: case KEY_KP8: return '8';
    case KEY_9: case KEY_KP9: return '9';
    case KEY_0: case KEY_KP0: return '0';
    case KEY_SPACE: return ' ';
    default: return 0;
    }
}

bool IsBarcodeEnter(uint16_t keyCode) { return keyCode == KEY_ENTER || keyCode == KEY_KPENTER; }

void BarcodeKeyDecoder::Reset()
{
    buffer_.clear();
    overflow_ = false;
}

std::optional<std::string> BarcodeKeyDecoder::Feed(uint16_t type, uint16_t code, int32_t value)
{
    // Key presses only: 0 is a release, 2 an autorepeat.
    if (type != EV_KEY || value != 1)
        return std::nullopt;
    if (IsBarcodeEnter(code)) {
        const bool dropped = overflow_;
        std::string out;
        out.swap(buffer_);
        overflow_ = false;
        if (dropped)
            return std::nullopt;
        return out;
    }
    const char c = BarcodeCharacter(code);
    if (!c || overflow_)
        return std::nullopt;
    if (buffer_.size() >= kMaxBarcodeLength) {
        overflow_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    buffer_ += c;
    return std::nullopt;
}

} // namespace tvx::input
