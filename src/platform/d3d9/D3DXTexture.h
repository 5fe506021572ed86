#pragma once
// D3DX textures and surface transfers: empty textures checked against the
// device, textures from the program's bitmap resources or from encoded
// pictures in memory, surface-to-surface copies, and surfaces written as
// picture files (BMP ourselves; PNG and JPEG through Qt's writers).
//
// Formats handled by the transfers: A8R8G8B8, X8R8G8B8, A8B8G8R8, X8B8G8R8,
// R8G8B8, A8 and L8. A transfer between equal formats and equal sizes moves
// the bytes as they lie; everything else goes through 32-bit ARGB.

#include <span>
#include <string>
#include <string_view>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXCore.h"

namespace tvx::d3d9 {

// Where resources come from: a look-up of a compiled-in file by its name
// ("bitmaps/144.png"), as the image library's FindEmbeddedBitmapFile offers.
// It stands where a module handle stood; null finds nothing.
using D3DXResourceLookup = std::span<const unsigned char> (*)(std::string_view name);
using HMODULE = D3DXResourceLookup;

// The name of a numbered resource ("#144"); plain numbers ("144") and names
// are accepted as well.
inline std::string MAKEINTRESOURCEA(unsigned id) { return "#" + std::to_string(id); }

// A texture of the given size, levels and format after the device's limits:
// width or height 0 or D3DX_DEFAULT become 256; a size above the device's
// maximum is reduced to it, keeping the aspect ratio; levels 0 or
// D3DX_DEFAULT give the whole chain; D3DFMT_UNKNOWN gives A8R8G8B8.
HRESULT D3DXCreateTexture(Device9* device, UINT width, UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, Texture9** texture);

// A texture of a PNG, BMP or JPEG picture. width and height 0, D3DX_DEFAULT,
// D3DX_DEFAULT_NONPOW2 or D3DX_FROM_FILE take the picture's size (capped by
// the device); another size scales the picture with filter (NONE and POINT
// take the nearest pixel). mipLevels as D3DXCreateTexture (D3DX_FROM_FILE:
// one); the further levels are made with mipFilter. format D3DFMT_UNKNOWN or
// D3DFMT_FROM_FILE: A8R8G8B8. Pixels equal to colorKey (ARGB; 0 for none)
// become transparent black. info, when given, describes the picture.
// A missing or undecodable picture: D3DXERR_INVALIDDATA.
HRESULT D3DXCreateTextureFromFileInMemoryEx(Device9* device, const void* data, UINT size, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, Texture9** texture);

// The same for the bitmap resource named resource ("#144", "144" or a name),
// found by module as "bitmaps/<name>.png".
HRESULT D3DXCreateTextureFromResourceExA(Device9* device, HMODULE module, std::string_view resource, UINT width,
                                         UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                         PALETTEENTRY* palette, Texture9** texture);

// Copies srcRect of src (null: all) into destRect of dest (null: all). Equal
// rectangle sizes copy every pixel unchanged (converted when the formats
// differ); other sizes scale with filter, except D3DX_FILTER_NONE, which
// copies the overlap and leaves the rest of the rectangle transparent black.
// Pixels equal to colorKey (ARGB; 0 for none) become transparent black.
// Palettes are not supported (pass null). Depth surfaces cannot be copied.
HRESULT D3DXLoadSurfaceFromSurface(Surface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                   Surface9* src, const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                   D3DCOLOR colorKey);

// srcRect of the surface (null: all) as a picture file in memory. BMP: a
// 14-byte file header, a BITMAPINFOHEADER and bottom-up rows padded to 4
// bytes; 32 bits (B, G, R, fourth byte) for the 32-bit formats, 24 for
// R8G8B8, 8 with a grey palette for A8 and L8. PNG and JPEG: Qt's writers.
// Other formats: E_NOTIMPL.
HRESULT D3DXSaveSurfaceToFileInMemory(D3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, Surface9* surface,
                                      const PALETTEENTRY* palette, const RECT* srcRect);

// The same written to a file: the picture goes to a temporary file beside it,
// which then replaces the file, so a reader never sees half a picture.
HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, Surface9* surface,
                               const PALETTEENTRY* palette, const RECT* srcRect);

} // namespace tvx::d3d9
