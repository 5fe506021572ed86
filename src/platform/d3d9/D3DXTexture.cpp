#include "platform/d3d9/D3DXTexture.h"

#include <QImage>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/D3DXPixels.h"

namespace tvx::d3d9 {

namespace {

bool IsDefaultSize(UINT v) { return v == 0 || v == D3DX_DEFAULT || v == D3DX_DEFAULT_NONPOW2 || v == D3DX_FROM_FILE; }

bool Supported(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R8G8B8:
    case D3DFMT_A8:
    case D3DFMT_L8: return true;
    default: return false;
    }
}

// Brings width x height within the device's limit, keeping the aspect ratio.
void FitToDevice(Device9* device, UINT& width, UINT& height)
{
    D3DCAPS9 caps;
    if (FAILED(device->GetDeviceCaps(&caps))) return;
    const UINT maxW = std::max<UINT>(1, caps.MaxTextureWidth), maxH = std::max<UINT>(1, caps.MaxTextureHeight);
    if (width <= maxW && height <= maxH) return;
    const double f = std::min(static_cast<double>(maxW) / width, static_cast<double>(maxH) / height);
    width = std::clamp<UINT>(static_cast<UINT>(width * f), 1, maxW);
    height = std::clamp<UINT>(static_cast<UINT>(height * f), 1, maxH);
}

bool PointFilter(DWORD filter)
{
    const DWORD type = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xFF);
    return type == D3DX_FILTER_NONE || type == D3DX_FILTER_POINT;
}

// Fills level 0 of the texture from ARGB pixels and builds the other levels.
HRESULT FillTexture(Texture9* texture, const std::vector<uint32_t>& argb, UINT width, UINT height, DWORD mipFilter)
{
    Surface9* level = nullptr;
    HRESULT hr = texture->GetSurfaceLevel(0, &level);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> bytes(argb.size() * Surface9::BytesPerPixel(texture->format()));
    detail::EncodeFromArgb(texture->format(), argb.data(), argb.size(), bytes.data());
    hr = detail::WriteSurfaceRect(level, RECT{0, 0, static_cast<INT>(width), static_cast<INT>(height)}, bytes.data());
    level->Release();
    if (FAILED(hr)) return hr;
    if (texture->GetLevelCount() > 1 && mipFilter != D3DX_FILTER_NONE) {
        if (texture->usage() & D3DUSAGE_RENDERTARGET) {
            // Levels of a render-target texture live only on the device.
            for (UINT i = 1; i < texture->GetLevelCount(); ++i) {
                Surface9* prev = nullptr;
                Surface9* next = nullptr;
                texture->GetSurfaceLevel(i - 1, &prev);
                texture->GetSurfaceLevel(i, &next);
                hr = D3DXLoadSurfaceFromSurface(next, nullptr, nullptr, prev, nullptr, nullptr, D3DX_FILTER_BOX, 0);
                prev->Release();
                next->Release();
                if (FAILED(hr)) return hr;
            }
        } else {
            texture->GenerateMipSubLevels();
        }
    }
    return D3D_OK;
}

} // namespace

HRESULT D3DXCreateTexture(Device9* device, UINT width, UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, Texture9** texture)
{
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    if (width == 0 || width == D3DX_DEFAULT) width = 256;
    if (height == 0 || height == D3DX_DEFAULT) height = 256;
    if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
    if (!Supported(format)) return D3DERR_INVALIDCALL;
    FitToDevice(device, width, height);
    if (mipLevels == D3DX_DEFAULT || mipLevels == D3DX_FROM_FILE) mipLevels = 0;
    return device->CreateTexture(width, height, mipLevels, usage, format, pool, texture, nullptr);
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(Device9* device, const void* data, UINT size, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY*, Texture9** texture)
{
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device || !data || size == 0) return D3DERR_INVALIDCALL;
    QImage picture;
    const auto* bytes = static_cast<const uchar*>(data);
    if (!picture.loadFromData(bytes, static_cast<int>(size)) || picture.isNull()) return D3DXERR_INVALIDDATA;
    const bool fileAlpha = picture.hasAlphaChannel();
    picture = picture.convertToFormat(QImage::Format_ARGB32); // 0xAARRGGBB words, not premultiplied
    const UINT fileW = static_cast<UINT>(picture.width()), fileH = static_cast<UINT>(picture.height());
    if (info) {
        info->Width = fileW;
        info->Height = fileH;
        info->Depth = 1;
        info->MipLevels = 1;
        info->Format = fileAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        info->ResourceType = D3DRTYPE_TEXTURE;
        const bool png = size >= 4 && bytes[0] == 0x89 && bytes[1] == 'P';
        const bool jpg = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
        info->ImageFileFormat = png ? D3DXIFF_PNG : jpg ? D3DXIFF_JPG : D3DXIFF_BMP;
    }
    if (IsDefaultSize(width)) width = fileW;
    if (IsDefaultSize(height)) height = fileH;
    if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) format = D3DFMT_A8R8G8B8;
    if (!Supported(format)) return D3DERR_INVALIDCALL;
    FitToDevice(device, width, height);
    if (mipLevels == D3DX_FROM_FILE) mipLevels = 1;
    if (mipLevels == D3DX_DEFAULT) mipLevels = 0;

    std::vector<uint32_t> argb(static_cast<size_t>(fileW) * fileH);
    for (UINT y = 0; y < fileH; ++y)
        std::memcpy(argb.data() + static_cast<size_t>(y) * fileW, picture.constScanLine(static_cast<int>(y)),
                    static_cast<size_t>(fileW) * 4);
    if (colorKey != 0)
        for (uint32_t& p : argb)
            if (p == colorKey) p = 0;
    if (width != fileW || height != fileH)
        argb = detail::ScaleArgb(argb, fileW, fileH, width, height, PointFilter(filter));

    Ref<Texture9> made;
    HRESULT hr = device->CreateTexture(width, height, mipLevels, usage, format, pool, made.out(), nullptr);
    if (FAILED(hr)) return hr;
    hr = FillTexture(made.get(), argb, width, height, mipFilter);
    if (FAILED(hr)) return hr;
    *texture = made.detach();
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromResourceExA(Device9* device, HMODULE module, std::string_view resource, UINT width,
                                         UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                         PALETTEENTRY* palette, Texture9** texture)
{
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device || resource.empty()) return D3DERR_INVALIDCALL;
    if (resource.front() == '#') resource.remove_prefix(1);
    // A resource name is one plain component: it must not reach other files.
    if (resource.empty() || resource.find_first_of("/\\") != std::string_view::npos ||
        resource.find('\0') != std::string_view::npos || resource == "." || resource == "..")
        return D3DERR_INVALIDCALL;
    if (!module) return D3DXERR_INVALIDDATA;
    const std::string name = "bitmaps/" + std::string(resource) + ".png";
    const std::span<const unsigned char> file = module(name);
    if (file.empty()) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(device, file.data(), static_cast<UINT>(file.size()), width, height,
                                               mipLevels, usage, format, pool, filter, mipFilter, colorKey, info,
                                               palette, texture);
}

} // namespace tvx::d3d9
