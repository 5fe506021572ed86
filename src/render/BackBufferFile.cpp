#include "render/BackBufferFile.h"

#include <cstdio>

#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "render/SurfaceCopy.h"

namespace tvx::render {

using namespace d3d9;

bool SaveBackBufferJpeg(CD3DObj& owner, const std::string& path, int quality)
{
    auto fail = [&](const char* why, HRESULT hr) {
        std::fprintf(stderr, "%s not written: %s (0x%08X)\n", path.c_str(), why, static_cast<unsigned>(hr));
        return false;
    };
    Device9* device = owner.GetDevice();
    if (!device) return fail("no device", D3DERR_INVALIDCALL);
    Ref<Surface9> back;
    HRESULT hr = owner.GetOwnSwapChain()
                     ? owner.GetOwnSwapChain()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, back.out())
                     : device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.out());
    if (FAILED(hr)) return fail("no back buffer", hr);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    // The back buffer need not be lockable: its pixels come over to memory first.
    Ref<Surface9> copy;
    hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, copy.out(),
                                             nullptr);
    if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(back.get(), copy.get());
    if (FAILED(hr)) return fail("back buffer not readable", hr);

    image::CIplImage picture;
    hr = SurfaceToImage(copy.get(), picture, 0);
    if (FAILED(hr)) return fail("back buffer not readable", hr);
    // The surface's rows run top first; the image class keeps the bottom
    // line first.
    const std::string temporary = path + ".tmp";
    const bool saved = picture.Mirror(0) &&
                       picture.Save(temporary, image::ImageTypeJpeg, false, quality) != 0;
    picture.Destroy();
    copy->UnlockRect();
    if (!saved || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return fail("JPEG not written", E_FAIL);
    }
    return true;
}

} // namespace tvx::render
