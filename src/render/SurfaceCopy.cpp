#include "render/SurfaceCopy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ipl/DibTypes.h"

namespace tvx::render {

using namespace d3d9;

namespace {

struct Layout {
    const char* model;
    const char* sequence;
    int channels;
    int alpha;
};

bool LayoutOf(D3DFORMAT f, Layout& out)
{
    switch (f) {
    case D3DFMT_R8G8B8: out = {"RGB", "RGB", 3, 0}; return true;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: out = {"RGB", "RGBA", 4, 4}; return true;
    case D3DFMT_A8:
    case D3DFMT_L8: out = {"GRAY", "GRAY", 1, 0}; return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: out = {"RGB", "BGRA", 4, 4}; return true;
    default: return false;
    }
}

uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Locks a whole 32-bit surface for an in-place change.
HRESULT LockWhole32(Surface9* surface, D3DSURFACE_DESC& desc, D3DLOCKED_RECT& locked)
{
    if (!surface) return D3DERR_INVALIDCALL;
    HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    if (Surface9::BytesPerPixel(desc.Format) != 4) return D3DERR_WRONGTEXTUREFORMAT;
    return surface->LockRect(&locked, nullptr, 0);
}

} // namespace

HRESULT WrapLockedPixels(const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc, image::CIplImage& image)
{
    Layout l;
    if (!LayoutOf(desc.Format, l)) return D3DERR_WRONGTEXTUREFORMAT;
    const int width = static_cast<int>(desc.Width), height = static_cast<int>(desc.Height);
    if (!locked.pBits || locked.Pitch < width * l.channels) return D3DERR_INVALIDCALL;
    if (!image.CreateEx(width, height, l.model, l.sequence, l.channels, l.alpha, ipl::IPL_ORIGIN_BL, ipl::IPL_DEPTH_8U,
                        false, 0, locked.pBits))
        return E_OUTOFMEMORY;
    ipl::IplImage* h = image.GetIplImage();
    h->align = locked.Pitch == ((width * 4 + 7) & ~7) ? ipl::IPL_ALIGN_8BYTES : ipl::IPL_ALIGN_4BYTES;
    h->widthStep = locked.Pitch;
    h->imageSize = static_cast<size_t>(height) * static_cast<size_t>(locked.Pitch);
    return D3D_OK;
}

HRESULT SurfaceToImage(Surface9* surface, image::CIplImage& image, DWORD lockFlags)
{
    if (!surface) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT locked;
    hr = surface->LockRect(&locked, nullptr, lockFlags);
    if (FAILED(hr)) return hr;
    hr = WrapLockedPixels(locked, desc, image);
    if (FAILED(hr)) surface->UnlockRect();
    return hr;
}

HRESULT LockTextureToImage(Texture9* texture, image::CIplImage& image, DWORD lockFlags)
{
    if (!texture) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    HRESULT hr = texture->GetLevelDesc(0, &desc);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT locked;
    hr = texture->LockRect(0, &locked, nullptr, lockFlags);
    if (FAILED(hr)) return hr;
    hr = WrapLockedPixels(locked, desc, image);
    if (FAILED(hr)) texture->UnlockRect(0);
    return hr;
}

HRESULT BitmapBufferToImage(D3DXBuffer* buffer, image::CIplImage& image)
{
    if (!buffer || !buffer->GetBufferPointer()) return D3DERR_INVALIDCALL;
    const auto* bytes = static_cast<const uint8_t*>(buffer->GetBufferPointer());
    const size_t size = buffer->GetBufferSize();
    // The header must describe pixels that lie inside the buffer.
    if (size < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') return D3DXERR_INVALIDDATA;
    const uint32_t offset = Read32(bytes + 10);
    if (offset < 14 + 40 || offset > size) return D3DXERR_INVALIDDATA;
    // The header and colour table, copied to aligned memory (they start 14 bytes in).
    std::vector<uint32_t> info((offset - 14 + 3) / 4 + 256, 0);
    std::memcpy(info.data(), bytes + 14, offset - 14);
    const auto* bmi = reinterpret_cast<const ipl::BITMAPINFO*>(info.data());
    const ipl::BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < 40 || h.biWidth < 1 || h.biHeight < 1 || h.biPlanes != 1 || offset < 14 + h.biSize)
        return D3DXERR_INVALIDDATA;
    const uint64_t stride = ((static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    if (stride * static_cast<uint64_t>(h.biHeight) > size - offset) return D3DXERR_INVALIDDATA;
    return image.CreateFromDib(bmi, bytes + offset, 0) ? D3D_OK : D3DXERR_INVALIDDATA;
}

HRESULT SwapSurfaceRedBlue(Surface9* surface)
{
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    const HRESULT hr = LockWhole32(surface, desc, locked);
    if (FAILED(hr)) return hr;
    for (UINT y = 0; y < desc.Height; ++y) {
        uint8_t* p = static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
        for (UINT x = 0; x < desc.Width; ++x, p += 4) std::swap(p[0], p[2]);
    }
    return surface->UnlockRect();
}

HRESULT MirrorSurface(Surface9* surface)
{
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    HRESULT hr = LockWhole32(surface, desc, locked);
    if (FAILED(hr)) return hr;
    image::CIplImage view;
    hr = WrapLockedPixels(locked, desc, view);
    if (SUCCEEDED(hr) && !view.Mirror(1)) hr = E_FAIL;
    view.Destroy();
    const HRESULT unlocked = surface->UnlockRect();
    return FAILED(hr) ? hr : unlocked;
}

} // namespace tvx::render
