#pragma once
// The shared secret of an installation's stations: 32 random bytes kept in a
// file of mode 0600. Every station that talks to another needs the same file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx::net {

inline constexpr size_t kKeySize = 32;

// Key bytes, wiped when the object goes.
class SecretKey {
public:
    SecretKey() = default;
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

    bool IsSet() const { return set_; }
    const uint8_t* data() const { return bytes_.data(); }
    void Assign(const uint8_t* bytes); // kKeySize bytes
    void Clear();

private:
    std::array<uint8_t, kKeySize> bytes_{};
    bool set_ = false;
};

enum class KeyFileStatus {
    Loaded,       // read from the file
    Created,      // the file was missing and has been made with a fresh key
    Missing,      // no file, and none was to be made
    WrongSize,    // the file does not hold exactly kKeySize bytes
    TooOpen,      // group or others may read or write the file
    Unreadable,   // the file exists but cannot be read
    CannotCreate, // the file was missing and could not be made
};

// Reads the key file into key. With createWhenMissing a missing file is made
// (mode 0600, fresh random bytes; two processes creating it at once end with
// the same file). Anything but Loaded or Created leaves key cleared.
KeyFileStatus LoadKeyFile(const std::string& path, bool createWhenMissing, SecretKey& key);

// A short English description of a status, for log lines.
const char* DescribeKeyFileStatus(KeyFileStatus status);

// Fills buffer with bytes from the kernel's random source; false on failure.
bool FillRandom(void* buffer, size_t length);

} // namespace tvx::net
