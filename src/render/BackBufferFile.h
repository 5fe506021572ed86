#pragma once
// The picture a device owner last drew, written as a JPEG file.

#include <string>

#include "render/D3DObj.h"

namespace tvx::render {

// The back buffer of the owner's own swap chain (or of the device's first
// chain when it has none) as a JPEG file at path, written under a temporary
// name that then replaces the file. False, with a line on standard error,
// when there is no device or a step fails; the file is then left as it was.
bool SaveBackBufferJpeg(CD3DObj& owner, const std::string& path, int quality = 90);

} // namespace tvx::render
