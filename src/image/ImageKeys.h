#pragma once
// The keys of protected JPEG files. The default key is the setting
// "Protected Jpeg Key" of "Program Settings" (8 bytes, BINARY); the second key
// is held in memory and is empty and disabled until its owner sets it.
// Keys are secrets: no function here logs or shows one.

#include "image/Rc4.h"

#include <optional>

namespace tvx::image {

// The default key, read at every use; none when the setting does not hold
// exactly 8 bytes or no application object exists.
std::optional<ImageKey> DefaultImageKey();

// key, or the default key when key is null.
std::optional<ImageKey> ResolveImageKey(const ImageKey* key);

// The second key with its enable flag (null key: cleared).
void SetSecondImageKey(const ImageKey* key, bool enabled);
// The second key when it is set and enabled.
std::optional<ImageKey> SecondImageKey();

} // namespace tvx::image
