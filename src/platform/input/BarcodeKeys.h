#pragma once
// Decoding of a keyboard-wedge barcode scanner's key events: an explicit
// table from Linux key codes to the characters of a code. Letters come out
// as capitals, digit keys and keypad digits as digits, the space bar as a
// blank; Enter (main or keypad) ends a code; every other key, Shift
// included, adds nothing, and autorepeat and key releases are ignored.

#include <cstdint>
#include <optional>
#include <string>

namespace tvx::input {

// A code longer than this without its Enter is dropped whole (a stuck key
// cannot grow memory).
inline constexpr size_t kMaxBarcodeLength = 256;

// The character a key gives, 0 for none.
char BarcodeCharacter(uint16_t keyCode);
bool IsBarcodeEnter(uint16_t keyCode);

class BarcodeKeyDecoder {
public:
    // One input event (type, code, value as the kernel reports them). A
    // complete code is returned when the event ends one.
    std::optional<std::string> Feed(uint16_t type, uint16_t code, int32_t value);
    void Reset();
    const std::string& Pending() const { return buffer_; }

private:
    std::string buffer_;
    bool overflow_ = false;
};

} // namespace tvx::input
