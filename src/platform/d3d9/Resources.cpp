#include <QImage>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Window.h"
#include "platform/d3d9/DeviceGl.h"
#include "platform/d3d9/GlInternal.h"

namespace tvx::d3d9 {

namespace detail {
bool GlFormatOf(D3DFORMAT f, GlFormat& out)
{
    switch (f) {
    case D3DFMT_A8R8G8B8: out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}}; return true;
    case D3DFMT_X8R8G8B8: out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}}; return true;
    case D3DFMT_A8B8G8R8: out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}}; return true;
    case D3DFMT_X8B8G8R8: out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}}; return true;
    case D3DFMT_R8G8B8: out = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}}; return true;
    case D3DFMT_A8: out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}}; return true;
    case D3DFMT_L8: out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}}; return true;
    default: return false;
    }
}
} // namespace detail

using detail::GlFormat;
using detail::GlFormatOf;

// ---------------------------------------------------------------- Resource9

Resource9::Resource9(Device9* device) : device_(device)
{
    if (device_) device_->Track(this);
}

Resource9::~Resource9()
{
    if (device_) device_->Untrack(this);
}

HRESULT Resource9::GetDevice(Device9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    *device = device_;
    if (!device_) return D3DERR_INVALIDCALL;
    device_->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------- Surface9

UINT Surface9::BytesPerPixel(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: return 4;
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_A8:
    case D3DFMT_L8: return 1;
    default: return 0;
    }
}

UINT Surface9::PitchFor(D3DFORMAT f, UINT width)
{
    const UINT row = BytesPerPixel(f) * width;
    return (row + 3) & ~3u; // rows start on 4-byte boundaries
}

Surface9::Surface9(Device9* device, Kind kind, const D3DSURFACE_DESC& desc, bool lockable)
    : Resource9(kind == Kind::TextureLevel ? nullptr : device), kind_(kind), desc_(desc), lockable_(lockable)
{
    pitch_ = PitchFor(desc.Format, desc.Width);
    desc_.Type = D3DRTYPE_SURFACE;
}

Surface9::~Surface9()
{
    if (DeviceRaw()) {
        Device9::Scope scope(DeviceRaw());
        if (scope.ok()) ReleaseGl();
    }
}

namespace {
RECT Intersection(const RECT& a, const RECT& b)
{
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// The smallest rectangle holding both (an empty one adds nothing).
RECT Union(const RECT& a, const RECT& b)
{
    if (a.right <= a.left || a.bottom <= a.top) return b;
    if (b.right <= b.left || b.bottom <= b.top) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

GLint DepthFormatGl(D3DFORMAT f)
{
    return f == D3DFMT_D24S8 ? GL_DEPTH24_STENCIL8 : f == D3DFMT_D16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
}

// Clears a colour level of a texture to color through the device's read
// framebuffer (which every read binds afresh).
void ClearTextureLevel(Device9* device, GLuint texture, GLint level, const float (&color)[4])
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, device->ReadFramebuffer());
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(color[0], color[1], color[2], color[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}
} // namespace

void Surface9::ReleaseGl()
{
    detail::GlRecycler* kept = DeviceRaw() ? DeviceRaw()->Recycler() : nullptr;
    GlFormat gf;
    if (texture_) {
        if (kept && GlFormatOf(desc_.Format, gf))
            kept->KeepTexture(texture_, DeviceRaw()->TargetInternalFormat(gf), desc_.Width, desc_.Height, 1);
        else
            glDeleteTextures(1, &texture_);
    }
    if (renderbuffer_) {
        if (kept)
            kept->KeepRenderbuffer(renderbuffer_, DepthFormatGl(desc_.Format), desc_.Width, desc_.Height);
        else
            glDeleteRenderbuffers(1, &renderbuffer_);
    }
    texture_ = renderbuffer_ = 0;
}

UINT Surface9::AddRef() { return container_ ? container_->AddRef() : RefCounted::AddRef(); }
UINT Surface9::Release() { return container_ ? container_->Release() : RefCounted::Release(); }

unsigned Surface9::glTexture() const { return container_ ? container_->glTexture() : texture_; }

HRESULT Surface9::CreateGl()
{
    detail::GlRecycler* kept = DeviceRaw() ? DeviceRaw()->Recycler() : nullptr;
    if (kind_ == Kind::DepthStencil) {
        const GLint f = DepthFormatGl(desc_.Format);
        // A kept buffer of the same shape serves; its contents are undefined,
        // as a new depth buffer's are.
        renderbuffer_ = kept ? kept->TakeRenderbuffer(f, desc_.Width, desc_.Height) : 0;
        if (renderbuffer_) return D3D_OK;
        glGenRenderbuffers(1, &renderbuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, static_cast<GLenum>(f), static_cast<GLsizei>(desc_.Width),
                              static_cast<GLsizei>(desc_.Height));
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
    }
    if (kind_ == Kind::RenderTarget) {
        GlFormat gf;
        if (!GlFormatOf(desc_.Format, gf)) return D3DERR_INVALIDCALL;
        gf.internal = DeviceRaw()->TargetInternalFormat(gf);
        texture_ = kept ? kept->TakeTexture(gf.internal, desc_.Width, desc_.Height, 1) : 0;
        if (!texture_) {
            glGenTextures(1, &texture_);
            glBindTexture(GL_TEXTURE_2D, texture_);
            glTexImage2D(GL_TEXTURE_2D, 0, gf.internal, static_cast<GLsizei>(desc_.Width),
                         static_cast<GLsizei>(desc_.Height), 0, gf.format, gf.type, nullptr);
        } else {
            glBindTexture(GL_TEXTURE_2D, texture_);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, gf.swizzle);
        glBindTexture(GL_TEXTURE_2D, 0);
        // A new target starts opaque black (an X8 target's fourth byte is 255).
        ClearTextureLevel(DeviceRaw(), texture_, 0, {0.0f, 0.0f, 0.0f, 1.0f});
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
    }
    return D3D_OK;
}

HRESULT Surface9::GetDesc(D3DSURFACE_DESC* desc) const
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

HRESULT Surface9::GetContainer(Texture9** texture)
{
    if (!texture || !container_) return D3DERR_INVALIDCALL;
    container_->AddRef();
    *texture = container_;
    return D3D_OK;
}

bool Surface9::ManagedLevel() const
{
    return kind_ == Kind::TextureLevel && !(desc_.Usage & D3DUSAGE_RENDERTARGET);
}

Device9* Surface9::OwnerDevice() const
{
    if (kind_ != Kind::TextureLevel) return DeviceRaw();
    return container_ ? container_->DeviceRaw() : nullptr;
}

HRESULT Surface9::ReadLevelRect(const RECT& r, uint8_t* dest, size_t destPitch)
{
    Device9* dev = OwnerDevice();
    const UINT bpp = BytesPerPixel(desc_.Format);
    GlFormat gf;
    if (!dev || bpp == 0 || !GlFormatOf(desc_.Format, gf)) return D3DERR_INVALIDCALL;
    const INT w = r.right - r.left, h = r.bottom - r.top;
    // Rows at the surface pitch of their width are what GL packs at an
    // alignment of 4; other pitches must hold whole pixels.
    const bool aligned = destPitch == PitchFor(desc_.Format, static_cast<UINT>(w));
    if (!aligned && destPitch % bpp != 0) return D3DERR_INVALIDCALL;
    return dev->WithContext([&]() -> HRESULT {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, dev->ReadFramebuffer());
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glTexture(),
                               static_cast<GLint>(level_));
        glPixelStorei(GL_PACK_ALIGNMENT, aligned ? 4 : 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, aligned ? 0 : static_cast<GLint>(destPitch / bpp));
        // GL row 0 is our top row.
        glReadPixels(r.left, r.top, w, h, gf.format, gf.type, dest);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
    });
}

HRESULT Surface9::ReadPixels(std::vector<uint8_t>& out)
{
    const size_t bytes = static_cast<size_t>(pitch_) * desc_.Height;
    if (kind_ == Kind::OffscreenPlain) {
        out = memory_;
        out.resize(bytes);
        return D3D_OK;
    }
    if (ManagedLevel()) {
        if (!OwnerDevice()) return D3DERR_INVALIDCALL;
        if (!glDefined_) {
            out.assign(bytes, 0);
            return D3D_OK;
        }
        out.resize(bytes);
        const RECT whole{0, 0, static_cast<INT>(desc_.Width), static_cast<INT>(desc_.Height)};
        return ReadLevelRect(whole, out.data(), pitch_);
    }
    Device9* dev = OwnerDevice();
    if (!dev || kind_ == Kind::DepthStencil) return D3DERR_INVALIDCALL;
    GlFormat gf;
    if (!GlFormatOf(desc_.Format, gf)) return D3DERR_INVALIDCALL;
    return dev->WithContext([&]() -> HRESULT {
        out.resize(bytes);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, dev->ReadFramebuffer());
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glTexture(),
                               static_cast<GLint>(level_));
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch_ / BytesPerPixel(desc_.Format)));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(desc_.Width), static_cast<GLsizei>(desc_.Height), gf.format, gf.type,
                     out.data());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
    });
}

HRESULT Surface9::ReadRect(const RECT& r, void* dest, INT destPitch)
{
    const UINT bpp = BytesPerPixel(desc_.Format);
    if (!dest || bpp == 0 || locked_ || kind_ == Kind::DepthStencil) return D3DERR_INVALIDCALL;
    if (kind_ == Kind::RenderTarget && !lockable_) return D3DERR_INVALIDCALL;
    if (r.left < 0 || r.top < 0 || r.right > static_cast<INT>(desc_.Width) || r.bottom > static_cast<INT>(desc_.Height) ||
        r.left >= r.right || r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * bpp;
    if (destPitch < 0 || static_cast<size_t>(destPitch) < rowBytes || destPitch % static_cast<INT>(bpp) != 0)
        return D3DERR_INVALIDCALL;
    auto* out = static_cast<uint8_t*>(dest);
    if (kind_ == Kind::OffscreenPlain || (ManagedLevel() && !glDefined_)) {
        if (ManagedLevel() && !OwnerDevice()) return D3DERR_INVALIDCALL;
        for (INT y = r.top; y < r.bottom; ++y) {
            uint8_t* row = out + static_cast<size_t>(y - r.top) * static_cast<size_t>(destPitch);
            const size_t from = static_cast<size_t>(y) * pitch_ + static_cast<size_t>(r.left) * bpp;
            if (from + rowBytes <= memory_.size())
                std::memcpy(row, memory_.data() + from, rowBytes);
            else
                std::memset(row, 0, rowBytes); // never written: zeros
        }
        return D3D_OK;
    }
    if (ManagedLevel()) return ReadLevelRect(r, out, static_cast<size_t>(destPitch));
    Device9* dev = OwnerDevice();
    GlFormat gf;
    if (!dev || !GlFormatOf(desc_.Format, gf)) return D3DERR_INVALIDCALL;
    return dev->WithContext([&]() -> HRESULT {
        // One read straight into the caller's rows (GL row 0 is our top row).
        glBindFramebuffer(GL_READ_FRAMEBUFFER, dev->ReadFramebuffer());
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glTexture(),
                               static_cast<GLint>(level_));
        glPixelStorei(GL_PACK_ROW_LENGTH, destPitch / static_cast<INT>(bpp));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, gf.format, gf.type, out);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
    });
}

HRESULT Surface9::WritePixels(const uint8_t* data)
{
    const size_t bytes = static_cast<size_t>(pitch_) * desc_.Height;
    if (kind_ == Kind::OffscreenPlain) {
        memory_.assign(data, data + bytes);
        return D3D_OK;
    }
    if (kind_ == Kind::TextureLevel) {
        if (!container_ || !container_->DeviceRaw()) return D3DERR_INVALIDCALL;
        container_->UploadLevel(level_, data);
        return D3D_OK;
    }
    if (kind_ != Kind::RenderTarget || !DeviceRaw()) return D3DERR_INVALIDCALL;
    GlFormat gf;
    GlFormatOf(desc_.Format, gf);
    return DeviceRaw()->WithContext([&]() -> HRESULT {
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch_ / BytesPerPixel(desc_.Format)));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(desc_.Width), static_cast<GLsizei>(desc_.Height),
                        gf.format, gf.type, data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return D3D_OK;
    });
}

void Surface9::AllocateMemory()
{
    const size_t bytes = static_cast<size_t>(pitch_) * desc_.Height;
    if (memory_.size() < bytes) memory_.resize(bytes, 0);
}

HRESULT Surface9::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (!locked || locked_) return D3DERR_INVALIDCALL;
    if (kind_ == Kind::DepthStencil) return D3DERR_INVALIDCALL;
    if (kind_ == Kind::RenderTarget && !lockable_) return D3DERR_INVALIDCALL;
    if (rect && (rect->left < 0 || rect->top < 0 || rect->right > static_cast<INT>(desc_.Width) ||
                 rect->bottom > static_cast<INT>(desc_.Height) || rect->left >= rect->right ||
                 rect->top >= rect->bottom))
        return D3DERR_INVALIDCALL;
    const RECT r = rect ? *rect : RECT{0, 0, static_cast<INT>(desc_.Width), static_cast<INT>(desc_.Height)};
    if (ManagedLevel()) {
        // GL alone keeps the texels: the lock gets a buffer of the device
        // covering just the rectangle, showing what the level holds there.
        Device9* dev = OwnerDevice();
        if (!dev) return D3DERR_INVALIDCALL;
        const UINT pitch = PitchFor(desc_.Format, static_cast<UINT>(r.right - r.left));
        const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(r.bottom - r.top);
        lockBuffer_ = dev->TakeLockBuffer(bytes, lockCapacity_);
        if (!glDefined_) {
            std::memset(lockBuffer_.get(), 0, bytes);
        } else {
            const HRESULT hr = ReadLevelRect(r, lockBuffer_.get(), pitch);
            if (FAILED(hr)) {
                dev->ReturnLockBuffer(std::move(lockBuffer_), lockCapacity_);
                return hr;
            }
        }
        lockRect_ = r;
        locked->Pitch = static_cast<INT>(pitch);
        locked->pBits = lockBuffer_.get();
        locked_ = true;
        lockFlags_ = flags;
        return D3D_OK;
    }
    if (kind_ != Kind::OffscreenPlain) {
        // Render targets are read back into the lock buffer, which is kept
        // for the next lock (a print tile is read back once per tile).
        const HRESULT hr = ReadPixels(memory_);
        if (FAILED(hr)) return hr;
    } else {
        AllocateMemory();
    }
    const UINT x = static_cast<UINT>(r.left), y = static_cast<UINT>(r.top);
    locked->Pitch = static_cast<INT>(pitch_);
    locked->pBits = memory_.data() + static_cast<size_t>(y) * pitch_ + static_cast<size_t>(x) * BytesPerPixel(desc_.Format);
    locked_ = true;
    lockFlags_ = flags;
    return D3D_OK;
}

HRESULT Surface9::UnlockRect()
{
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (ManagedLevel()) {
        std::unique_ptr<uint8_t[]> buffer = std::move(lockBuffer_);
        Device9* dev = OwnerDevice();
        HRESULT hr = D3D_OK;
        if (!(lockFlags_ & D3DLOCK_READONLY))
            hr = dev ? container_->UploadRect(level_, lockRect_, buffer.get()) : D3DERR_INVALIDCALL;
        if (dev) dev->ReturnLockBuffer(std::move(buffer), lockCapacity_);
        return hr;
    }
    if (lockFlags_ & D3DLOCK_READONLY) return D3D_OK;
    if (kind_ == Kind::TextureLevel) {
        GlFormat gf;
        GlFormatOf(desc_.Format, gf);
        Device9* dev = OwnerDevice();
        if (!dev) return D3DERR_INVALIDCALL;
        return dev->WithContext([&]() -> HRESULT {
            glBindTexture(GL_TEXTURE_2D, glTexture());
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch_ / BytesPerPixel(desc_.Format)));
            glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level_), 0, 0, static_cast<GLsizei>(desc_.Width),
                            static_cast<GLsizei>(desc_.Height), gf.format, gf.type, memory_.data());
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return D3D_OK;
        });
    }
    if (kind_ == Kind::RenderTarget) return WritePixels(memory_.data());
    return D3D_OK;
}

// ---------------------------------------------------------------- Texture9

Texture9::Texture9(Device9* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource9(device), format_(format), usage_(usage), pool_(pool)
{
    for (UINT i = 0; i < levels; ++i) {
        D3DSURFACE_DESC d;
        d.Format = format;
        d.Usage = usage;
        d.Pool = pool;
        d.Width = std::max(1u, width >> i);
        d.Height = std::max(1u, height >> i);
        auto* s = new Surface9(nullptr, Surface9::Kind::TextureLevel, d, true);
        s->container_ = this;
        s->level_ = i;
        // A level's memory is made on first use; until then it reads as zeros.
        levels_.push_back(s);
    }
}

Texture9::~Texture9()
{
    if (DeviceRaw()) {
        Device9::Scope scope(DeviceRaw());
        if (scope.ok()) ReleaseGl();
    }
    for (Surface9* s : levels_) {
        s->container_ = nullptr;
        s->RefCounted::Release();
    }
}

void Texture9::ReleaseGl()
{
    detail::GlRecycler* kept = DeviceRaw() ? DeviceRaw()->Recycler() : nullptr;
    detail::GlFormat gf;
    // What a single level may hold goes with it; of a chain, all of it.
    const bool single = levels_.size() == 1 && !(usage_ & D3DUSAGE_RENDERTARGET);
    if (texture_ && kept && !levels_.empty() && UploadFormat(gf))
        kept->KeepTexture(texture_, gf.internal, levels_[0]->desc_.Width, levels_[0]->desc_.Height,
                          static_cast<unsigned>(levels_.size()), single ? &levels_[0]->glMaybeSet_ : nullptr);
    else if (texture_)
        glDeleteTextures(1, &texture_);
    texture_ = 0;
}

bool Texture9::UploadFormat(detail::GlFormat& out) const
{
    if (!GlFormatOf(format_, out)) return false;
    // A texture that is only ever uploaded and sampled keeps its texels in
    // the order they arrive in (B, G, R, A bytes), so uploads are plain
    // copies; a render target does so where the context draws into that
    // order with 8 bits a channel.
    if (!(usage_ & D3DUSAGE_RENDERTARGET) && out.format == GL_BGRA)
        out.internal = GL_RGBA;
    else if (DeviceRaw())
        out.internal = DeviceRaw()->TargetInternalFormat(out);
    return true;
}

HRESULT Texture9::CreateGl()
{
    detail::GlFormat gf;
    if (!UploadFormat(gf) || levels_.empty()) return D3DERR_INVALIDCALL;
    while (glGetError() != GL_NO_ERROR) {}
    const bool target = (usage_ & D3DUSAGE_RENDERTARGET) != 0;
    detail::GlRecycler* kept = DeviceRaw() ? DeviceRaw()->Recycler() : nullptr;
    RECT written{};
    texture_ = kept ? kept->TakeTexture(gf.internal, levels_[0]->desc_.Width, levels_[0]->desc_.Height,
                                        static_cast<unsigned>(levels_.size()), &written)
                    : 0;
    const bool reused = texture_ != 0;
    if (!reused) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (UINT i = 0; i < levels_.size(); ++i) {
        Surface9* s = levels_[i];
        const auto& d = s->desc_;
        // A new level is all zeros: its texels are given on the first
        // upload or before the first draw that samples it, not here.
        if (!reused)
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), gf.internal, static_cast<GLsizei>(d.Width),
                         static_cast<GLsizei>(d.Height), 0, gf.format, gf.type, nullptr);
        s->glDefined_ = target;
        s->glMaybeSet_ = RECT{0, 0, static_cast<INT>(d.Width), static_cast<INT>(d.Height)};
    }
    if (reused && levels_.size() == 1) levels_[0]->glMaybeSet_ = written;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size()) - 1);
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, gf.swizzle);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A reused target keeps nothing of its last use: zeros, as a new one.
    if (reused && target)
        for (UINT i = 0; i < levels_.size(); ++i)
            ClearTextureLevel(DeviceRaw(), texture_, static_cast<GLint>(i), {0.0f, 0.0f, 0.0f, 0.0f});
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

HRESULT Texture9::UploadRect(UINT level, const RECT& r, const uint8_t* data, std::ptrdiff_t pitch)
{
    if (level >= levels_.size() || !DeviceRaw() || !data) return D3DERR_INVALIDCALL;
    Surface9* s = levels_[level];
    detail::GlFormat gf;
    if (!UploadFormat(gf)) return D3DERR_INVALIDCALL;
    const UINT bpp = Surface9::BytesPerPixel(format_);
    const INT rw = r.right - r.left, rh = r.bottom - r.top;
    const size_t packedPitch = Surface9::PitchFor(format_, static_cast<UINT>(rw));
    // Rows at Surface9::PitchFor of their width are what GL unpacks at an
    // alignment of 4; other pitches must hold whole pixels.
    const bool packed = pitch == 0 || pitch == static_cast<std::ptrdiff_t>(packedPitch);
    if (!packed && (bpp == 0 || pitch % static_cast<std::ptrdiff_t>(bpp) != 0)) return D3DERR_INVALIDCALL;
    const HRESULT hr = DeviceRaw()->WithContext([&]() -> HRESULT {
        glBindTexture(GL_TEXTURE_2D, texture_);
        if (pitch >= 0) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, packed ? 4 : 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, packed ? 0 : static_cast<GLint>(pitch / static_cast<std::ptrdiff_t>(bpp)));
            glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), r.left, r.top, rw, rh, gf.format, gf.type, data);
        } else {
            // Rows that run backwards in memory: GL reads rows forwards only,
            // so bands of them are put in order in a small buffer first.
            const size_t rowBytes = static_cast<size_t>(rw) * bpp;
            const INT band = static_cast<INT>(std::clamp<size_t>((size_t{512} << 10) / packedPitch, 1, static_cast<size_t>(rh)));
            size_t capacity = 0;
            std::unique_ptr<uint8_t[]> rows = DeviceRaw()->TakeLockBuffer(packedPitch * static_cast<size_t>(band), capacity);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            for (INT y = 0; y < rh; y += band) {
                const INT n = std::min(band, rh - y);
                for (INT k = 0; k < n; ++k)
                    std::memcpy(rows.get() + static_cast<size_t>(k) * packedPitch, data + (y + k) * pitch, rowBytes);
                glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), r.left, r.top + y, rw, n, gf.format, gf.type,
                                rows.get());
            }
            DeviceRaw()->ReturnLockBuffer(std::move(rows), capacity);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
    });
    if (FAILED(hr)) return hr;
    if (s->glDefined_) {
        s->glMaybeSet_ = Union(s->glMaybeSet_, r);
        return hr;
    }
    // First written: the rest of the level is zeros (above, below, left and
    // right of the rectangle), where it may hold anything else.
    const INT w = static_cast<INT>(s->desc_.Width), h = static_cast<INT>(s->desc_.Height);
    const RECT around[4] = {{0, 0, w, r.top}, {0, r.bottom, w, h}, {0, r.top, r.left, r.bottom},
                            {r.right, r.top, w, r.bottom}};
    for (const RECT& part : around) {
        const RECT z = Intersection(part, s->glMaybeSet_);
        if (z.right > z.left && z.bottom > z.top) ZeroLevelRect(level, z);
    }
    s->glMaybeSet_ = r;
    s->glDefined_ = true;
    return D3D_OK;
}

HRESULT Texture9::WriteRect(UINT level, const RECT& r, const uint8_t* data, std::ptrdiff_t pitch)
{
    if (level >= levels_.size() || !data) return D3DERR_INVALIDCALL;
    const Surface9* s = levels_[level];
    if (s->locked_ || r.left < 0 || r.top < 0 || r.right > static_cast<INT>(s->desc_.Width) ||
        r.bottom > static_cast<INT>(s->desc_.Height) || r.left >= r.right || r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    const auto rowBytes = static_cast<std::ptrdiff_t>(r.right - r.left) * Surface9::BytesPerPixel(format_);
    if (pitch < rowBytes && -pitch < rowBytes) return D3DERR_INVALIDCALL;
    return UploadRect(level, r, data, pitch);
}

void Texture9::UploadLevel(UINT level, const uint8_t* data)
{
    if (level >= levels_.size()) return;
    const auto& d = levels_[level]->desc_;
    UploadRect(level, RECT{0, 0, static_cast<INT>(d.Width), static_cast<INT>(d.Height)}, data);
}

void Texture9::ZeroLevelRect(UINT level, const RECT& r)
{
    if (level >= levels_.size() || !DeviceRaw()) return;
    detail::GlFormat gf;
    if (!UploadFormat(gf)) return;
    const INT w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    if (DeviceRaw()->CanClearTextures()) {
        DeviceRaw()->WithContext([&]() -> HRESULT {
            glClearTexSubImage(texture_, static_cast<GLint>(level), r.left, r.top, 0, w, h, 1, gf.format, gf.type,
                               nullptr);
            return D3D_OK;
        });
        return;
    }
    // Zeros from a buffer of at most about 1 MB, a band of rows at a time.
    const size_t rowBytes = Surface9::PitchFor(format_, static_cast<UINT>(w));
    const INT band = static_cast<INT>(std::clamp<size_t>((size_t{1} << 20) / rowBytes, 1, static_cast<size_t>(h)));
    const std::vector<uint8_t> zeros(rowBytes * static_cast<size_t>(band), 0);
    DeviceRaw()->WithContext([&]() -> HRESULT {
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (INT y = r.top; y < r.bottom; y += band)
            glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), r.left, y, w, std::min(band, r.bottom - y),
                            gf.format, gf.type, zeros.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        return D3D_OK;
    });
}

void Texture9::DefineLevels()
{
    if (usage_ & D3DUSAGE_RENDERTARGET) return;
    for (UINT i = 0; i < levels_.size(); ++i) {
        Surface9* s = levels_[i];
        if (s->glDefined_) continue;
        const RECT& z = s->glMaybeSet_;
        if (z.right > z.left && z.bottom > z.top) ZeroLevelRect(i, z);
        s->glMaybeSet_ = RECT{0, 0, 0, 0};
        s->glDefined_ = true;
    }
}

void Texture9::GenerateMipSubLevels()
{
    if ((usage_ & D3DUSAGE_RENDERTARGET) || levels_.empty()) return;
    const UINT bpp = Surface9::BytesPerPixel(format_);
    std::vector<uint8_t> src, dst;
    if (FAILED(levels_[0]->ReadPixels(src))) return;
    for (UINT i = 1; i < levels_.size(); ++i) {
        const Surface9* from = levels_[i - 1];
        const Surface9* to = levels_[i];
        dst.assign(static_cast<size_t>(to->pitch_) * to->desc_.Height, 0);
        for (UINT y = 0; y < to->desc_.Height; ++y)
            for (UINT x = 0; x < to->desc_.Width; ++x)
                for (UINT c = 0; c < bpp; ++c) {
                    unsigned sum = 0;
                    for (UINT dy = 0; dy < 2; ++dy)
                        for (UINT dx = 0; dx < 2; ++dx) {
                            const UINT sx = std::min(2 * x + dx, from->desc_.Width - 1);
                            const UINT sy = std::min(2 * y + dy, from->desc_.Height - 1);
                            sum += src[static_cast<size_t>(sy) * from->pitch_ + sx * bpp + c];
                        }
                    dst[static_cast<size_t>(y) * to->pitch_ + x * bpp + c] = static_cast<uint8_t>((sum + 2) / 4);
                }
        UploadLevel(i, dst.data());
        src.swap(dst);
    }
}

HRESULT Texture9::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) const
{
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    return levels_[level]->GetDesc(desc);
}

HRESULT Texture9::GetSurfaceLevel(UINT level, Surface9** surface)
{
    if (level >= levels_.size() || !surface) return D3DERR_INVALIDCALL;
    AddRef();
    *surface = levels_[level];
    return D3D_OK;
}

HRESULT Texture9::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    if (!DeviceRaw()) return D3DERR_INVALIDCALL;
    return levels_[level]->LockRect(locked, rect, flags);
}

HRESULT Texture9::UnlockRect(UINT level)
{
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    return levels_[level]->UnlockRect();
}

// ---------------------------------------------------------------- buffers

VertexBuffer9::VertexBuffer9(Device9* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Resource9(device), memory_(length, 0)
{
    desc_.Usage = usage;
    desc_.Pool = pool;
    desc_.Size = length;
    desc_.FVF = fvf;
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, length, memory_.data(), (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

VertexBuffer9::~VertexBuffer9()
{
    if (DeviceRaw()) {
        Device9::Scope scope(DeviceRaw());
        if (scope.ok()) ReleaseGl();
    }
}

void VertexBuffer9::ReleaseGl()
{
    if (buffer_) glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
}

HRESULT VertexBuffer9::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    if (!data || locked_ || offset > memory_.size()) return D3DERR_INVALIDCALL;
    if (size == 0) size = static_cast<UINT>(memory_.size()) - offset;
    if (offset + size > memory_.size()) return D3DERR_INVALIDCALL;
    locked_ = true;
    lockOffset_ = offset;
    lockSize_ = size;
    lockFlags_ = flags;
    *data = memory_.data() + offset;
    return D3D_OK;
}

HRESULT VertexBuffer9::Unlock()
{
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if ((lockFlags_ & D3DLOCK_READONLY) || !DeviceRaw()) return D3D_OK;
    return DeviceRaw()->WithContext([&]() -> HRESULT {
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        glBufferSubData(GL_ARRAY_BUFFER, lockOffset_, lockSize_, memory_.data() + lockOffset_);
        return D3D_OK;
    });
}

HRESULT VertexBuffer9::GetDesc(D3DVERTEXBUFFER_DESC* desc) const
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

IndexBuffer9::IndexBuffer9(Device9* device, UINT length, DWORD, D3DFORMAT format, D3DPOOL)
    : Resource9(device), format_(format), memory_(length, 0)
{
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, length, memory_.data(), GL_STATIC_DRAW);
}

IndexBuffer9::~IndexBuffer9()
{
    if (DeviceRaw()) {
        Device9::Scope scope(DeviceRaw());
        if (scope.ok()) ReleaseGl();
    }
}

void IndexBuffer9::ReleaseGl()
{
    if (buffer_) glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
}

HRESULT IndexBuffer9::Lock(UINT offset, UINT size, void** data, DWORD)
{
    if (!data || locked_ || offset > memory_.size()) return D3DERR_INVALIDCALL;
    if (size == 0) size = static_cast<UINT>(memory_.size()) - offset;
    if (offset + size > memory_.size()) return D3DERR_INVALIDCALL;
    locked_ = true;
    *data = memory_.data() + offset;
    return D3D_OK;
}

HRESULT IndexBuffer9::Unlock()
{
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (!DeviceRaw()) return D3D_OK;
    return DeviceRaw()->WithContext([&]() -> HRESULT {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer_);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(memory_.size()), memory_.data());
        return D3D_OK;
    });
}

// ---------------------------------------------------------------- SwapChain9

SwapChain9::SwapChain9(Device9* device, const D3DPRESENT_PARAMETERS& params) : Resource9(device), params_(params) {}

HRESULT SwapChain9::Create()
{
    Device9* dev = DeviceRaw();
    D3DFORMAT format = params_.BackBufferFormat;
    if (format != D3DFMT_A8R8G8B8) format = D3DFMT_X8R8G8B8;
    HRESULT hr = dev->CreateRenderTarget(params_.BackBufferWidth, params_.BackBufferHeight, format,
                                         D3DMULTISAMPLE_NONE, 0, (params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0,
                                         backBuffer_.out(), nullptr);
    if (FAILED(hr)) return hr;
    if (params_.EnableAutoDepthStencil) {
        D3DFORMAT df = params_.AutoDepthStencilFormat == D3DFMT_UNKNOWN ? D3DFMT_D24S8 : params_.AutoDepthStencilFormat;
        hr = dev->CreateDepthStencilSurface(params_.BackBufferWidth, params_.BackBufferHeight, df, D3DMULTISAMPLE_NONE,
                                            0, 0, depth_.out(), nullptr);
        if (FAILED(hr)) return hr;
    }
    return D3D_OK;
}

HRESULT SwapChain9::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, Surface9** surface)
{
    if (index != 0 || !surface || !backBuffer_) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *surface = backBuffer_.get();
    return D3D_OK;
}

HRESULT SwapChain9::GetPresentParameters(D3DPRESENT_PARAMETERS* params) const
{
    if (!params) return D3DERR_INVALIDCALL;
    *params = params_;
    return D3D_OK;
}

HRESULT SwapChain9::GetDisplayMode(D3DDISPLAYMODE* mode) const
{
    if (!DeviceRaw()) return D3DERR_INVALIDCALL;
    return DeviceRaw()->GetDisplayMode(0, mode);
}

HRESULT SwapChain9::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow, const void*, DWORD)
{
    Device9* dev = DeviceRaw();
    if (!dev || !backBuffer_) return D3DERR_INVALIDCALL;
    if (dev->TestCooperativeLevel() != D3D_OK) return D3DERR_DEVICELOST;
    HWND window = destWindow ? destWindow : params_.hDeviceWindow;
    const auto& bd = backBuffer_->desc();
    RECT src = sourceRect ? *sourceRect : RECT{0, 0, static_cast<INT>(bd.Width), static_cast<INT>(bd.Height)};
    if (src.left < 0 || src.top < 0 || src.right > static_cast<INT>(bd.Width) ||
        src.bottom > static_cast<INT>(bd.Height) || src.right <= src.left || src.bottom <= src.top)
        return D3DERR_INVALIDCALL;
    QSize out(src.right - src.left, src.bottom - src.top);
    QRect where;
    if (destRect) {
        where = QRect(destRect->left, destRect->top, destRect->right - destRect->left, destRect->bottom - destRect->top);
        out = where.size();
    } else if (destWindow) {
        // Another window: the back buffer is stretched over its client area.
        const QSize client = ClientSizeOf(destWindow);
        if (client.width() > 0 && client.height() > 0) out = client;
        where = QRect(QPoint(0, 0), out);
    } else {
        where = QRect(QPoint(0, 0), out);
    }
    if (out.width() <= 0 || out.height() <= 0) return D3DERR_INVALIDCALL;
    QImage image(out, bd.Format == D3DFMT_A8R8G8B8 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const HRESULT hr = dev->WithContext([&]() -> HRESULT {
        GLuint fbo = dev->ReadFramebuffer();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer_->glTexture(), 0);
        GLuint tmpTex = 0, tmpFbo = 0;
        const bool stretch = out.width() != src.right - src.left || out.height() != src.bottom - src.top;
        GLint x = src.left, y = src.top;
        if (stretch) {
            glGenTextures(1, &tmpTex);
            glBindTexture(GL_TEXTURE_2D, tmpTex);
            const GLint internal = dev->TargetInternalFormat({GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {}});
            glTexImage2D(GL_TEXTURE_2D, 0, internal, out.width(), out.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers(1, &tmpFbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmpFbo);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tmpTex, 0);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(src.left, src.top, src.right, src.bottom, 0, 0, out.width(), out.height(),
                              GL_COLOR_BUFFER_BIT, GL_LINEAR);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, tmpFbo);
            x = y = 0;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image.bytesPerLine() / 4));
        glReadPixels(x, y, out.width(), out.height(), GL_BGRA, GL_UNSIGNED_BYTE, image.bits());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (tmpFbo) glDeleteFramebuffers(1, &tmpFbo);
        if (tmpTex) glDeleteTextures(1, &tmpTex);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
    });
    if (FAILED(hr)) return hr;
    DeliverFrame(window, std::move(image), where);
    return D3D_OK;
}

} // namespace tvx::d3d9
