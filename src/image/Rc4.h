#pragma once
// RC4 as published, over nettle's arcfour, for the protected-JPEG streams.
// One state runs over a whole stream from its first byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tvx::image {

// The 8-byte key of a protected JPEG file.
struct ImageKey {
    std::array<uint8_t, 8> bytes{};
    bool operator==(const ImageKey&) const = default;
};

class CRc4 {
public:
    explicit CRc4(const ImageKey& key);
    ~CRc4();
    CRc4(const CRc4&) = delete;
    CRc4& operator=(const CRc4&) = delete;

    // Enciphers or deciphers (the same operation) n bytes in place.
    void Crypt(uint8_t* data, std::size_t n);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tvx::image
