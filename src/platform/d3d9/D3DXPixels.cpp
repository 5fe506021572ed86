#include "platform/d3d9/D3DXPixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/GlInternal.h"

namespace tvx::d3d9::detail {

namespace {

bool KeptInGl(const Surface9* s)
{
    return s->kind() == Surface9::Kind::RenderTarget ||
           (s->kind() == Surface9::Kind::TextureLevel && (s->desc().Usage & D3DUSAGE_RENDERTARGET));
}

// The device whose context owns the surface's GL texture.
Device9* OwnerOf(Surface9* s)
{
    if (s->kind() != Surface9::Kind::TextureLevel) return s->DeviceRaw();
    Texture9* t = nullptr;
    if (FAILED(s->GetContainer(&t))) return nullptr;
    Device9* d = t->DeviceRaw();
    t->Release();
    return d;
}

} // namespace

RECT WholeSurface(const Surface9* s)
{
    return RECT{0, 0, static_cast<INT>(s->desc().Width), static_cast<INT>(s->desc().Height)};
}

bool RectInside(const Surface9* s, const RECT& r)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<INT>(s->desc().Width) && r.bottom <= static_cast<INT>(s->desc().Height);
}

HRESULT ReadSurfaceRect(Surface9* s, const RECT& r, std::vector<uint8_t>& out)
{
    const UINT bpp = Surface9::BytesPerPixel(s->desc().Format);
    if (bpp == 0 || !RectInside(s, r)) return D3DERR_INVALIDCALL;
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * bpp;
    const size_t rows = static_cast<size_t>(r.bottom - r.top);
    out.resize(rowBytes * rows);
    if (KeptInGl(s)) {
        Device9* dev = OwnerOf(s);
        GlFormat gf;
        if (!dev || !GlFormatOf(s->desc().Format, gf)) return D3DERR_INVALIDCALL;
        return dev->WithContext([&]() -> HRESULT {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, dev->ReadFramebuffer());
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->glTexture(),
                                   static_cast<GLint>(s->level()));
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            // GL row 0 of our targets is the picture's top row.
            glReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, gf.format, gf.type, out.data());
            return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
        });
    }
    D3DLOCKED_RECT lr;
    const HRESULT hr = s->LockRect(&lr, &r, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * rowBytes, static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch, rowBytes);
    s->UnlockRect();
    return D3D_OK;
}

HRESULT WriteSurfaceRect(Surface9* s, const RECT& r, const uint8_t* rows)
{
    const UINT bpp = Surface9::BytesPerPixel(s->desc().Format);
    if (bpp == 0 || !rows || !RectInside(s, r)) return D3DERR_INVALIDCALL;
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * bpp;
    const size_t count = static_cast<size_t>(r.bottom - r.top);
    if (KeptInGl(s)) {
        Device9* dev = OwnerOf(s);
        GlFormat gf;
        if (!dev || !GlFormatOf(s->desc().Format, gf)) return D3DERR_INVALIDCALL;
        return dev->WithContext([&]() -> HRESULT {
            glBindTexture(GL_TEXTURE_2D, s->glTexture());
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(s->level()), r.left, r.top, r.right - r.left,
                            r.bottom - r.top, gf.format, gf.type, rows);
            glBindTexture(GL_TEXTURE_2D, 0);
            return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
        });
    }
    D3DLOCKED_RECT lr;
    const HRESULT hr = s->LockRect(&lr, &r, 0);
    if (FAILED(hr)) return hr;
    for (size_t y = 0; y < count; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, rows + y * rowBytes, rowBytes);
    return s->UnlockRect();
}

void DecodeToArgb(D3DFORMAT f, const uint8_t* p, size_t n, uint32_t* out)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = 255, r = 0, g = 0, b = 0;
        switch (f) {
        case D3DFMT_A8R8G8B8: b = p[0]; g = p[1]; r = p[2]; a = p[3]; p += 4; break;
        case D3DFMT_X8R8G8B8: b = p[0]; g = p[1]; r = p[2]; p += 4; break;
        case D3DFMT_A8B8G8R8: r = p[0]; g = p[1]; b = p[2]; a = p[3]; p += 4; break;
        case D3DFMT_X8B8G8R8: r = p[0]; g = p[1]; b = p[2]; p += 4; break;
        case D3DFMT_R8G8B8: b = p[0]; g = p[1]; r = p[2]; p += 3; break;
        case D3DFMT_A8: a = p[0]; p += 1; break;
        case D3DFMT_L8: r = g = b = p[0]; p += 1; break;
        default: break;
        }
        out[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

void EncodeFromArgb(D3DFORMAT f, const uint32_t* in, size_t n, uint8_t* p)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t a = in[i] >> 24, r = (in[i] >> 16) & 0xFF, g = (in[i] >> 8) & 0xFF, b = in[i] & 0xFF;
        switch (f) {
        case D3DFMT_A8R8G8B8: *p++ = b; *p++ = g; *p++ = r; *p++ = a; break;
        case D3DFMT_X8R8G8B8: *p++ = b; *p++ = g; *p++ = r; *p++ = 255; break;
        case D3DFMT_A8B8G8R8: *p++ = r; *p++ = g; *p++ = b; *p++ = a; break;
        case D3DFMT_X8B8G8R8: *p++ = r; *p++ = g; *p++ = b; *p++ = 255; break;
        case D3DFMT_R8G8B8: *p++ = b; *p++ = g; *p++ = r; break;
        case D3DFMT_A8: *p++ = a; break;
        // Rec. 601 luma, rounded.
        case D3DFMT_L8: *p++ = static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u); break;
        default: break;
        }
    }
}

std::vector<uint32_t> ScaleArgb(const std::vector<uint32_t>& src, UINT w, UINT h, UINT nw, UINT nh, bool point)
{
    std::vector<uint32_t> out(static_cast<size_t>(nw) * nh);
    if (w == 0 || h == 0) return out;
    const double sx = static_cast<double>(w) / nw, sy = static_cast<double>(h) / nh;
    for (UINT y = 0; y < nh; ++y) {
        for (UINT x = 0; x < nw; ++x) {
            uint32_t& o = out[static_cast<size_t>(y) * nw + x];
            if (point) {
                const UINT px = std::min(w - 1, static_cast<UINT>((x + 0.5) * sx));
                const UINT py = std::min(h - 1, static_cast<UINT>((y + 0.5) * sy));
                o = src[static_cast<size_t>(py) * w + px];
                continue;
            }
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(w - 1));
            const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(h - 1));
            const UINT x0 = static_cast<UINT>(fx), y0 = static_cast<UINT>(fy);
            const UINT x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
            const double ax = fx - x0, ay = fy - y0;
            const uint32_t c00 = src[static_cast<size_t>(y0) * w + x0], c10 = src[static_cast<size_t>(y0) * w + x1];
            const uint32_t c01 = src[static_cast<size_t>(y1) * w + x0], c11 = src[static_cast<size_t>(y1) * w + x1];
            uint32_t v = 0;
            for (int s = 0; s < 32; s += 8) {
                const double top = ((c00 >> s) & 0xFF) * (1 - ax) + ((c10 >> s) & 0xFF) * ax;
                const double bottom = ((c01 >> s) & 0xFF) * (1 - ax) + ((c11 >> s) & 0xFF) * ax;
                v |= static_cast<uint32_t>(std::lround(top * (1 - ay) + bottom * ay)) << s;
            }
            o = v;
        }
    }
    return out;
}

} // namespace tvx::d3d9::detail
