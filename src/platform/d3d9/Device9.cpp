/*
 * Implements a Direct3D 9 style fixed-function device on top of OpenGL contexts reached through
 * EGL. A Direct3D9 object answers adapter queries and creates a Device9, which takes a set of GL
 * objects from a pool or builds one, then makes its implicit swap chain. State setters record
 * values in DeviceState without calling GL; a draw call turns that record into GL state through
 * ApplyDrawState, which binds targets, raster state, program, uniforms, textures and vertex layout
 * in turn. GL work is wrapped in WithContext or Scope, since it needs the device's context current
 * on the calling thread. State blocks are copies of the same record, so they cover neither the
 * render target nor the depth surface.
 */
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Window.h"
#include "platform/d3d9/DeviceGl.h"
#include "platform/d3d9/GlInternal.h"
#include "platform/d3d9/Pipeline.h"

namespace tvx::d3d9 {

using detail::EglRuntime;

// ---------------------------------------------------------------- state

void DeviceState::SetDefaults()
{
    // Clears the whole array first, so a render state not named below reads as 0. The viewport and
    // scissor are not touched by this method; MakeImplicitChain sets them right after calling it,
    // because they depend on the back buffer size.
    std::fill(std::begin(rs), std::end(rs), 0u);
    auto f2d = [](float f) { DWORD d; std::memcpy(&d, &f, sizeof d); return d; };
    // MakeImplicitChain turns this back on after the defaults when the caller asked for an
    // automatic depth buffer, so the order of those two steps matters.
    rs[D3DRS_ZENABLE] = D3DZB_FALSE; // no automatic depth buffer unless asked for
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_ALPHATESTENABLE] = 0;
    rs[D3DRS_LASTPIXEL] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_DITHERENABLE] = 0;
    rs[D3DRS_ALPHABLENDENABLE] = 0;
    rs[D3DRS_FOGENABLE] = 0;
    rs[D3DRS_SPECULARENABLE] = 0;
    rs[D3DRS_STENCILENABLE] = 0;
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILREF] = 0;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = 1;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_AMBIENT] = 0;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_LOCALVIEWER] = 1;
    rs[D3DRS_NORMALIZENORMALS] = 0;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
    // The low four bits enable red, green, blue and alpha writes in that order; ApplyRaster takes
    // them apart.
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_SCISSORTESTENABLE] = 0;
    rs[D3DRS_SEPARATEALPHABLENDENABLE] = 0;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    (void)f2d;
    for (UINT i = 0; i < kMaxStages; ++i) {
        DWORD* t = tss[i];
        std::fill(t, t + D3DTSS_COUNT, 0u);
        // Stage 0 multiplies texture and current colour and takes alpha from the texture alone;
        // the later stages start disabled, so a plain single-texture draw needs no stage setup.
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Each stage starts by reading the texture coordinate set of its own number: stage 2 uses
        // set 2.
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        DWORD* s = samp[i];
        std::fill(s, s + D3DSAMP_COUNT, 0u);
        s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_BORDERCOLOR] = 0;
        s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MAXANISOTROPY] = 1;
        D3DXMatrixIdentity(&texture[i]);
        // Drops the reference the state holds on the texture. The device destructor relies on this
        // to let go of bound textures while its context is still current.
        textures[i].reset();
    }
    D3DXMatrixIdentity(&world);
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&projection);
    material = D3DMATERIAL9{};
    for (UINT i = 0; i < kMaxLights; ++i) {
        lights[i] = D3DLIGHT9{};
        // A light that is enabled without ever being set is therefore white and points along +z.
        lights[i].Diffuse = {1, 1, 1, 0};
        lights[i].Direction = {0, 0, 1};
        lightEnabled[i] = false;
    }
    fvf = 0;
    // The stream and index buffers are references like the textures, so resetting the state also
    // releases them.
    stream.reset();
    streamOffset = streamStride = 0;
    indices.reset();
}

// ---------------------------------------------------------------- Direct3D9

namespace {
// Guards the two process-wide hooks below, g_filter and g_softwarePresent, which are shared by all
// Direct3D9 objects. It is separate from the per-object mutex_.
std::mutex g_hookMutex;
CreationFilter g_filter;
bool g_softwarePresent = true;
// Its value is not used; its address is the handle that FindSoftwareRasterizer gives out and
// RegisterSoftwareDevice recognises.
int g_softwareToken = 0;
} // namespace

// Returns null when EGL cannot be used, so callers must check the result before asking for
// adapters. Otherwise the new object belongs to the caller.
Direct3D9* Direct3DCreate9(UINT)
{
    if (!EglRuntime::Instance().Available()) return nullptr;
    return new Direct3D9();
}

Direct3D9::Direct3D9() = default;
Direct3D9::~Direct3D9() = default;

UINT Direct3D9::GetAdapterCount() const { return static_cast<UINT>(EglRuntime::Instance().Adapters().size()); }

// An adapter number is a position in the runtime's adapter list, the same numbering CreateDevice
// uses. The strings are written with snprintf, so a name longer than its field is cut but still
// terminated.
HRESULT Direct3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) const
{
    const auto& list = EglRuntime::Instance().Adapters();
    if (adapter >= list.size() || !id) return D3DERR_INVALIDCALL;
    *id = D3DADAPTER_IDENTIFIER9{};
    std::snprintf(id->Description, sizeof id->Description, "%s", list[adapter].name.c_str());
    std::snprintf(id->Driver, sizeof id->Driver, "EGL");
    std::snprintf(id->DeviceName, sizeof id->DeviceName, "adapter%u", adapter);
    return D3D_OK;
}

// Reports a fixed 1920x1080 mode at 60 Hz for each valid adapter; the real screen is not asked.
HRESULT Direct3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) const
{
    if (adapter >= GetAdapterCount() || !mode) return D3DERR_INVALIDCALL;
    mode->Width = 1920;
    mode->Height = 1080;
    mode->RefreshRate = 60;
    mode->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
}

// Fills in the limits this implementation keeps, such as one stream and one render target, which
// SetStreamSource and SetRenderTarget enforce by accepting index 0 only. The texture size here is
// the configured limit; Device9::GetDeviceCaps lowers it further to what its GL context can do.
HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) const
{
    if (adapter >= GetAdapterCount() || !caps) return D3DERR_INVALIDCALL;
    *caps = D3DCAPS9{};
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    caps->MaxTextureWidth = caps->MaxTextureHeight = MaxTextureSize();
    caps->MaxTextureBlendStages = caps->MaxSimultaneousTextures = kMaxStages;
    caps->MaxActiveLights = kMaxLights;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxStreams = 1;
    caps->NumSimultaneousRTs = 1;
    return D3D_OK;
}

// Passing 0 restores the limit of 8192. The value is read under the same lock at each caps query,
// so a change also affects the caps of devices that already exist.
void Direct3D9::SetMaxTextureSize(UINT size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    maxTextureSize_ = size ? size : 8192;
}

UINT Direct3D9::MaxTextureSize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return maxTextureSize_;
}

// Returns an opaque handle for RegisterSoftwareDevice, or null if the software rasterizer is
// switched off by the hook or the runtime has none. The hook lock is dropped before the runtime is
// asked, so the two are not held together.
void* Direct3D9::FindSoftwareRasterizer()
{
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        if (!g_softwarePresent) return nullptr;
    }
    return EglRuntime::Instance().Software() ? &g_softwareToken : nullptr;
}

// Accepts only the handle from FindSoftwareRasterizer. The registration belongs to this one
// Direct3D9 object, and CreateDevice refuses D3DDEVTYPE_SW until it has been made.
HRESULT Direct3D9::RegisterSoftwareDevice(void* initFunction)
{
    if (initFunction != &g_softwareToken || !EglRuntime::Instance().Software()) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(mutex_);
    softwareRegistered_ = true;
    return D3D_OK;
}

void Direct3D9::SetCreationFilter(CreationFilter filter)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_filter = std::move(filter);
}

void Direct3D9::SetSoftwareRasterizerPresent(bool present)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_softwarePresent = present;
}

// Creates a device in four steps: the filter may veto or redirect the request, the type selects an
// EGL display, the Device9 is built, and Initialise gives it a context and swap chain. After the
// first argument check *device is null unless the whole sequence succeeds.
HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS* params, Device9** device)
{
    if (!device || !params) return D3DERR_INVALIDCALL;
    *device = nullptr;
    auto& runtime = EglRuntime::Instance();
    if (adapter >= runtime.Adapters().size()) return D3DERR_INVALIDCALL;
    {
        // The filter is copied under the lock and called outside it, so a filter may itself call
        // SetCreationFilter without deadlocking, and a slow one does not block other threads.
        CreationFilter filter;
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            filter = g_filter;
        }
        if (filter) {
            // A failing result is handed to the caller unchanged. S_FALSE redirects hardware
            // requests only; for the other device types it has no effect.
            const HRESULT hr = filter(adapter, type, *params);
            if (FAILED(hr)) return hr;
            // S_FALSE: let the software rasterizer stand in for a hardware device.
            if (hr == S_FALSE && type == D3DDEVTYPE_HAL) type = D3DDEVTYPE_REF;
        }
    }
    detail::EglDisplay* display = nullptr;
    switch (type) {
    case D3DDEVTYPE_HAL: {
        // The device keeps a pointer to the runtime's own display entry rather than a copy, hence
        // the cast from the const list.
        auto& a = const_cast<detail::EglDisplay&>(runtime.Adapters()[adapter]);
        if (!a.hardware) return D3DERR_NOTAVAILABLE;
        display = &a;
        break;
    }
    case D3DDEVTYPE_SW: {
        // The reference type needs no registration, unlike this one, which is why a redirected
        // hardware request becomes D3DDEVTYPE_REF and not D3DDEVTYPE_SW.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!softwareRegistered_) return D3DERR_INVALIDCALL;
        break;
    }
    case D3DDEVTYPE_REF: break;
    default: return D3DERR_INVALIDCALL;
    }
    const bool software = type != D3DDEVTYPE_HAL;
    // A software display is acquired and must be given back through ReleaseSoftware; a hardware
    // display belongs to the adapter list and is not. The flag asks for a rasterizer that is not
    // shared.
    if (software) display = runtime.AcquireSoftware((behaviorFlags & D3DCREATE_SEPARATE_RASTERIZER) != 0);
    if (!display) return D3DERR_NOTAVAILABLE;
    auto* d = new Device9(this, adapter, type, focusWindow, behaviorFlags);
    // Must be set before Initialise: if that fails, the destructor uses this field to return the
    // acquired display. For hardware devices it is left alone, so nothing is returned.
    if (software) d->softwareScreen_ = display;
    const HRESULT hr = d->Initialise(display, params);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    *device = d;
    return D3D_OK;
}

// ---------------------------------------------------------------- Device9

namespace {
thread_local int t_scopeDepth = 0;
} // namespace

// Makes the device's context current for the lifetime of the object. If it is already current, ok_
// is set but switched_ is not, so nested scopes cost little and only the one that switched undoes
// it. Without a usable context it returns early and changes nothing, which is what lets a
// half-initialised device be destroyed.
Device9::Scope::Scope(Device9* device) : device_(device)
{
    if (!device_ || !device_->gl_ || !device_->gl_->context || device_->gl_->context->context == EGL_NO_CONTEXT) return;
    EGLContext ctx = device_->gl_->context->context;
    if (eglGetCurrentContext() == ctx) {
        ok_ = true;
        return;
    }
    // Remembers what was current before, display included, because the earlier context may belong
    // to another display than the device's.
    previous_ = eglGetCurrentContext();
    prevDisplay_ = eglGetCurrentDisplay();
    ok_ = eglMakeCurrent(device_->gl_->context->display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx) == EGL_TRUE;
    switched_ = ok_;
    ++t_scopeDepth;
}

// Puts back the context that was current before. If there was none, the device's context is
// unbound, so it is current on no thread afterwards and another thread can pick it up.
Device9::Scope::~Scope()
{
    if (!switched_) return;
    --t_scopeDepth;
    if (previous_ && prevDisplay_ != EGL_NO_DISPLAY)
        eglMakeCurrent(prevDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(previous_));
    else
        eglMakeCurrent(device_->gl_->context->display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// The device holds a reference on its Direct3D9 object until the end of its destructor, so the
// parent outlives it. No GL work happens here; Initialise does that and can report failure.
Device9::Device9(Direct3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), behavior_(flags)
{
    d3d_->AddRef();
    state_.SetDefaults();
}

// Tears down in a fixed order: references go first, while the context is current, then the GL
// objects of the resources that outlive the device, and then the context is either pooled or
// destroyed. The software display and the parent object are released last, because the context
// lives on that display.
Device9::~Device9()
{
    bool keep = false;
    {
        Scope scope(this);
        // Resetting the state here, inside the scope, lets textures and buffers whose last
        // reference was the device state free their GL objects with the context current.
        state_.SetDefaults();
        implicit_.reset();
        renderTarget_.reset();
        depthStencil_.reset();
        std::set<Resource9*> orphans;
        {
            std::lock_guard<std::mutex> lock(resourcesMutex_);
            // The set is emptied into a local one, so the loop below runs without holding the lock
            // and later changes to resources_ cannot disturb it.
            orphans.swap(resources_);
        }
        for (Resource9* r : orphans) {
            if (scope.ok()) r->ReleaseGl();
            // A resource the application still holds keeps living without a device. The cleared
            // pointer is how it can tell; StateBlock9, for instance, refuses to work once it is
            // null.
            r->device_ = nullptr;
        }
        // The context goes back to the pool when this thread made it current
        // only for the release, so it is current nowhere afterwards, and the
        // device was not lost.
        keep = gl_ && scope.ok() && scope.switched() && lost_ == D3D_OK;
        if (keep) {
            // A pooled framebuffer object must not keep the old targets attached, or the next
            // device to take this set would start out with them. Depth and stencil are cleared
            // together through the combined attachment point.
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->drawFbo);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // Drains pending GL errors so the next user of this context does not mistake them for
            // its own.
            while (glGetError() != GL_NO_ERROR) {}
        } else if (gl_ && scope.ok()) {
            // Its objects are deleted while the context is current; the
            // context itself after the scope has left it.
            gl_->recycler.DeleteAll();
            gl_->pipeline.reset();
            if (gl_->drawFbo) glDeleteFramebuffers(1, &gl_->drawFbo);
            if (gl_->readFbo) glDeleteFramebuffers(1, &gl_->readFbo);
            gl_->drawFbo = gl_->readFbo = 0;
        }
    }
    if (keep)
        detail::DeviceGlPool::Instance().Give(std::move(gl_));
    // After Give the pointer has been moved from and this does nothing. Otherwise it destroys the
    // context, outside the scope, when it is no longer current through it.
    gl_.reset();
    if (softwareScreen_) detail::EglRuntime::Instance().ReleaseSoftware(softwareScreen_);
    d3d_->Release();
}

// The set holds bare pointers without a reference, so it does not keep resources alive. A resource
// has to be taken out with Untrack before it is freed, since the device destructor dereferences
// whatever is left.
void Device9::Track(Resource9* r)
{
    std::lock_guard<std::mutex> lock(resourcesMutex_);
    resources_.insert(r);
}

void Device9::Untrack(Resource9* r)
{
    std::lock_guard<std::mutex> lock(resourcesMutex_);
    resources_.erase(r);
}

// Hands out memory from the buffers the device keeps for reuse. The capacity written back may
// differ from the size asked for and must go back unchanged through ReturnLockBuffer. Without GL
// objects a plain allocation of at least one byte is made, so a request for 0 bytes gives capacity
// 1.
std::unique_ptr<uint8_t[]> Device9::TakeLockBuffer(size_t bytes, size_t& capacity)
{
    if (!gl_) {
        capacity = std::max<size_t>(bytes, 1);
        return std::unique_ptr<uint8_t[]>(new uint8_t[capacity]);
    }
    return gl_->lockBuffers.Take(bytes, capacity);
}

// When the device has no GL objects the buffer is not kept; the unique_ptr frees it on return.
void Device9::ReturnLockBuffer(std::unique_ptr<uint8_t[]> buffer, size_t capacity)
{
    if (gl_) gl_->lockBuffers.Return(std::move(buffer), capacity);
}

// Frees GL objects held back for reuse, both in this device's recycler and in the pool for the
// same display. The create methods call it after running out of video memory and before their
// second attempt. It deletes GL objects, so the context must be current.
void Device9::DropKeptMemory()
{
    if (!gl_) return;
    gl_->recycler.DeleteAll();
    detail::DeviceGlPool::Instance().Drop(gl_->context->display);
}

void Device9::Flush()
{
    WithContext([]() -> HRESULT {
        glFlush();
        return D3D_OK;
    });
}

bool Device9::CanClearTextures() const { return gl_ && gl_->context && gl_->context->clearTexture; }

// Picks the internal format for a render target texture. Formats laid out as 8-bit BGRA use
// unsized GL_RGBA where the context has bgraTargets set; the others keep the internal format from
// their table entry.
int Device9::TargetInternalFormat(const detail::GlFormat& f) const
{
    const bool bgra = gl_ && gl_->context && gl_->context->bgraTargets;
    return bgra && f.format == GL_BGRA && f.type == GL_UNSIGNED_BYTE ? GL_RGBA : f.internal;
}

unsigned Device9::ReadFramebuffer() const { return gl_ ? gl_->readFbo : 0; }

detail::GlRecycler* Device9::Recycler() const { return gl_ ? &gl_->recycler : nullptr; }

// Replaces the zero and unknown fields of p with real values and tells whether the size fits the
// GL limit. Each dimension is filled in separately: a request for 0x600 on a window of 800x450
// gives 800x600. An empty window counts as 1, so the size is never zero. Needs gl_ to be set, and
// p is changed even when the result is false, so callers pass a copy.
bool Device9::ResolveSize(D3DPRESENT_PARAMETERS& p) const
{
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
        HWND w = p.hDeviceWindow ? p.hDeviceWindow : focus_;
        const QSize size = ClientSizeOf(w);
        if (p.BackBufferWidth == 0) p.BackBufferWidth = size.width() > 0 ? static_cast<UINT>(size.width()) : 1;
        if (p.BackBufferHeight == 0) p.BackBufferHeight = size.height() > 0 ? static_cast<UINT>(size.height()) : 1;
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    const UINT limit = static_cast<UINT>(gl_->context->maxTextureSize);
    return p.BackBufferWidth <= limit && p.BackBufferHeight <= limit;
}

// Takes a ready set of GL objects for the display from the pool, or builds a new one when the pool
// has none. On failure it just returns: CreateDevice then releases the device, and the destructor
// copes with a missing or incomplete gl_.
HRESULT Device9::Initialise(detail::EglDisplay* display, D3DPRESENT_PARAMETERS* params)
{
    gl_ = detail::DeviceGlPool::Instance().Take(display);
    const bool fresh = !gl_;
    if (fresh) {
        gl_ = std::make_unique<detail::DeviceGl>();
        gl_->context = std::make_unique<detail::GlContext>();
        if (!gl_->context->Create(display)) return D3DERR_NOTAVAILABLE;
    }
    Scope scope(this);
    if (!scope.ok()) return D3DERR_NOTAVAILABLE;
    // The pipeline and the framebuffers need a current context, so they are created only after the
    // scope is entered. A set from the pool brings its own.
    if (fresh) {
        gl_->pipeline = std::make_unique<detail::Pipeline>(gl_->context->clipControl);
        glGenFramebuffers(1, &gl_->drawFbo);
        glGenFramebuffers(1, &gl_->readFbo);
    }
    // Direct3D clip space has depth running from 0 to w, while GL by default expects -w to w.
    // Where the extension is available GL is told to use the Direct3D range; the pipeline was
    // given the same flag when it was built.
    if (gl_->context->clipControl) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Pixel rows are transferred without padding. With GL's default alignment of 4, a row of five
    // 16-bit pixels would be taken as 12 bytes instead of 10.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Flat shading in Direct3D takes the colour of a primitive's first vertex; GL uses the last
    // one by default.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    return MakeImplicitChain(params);
}

// Builds the swap chain the device owns and makes its buffers the current targets, for both
// Initialise and Reset. It works on a copy of the parameters, so the caller's structure is changed
// only on success, and then only in the four back buffer fields.
HRESULT Device9::MakeImplicitChain(D3DPRESENT_PARAMETERS* params)
{
    D3DPRESENT_PARAMETERS p = *params;
    if (!p.hDeviceWindow) p.hDeviceWindow = focus_;
    if (!ResolveSize(p)) return D3DERR_NOTAVAILABLE;
    Ref<SwapChain9> chain(new SwapChain9(this, p));
    HRESULT hr = chain->Create();
    if (FAILED(hr)) return hr;
    implicit_ = chain;
    renderTarget_ = Ref<Surface9>::Copy(chain->backBuffer());
    depthStencil_ = Ref<Surface9>::Copy(chain->autoDepth());
    // BindTargets must attach the new surfaces at the next draw or clear, even though the
    // framebuffer object stays the same.
    targetsDirty_ = true;
    // All render state goes back to its defaults, so after a Reset the application has to set
    // textures, buffers and transforms again.
    state_.SetDefaults();
    if (p.EnableAutoDepthStencil) state_.rs[D3DRS_ZENABLE] = D3DZB_TRUE;
    state_.viewport = D3DVIEWPORT9{0, 0, p.BackBufferWidth, p.BackBufferHeight, 0.0f, 1.0f};
    state_.scissor = RECT{0, 0, static_cast<INT>(p.BackBufferWidth), static_cast<INT>(p.BackBufferHeight)};
    params->BackBufferWidth = p.BackBufferWidth;
    params->BackBufferHeight = p.BackBufferHeight;
    params->BackBufferFormat = p.BackBufferFormat;
    params->BackBufferCount = p.BackBufferCount;
    return D3D_OK;
}

HRESULT Device9::TestCooperativeLevel() const { return lost_; }

// Stores the code that TestCooperativeLevel reports until a successful Reset clears it. While it
// is D3DERR_DEVICELOST, Reset is refused, so a simulated recovery has to pass through another
// value such as D3DERR_DEVICENOTRESET. A device destroyed with a code other than D3D_OK does not
// return its context to the pool.
void Device9::SimulateLoss(HRESULT result) { lost_ = result; }

// Takes the smaller of the configured limit and the context's own: 8192 against a GL limit of 4096
// reports 4096. CreateTexture checks sizes against this result.
HRESULT Device9::GetDeviceCaps(D3DCAPS9* caps) const
{
    HRESULT hr = d3d_->GetDeviceCaps(adapter_, type_, caps);
    if (SUCCEEDED(hr) && gl_) {
        const DWORD gl = static_cast<DWORD>(gl_->context->maxTextureSize);
        caps->MaxTextureWidth = std::min(caps->MaxTextureWidth, gl);
        caps->MaxTextureHeight = std::min(caps->MaxTextureHeight, gl);
    }
    return hr;
}

HRESULT Device9::GetDirect3D(Direct3D9** d3d)
{
    if (!d3d) return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *d3d = d3d_;
    return D3D_OK;
}

HRESULT Device9::GetDisplayMode(UINT, D3DDISPLAYMODE* mode) const { return d3d_->GetAdapterDisplayMode(adapter_, mode); }

// Drops the old chain and targets before making new ones, so the device does not hold both sets at
// once. If the new chain fails, the device is left without any: drawing, Present and GetSwapChain
// then return D3DERR_INVALIDCALL until a later Reset succeeds, and lost_ keeps its value.
HRESULT Device9::Reset(D3DPRESENT_PARAMETERS* params)
{
    if (!params) return D3DERR_INVALIDCALL;
    if (lost_ == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
    return WithContext([&]() -> HRESULT {
        implicit_.reset();
        renderTarget_.reset();
        depthStencil_.reset();
        const HRESULT hr = MakeImplicitChain(params);
        if (FAILED(hr)) return hr;
        lost_ = D3D_OK;
        return D3D_OK;
    });
}

HRESULT Device9::Present(const RECT* src, const RECT* dst, HWND window, const void* dirty)
{
    if (!implicit_) return D3DERR_INVALIDCALL;
    return implicit_->Present(src, dst, window, dirty, 0);
}

// Makes a further swap chain that the caller owns. Unlike MakeImplicitChain it changes neither the
// render target nor the state, and it copies back all the parameters, including the window that
// was filled in from the focus window.
HRESULT Device9::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, SwapChain9** chain)
{
    if (!params || !chain) return D3DERR_INVALIDCALL;
    *chain = nullptr;
    return WithContext([&]() -> HRESULT {
        D3DPRESENT_PARAMETERS p = *params;
        if (!p.hDeviceWindow) p.hDeviceWindow = focus_;
        if (!ResolveSize(p)) return D3DERR_NOTAVAILABLE;
        auto* c = new SwapChain9(this, p);
        const HRESULT hr = c->Create();
        if (FAILED(hr)) {
            c->Release();
            return hr;
        }
        *params = p;
        *chain = c;
        return D3D_OK;
    });
}

// Only the implicit chain can be fetched, as index 0; additional chains are known to their creator
// alone. The caller gets a reference of its own and must release it.
HRESULT Device9::GetSwapChain(UINT index, SwapChain9** chain)
{
    if (index != 0 || !chain || !implicit_) return D3DERR_INVALIDCALL;
    implicit_->AddRef();
    *chain = implicit_.get();
    return D3D_OK;
}

HRESULT Device9::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, Surface9** surface)
{
    if (swapChain != 0 || !implicit_) return D3DERR_INVALIDCALL;
    return implicit_->GetBackBuffer(index, type, surface);
}

HRESULT Device9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD,
                                           BOOL, Surface9** surface, void*)
{
    if (!surface || width == 0 || height == 0) return D3DERR_INVALIDCALL;
    // Format D3DFMT_D24S8 is the one that gets stencil support: BindTargets, ApplyRaster and Clear
    // all test for it by name, so a new stencil format would have to be added there too.
    if (format != D3DFMT_D24S8 && format != D3DFMT_D24X8 && format != D3DFMT_D16) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    return WithContext([&]() -> HRESULT {
        D3DSURFACE_DESC d;
        d.Format = format;
        d.Usage = D3DUSAGE_DEPTHSTENCIL;
        d.Width = width;
        d.Height = height;
        auto* s = new Surface9(this, Surface9::Kind::DepthStencil, d, false);
        HRESULT hr = s->CreateGl();
        // Only running out of video memory is worth a second attempt. The failed surface is
        // released and a fresh one made, so the retry does not start from partly created GL
        // objects. Any other error goes straight to the caller.
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            // GL memory kept for reuse goes first, then once more.
            s->Release();
            DropKeptMemory();
            s = new Surface9(this, Surface9::Kind::DepthStencil, d, false);
            hr = s->CreateGl();
        }
        if (FAILED(hr)) {
            s->Release();
            return hr;
        }
        *surface = s;
        return D3D_OK;
    });
}

HRESULT Device9::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD,
                                    BOOL lockable, Surface9** surface, void*)
{
    if (!surface || width == 0 || height == 0) return D3DERR_INVALIDCALL;
    // Only these two 32-bit colour formats are accepted. The difference between them matters
    // later, as drawing and clearing hold the fourth byte of an X8 target at 255.
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    return WithContext([&]() -> HRESULT {
        D3DSURFACE_DESC d;
        d.Format = format;
        d.Usage = D3DUSAGE_RENDERTARGET;
        d.Width = width;
        d.Height = height;
        auto* s = new Surface9(this, Surface9::Kind::RenderTarget, d, lockable != 0);
        HRESULT hr = s->CreateGl();
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            // GL memory kept for reuse goes first, then once more.
            s->Release();
            DropKeptMemory();
            s = new Surface9(this, Surface9::Kind::RenderTarget, d, lockable != 0);
            hr = s->CreateGl();
        }
        if (FAILED(hr)) {
            s->Release();
            return hr;
        }
        *surface = s;
        return D3D_OK;
    });
}

// Null is allowed and detaches the depth buffer. Depth and stencil tests are then off whatever the
// render states say, and Clear refuses the depth and stencil flags.
HRESULT Device9::SetDepthStencilSurface(Surface9* surface)
{
    if (surface && surface->kind() != Surface9::Kind::DepthStencil) return D3DERR_INVALIDCALL;
    depthStencil_ = Ref<Surface9>::Copy(surface);
    targetsDirty_ = true;
    return D3D_OK;
}

HRESULT Device9::GetDepthStencilSurface(Surface9** surface)
{
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = depthStencil_.get();
    // Having no depth surface is reported as D3DERR_NOTFOUND with *surface set to null, so the
    // caller can tell it from a bad argument.
    if (!*surface) return D3DERR_NOTFOUND;
    (*surface)->AddRef();
    return D3D_OK;
}

// A texture level qualifies only if the texture was created with D3DUSAGE_RENDERTARGET and has a
// GL texture. Null is refused, since a device must keep a colour target.
HRESULT Device9::SetRenderTarget(DWORD index, Surface9* surface)
{
    if (index != 0) return D3DERR_INVALIDCALL;
    if (!surface) return D3DERR_INVALIDCALL;
    const bool isTarget = surface->kind() == Surface9::Kind::RenderTarget ||
                          (surface->kind() == Surface9::Kind::TextureLevel && surface->glTexture() &&
                           (surface->desc().Usage & D3DUSAGE_RENDERTARGET));
    if (!isTarget) return D3DERR_INVALIDCALL;
    renderTarget_ = Ref<Surface9>::Copy(surface);
    targetsDirty_ = true;
    const auto& d = surface->desc();
    // Changing the target resets the viewport and scissor to the whole surface, even if the same
    // surface is set again. A caller that wants a smaller viewport has to set it after this call.
    state_.viewport = D3DVIEWPORT9{0, 0, d.Width, d.Height, 0.0f, 1.0f};
    state_.scissor = RECT{0, 0, static_cast<INT>(d.Width), static_cast<INT>(d.Height)};
    return D3D_OK;
}

HRESULT Device9::GetRenderTarget(DWORD index, Surface9** surface)
{
    if (index != 0 || !surface || !renderTarget_) return D3DERR_INVALIDCALL;
    renderTarget_->AddRef();
    *surface = renderTarget_.get();
    return D3D_OK;
}

// Checks the request, settles the number of mipmap levels and creates the texture, retrying once
// after freeing kept memory like the other create methods. *texture is null on each failure past
// the first check.
HRESULT Device9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               Texture9** texture, void*)
{
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (width == 0 || height == 0) return D3DERR_INVALIDCALL;
    if (Surface9::BytesPerPixel(format) == 0) return D3DERR_INVALIDCALL;
    D3DCAPS9 caps;
    GetDeviceCaps(&caps);
    if (width > caps.MaxTextureWidth || height > caps.MaxTextureHeight) return D3DERR_INVALIDCALL;
    // Render target textures live in the default pool only, so they have no copy in system memory
    // to restore from.
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    UINT full = 1;
    // Counts the levels down to 1x1, halving each side and holding it at 1. A 256x64 texture has 9
    // levels; a 5x3 one has 3, namely 5x3, 2x1 and 1x1.
    for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) ++full;
    // Zero asks for the full chain, and a number that is too large is cut to it rather than
    // refused.
    if (levels == 0 || levels > full) levels = full;
    return WithContext([&]() -> HRESULT {
        auto* t = new Texture9(this, width, height, levels, usage, format, pool);
        HRESULT hr = t->CreateGl();
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            // GL memory kept for reuse goes first, then once more.
            t->Release();
            DropKeptMemory();
            t = new Texture9(this, width, height, levels, usage, format, pool);
            hr = t->CreateGl();
        }
        if (FAILED(hr)) {
            t->Release();
            return hr;
        }
        *texture = t;
        return D3D_OK;
    });
}

HRESULT Device9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, VertexBuffer9** buffer, void*)
{
    if (!buffer || length == 0) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    return WithContext([&]() -> HRESULT {
        *buffer = new VertexBuffer9(this, length, usage, fvf, pool);
        return D3D_OK;
    });
}

HRESULT Device9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IndexBuffer9** buffer,
                                   void*)
{
    if (!buffer || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    return WithContext([&]() -> HRESULT {
        *buffer = new IndexBuffer9(this, length, usage, format, pool);
        return D3D_OK;
    });
}

// This surface lives in system memory and needs no context, so it is filled with zeros right here,
// pitch times height bytes. It is the kind GetRenderTargetData accepts as its destination.
HRESULT Device9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             Surface9** surface, void*)
{
    if (!surface || width == 0 || height == 0 || Surface9::BytesPerPixel(format) == 0) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d;
    d.Format = format;
    d.Pool = pool;
    d.Width = width;
    d.Height = height;
    auto* s = new Surface9(this, Surface9::Kind::OffscreenPlain, d, true);
    s->memory_.assign(static_cast<size_t>(s->pitch()) * height, 0);
    *surface = s;
    return D3D_OK;
}

// Copies a GL surface into system memory by way of a temporary array. Size and format must match
// exactly, because nothing is scaled or converted between the two surfaces.
HRESULT Device9::GetRenderTargetData(Surface9* rt, Surface9* dest)
{
    if (!rt || !dest || !rt->glTexture()) return D3DERR_INVALIDCALL;
    const auto& a = rt->desc();
    const auto& b = dest->desc();
    if (a.Width != b.Width || a.Height != b.Height || a.Format != b.Format ||
        dest->kind() != Surface9::Kind::OffscreenPlain)
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t> pixels;
    const HRESULT hr = rt->ReadPixels(pixels);
    if (FAILED(hr)) return hr;
    return dest->WritePixels(pixels.data());
}

HRESULT Device9::StretchRect(Surface9* source, const RECT* sr, Surface9* dest, const RECT* dr,
                             D3DTEXTUREFILTERTYPE filter)
{
    if (!source || !dest || !source->glTexture() || !dest->glTexture()) return D3DERR_INVALIDCALL;
    // As in Direct3D, a managed texture is written through locks only.
    if (dest->ManagedLevel()) return D3DERR_INVALIDCALL;
    return WithContext([&]() -> HRESULT {
        const auto& a = source->desc();
        const auto& b = dest->desc();
        // A null rectangle stands for the whole surface. Targets are stored top row first, so
        // Direct3D's top and bottom serve as GL's y values without flipping.
        RECT s = sr ? *sr : RECT{0, 0, static_cast<INT>(a.Width), static_cast<INT>(a.Height)};
        RECT d = dr ? *dr : RECT{0, 0, static_cast<INT>(b.Width), static_cast<INT>(b.Height)};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_->readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->glTexture(),
                               static_cast<GLint>(source->level()));
        GLuint tmp = 0;
        // The read framebuffer already holds the source, so the destination needs a second one. It
        // is temporary, which leaves drawFbo and its attachments alone.
        glGenFramebuffers(1, &tmp);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dest->glTexture(),
                               static_cast<GLint>(dest->level()));
        // The scissor test also clips blits, so a rectangle left over from an earlier draw or
        // clear would cut the copy. The next draw sets it again in ApplyRaster.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Only D3DTEXF_POINT copies without smoothing; the other filter values, D3DTEXF_NONE
        // included, use linear filtering.
        glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, GL_COLOR_BUFFER_BIT,
                          filter == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR);
        glDeleteFramebuffers(1, &tmp);
        targetsDirty_ = true;
        return D3D_OK;
    });
}

HRESULT Device9::ColorFill(Surface9* surface, const RECT* rect, D3DCOLOR color)
{
    if (!surface || !surface->glTexture() || surface->ManagedLevel()) return D3DERR_INVALIDCALL;
    return WithContext([&]() -> HRESULT {
        // Borrows the read framebuffer as the draw target. That works because code that reads
        // through it attaches its own source first, as StretchRect does.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->readFbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface->glTexture(),
                               static_cast<GLint>(surface->level()));
        const auto& d = surface->desc();
        RECT r = rect ? *rect : RECT{0, 0, static_cast<INT>(d.Width), static_cast<INT>(d.Height)};
        // glClear takes no rectangle, so the area is limited through the scissor test. A RECT of
        // 10, 20, 110, 70 becomes an origin of 10, 20 and a size of 100 by 50.
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const bool x8 = d.Format == D3DFMT_X8R8G8B8 || d.Format == D3DFMT_X8B8G8R8;
        // The colour is packed as ARGB with eight bits each: 0x80FF0000 gives red 1, green and
        // blue 0 and alpha 128/255, about 0.5. On an X8 surface alpha is written as 1 instead.
        glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                     x8 ? 1.0f : ((color >> 24) & 0xFF) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        targetsDirty_ = true;
        return D3D_OK;
    });
}

// BeginScene and EndScene only check that they are called in pairs; the draw methods do not look
// at inScene_.
HRESULT Device9::BeginScene()
{
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device9::EndScene()
{
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

// Binds the device's own framebuffer each time, because StretchRect and ColorFill leave another
// one bound. The attachments are costlier and are renewed only after targetsDirty_ was set, so
// code that replaces renderTarget_ or depthStencil_ has to set that flag.
void Device9::BindTargets()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->drawFbo);
    if (!targetsDirty_) return;
    targetsDirty_ = false;
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           renderTarget_ ? renderTarget_->glTexture() : 0,
                           renderTarget_ ? static_cast<GLint>(renderTarget_->level()) : 0);
    GLuint rb = depthStencil_ ? depthStencil_->glRenderbuffer() : 0;
    const bool stencil = depthStencil_ && depthStencil_->desc().Format == D3DFMT_D24S8;
    // Both depth and stencil are detached first. Otherwise a change from a D24S8 surface to a D16
    // one would replace the depth attachment and leave the old stencil in place.
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (rb)
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, rb);
}

namespace {
// The helpers up to BlendOpGl map Direct3D state values to GL ones. A value they do not know falls
// back to a harmless setting, here a test that passes, rather than to an error.
GLenum CompareGl(DWORD f)
{
    switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}
GLenum StencilOpGl(DWORD op)
{
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    // The names cross over: GL_INCR stops at the maximum and so matches INCRSAT, while Direct3D's
    // plain INCR wraps round and needs GL_INCR_WRAP. The same holds for the two decrements.
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}
GLenum BlendGl(DWORD b)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}
GLenum BlendOpGl(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}
bool IsX8(const Surface9* s)
{
    return s && (s->desc().Format == D3DFMT_X8R8G8B8 || s->desc().Format == D3DFMT_X8B8G8R8);
}
void SetViewportGl(const D3DVIEWPORT9& v)
{
    glViewport(static_cast<GLint>(v.X), static_cast<GLint>(v.Y), static_cast<GLsizei>(v.Width),
               static_cast<GLsizei>(v.Height));
    glDepthRange(v.MinZ, v.MaxZ);
}
} // namespace

// Translates the recorded render states into GL before each draw. Nothing is cached, because
// Clear, ColorFill and StretchRect change the scissor and write masks without putting them back.
// Runs after BindTargets, and the depth and colour settings depend on which surfaces are bound.
void Device9::ApplyRaster()
{
    const DWORD* rs = state_.rs;
    SetViewportGl(state_.viewport);
    if (rs[D3DRS_SCISSORTESTENABLE]) {
        glEnable(GL_SCISSOR_TEST);
        const RECT& r = state_.scissor;
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    // Culling: our targets are stored top row first (y flipped), which turns
    // Direct3D's clockwise into GL's counter-clockwise.
    if (rs[D3DRS_CULLMODE] == D3DCULL_NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_CCW : GL_CW);
    }
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                     : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                             : GL_FILL);
    // Both the state and a depth surface are needed. With the GL depth test disabled, depth writes
    // stop as well, so the write mask does not have to be set in the other branch.
    const bool depth = rs[D3DRS_ZENABLE] != D3DZB_FALSE && depthStencil_;
    if (depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareGl(rs[D3DRS_ZFUNC]));
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    const bool stencil = rs[D3DRS_STENCILENABLE] && depthStencil_ && depthStencil_->desc().Format == D3DFMT_D24S8;
    if (stencil) {
        glEnable(GL_STENCIL_TEST);
        // The reference value is cut to the 8 bits a D24S8 surface stores.
        glStencilFunc(CompareGl(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF),
                      rs[D3DRS_STENCILMASK]);
        glStencilOp(StencilOpGl(rs[D3DRS_STENCILFAIL]), StencilOpGl(rs[D3DRS_STENCILZFAIL]),
                    StencilOpGl(rs[D3DRS_STENCILPASS]));
        glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        // Without the separate flag the colour factors and operation apply to alpha too, and the
        // alpha render states are ignored.
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            glBlendFuncSeparate(BlendGl(rs[D3DRS_SRCBLEND]), BlendGl(rs[D3DRS_DESTBLEND]),
                                BlendGl(rs[D3DRS_SRCBLENDALPHA]), BlendGl(rs[D3DRS_DESTBLENDALPHA]));
            glBlendEquationSeparate(BlendOpGl(rs[D3DRS_BLENDOP]), BlendOpGl(rs[D3DRS_BLENDOPALPHA]));
        } else {
            glBlendFunc(BlendGl(rs[D3DRS_SRCBLEND]), BlendGl(rs[D3DRS_DESTBLEND]));
            glBlendEquation(BlendOpGl(rs[D3DRS_BLENDOP]));
        }
    } else {
        glDisable(GL_BLEND);
    }
    // Bits 0 to 3 stand for red, green, blue and alpha, so a value of 7 writes colour and leaves
    // alpha untouched.
    const DWORD cw = rs[D3DRS_COLORWRITEENABLE];
    // An X8 target keeps its fourth byte at 255.
    glColorMask(cw & 1, (cw >> 1) & 1, (cw >> 2) & 1, IsX8(renderTarget_.get()) ? GL_FALSE : ((cw >> 3) & 1));
}

// Clears the chosen buffers inside the viewport. The GL write masks also apply to glClear, so each
// buffer's mask is opened before it is cleared; the next draw sets the masks it needs. Asking for
// depth or stencil without a depth surface is an error, and then nothing is cleared.
HRESULT Device9::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
    return WithContext([&]() -> HRESULT {
        BindTargets();
        GLbitfield mask = 0;
        if (flags & D3DCLEAR_TARGET) {
            mask |= GL_COLOR_BUFFER_BIT;
            const bool x8 = IsX8(renderTarget_.get());
            glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                         x8 ? 1.0f : ((color >> 24) & 0xFF) / 255.0f);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
        if (flags & D3DCLEAR_ZBUFFER) {
            mask |= GL_DEPTH_BUFFER_BIT;
            glClearDepth(z);
            glDepthMask(GL_TRUE);
        }
        // The stencil flag is dropped without an error when the depth format has no stencil, so a
        // combined depth and stencil clear still works on D16 or D24X8.
        if ((flags & D3DCLEAR_STENCIL) && depthStencil_->desc().Format == D3DFMT_D24S8) {
            mask |= GL_STENCIL_BUFFER_BIT;
            glClearStencil(static_cast<GLint>(stencil & 0xFF));
            glStencilMask(0xFF);
        }
        // A clear covers the viewport, or the given rectangles inside it.
        const D3DVIEWPORT9& v = state_.viewport;
        glEnable(GL_SCISSOR_TEST);
        // Cuts a rectangle to the viewport and clears what is left. With a viewport at 100, 0 of
        // size 200x100, the rectangle 50, 10 to 150, 40 becomes 100, 10 to 150, 40, which is a
        // scissor box of 50 by 30. An empty result is skipped, so rectangles outside the viewport
        // do nothing.
        auto clearRect = [&](INT x1, INT y1, INT x2, INT y2) {
            x1 = std::max<INT>(x1, static_cast<INT>(v.X));
            y1 = std::max<INT>(y1, static_cast<INT>(v.Y));
            x2 = std::min<INT>(x2, static_cast<INT>(v.X + v.Width));
            y2 = std::min<INT>(y2, static_cast<INT>(v.Y + v.Height));
            if (x2 <= x1 || y2 <= y1) return;
            glScissor(x1, y1, x2 - x1, y2 - y1);
            glClear(mask);
        };
        // A count without a rectangle list clears the whole viewport, the same as a count of 0.
        if (count && rects)
            for (DWORD i = 0; i < count; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
        else
            clearRect(static_cast<INT>(v.X), static_cast<INT>(v.Y), static_cast<INT>(v.X + v.Width),
                      static_cast<INT>(v.Y + v.Height));
        return D3D_OK;
    });
}

// Records a matrix for the next draw. World matrices beyond the first are accepted and dropped,
// while GetTransform reports an error for them, so they cannot be read back.
HRESULT Device9::SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m)
{
    if (!m) return D3DERR_INVALIDCALL;
    if (s == D3DTS_WORLD) state_.world = *m;
    else if (s == D3DTS_VIEW) state_.view = *m;
    else if (s == D3DTS_PROJECTION) state_.projection = *m;
    else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) state_.texture[s - D3DTS_TEXTURE0] = *m;
    else if (s > D3DTS_WORLD) return D3D_OK; // further world matrices (blending) are not used
    else return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device9::GetTransform(D3DTRANSFORMSTATETYPE s, D3DMATRIX* m) const
{
    if (!m) return D3DERR_INVALIDCALL;
    if (s == D3DTS_WORLD) *m = state_.world;
    else if (s == D3DTS_VIEW) *m = state_.view;
    else if (s == D3DTS_PROJECTION) *m = state_.projection;
    else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) *m = state_.texture[s - D3DTS_TEXTURE0];
    else return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device9::MultiplyTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m)
{
    D3DXMATRIX cur;
    HRESULT hr = GetTransform(s, &cur);
    if (FAILED(hr)) return hr;
    D3DXMATRIX r = cur * D3DXMATRIX(*m);
    return SetTransform(s, &r);
}

// Empty viewports are refused. The rectangle is not compared with the render target's size, and it
// takes effect at the next draw or clear.
HRESULT Device9::SetViewport(const D3DVIEWPORT9* v)
{
    if (!v || v->Width == 0 || v->Height == 0) return D3DERR_INVALIDCALL;
    state_.viewport = *v;
    return D3D_OK;
}

HRESULT Device9::GetViewport(D3DVIEWPORT9* v) const
{
    if (!v) return D3DERR_INVALIDCALL;
    *v = state_.viewport;
    return D3D_OK;
}

HRESULT Device9::SetScissorRect(const RECT* r)
{
    if (!r) return D3DERR_INVALIDCALL;
    state_.scissor = *r;
    return D3D_OK;
}

// Checks only the state's number, not the value. A value that makes no sense is accepted here and
// falls to a default when a draw translates it.
HRESULT Device9::SetRenderState(D3DRENDERSTATETYPE s, DWORD v)
{
    if (s >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    state_.rs[s] = v;
    return D3D_OK;
}

HRESULT Device9::GetRenderState(D3DRENDERSTATETYPE s, DWORD* v) const
{
    if (s >= D3DRS_COUNT || !v) return D3DERR_INVALIDCALL;
    *v = state_.rs[s];
    return D3D_OK;
}

HRESULT Device9::SetSamplerState(DWORD i, D3DSAMPLERSTATETYPE t, DWORD v)
{
    if (i >= kMaxStages || t >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    state_.samp[i][t] = v;
    return D3D_OK;
}

HRESULT Device9::GetSamplerState(DWORD i, D3DSAMPLERSTATETYPE t, DWORD* v) const
{
    if (i >= kMaxStages || t >= D3DSAMP_COUNT || !v) return D3DERR_INVALIDCALL;
    *v = state_.samp[i][t];
    return D3D_OK;
}

HRESULT Device9::SetTextureStageState(DWORD i, D3DTEXTURESTAGESTATETYPE t, DWORD v)
{
    if (i >= kMaxStages || t >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    state_.tss[i][t] = v;
    return D3D_OK;
}

HRESULT Device9::GetTextureStageState(DWORD i, D3DTEXTURESTAGESTATETYPE t, DWORD* v) const
{
    if (i >= kMaxStages || t >= D3DTSS_COUNT || !v) return D3DERR_INVALIDCALL;
    *v = state_.tss[i][t];
    return D3D_OK;
}

// The state holds a reference to the texture, so the application may release its own while the
// texture is bound. Null empties the stage.
HRESULT Device9::SetTexture(DWORD i, Texture9* t)
{
    if (i >= kMaxStages) return D3DERR_INVALIDCALL;
    state_.textures[i] = Ref<Texture9>::Copy(t);
    return D3D_OK;
}

HRESULT Device9::GetTexture(DWORD i, Texture9** t)
{
    if (i >= kMaxStages || !t) return D3DERR_INVALIDCALL;
    *t = state_.textures[i].get();
    // An empty stage is not an error: the result is D3D_OK with a null texture, so the caller must
    // test the pointer before releasing it.
    if (*t) (*t)->AddRef();
    return D3D_OK;
}

HRESULT Device9::SetMaterial(const D3DMATERIAL9* m)
{
    if (!m) return D3DERR_INVALIDCALL;
    state_.material = *m;
    return D3D_OK;
}

HRESULT Device9::GetMaterial(D3DMATERIAL9* m) const
{
    if (!m) return D3DERR_INVALIDCALL;
    *m = state_.material;
    return D3D_OK;
}

HRESULT Device9::SetLight(DWORD i, const D3DLIGHT9* l)
{
    if (i >= kMaxLights || !l) return D3DERR_INVALIDCALL;
    state_.lights[i] = *l;
    return D3D_OK;
}

HRESULT Device9::GetLight(DWORD i, D3DLIGHT9* l) const
{
    if (i >= kMaxLights || !l) return D3DERR_INVALIDCALL;
    *l = state_.lights[i];
    return D3D_OK;
}

HRESULT Device9::LightEnable(DWORD i, BOOL enable)
{
    if (i >= kMaxLights) return D3DERR_INVALIDCALL;
    state_.lightEnabled[i] = enable != 0;
    return D3D_OK;
}

// Takes a snapshot of the complete DeviceState whatever block type is asked for. Viewport and
// scissor are part of it; the render target and depth surface are not.
HRESULT Device9::CreateStateBlock(D3DSTATEBLOCKTYPE, StateBlock9** block)
{
    if (!block) return D3DERR_INVALIDCALL;
    auto* b = new StateBlock9(this);
    b->state_ = state_;
    *block = b;
    return D3D_OK;
}

HRESULT Device9::SetFVF(DWORD fvf)
{
    state_.fvf = fvf;
    return D3D_OK;
}

HRESULT Device9::GetFVF(DWORD* fvf) const
{
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = state_.fvf;
    return D3D_OK;
}

// Only stream 0 exists. The range is checked when drawing, not here, and a stride of 0 means that
// the draw works it out from the vertex format in force at that moment.
HRESULT Device9::SetStreamSource(UINT stream, VertexBuffer9* buffer, UINT offset, UINT stride)
{
    if (stream != 0) return D3DERR_INVALIDCALL;
    state_.stream = Ref<VertexBuffer9>::Copy(buffer);
    state_.streamOffset = offset;
    state_.streamStride = stride;
    return D3D_OK;
}

HRESULT Device9::SetIndices(IndexBuffer9* indices)
{
    state_.indices = Ref<IndexBuffer9>::Copy(indices);
    return D3D_OK;
}

namespace {
// Number of vertices or indices that a primitive count needs: 10 triangles take 30 as a list but
// 12 as a strip or fan. Unknown types give 0, which the draw methods refuse, so ModeGl's default
// is reached by strips alone.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT prims)
{
    switch (type) {
    case D3DPT_POINTLIST: return prims;
    case D3DPT_LINELIST: return prims * 2;
    case D3DPT_LINESTRIP: return prims + 1;
    case D3DPT_TRIANGLELIST: return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return prims + 2;
    default: return 0;
    }
}
GLenum ModeGl(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLE_STRIP;
    }
}
void ColorOf(const D3DCOLORVALUE& c, float out[4])
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}
// Unpacks a 32-bit ARGB colour into red, green, blue, alpha order, each from 0 to 1.
void ArgbToFloat(DWORD c, float out[4])
{
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}
} // namespace

// Brings GL in line with the recorded state for one draw. The caller passes the vertex buffer,
// stride and byte offset, so buffered and user-memory draws share it. It must run with the context
// current, and after it fails the caller must not draw, as GL may be only partly set up.
HRESULT Device9::ApplyDrawState(DWORD fvf, UINT stride, unsigned buffer, UINT offset)
{
    if (!renderTarget_) return D3DERR_INVALIDCALL;
    BindTargets();
    ApplyRaster();
    // The program depends on both the state and the vertex format, so a change in either can
    // select another one. Its uniform locations are below 0 for inputs the program does not use,
    // which is what the checks that follow test.
    const detail::Program* p = gl_->pipeline->ProgramFor(state_, fvf);
    if (!p) return D3DERR_DRIVERINTERNALERROR;
    glUseProgram(p->id);

    // Direct3D multiplies row vectors from the left, so world comes first and projection last.
    const D3DXMATRIX wv = state_.world * state_.view;
    const D3DXMATRIX wvp = wv * state_.projection;
    // The matrices are uploaded untransposed. GL reads the rows as columns, which makes matrix
    // times column vector in a shader equal to Direct3D's row vector times matrix.
    glUniformMatrix4fv(p->wvp, 1, GL_FALSE, &wvp.m[0][0]);
    if (p->wv >= 0) glUniformMatrix4fv(p->wv, 1, GL_FALSE, &wv.m[0][0]);
    if (p->normalMat >= 0) {
        // Normals go through the inverse transpose of world x view, as the
        // fixed-function pipeline lights them: the cofactor matrix divided by
        // the determinant. The shader normalises, so only the determinant's
        // sign matters: a mirroring matrix (negative determinant) keeps a
        // face's normal on the side it faces. A singular matrix keeps the
        // plain cofactor matrix, which is still defined there.
        const float (*a)[4] = wv.m;
        // Cofactors of the upper 3x3 part. Scaling x by 2 gives the diagonal 1, 2, 2, which tilts
        // normals the right way on a stretched surface. Mirroring x gives 1, -1, -1 with
        // determinant -1, and the sign change below turns that into -1, 1, 1, so a normal along z
        // stays as it was.
        float c[9];
        c[0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
        c[1] = -(a[1][0] * a[2][2] - a[1][2] * a[2][0]);
        c[2] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
        c[3] = -(a[0][1] * a[2][2] - a[0][2] * a[2][1]);
        c[4] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
        c[5] = -(a[0][0] * a[2][1] - a[0][1] * a[2][0]);
        c[6] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
        c[7] = -(a[0][0] * a[1][2] - a[0][2] * a[1][0]);
        c[8] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
        const float det = a[0][0] * c[0] + a[0][1] * c[1] + a[0][2] * c[2];
        if (det < 0)
            for (float& v : c) v = -v;
        glUniformMatrix3fv(p->normalMat, 1, GL_FALSE, c);
    }
    // Uploads all stage matrices in one call, which relies on the array being plain floats with no
    // gaps between matrices.
    if (p->texMat >= 0) glUniformMatrix4fv(p->texMat, kMaxStages, GL_FALSE, &state_.texture[0].m[0][0]);
    float v4[4];
    if (p->tfactor >= 0) {
        ArgbToFloat(state_.rs[D3DRS_TEXTUREFACTOR], v4);
        glUniform4fv(p->tfactor, 1, v4);
    }
    if (p->stageConst >= 0) {
        float consts[kMaxStages * 4];
        for (UINT i = 0; i < kMaxStages; ++i) ArgbToFloat(state_.tss[i][D3DTSS_CONSTANT], consts + 4 * i);
        glUniform4fv(p->stageConst, kMaxStages, consts);
    }
    // The reference is passed on the 0 to 255 scale, not as a fraction.
    if (p->alphaRef >= 0) glUniform1f(p->alphaRef, static_cast<float>(state_.rs[D3DRS_ALPHAREF] & 0xFF));
    if (p->viewport >= 0)
        glUniform4f(p->viewport, static_cast<float>(state_.viewport.X), static_cast<float>(state_.viewport.Y),
                    static_cast<float>(state_.viewport.Width), static_cast<float>(state_.viewport.Height));
    // Each lighting uniform on its own: a material colour that comes from the
    // vertices instead is not in the program, and the others still count.
    const auto& m = state_.material;
    if (p->matDiffuse >= 0) { ColorOf(m.Diffuse, v4); glUniform4fv(p->matDiffuse, 1, v4); }
    if (p->matAmbient >= 0) { ColorOf(m.Ambient, v4); glUniform4fv(p->matAmbient, 1, v4); }
    if (p->matSpecular >= 0) { ColorOf(m.Specular, v4); glUniform4fv(p->matSpecular, 1, v4); }
    if (p->matEmissive >= 0) { ColorOf(m.Emissive, v4); glUniform4fv(p->matEmissive, 1, v4); }
    if (p->matPower >= 0) glUniform1f(p->matPower, m.Power);
    if (p->ambient >= 0) {
        ArgbToFloat(state_.rs[D3DRS_AMBIENT], v4);
        glUniform4fv(p->ambient, 1, v4);
    }
    if (p->lightCount > 0) {
        // Room for 8 lights, with four floats each or three for directions and positions. The
        // program's lightCount must not exceed 8, so raising the limit means enlarging these
        // arrays too.
        float dif[32] = {}, spc[32] = {}, amb[32] = {}, att[32] = {}, dir[24] = {}, pos[24] = {};
        for (int k = 0; k < p->lightCount; ++k) {
            const D3DLIGHT9& l = state_.lights[p->lightIndex[k]];
            ColorOf(l.Diffuse, dif + 4 * k);
            ColorOf(l.Specular, spc + 4 * k);
            ColorOf(l.Ambient, amb + 4 * k);
            // Packs range and the three attenuation factors into one vector. A range of 0, which
            // is what an unset light has, becomes nearly the largest float and so never cuts the
            // light off.
            att[4 * k] = l.Range > 0 ? l.Range : 3.4e38f;
            att[4 * k + 1] = l.Attenuation0;
            att[4 * k + 2] = l.Attenuation1;
            att[4 * k + 3] = l.Attenuation2;
            // Lights are moved into view space, the space that the world x view matrix puts
            // vertices in. A direction ignores the translation and a position takes it: a view
            // that shifts z by 5 moves a light at the origin to 0, 0, 5 but leaves its direction
            // alone.
            D3DXVECTOR3 d(l.Direction), pv(l.Position);
            D3DXVec3TransformNormal(&d, &d, &state_.view);
            D3DXVec3Normalize(&d, &d);
            D3DXVec3TransformCoord(&pv, &pv, &state_.view);
            dir[3 * k] = d.x; dir[3 * k + 1] = d.y; dir[3 * k + 2] = d.z;
            pos[3 * k] = pv.x; pos[3 * k + 1] = pv.y; pos[3 * k + 2] = pv.z;
        }
        glUniform4fv(p->lightDiffuse, p->lightCount, dif);
        glUniform4fv(p->lightSpecular, p->lightCount, spc);
        glUniform4fv(p->lightAmbient, p->lightCount, amb);
        if (p->lightAtt >= 0) glUniform4fv(p->lightAtt, p->lightCount, att);
        if (p->lightDir >= 0) glUniform3fv(p->lightDir, p->lightCount, dir);
        if (p->lightPos >= 0) glUniform3fv(p->lightPos, p->lightCount, pos);
    }
    for (UINT i = 0; i < kMaxStages; ++i) {
        // Stages the program does not sample keep whatever was bound before, which saves binds and
        // does no harm.
        if (!(p->usedStages & (1u << i))) continue;
        Texture9* t = state_.textures[i].get();
        if (t) t->DefineLevels(); // binds on the active unit: before ours is chosen
        glActiveTexture(GL_TEXTURE0 + i);
        // A used stage without a texture gets a white one, so multiplying by it leaves the colour
        // unchanged.
        glBindTexture(GL_TEXTURE_2D, t && t->glTexture() ? t->glTexture() : gl_->pipeline->WhiteTexture());
        // A sampler object takes precedence over the texture's own parameters, so one texture can
        // be used in two stages with different filtering.
        glBindSampler(i, gl_->pipeline->SamplerFor(state_.samp[i]));
    }

    const detail::VertexLayout l = detail::LayoutOf(fvf);
    // A vertex format without a position cannot be drawn.
    if (l.positionSize == 0) return D3DERR_INVALIDCALL;
    glBindVertexArray(gl_->pipeline->Vao());
    // Must come before the glVertexAttribPointer calls, since each of them records the buffer
    // bound at that moment.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    auto at = [offset](int o) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset + o)); };
    // The vertex array object is reused between draws, so attributes left on by a previous format
    // are switched off first. The 12 slots are position, normal, two colours and eight texture
    // coordinate sets, so set 2 lands in attribute 6.
    for (GLuint i = 0; i < 12; ++i) glDisableVertexAttribArray(i);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, l.positionSize, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride), at(0));
    if (l.normal >= 0) {
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride), at(l.normal));
    }
    if (l.diffuse >= 0) {
        glEnableVertexAttribArray(2);
        // A packed ARGB colour lies in memory as blue, green, red, alpha on a little-endian
        // machine. GL_BGRA puts the channels in order, and normalising scales the bytes to the
        // range 0 to 1.
        glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, static_cast<GLsizei>(stride), at(l.diffuse));
    }
    if (l.specular >= 0) {
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, static_cast<GLsizei>(stride), at(l.specular));
    }
    for (int i = 0; i < l.texCount; ++i) {
        glEnableVertexAttribArray(4 + i);
        glVertexAttribPointer(4 + i, l.texSize[i], GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride), at(l.tex[i]));
    }
    return D3D_OK;
}

// Draws from the bound vertex buffer. The stream offset goes into the attribute pointers and the
// start vertex into glDrawArrays, so the two add up.
HRESULT Device9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT prims)
{
    if (!state_.stream || !state_.stream->glBuffer()) return D3DERR_INVALIDCALL;
    const UINT count = VertexCount(type, prims);
    if (count == 0) return D3DERR_INVALIDCALL;
    const UINT stride = state_.streamStride ? state_.streamStride : detail::FvfVertexSize(state_.fvf);
    // The last vertex must end inside the buffer. With an offset of 48, start 4, 6 vertices and a
    // stride of 24, the draw needs 48 + 240 = 288 bytes.
    if (state_.streamOffset + static_cast<uint64_t>(start + count) * stride > state_.stream->size())
        return D3DERR_INVALIDCALL;
    return WithContext([&]() -> HRESULT {
        HRESULT hr = ApplyDrawState(state_.fvf, stride, state_.stream->glBuffer(), state_.streamOffset);
        if (FAILED(hr)) return hr;
        glDrawArrays(ModeGl(type), static_cast<GLint>(start), static_cast<GLsizei>(count));
        return D3D_OK;
    });
}

// Draws from the caller's memory by first copying the vertices into the pipeline's stream buffer,
// so the pointer is not needed after the call returns.
HRESULT Device9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT prims, const void* vertices, UINT stride)
{
    const UINT count = VertexCount(type, prims);
    if (!vertices || count == 0 || stride == 0) return D3DERR_INVALIDCALL;
    return WithContext([&]() -> HRESULT {
        glBindBuffer(GL_ARRAY_BUFFER, gl_->pipeline->StreamBuffer());
        // Gives the buffer new storage each time instead of overwriting it, so earlier draws that
        // GL has not finished yet keep their data.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * stride, vertices, GL_STREAM_DRAW);
        HRESULT hr = ApplyDrawState(state_.fvf, stride, gl_->pipeline->StreamBuffer(), 0);
        if (SUCCEEDED(hr)) glDrawArrays(ModeGl(type), 0, static_cast<GLsizei>(count));
        // As in Direct3D, a draw from user memory leaves stream 0 unset. The application has to
        // call SetStreamSource again before its next DrawPrimitive.
        state_.stream.reset();
        state_.streamOffset = state_.streamStride = 0;
        return hr;
    });
}

// Draws with indices from the bound index buffer; base is added to each index before the vertex is
// fetched. The index range is checked against the buffer's size: start 6 and 6 indices of 16 bits
// need 24 bytes.
HRESULT Device9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT, UINT, UINT startIndex, UINT prims)
{
    if (!state_.stream || !state_.indices) return D3DERR_INVALIDCALL;
    const UINT count = VertexCount(type, prims);
    const UINT isize = state_.indices->format() == D3DFMT_INDEX32 ? 4 : 2;
    if (count == 0 || static_cast<uint64_t>(startIndex + count) * isize > state_.indices->size())
        return D3DERR_INVALIDCALL;
    const UINT stride = state_.streamStride ? state_.streamStride : detail::FvfVertexSize(state_.fvf);
    return WithContext([&]() -> HRESULT {
        HRESULT hr = ApplyDrawState(state_.fvf, stride, state_.stream->glBuffer(), state_.streamOffset);
        if (FAILED(hr)) return hr;
        // The index buffer binding belongs to the vertex array object, so it has to follow
        // ApplyDrawState, which binds that object. Bound earlier, it would be recorded in
        // whichever one was current then.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state_.indices->glBuffer());
        glDrawElementsBaseVertex(ModeGl(type), static_cast<GLsizei>(count),
                                 isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * isize), base);
        return D3D_OK;
    });
}

// Copies both vertices and indices from the caller's memory into the pipeline's stream buffers. A
// format other than D3DFMT_INDEX32 is read as 16-bit indices.
HRESULT Device9::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT numVertices, UINT prims,
                                        const void* indices, D3DFORMAT format, const void* vertices, UINT stride)
{
    const UINT count = VertexCount(type, prims);
    if (!indices || !vertices || count == 0 || stride == 0) return D3DERR_INVALIDCALL;
    const UINT isize = format == D3DFMT_INDEX32 ? 4 : 2;
    return WithContext([&]() -> HRESULT {
        glBindBuffer(GL_ARRAY_BUFFER, gl_->pipeline->StreamBuffer());
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(numVertices) * stride, vertices, GL_STREAM_DRAW);
        HRESULT hr = ApplyDrawState(state_.fvf, stride, gl_->pipeline->StreamBuffer(), 0);
        if (SUCCEEDED(hr)) {
            // Also after ApplyDrawState, for the same reason as in DrawIndexedPrimitive: both the
            // binding and the upload must reach the pipeline's own vertex array object.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl_->pipeline->StreamIndexBuffer());
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * isize, indices, GL_STREAM_DRAW);
            glDrawElements(ModeGl(type), static_cast<GLsizei>(count), isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           nullptr);
        }
        // Both the stream and the indices are unset afterwards, so an indexed draw from buffers
        // needs both set again.
        state_.stream.reset();
        state_.indices.reset();
        return hr;
    });
}

// Leaves the context current on this thread, with nothing to restore the previous one. Later
// scopes on the thread then find it current and do not switch. If it is still current when the
// device is destroyed here, the GL objects are deleted instead of going back to the pool.
bool Device9::MakeCurrent()
{
    return gl_ && eglMakeCurrent(gl_->context->display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl_->context->context);
}

// ---------------------------------------------------------------- state blocks

StateBlock9::StateBlock9(Device9* device) : Resource9(device) {}

// Overwrites the block with the device's present state. Fails once the device is gone, since its
// destructor clears the pointer tested here.
HRESULT StateBlock9::Capture()
{
    if (!DeviceRaw()) return D3DERR_INVALIDCALL;
    state_ = DeviceRaw()->state_;
    return D3D_OK;
}

// Replaces the device's whole record, including settings changed since the capture. No GL call is
// needed, because the next draw reads everything from the record.
HRESULT StateBlock9::Apply()
{
    if (!DeviceRaw()) return D3DERR_INVALIDCALL;
    DeviceRaw()->state_ = state_;
    return D3D_OK;
}

} // namespace tvx::d3d9
