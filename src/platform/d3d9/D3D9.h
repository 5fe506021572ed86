#pragma once
// Our Direct3D-9-shaped rendering API on OpenGL 3.3+ core through EGL.
//
// Every device draws offscreen: render targets and back buffers are
// framebuffer objects, and a swap chain's Present reads its back buffer back
// and hands the picture to its window (D3D9Window.h). The fixed-function
// pipeline (transforms, one or more lights, texture stages, alpha test,
// stencil, depth, blending) is generated as GLSL from the device state.
//
// Conventions kept from Direct3D 9: row vectors (v' = v x M), clip depth 0..1,
// texture row 0 and render-target row 0 are the top, locked 32-bit surfaces
// hold B, G, R, A bytes, and the defaults of every state.
//
// Threads: each device owns an EGL context. A thread that drives a device for
// a sequence of calls holds a Device9::Scope; single calls make the context
// current for their own duration. One device is driven by one thread at a time.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Types.h"
#include "platform/d3d9/D3DXMath.h"
#include "platform/d3d9/RefCounted.h"

namespace tvx::d3d9 {

namespace detail {
struct EglDisplay;
struct GlContext;
struct Pipeline;
struct GlFormat;
struct DeviceGl;
class GlRecycler;
} // namespace detail

inline constexpr UINT kMaxStages = 8;
inline constexpr UINT kMaxLights = 8;

// Everything a state block captures.
struct DeviceState {
    DWORD rs[D3DRS_COUNT] = {};
    DWORD tss[kMaxStages][D3DTSS_COUNT] = {};
    DWORD samp[kMaxStages][D3DSAMP_COUNT] = {};
    D3DXMATRIX world, view, projection, texture[kMaxStages];
    Ref<Texture9> textures[kMaxStages];
    D3DMATERIAL9 material;
    D3DLIGHT9 lights[kMaxLights];
    bool lightEnabled[kMaxLights] = {};
    DWORD fvf = 0;
    Ref<VertexBuffer9> stream;
    UINT streamOffset = 0;
    UINT streamStride = 0;
    Ref<IndexBuffer9> indices;
    D3DVIEWPORT9 viewport;
    RECT scissor;

    // The Direct3D 9 defaults.
    void SetDefaults();
};

// Base of everything a device creates. When its device goes away first, the
// resource keeps its memory but every call fails with D3DERR_INVALIDCALL.
class Resource9 : public RefCounted {
public:
    // The device, with a reference added (null when it is gone).
    HRESULT GetDevice(Device9** device);
    Device9* DeviceRaw() const { return device_; }

protected:
    explicit Resource9(Device9* device);
    ~Resource9() override;
    // Frees the GL objects; called with the device's context current.
    virtual void ReleaseGl() {}

private:
    friend class Device9;
    Device9* device_;
};

class Surface9 : public Resource9 {
public:
    HRESULT GetDesc(D3DSURFACE_DESC* desc) const;
    // The whole surface or rect; pitch and bits of its first row (the top).
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect();
    // The texture a level surface belongs to (with a reference added).
    HRESULT GetContainer(Texture9** texture);

    UINT AddRef() override;
    UINT Release() override;

    // Internals used by the device and D3DX.
    enum class Kind { RenderTarget, DepthStencil, OffscreenPlain, TextureLevel };
    Kind kind() const { return kind_; }
    const D3DSURFACE_DESC& desc() const { return desc_; }
    UINT pitch() const { return pitch_; }
    bool lockable() const { return lockable_; }
    unsigned glTexture() const;
    unsigned glRenderbuffer() const { return renderbuffer_; }
    UINT level() const { return level_; }
    // Copies the pixels, top row first, tightly at pitch(), into out.
    HRESULT ReadPixels(std::vector<uint8_t>& out);
    // Copies the pixels of rect (top row first) into dest, rows destPitch
    // bytes apart: what a lock of rect would show, without a lock buffer.
    // Only for surfaces that can be locked.
    HRESULT ReadRect(const RECT& rect, void* dest, INT destPitch);
    // Replaces the pixels (top row first, at pitch()).
    HRESULT WritePixels(const uint8_t* data);
    // Bytes per pixel of a colour format (0 for others).
    static UINT BytesPerPixel(D3DFORMAT format);
    static UINT PitchFor(D3DFORMAT format, UINT width);

private:
    friend class Device9;
    friend class Texture9;
    Surface9(Device9* device, Kind kind, const D3DSURFACE_DESC& desc, bool lockable);
    ~Surface9() override;
    void ReleaseGl() override;
    HRESULT CreateGl();
    // Gives memory_ the whole surface, zeros where it had none.
    void AllocateMemory();

    Kind kind_;
    D3DSURFACE_DESC desc_;
    bool lockable_;
    UINT pitch_ = 0;
    unsigned texture_ = 0;      // render targets
    unsigned renderbuffer_ = 0; // depth-stencil surfaces
    Texture9* container_ = nullptr;
    UINT level_ = 0;
    // Managed texture levels: GL holds the level's texels (until then they
    // are all zeros).
    bool glDefined_ = false;
    // Managed texture levels: the part of the GL level that may hold texels
    // other than zero (all of a new level, whose memory is undefined; what a
    // reused one had written), so first writes zero no more than needed.
    RECT glMaybeSet_{0, 0, 0, 0};
    // A level of a texture that is not a render target: kept by GL alone,
    // locked through a device lock buffer.
    bool ManagedLevel() const;
    Device9* OwnerDevice() const;
    // Reads rect of a level GL holds into dest (rows destPitch bytes apart).
    HRESULT ReadLevelRect(const RECT& rect, uint8_t* dest, size_t destPitch);
    std::vector<uint8_t> memory_; // offscreen plain; lock buffer of render targets
    // Lock of a managed texture level: a device buffer covering lockRect_.
    std::unique_ptr<uint8_t[]> lockBuffer_;
    size_t lockCapacity_ = 0;
    RECT lockRect_{};
    bool locked_ = false;
    DWORD lockFlags_ = 0;
};

class Texture9 : public Resource9 {
public:
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) const;
    HRESULT GetSurfaceLevel(UINT level, Surface9** surface);
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect(UINT level);
    UINT GetLevelCount() const { return static_cast<UINT>(levels_.size()); }
    // Builds levels 1.. from level 0 (box filter).
    void GenerateMipSubLevels();

    unsigned glTexture() const { return texture_; }
    D3DFORMAT format() const { return format_; }
    DWORD usage() const { return usage_; }
    D3DPOOL pool() const { return pool_; }
    // Replaces a level's texels (top row first, rows Surface9::PitchFor apart).
    void UploadLevel(UINT level, const uint8_t* data);
    // Writes rect of a level from rows of the level's format pitch bytes
    // apart, as a lock and unlock of rect would, without the copy through a
    // lock buffer: data is rect's top row, the next row is pitch bytes on (a
    // negative pitch takes rows that run backwards in memory, such as a
    // bottom-up image's). A managed level written for the first time is
    // zeros outside rect.
    HRESULT WriteRect(UINT level, const RECT& rect, const uint8_t* data, std::ptrdiff_t pitch);
    // Sets a rectangle of a level to zeros.
    void ZeroLevelRect(UINT level, const RECT& rect);
    // Uploads the levels GL does not hold yet (before the texture is sampled).
    void DefineLevels();

private:
    friend class Device9;
    friend class Surface9;
    Texture9(Device9* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~Texture9() override;
    void ReleaseGl() override;
    HRESULT CreateGl();
    bool UploadFormat(detail::GlFormat& out) const;
    // Writes rect of a level from data (rows Surface9::PitchFor apart, or
    // pitch bytes apart as in WriteRect); a level written for the first time
    // is zeros outside rect.
    HRESULT UploadRect(UINT level, const RECT& rect, const uint8_t* data, std::ptrdiff_t pitch = 0);

    D3DFORMAT format_;
    DWORD usage_;
    D3DPOOL pool_;
    unsigned texture_ = 0;
    std::vector<Surface9*> levels_;
};

class VertexBuffer9 : public Resource9 {
public:
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) const;

    unsigned glBuffer() const { return buffer_; }
    const uint8_t* data() const { return memory_.data(); }
    UINT size() const { return static_cast<UINT>(memory_.size()); }

private:
    friend class Device9;
    VertexBuffer9(Device9* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    ~VertexBuffer9() override;
    void ReleaseGl() override;

    D3DVERTEXBUFFER_DESC desc_;
    std::vector<uint8_t> memory_;
    unsigned buffer_ = 0;
    bool locked_ = false;
    UINT lockOffset_ = 0, lockSize_ = 0;
    DWORD lockFlags_ = 0;
};

class IndexBuffer9 : public Resource9 {
public:
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
    D3DFORMAT format() const { return format_; }
    unsigned glBuffer() const { return buffer_; }
    UINT size() const { return static_cast<UINT>(memory_.size()); }

private:
    friend class Device9;
    IndexBuffer9(Device9* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~IndexBuffer9() override;
    void ReleaseGl() override;

    D3DFORMAT format_;
    std::vector<uint8_t> memory_;
    unsigned buffer_ = 0;
    bool locked_ = false;
};

class SwapChain9 : public Resource9 {
public:
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, Surface9** surface);
    // Reads the back buffer and shows it in the window (destWindow overrides
    // the chain's window; the picture is stretched to that window's client
    // area or to destRect). sourceRect picks part of the back buffer.
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow, const void* dirtyRegion,
                    DWORD flags);
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) const;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) const;

    Surface9* backBuffer() const { return backBuffer_.get(); }
    Surface9* autoDepth() const { return depth_.get(); }

private:
    friend class Device9;
    SwapChain9(Device9* device, const D3DPRESENT_PARAMETERS& params);
    HRESULT Create();

    D3DPRESENT_PARAMETERS params_;
    Ref<Surface9> backBuffer_;
    Ref<Surface9> depth_;
};

class StateBlock9 : public Resource9 {
public:
    HRESULT Capture();
    HRESULT Apply();

private:
    friend class Device9;
    explicit StateBlock9(Device9* device);
    DeviceState state_;
};

// What a test can make the next device creations answer.
using CreationFilter = std::function<HRESULT(UINT adapter, D3DDEVTYPE type, const D3DPRESENT_PARAMETERS& params)>;

class Direct3D9 : public RefCounted {
public:
    UINT GetAdapterCount() const;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) const;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) const;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) const;
    // HAL: a hardware EGL device on that adapter; SW (once registered) and
    // REF: the software rasterizer on the surfaceless platform (on a screen
    // of its own with D3DCREATE_SEPARATE_RASTERIZER, where there is one).
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* params, Device9** device);
    // Enables D3DDEVTYPE_SW; initFunction is what FindSoftwareRasterizer gave.
    HRESULT RegisterSoftwareDevice(void* initFunction);

    // The upper bound of MaxTextureWidth/Height (never above the GL limit).
    void SetMaxTextureSize(UINT size);
    UINT MaxTextureSize() const;

    // The software rasterizer's entry, or null when there is none.
    static void* FindSoftwareRasterizer();

    // Test hooks, process-wide: a filter consulted before each creation
    // (a failure it returns is the creation's result; S_FALSE for a HAL
    // request lets the software rasterizer stand in for hardware), and whether the
    // software rasterizer is reported present.
    static void SetCreationFilter(CreationFilter filter);
    static void SetSoftwareRasterizerPresent(bool present);

private:
    friend Direct3D9* Direct3DCreate9(UINT);
    Direct3D9();
    ~Direct3D9() override;

    mutable std::mutex mutex_;
    bool softwareRegistered_ = false;
    UINT maxTextureSize_ = 8192;
};

// The one Direct3D object; null when no OpenGL can be had.
Direct3D9* Direct3DCreate9(UINT sdkVersion);

class Device9 : public RefCounted {
public:
    // Holds the device's context current on this thread.
    class Scope {
    public:
        explicit Scope(Device9* device);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool ok() const { return ok_; }
        // Whether this scope made the context current (it was not before).
        bool switched() const { return switched_; }

    private:
        Device9* device_;
        void* previous_ = nullptr;
        void* prevDisplay_ = nullptr;
        bool ok_ = false;
        bool switched_ = false;
    };

    HRESULT TestCooperativeLevel() const;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) const;
    HRESULT GetDirect3D(Direct3D9** d3d);
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) const;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params);
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow, const void* dirtyRegion);

    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, SwapChain9** chain);
    HRESULT GetSwapChain(UINT index, SwapChain9** chain);
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, Surface9** surface);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                      DWORD quality, BOOL discard, Surface9** surface, void* shared);
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                               BOOL lockable, Surface9** surface, void* shared);
    HRESULT SetDepthStencilSurface(Surface9* surface);
    HRESULT GetDepthStencilSurface(Surface9** surface);
    HRESULT SetRenderTarget(DWORD index, Surface9* surface);
    HRESULT GetRenderTarget(DWORD index, Surface9** surface);
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          Texture9** texture, void* shared);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, VertexBuffer9** buffer,
                               void* shared);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IndexBuffer9** buffer,
                              void* shared);
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        Surface9** surface, void* shared);
    HRESULT GetRenderTargetData(Surface9* renderTarget, Surface9* destSurface);
    HRESULT StretchRect(Surface9* source, const RECT* sourceRect, Surface9* dest, const RECT* destRect,
                        D3DTEXTUREFILTERTYPE filter);
    HRESULT ColorFill(Surface9* surface, const RECT* rect, D3DCOLOR color);

    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) const;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
    HRESULT SetViewport(const D3DVIEWPORT9* viewport);
    HRESULT GetViewport(D3DVIEWPORT9* viewport) const;
    HRESULT SetScissorRect(const RECT* rect);
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) const;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) const;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) const;
    HRESULT SetTexture(DWORD stage, Texture9* texture);
    HRESULT GetTexture(DWORD stage, Texture9** texture);
    HRESULT SetMaterial(const D3DMATERIAL9* material);
    HRESULT GetMaterial(D3DMATERIAL9* material) const;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) const;
    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, StateBlock9** block);

    HRESULT SetFVF(DWORD fvf);
    HRESULT GetFVF(DWORD* fvf) const;
    HRESULT SetStreamSource(UINT stream, VertexBuffer9* buffer, UINT offset, UINT stride);
    HRESULT SetIndices(IndexBuffer9* indices);
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primitiveCount);
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride);

    // Test hook: TestCooperativeLevel answers result (D3DERR_DEVICELOST or
    // D3DERR_DEVICENOTRESET) until a successful Reset; D3D_OK ends it.
    void SimulateLoss(HRESULT result);

    // Internals.
    const DeviceState& state() const { return state_; }
    D3DDEVTYPE type() const { return type_; }
    UINT adapter() const { return adapter_; }
    bool MakeCurrent();
    // Runs fn with the context current; D3DERR_INVALIDCALL when it cannot be.
    template <class Fn>
    HRESULT WithContext(Fn&& fn)
    {
        Scope scope(this);
        if (!scope.ok()) return D3DERR_INVALIDCALL;
        return fn();
    }
    void Track(Resource9* resource);
    void Untrack(Resource9* resource);
    // Copies pixels of a render target into a texture-level or plain surface.
    unsigned ReadFramebuffer() const;
    // Sends the queued draws on to the rasterizer without waiting for them,
    // so it works on them while the caller prepares the next ones.
    void Flush();
    // Whether texture rectangles can be cleared in place (glClearTexSubImage).
    bool CanClearTextures() const;
    // The GL format a render target of f is stored in: of B, G, R, A bytes
    // unsized where the context keeps them as they come (read-backs are
    // plain copies), else the sized format.
    int TargetInternalFormat(const detail::GlFormat& f) const;
    // Where released textures and render buffers of this device are kept
    // for reuse (null without a context).
    detail::GlRecycler* Recycler() const;
    // Lock buffers of managed texture levels, at least bytes long (contents
    // undefined); given back on unlock and reused by the next lock.
    std::unique_ptr<uint8_t[]> TakeLockBuffer(size_t bytes, size_t& capacity);
    void ReturnLockBuffer(std::unique_ptr<uint8_t[]> buffer, size_t capacity);

private:
    friend class Direct3D9;
    friend class SwapChain9;
    friend class StateBlock9;
    Device9(Direct3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags);
    ~Device9() override;
    HRESULT Initialise(detail::EglDisplay* display, D3DPRESENT_PARAMETERS* params);
    HRESULT MakeImplicitChain(D3DPRESENT_PARAMETERS* params);
    HRESULT ApplyDrawState(DWORD fvf, UINT stride, unsigned buffer, UINT offset);
    void BindTargets();
    void ApplyRaster();
    bool ResolveSize(D3DPRESENT_PARAMETERS& params) const;
    // Deletes the GL memory kept for reuse, this device's and the pool's.
    void DropKeptMemory();

    Direct3D9* d3d_;
    UINT adapter_;
    D3DDEVTYPE type_;
    HWND focus_;
    DWORD behavior_;
    // Context, programs, framebuffers and kept GL memory: taken from the
    // pool of the display when a released device left one, given back when
    // this device is released.
    std::unique_ptr<detail::DeviceGl> gl_;
    // The software display counted for this device (null for hardware).
    detail::EglDisplay* softwareScreen_ = nullptr;
    DeviceState state_;
    Ref<SwapChain9> implicit_;
    Ref<Surface9> renderTarget_;
    Ref<Surface9> depthStencil_;
    bool targetsDirty_ = true;
    bool inScene_ = false;
    HRESULT lost_ = D3D_OK;
    std::mutex resourcesMutex_;
    std::set<Resource9*> resources_;
};

} // namespace tvx::d3d9
