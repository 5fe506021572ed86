#include "render/SurfaceCopies.h"

namespace tvx::render {

using namespace tvx::d3d9;

HRESULT WrapLockedPixels(const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc, image::CIplImage& image)
{
    image.Destroy();
    const UINT bpp = Surface9::BytesPerPixel(desc.Format);
    if ((bpp != 4 && bpp != 3) || !locked.pBits || desc.Width == 0 || desc.Height == 0) return D3DERR_INVALIDCALL;
    if (locked.Pitch < static_cast<INT>(desc.Width * bpp)) return D3DERR_INVALIDCALL;
    if (!image.Create(static_cast<int>(desc.Width), static_cast<int>(desc.Height), bpp == 4, false, 0, locked.pBits))
        return D3DERR_INVALIDCALL;
    // The surface's pitch is the row step, whatever the image would align to.
    ipl::IplImage* header = image.GetIplImage();
    header->widthStep = locked.Pitch;
    header->imageSize = static_cast<std::size_t>(locked.Pitch) * desc.Height;
    return D3D_OK;
}

HRESULT SurfaceToImage(Surface9* surface, image::CIplImage& image, DWORD flags)
{
    if (!surface) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT locked;
    hr = surface->LockRect(&locked, nullptr, flags);
    if (FAILED(hr)) return hr;
    hr = WrapLockedPixels(locked, desc, image);
    if (FAILED(hr)) surface->UnlockRect();
    return hr;
}

} // namespace tvx::render
