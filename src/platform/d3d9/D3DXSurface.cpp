// Surface copies and surfaces written as picture files (D3DXTexture.h).

#include <QBuffer>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/d3d9/D3DXPixels.h"
#include "platform/d3d9/D3DXTexture.h"

namespace tvx::d3d9 {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = v & 0xFF;
    out[at + 1] = (v >> 8) & 0xFF;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP file of tight top-first rows of the format.
std::vector<uint8_t> EncodeBmp(D3DFORMAT format, const std::vector<uint8_t>& rows, UINT width, UINT height)
{
    const UINT bpp = Surface9::BytesPerPixel(format);
    const bool grey = bpp == 1;
    const UINT bits = grey ? 8 : bpp * 8;
    const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
    const size_t paletteBytes = grey ? 256 * 4 : 0;
    const size_t offset = 14 + 40 + paletteBytes;
    std::vector<uint8_t> out(offset + stride * height, 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<uint32_t>(out.size()));
    Put32(out, 10, static_cast<uint32_t>(offset));
    Put32(out, 14, 40);
    Put32(out, 18, width);
    Put32(out, 22, height); // positive: bottom-up rows
    Put16(out, 26, 1);
    Put16(out, 28, bits);
    Put32(out, 30, 0); // BI_RGB
    Put32(out, 34, static_cast<uint32_t>(stride * height));
    Put32(out, 38, 2835); // 72 dpi
    Put32(out, 42, 2835);
    if (grey) {
        Put32(out, 46, 256);
        for (uint32_t i = 0; i < 256; ++i) Put32(out, 54 + 4 * i, i | (i << 8) | (i << 16));
    }
    // The 32-bit formats are written as blue, green, red, fourth byte; R8G8B8
    // is already blue, green, red; one-byte formats index the grey palette.
    std::vector<uint32_t> argb(width);
    for (UINT y = 0; y < height; ++y) {
        const uint8_t* src = rows.data() + static_cast<size_t>(y) * width * bpp;
        uint8_t* dst = out.data() + offset + stride * (height - 1 - y);
        if (bpp == 4) {
            detail::DecodeToArgb(format, src, width, argb.data());
            detail::EncodeFromArgb(format == D3DFMT_X8R8G8B8 || format == D3DFMT_X8B8G8R8 ? D3DFMT_X8R8G8B8
                                                                                          : D3DFMT_A8R8G8B8,
                                   argb.data(), width, dst);
        } else {
            std::memcpy(dst, src, static_cast<size_t>(width) * bpp);
        }
    }
    return out;
}

// Through Qt's writers (PNG, JPEG); empty when the writer is missing.
std::vector<uint8_t> EncodeWithQt(D3DFORMAT format, const std::vector<uint8_t>& rows, UINT width, UINT height,
                                  const char* kind)
{
    const bool alpha = format == D3DFMT_A8R8G8B8 || format == D3DFMT_A8B8G8R8 || format == D3DFMT_A8;
    QImage picture(static_cast<int>(width), static_cast<int>(height),
                   alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const UINT bpp = Surface9::BytesPerPixel(format);
    for (UINT y = 0; y < height; ++y)
        detail::DecodeToArgb(format, rows.data() + static_cast<size_t>(y) * width * bpp, width,
                             reinterpret_cast<uint32_t*>(picture.scanLine(static_cast<int>(y))));
    QByteArray encoded;
    QBuffer sink(&encoded);
    sink.open(QIODevice::WriteOnly);
    if (!picture.save(&sink, kind, 95)) return {};
    return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

HRESULT Encode(D3DXIMAGE_FILEFORMAT format, Surface9* surface, const RECT* srcRect, std::vector<uint8_t>& out)
{
    if (!surface) return D3DERR_INVALIDCALL;
    const RECT r = srcRect ? *srcRect : detail::WholeSurface(surface);
    std::vector<uint8_t> rows;
    const HRESULT hr = detail::ReadSurfaceRect(surface, r, rows);
    if (FAILED(hr)) return hr;
    const UINT w = static_cast<UINT>(r.right - r.left), h = static_cast<UINT>(r.bottom - r.top);
    const D3DFORMAT f = surface->desc().Format;
    switch (format) {
    case D3DXIFF_BMP: out = EncodeBmp(f, rows, w, h); return D3D_OK;
    case D3DXIFF_PNG: out = EncodeWithQt(f, rows, w, h, "PNG"); break;
    case D3DXIFF_JPG: out = EncodeWithQt(f, rows, w, h, "JPG"); break;
    default: return E_NOTIMPL;
    }
    return out.empty() ? E_NOTIMPL : D3D_OK;
}

} // namespace

HRESULT D3DXLoadSurfaceFromSurface(Surface9* dest, const PALETTEENTRY*, const RECT* destRect, Surface9* src,
                                   const PALETTEENTRY*, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey)
{
    if (!dest || !src) return D3DERR_INVALIDCALL;
    const RECT sr = srcRect ? *srcRect : detail::WholeSurface(src);
    const RECT dr = destRect ? *destRect : detail::WholeSurface(dest);
    if (!detail::RectInside(src, sr) || !detail::RectInside(dest, dr)) return D3DERR_INVALIDCALL;
    const D3DFORMAT sf = src->desc().Format, df = dest->desc().Format;
    if (Surface9::BytesPerPixel(sf) == 0 || Surface9::BytesPerPixel(df) == 0) return D3DERR_INVALIDCALL;
    const UINT sw = static_cast<UINT>(sr.right - sr.left), sh = static_cast<UINT>(sr.bottom - sr.top);
    const UINT dw = static_cast<UINT>(dr.right - dr.left), dh = static_cast<UINT>(dr.bottom - dr.top);

    std::vector<uint8_t> bytes;
    HRESULT hr = detail::ReadSurfaceRect(src, sr, bytes);
    if (FAILED(hr)) return hr;
    if (sf == df && sw == dw && sh == dh && colorKey == 0) return detail::WriteSurfaceRect(dest, dr, bytes.data());

    std::vector<uint32_t> argb(static_cast<size_t>(sw) * sh);
    detail::DecodeToArgb(sf, bytes.data(), argb.size(), argb.data());
    if (colorKey != 0)
        for (uint32_t& p : argb)
            if (p == colorKey) p = 0;
    if (sw != dw || sh != dh) {
        const DWORD type = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xFF);
        if (type == D3DX_FILTER_NONE) {
            // No scaling: the overlap as it is, transparent black beyond it.
            std::vector<uint32_t> placed(static_cast<size_t>(dw) * dh, 0);
            for (UINT y = 0; y < std::min(sh, dh); ++y)
                std::memcpy(placed.data() + static_cast<size_t>(y) * dw, argb.data() + static_cast<size_t>(y) * sw,
                            static_cast<size_t>(std::min(sw, dw)) * 4);
            argb = std::move(placed);
        } else {
            argb = detail::ScaleArgb(argb, sw, sh, dw, dh, type == D3DX_FILTER_POINT);
        }
    }
    bytes.assign(argb.size() * Surface9::BytesPerPixel(df), 0);
    detail::EncodeFromArgb(df, argb.data(), argb.size(), bytes.data());
    return detail::WriteSurfaceRect(dest, dr, bytes.data());
}

HRESULT D3DXSaveSurfaceToFileInMemory(D3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, Surface9* surface,
                                      const PALETTEENTRY*, const RECT* srcRect)
{
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    std::vector<uint8_t> encoded;
    const HRESULT hr = Encode(format, surface, srcRect, encoded);
    if (FAILED(hr)) return hr;
    return D3DXCreateBufferFrom(std::move(encoded), buffer);
}

HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, Surface9* surface,
                               const PALETTEENTRY*, const RECT* srcRect)
{
    if (!path || !*path) return D3DERR_INVALIDCALL;
    std::vector<uint8_t> encoded;
    HRESULT hr = Encode(format, surface, srcRect, encoded);
    if (FAILED(hr)) return hr;
    const std::string target(path), temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return D3DERR_INVALIDCALL;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

} // namespace tvx::d3d9
