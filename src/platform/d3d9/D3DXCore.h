#pragma once
// Small D3DX pieces shared by the texture, surface, line and render-target
// helpers: the byte buffer D3DX hands out, the description of a loaded
// picture, the filter flags, and the performance marker.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/d3d9/D3D9Types.h"
#include "platform/d3d9/RefCounted.h"

namespace tvx::d3d9 {

// A block of bytes with a reference count (an encoded picture, a mesh's
// adjacency).
class D3DXBuffer : public RefCounted {
public:
    void* GetBufferPointer() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const void* GetBufferPointer() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD GetBufferSize() const { return static_cast<DWORD>(bytes_.size()); }

private:
    friend HRESULT D3DXCreateBuffer(DWORD size, D3DXBuffer** buffer);
    friend HRESULT D3DXCreateBufferFrom(std::vector<uint8_t>&& bytes, D3DXBuffer** buffer);
    D3DXBuffer() = default;
    std::vector<uint8_t> bytes_;
};

// A zeroed buffer of size bytes.
HRESULT D3DXCreateBuffer(DWORD size, D3DXBuffer** buffer);
// A buffer that takes the bytes over.
HRESULT D3DXCreateBufferFrom(std::vector<uint8_t>&& bytes, D3DXBuffer** buffer);

// What D3DX reads from a picture file before it makes a texture of it.
struct D3DXIMAGE_INFO {
    UINT Width = 0;
    UINT Height = 0;
    UINT Depth = 1;
    UINT MipLevels = 1;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE ResourceType = D3DRTYPE_TEXTURE;
    D3DXIMAGE_FILEFORMAT ImageFileFormat = D3DXIFF_BMP;
};

// A palette entry (palettised formats are not supported; the arguments stay).
struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

// Filter flags above the filter type (the low byte of a filter value).
inline constexpr DWORD D3DX_FILTER_MIRROR_U = 0x10000;
inline constexpr DWORD D3DX_FILTER_MIRROR_V = 0x20000;
inline constexpr DWORD D3DX_FILTER_MIRROR = 0x70000;
inline constexpr DWORD D3DX_FILTER_DITHER = 0x80000;
inline constexpr DWORD D3DX_FILTER_SRGB = 0x600000;
// Width and height taken from the file without rounding to a power of two.
inline constexpr DWORD D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
// Mip levels: the file's own count (our files have one).
inline constexpr DWORD D3DX_FROM_FILE = 0xFFFFFFFDu;
inline constexpr D3DFORMAT D3DFMT_FROM_FILE = static_cast<D3DFORMAT>(0xFFFFFFFDu);

// A named point in the command stream for GL debuggers (a debug message on
// the current context when it offers one); does nothing otherwise.
void D3DPERF_SetMarker(D3DCOLOR color, std::string_view name);
void D3DPERF_SetMarker(D3DCOLOR color, const wchar_t* name);

} // namespace tvx::d3d9
