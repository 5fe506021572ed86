#include "platform/d3d9/D3DXSurface.h"

#include <cstring>

namespace tvx::d3d9 {

namespace {
RECT WholeOf(const D3DSURFACE_DESC& d)
{
    RECT r;
    r.right = static_cast<INT>(d.Width);
    r.bottom = static_cast<INT>(d.Height);
    return r;
}

bool Inside(const RECT& r, const D3DSURFACE_DESC& d)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<INT>(d.Width) && r.bottom <= static_cast<INT>(d.Height);
}
} // namespace

HRESULT D3DXLoadSurfaceFromSurface(Surface9* dest, const void* destPalette, const RECT* destRect, Surface9* src,
                                   const void* srcPalette, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey)
{
    (void)filter; // equal sizes only: every filter gives the exact copy
    if (!dest || !src || dest == src || destPalette || srcPalette || colorKey != 0) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC dd, sd;
    if (FAILED(dest->GetDesc(&dd)) || FAILED(src->GetDesc(&sd))) return D3DERR_INVALIDCALL;
    const UINT bpp = Surface9::BytesPerPixel(sd.Format);
    if (bpp == 0 || bpp != Surface9::BytesPerPixel(dd.Format)) return D3DERR_INVALIDCALL;
    const RECT s = srcRect ? *srcRect : WholeOf(sd);
    const RECT d = destRect ? *destRect : WholeOf(dd);
    if (!Inside(s, sd) || !Inside(d, dd)) return D3DERR_INVALIDCALL;
    const INT w = s.right - s.left, h = s.bottom - s.top;
    if (w != d.right - d.left || h != d.bottom - d.top) return D3DERR_INVALIDCALL;

    D3DLOCKED_RECT from, to;
    HRESULT hr = src->LockRect(&from, &s, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    hr = dest->LockRect(&to, &d, 0);
    if (FAILED(hr)) {
        src->UnlockRect();
        return hr;
    }
    const size_t rowBytes = static_cast<size_t>(w) * bpp;
    const auto* in = static_cast<const uint8_t*>(from.pBits);
    auto* out = static_cast<uint8_t*>(to.pBits);
    for (INT y = 0; y < h; ++y)
        std::memcpy(out + static_cast<size_t>(y) * to.Pitch, in + static_cast<size_t>(y) * from.Pitch, rowBytes);
    src->UnlockRect();
    return dest->UnlockRect();
}

void D3DPERF_SetMarker(D3DCOLOR, const wchar_t*) {}

} // namespace tvx::d3d9
