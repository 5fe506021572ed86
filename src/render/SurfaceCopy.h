#pragma once
// The pixels of a locked surface or texture seen as an image, so that the
// image library can copy them (print tiles, shadow blurs), and two in-place
// helpers on 32-bit surfaces.
//
// Wrapping never copies: the image describes the locked memory, which it
// does not own. The image's first memory row is the surface's top row, and
// the channel labels do not reorder bytes (an X8R8G8B8 surface holds blue,
// green, red, fourth byte, as a "BGRA" image of the station does). The
// functions that lock leave the surface locked for the caller to unlock,
// except when they fail, and the image is valid only until then.

#include "image/IplImage.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXCore.h"

namespace tvx::render {

// The image over the locked pixels, by the surface's format:
//   R8G8B8 "RGB"/"RGB" 3 channels; A8R8G8B8, X8R8G8B8 "RGB"/"RGBA" 4 channels,
//   alpha channel 4; A8 and L8 "GRAY"/"GRAY" 1 channel; A8B8G8R8, X8B8G8R8
//   "RGB"/"BGRA" 4 channels, alpha channel 4.
// Row step and size follow the pitch; the alignment is 8 when the pitch is
// (width x 4 + 7) rounded down to a multiple of 8, else 4. Other formats:
// D3DERR_WRONGTEXTUREFORMAT, nothing wrapped.
d3d9::HRESULT WrapLockedPixels(const d3d9::D3DLOCKED_RECT& locked, const d3d9::D3DSURFACE_DESC& desc,
                               image::CIplImage& image);

// Locks the whole surface with the flags and wraps it.
d3d9::HRESULT SurfaceToImage(d3d9::Surface9* surface, image::CIplImage& image, d3d9::DWORD lockFlags);
// Locks level 0 of the texture with the flags and wraps it.
d3d9::HRESULT LockTextureToImage(d3d9::Texture9* texture, image::CIplImage& image, d3d9::DWORD lockFlags);

// The image over a BMP file in memory as D3DXSaveSurfaceToFileInMemory
// writes it (header 14 bytes in, pixels at the offset stored 10 bytes in);
// the buffer must outlive the image. A buffer too short for what its header
// describes: D3DXERR_INVALIDDATA.
d3d9::HRESULT BitmapBufferToImage(d3d9::D3DXBuffer* buffer, image::CIplImage& image);

// In place on a whole 32-bit surface, which is unlocked afterwards: bytes 0
// and 2 of every pixel swapped, or every row mirrored left to right.
d3d9::HRESULT SwapSurfaceRedBlue(d3d9::Surface9* surface);
d3d9::HRESULT MirrorSurface(d3d9::Surface9* surface);

} // namespace tvx::render
