#pragma once
// Images over the pixels of locked surfaces. Each call leaves the surface
// locked for the caller to unlock once the image is no longer used; the
// image never owns the pixels.

#include "image/IplImage.h"
#include "platform/d3d9/D3D9.h"

namespace tvx::render {

// The image wraps the locked pixels by format: 32-bit formats give four
// channels (B, G, R, fourth byte), D3DFMT_R8G8B8 three. Memory row 0 of the
// image is the surface's top row. D3D_OK, or D3DERR_INVALIDCALL for another
// format or an image that cannot be made.
d3d9::HRESULT WrapLockedPixels(const d3d9::D3DLOCKED_RECT& locked, const d3d9::D3DSURFACE_DESC& desc,
                               image::CIplImage& image);

// GetDesc, LockRect of the whole surface with flags, WrapLockedPixels. On a
// failure after the lock the surface is unlocked again.
d3d9::HRESULT SurfaceToImage(d3d9::Surface9* surface, image::CIplImage& image, d3d9::DWORD flags);

} // namespace tvx::render
