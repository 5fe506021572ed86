/*
 * Creates and keeps a Direct3D 9 device for one owner, with its optional swap chain, shared depth
 * surface, projection and pan/zoom view. Owners share one process-wide Direct3D object, which the
 * first device creation makes and the last destructor releases. Creation and reset both record the
 * back buffer size first, then run RestoreState, which rebuilds the chain or depth surface from
 * that size and sets the render states again. The depth surface follows the largest registered
 * back buffer, so adding or removing a chain can replace it. Render windows are created and
 * deleted on the UI thread, whichever thread asks.
 */
#include "render/D3DObj.h"

#include <QApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <mutex>

#include "app/Profile.h"
#include "platform/d3d9/D3D9Window.h"
#include "platform/ui/OperatorPrompt.h"
#include "platform/ui/UiDispatcher.h"

namespace tvx::render {

using namespace tvx::d3d9;

namespace {
// The one Direct3D object of the process and the count of live owners; the
// UI, video-wall and print threads create and destroy owners.
std::mutex g_mutex;
// Guarded by g_mutex. It stays null until the first CreateDevice.
Direct3D9* g_d3d = nullptr;
int g_instances = 0;
bool g_classRegistered = false;

// The pointer is borrowed, without an added reference, and stays valid while an owner lives. Don't
// call this with g_mutex held: the mutex is not recursive.
Direct3D9* SharedD3D()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_d3d;
}
} // namespace

// ---------------------------------------------------------------- sizes

bool BackBufferSizeSet::Register(SwapChain9* chain)
{
    // The size is read back from the chain because one created with 0 x 0 takes its real size from
    // the window. On failure nothing is recorded.
    D3DPRESENT_PARAMETERS pp;
    if (!chain || FAILED(chain->GetPresentParameters(&pp))) return false;
    return Register(chain, static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight));
}

// Returns true when either maximum grew. The chain pointer serves only as a key and is not
// dereferenced here.
bool BackBufferSizeSet::Register(const void* chain, int width, int height)
{
    widths_[chain] = width;
    heights_[chain] = height;
    bool grew = false;
    if (width > maxWidth_) { maxWidth_ = width; grew = true; }
    if (height > maxHeight_) { maxHeight_ = height; grew = true; }
    return grew;
}

// Returns true when a maximum shrank, meaning the depth surface can be smaller. With a base of 1 x
// 1 and chains of 800 x 600 and 1024 x 768, removing the larger gives 800 x 600 and true; removing
// the smaller gives false. An unknown chain changes nothing.
bool BackBufferSizeSet::Unregister(const void* chain)
{
    auto w = widths_.find(chain);
    auto h = heights_.find(chain);
    if (w == widths_.end() || h == heights_.end()) return false;
    const int removedW = w->second, removedH = h->second;
    widths_.erase(w);
    heights_.erase(h);
    if (widths_.empty()) {
        maxWidth_ = baseWidth_;
        maxHeight_ = baseHeight_;
    } else {
        // Only a chain that held the maximum can lower it. The search starts from the base size,
        // so the result never falls below the device's own back buffer; an equally large chain
        // keeps the maximum as it was.
        if (removedW == maxWidth_) {
            maxWidth_ = baseWidth_;
            for (auto& [k, v] : widths_) maxWidth_ = std::max(maxWidth_, v);
        }
        if (removedH == maxHeight_) {
            maxHeight_ = baseHeight_;
            for (auto& [k, v] : heights_) maxHeight_ = std::max(maxHeight_, v);
        }
    }
    return maxWidth_ < removedW || maxHeight_ < removedH;
}

// Forgets the chains without releasing them and makes the given size the new floor for both
// maxima.
void BackBufferSizeSet::Reset(int width, int height)
{
    widths_.clear();
    heights_.clear();
    baseWidth_ = maxWidth_ = width;
    baseHeight_ = maxHeight_ = height;
}

// ---------------------------------------------------------------- CD3DObj

CD3DObj::CD3DObj()
{
    D3DXMatrixIdentity(&projection_);
    D3DXMatrixIdentity(&view_);
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_instances;
}

CD3DObj::~CD3DObj()
{
    // The device goes before the Direct3D object that made it. This also happens outside the lock,
    // because deleting the window may wait for the UI thread, which could itself be waiting for
    // g_mutex.
    ReleaseDevice();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_instances == 0 && g_d3d) {
        g_d3d->Release();
        g_d3d = nullptr;
    }
}

int CD3DObj::InstanceCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_instances;
}

bool CD3DObj::HasDirect3D() { return SharedD3D() != nullptr; }

// In windowed mode a width or height of 0 makes Direct3D use the client size of the window;
// negative sizes are raised to 0. The automatic depth buffer is off because CreateDepthSurface
// supplies one. The result depends on depthFormat_ and lockable_, so set those first.
D3DPRESENT_PARAMETERS CD3DObj::PresentParameters(HWND window, int width, int height) const
{
    D3DPRESENT_PARAMETERS pp;
    pp.Windowed = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 0;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.EnableAutoDepthStencil = 0;
    pp.AutoDepthStencilFormat = depthFormat_;
    pp.Flags = lockable_ ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    pp.hDeviceWindow = window;
    pp.BackBufferWidth = static_cast<UINT>(std::max(0, width));
    pp.BackBufferHeight = static_cast<UINT>(std::max(0, height));
    return pp;
}

bool CD3DObj::CreateDevice(HWND focusWindow, int useReference, int adapter, HWND deviceWindow, bool ownSwapChain,
                           bool lockable)
{
    panX_ = panY_ = 0;
    zoomX_ = zoomY_ = 1;
    focusWindow_ = focusWindow;
    // This object takes over the device window: ReleaseDevice destroys it, even when the creation
    // below fails. The focus window stays the caller's.
    deviceWindow_ = deviceWindow;
    ownSwapChainMode_ = ownSwapChain;

    Direct3D9* d3d = nullptr;
    {
        // Test and creation share one lock, so two threads starting together cannot make two
        // objects.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_d3d) g_d3d = Direct3DCreate9(0x80000020u);
        d3d = g_d3d;
    }
    if (!d3d) return false;
    d3d->SetMaxTextureSize(static_cast<UINT>(std::max(1, profile::GetInt(profile::program::MaxTextureSize))));

    const int count = static_cast<int>(d3d->GetAdapterCount());
    // With two adapters, a request for 5 gives adapter 1 and a request for -3 gives adapter 0.
    adapter_ = adapter < 0 ? 0 : std::min(adapter, count - 1);

    lockable_ = lockable;
    depthFormat_ = D3DFMT_D24S8;
    const int size = ownSwapChain ? 0 : 1;
    D3DPRESENT_PARAMETERS pp = PresentParameters(deviceWindow, size, size);
    const D3DDEVTYPE type = useReference ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
    const DWORD flags = D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                        (separateRasterizer_ ? d3d9::D3DCREATE_SEPARATE_RASTERIZER : 0);
    const UINT ord = static_cast<UINT>(adapter_);

    Device9* device = nullptr;
    HRESULT hr = d3d->CreateDevice(ord, type, focusWindow, flags, &pp, &device);
    if (hr == D3DERR_NOTAVAILABLE) {
        // Hardware that refuses a stencil depth format may take D24X8.
        depthFormat_ = D3DFMT_D24X8;
        pp = PresentParameters(deviceWindow, size, size);
        hr = d3d->CreateDevice(ord, type, focusWindow, flags, &pp, &device);
    }
    // Both depth formats were refused, so go back to D24S8 and try the software rasterizer, then
    // the reference device. The reference device is tried when no rasterizer was found or
    // registered, or when it too is not available; another error from it ends the search.
    if (hr == D3DERR_NOTAVAILABLE) {
        depthFormat_ = D3DFMT_D24S8;
        pp = PresentParameters(deviceWindow, size, size);
        void* software = Direct3D9::FindSoftwareRasterizer();
        bool tryReference = true;
        if (software && SUCCEEDED(d3d->RegisterSoftwareDevice(software))) {
            hr = d3d->CreateDevice(ord, D3DDEVTYPE_SW, focusWindow, flags, &pp, &device);
            tryReference = hr == D3DERR_NOTAVAILABLE;
        }
        if (tryReference) {
            pp = PresentParameters(deviceWindow, size, size);
            hr = d3d->CreateDevice(ord, D3DDEVTYPE_REF, focusWindow, flags, &pp, &device);
        }
    }
    if (FAILED(hr) || !device) {
        ui::OperatorPrompt::Current().Ask("DirectX non supportato dal PC.", "Creazione d3d device",
                                          ui::PromptButtons::Ok, ui::PromptIcon::Error);
        return false;
    }
    device_ = device;
    // Direct3D writes the actual back buffer size into pp, replacing zeros. RestoreState needs it
    // recorded beforehand, since the depth surface is sized from it.
    sizes_.Reset(static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight));
    RestoreState();
    return true;
}

void CD3DObj::ReadCaps()
{
    if (Direct3D9* d3d = SharedD3D())
        d3d->SetMaxTextureSize(static_cast<UINT>(std::max(1, profile::GetInt(profile::program::MaxTextureSize))));
    if (device_) device_->GetDeviceCaps(&caps_);
}

// Needed after creation and after each reset, because a reset loses the device's states. It leaves
// the view at identity but keeps the pan and zoom members, so ResetTo applies them again
// afterwards.
HRESULT CD3DObj::RestoreState()
{
    if (!device_) return D3DERR_INVALIDCALL;
    Device9::Scope scope(device_);
    ReleaseOwnSwapChain();
    // CreateSwapChain ends by building the depth surface itself, so only the other branch asks for
    // one directly.
    if (ownSwapChainMode_)
        CreateSwapChain(deviceWindow_ ? deviceWindow_ : focusWindow_, &ownSwapChain_);
    else
        CreateDepthSurface();
    ReadCaps();
    Device9* d = device_;
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_STENCILREF, 0);
    d->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFFu);
    d->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
    d->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    d->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    // Clamping stops linear filtering at a texture's edge from mixing in texels of the opposite
    // edge.
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    SetProjectionFromWindow(nullptr);
    D3DXMATRIX id;
    D3DXMatrixIdentity(&id);
    d->SetTransform(D3DTS_WORLD, &id);
    d->SetTransform(D3DTS_VIEW, &id);
    view_ = id;
    return d->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
}

void CD3DObj::SetProjectionFromWindow(HWND window)
{
    HWND w = window ? window : deviceWindow_ ? deviceWindow_ : focusWindow_;
    if (!w) return;
    const QSize client = ClientSizeOf(w);
    // A window without height (minimised) keeps the projection it has.
    if (client.height() <= 0 || client.width() <= 0) return;
    aspect_ = static_cast<float>(client.width()) / static_cast<float>(client.height());
    // The visible area is 1 unit high and aspect_ units wide, centred on the origin. A 1920 x 1080
    // window shows x from about -0.889 to 0.889 and y from -0.5 to 0.5.
    D3DXMatrixOrthoLH(&projection_, aspect_, 1.0f, -1.0f, 1.0f);
    if (device_) device_->SetTransform(D3DTS_PROJECTION, &projection_);
}

HRESULT CD3DObj::ApplyViewTransform()
{
    D3DXMATRIX s, t;
    D3DXMatrixScaling(&s, zoomX_, zoomY_, 1.0f);
    D3DXMatrixTranslation(&t, panX_, panY_, 0.0f);
    // Scale comes first, so the pan is not multiplied by the zoom: with zoom 2 and pan 0.1, x =
    // 0.25 lands at 0.6. view_ is updated even without a device, although the result is then an
    // error.
    view_ = s * t;
    return device_ ? device_->SetTransform(D3DTS_VIEW, &view_) : D3DERR_INVALIDCALL;
}

void CD3DObj::SetViewPan(float x, float y)
{
    panX_ = x;
    panY_ = y;
    ApplyViewTransform();
}

void CD3DObj::PanViewBy(float dx, float dy)
{
    panX_ += dx;
    panY_ += dy;
    ApplyViewTransform();
}

void CD3DObj::SetViewZoom(float x, float y)
{
    zoomX_ = x;
    zoomY_ = y;
    ApplyViewTransform();
}

// Factors multiply the current zoom: two calls with 2 take it from 1 to 4. The pan is untouched,
// so the scene grows around its own origin.
void CD3DObj::ZoomViewBy(float fx, float fy)
{
    zoomX_ *= fx;
    zoomY_ *= fy;
    ApplyViewTransform();
}

// The caller gets the reference and should give it back through ReleaseSwapChain, which also drops
// the recorded size. If only the final depth step fails, an error is returned while *chain is
// valid and registered.
HRESULT CD3DObj::CreateSwapChain(HWND window, SwapChain9** chain)
{
    if (!chain) return D3DERR_INVALIDCALL;
    *chain = nullptr;
    Direct3D9* d3d = SharedD3D();
    if (!device_ || !d3d) return D3DERR_INVALIDCALL;
    D3DDISPLAYMODE mode;
    HRESULT hr = d3d->GetAdapterDisplayMode(static_cast<UINT>(adapter_), &mode);
    if (FAILED(hr)) return hr;
    D3DPRESENT_PARAMETERS pp = PresentParameters(window, 0, 0);
    pp.BackBufferFormat = mode.Format;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = depthFormat_;
    hr = device_->CreateAdditionalSwapChain(&pp, chain);
    if (FAILED(hr)) {
        *chain = nullptr;
        return hr;
    }
    sizes_.Register(*chain);
    // A depth surface must be at least as large as the render target it is used with, so it is
    // rebuilt for the new maximum.
    ReleaseDepthSurface();
    return CreateDepthSurface();
}

void CD3DObj::ReleaseSwapChain(SwapChain9* chain)
{
    if (!chain) return;
    // Unregister before the release: once the chain is freed, a new one could get the same address
    // and so the same key.
    if (sizes_.Unregister(chain)) {
        ReleaseDepthSurface();
        CreateDepthSurface();
    }
    chain->Release();
}

void CD3DObj::ReleaseOwnSwapChain()
{
    SwapChain9* chain = ownSwapChain_;
    ownSwapChain_ = nullptr;
    ReleaseSwapChain(chain);
}

void CD3DObj::RecreateOwnSwapChain()
{
    if (!ownSwapChainMode_) return;
    ReleaseOwnSwapChain();
    // The chain is requested with size 0 x 0, so the new one takes the window's present client
    // size.
    CreateSwapChain(deviceWindow_ ? deviceWindow_ : focusWindow_, &ownSwapChain_);
}

HRESULT CD3DObj::CreateDepthSurface()
{
    if (!device_) return D3DERR_INVALIDCALL;
    const auto [w, h] = sizes_.GetMaxSize();
    Surface9* surface = nullptr;
    HRESULT hr = device_->CreateDepthStencilSurface(static_cast<UINT>(std::max(1, w)), static_cast<UINT>(std::max(1, h)),
                                                    D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr);
    if (FAILED(hr)) return hr;
    // The old surface is given up only once its replacement exists; a failed creation leaves it
    // bound.
    if (depthSurface_) depthSurface_->Release();
    depthSurface_ = surface;
    return device_->SetDepthStencilSurface(depthSurface_);
}

void CD3DObj::ReleaseDepthSurface()
{
    if (device_) device_->SetDepthStencilSurface(nullptr);
    if (depthSurface_) depthSurface_->Release();
    depthSurface_ = nullptr;
}

bool CD3DObj::ResetTo(int width, int height)
{
    if (!SharedD3D() || !device_) return false;
    Device9::Scope scope(device_);
    D3DPRESENT_PARAMETERS pp = PresentParameters(focusWindow_, width, height);
    // Direct3D refuses a reset while swap chains or default-pool surfaces are still held. The
    // chain goes first because releasing it may create a new depth surface, which the next line
    // then removes. If the reset fails, both stay released.
    ReleaseOwnSwapChain();
    ReleaseDepthSurface();
    if (FAILED(device_->Reset(&pp))) return false;
    sizes_.Reset(static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight));
    RestoreState();
    ApplyViewTransform();
    return true;
}

bool CD3DObj::ResetDevice(bool fit, float aspect)
{
    if (!SharedD3D()) return false;
    int width, height;
    // Finds the largest size of the given aspect within the texture limit less 2. For a limit of
    // 4096, aspect 1.5 would need width 6141, so the result is 4094 x 2729; aspect 0.5 gives 2047
    // x 4094. Aspect 0 keeps the full 4094 x 4094.
    if (fit) {
        width = static_cast<int>(caps_.MaxTextureWidth) - 2;
        height = static_cast<int>(caps_.MaxTextureHeight) - 2;
        if (aspect != 0.0f) {
            const int w = static_cast<int>(static_cast<float>(height) * aspect);
            if (w > width)
                height = static_cast<int>(static_cast<float>(width) / aspect);
            else
                width = w;
        }
    } else {
        width = height = ownSwapChainMode_ ? 1 : 0;
    }
    return ResetTo(width, height);
}

bool CD3DObj::ResizeBackBuffer(int width, int height)
{
    if (!SharedD3D()) return false;
    return ResetTo(width, height);
}

bool CD3DObj::IsDeviceReady() const { return device_ && device_->TestCooperativeLevel() == D3D_OK; }

// Also true for a lost device that can now be reset. While it is still lost and cannot be, the
// answer is false and the caller has to ask again later.
bool CD3DObj::CanReset() const
{
    if (!device_) return false;
    const HRESULT hr = device_->TestCooperativeLevel();
    return hr == D3D_OK || hr == D3DERR_DEVICENOTRESET;
}

// Relies on caps_, which ReadCaps fills during RestoreState, so a device must have been created.
std::pair<int, int> CD3DObj::GetPictureTextureLimit() const
{
    const int t = profile::GetInt(profile::program::TextureGap);
    return {static_cast<int>(caps_.MaxTextureWidth) - t, static_cast<int>(caps_.MaxTextureHeight) - t};
}

std::pair<int, int> CD3DObj::GetPrintTileLimit() const
{
    // A gap at or near the texture size would leave tiles of a few pixels and
    // a print of hours under the render lock: the gap is held between 0 and
    // half the texture size, so a tile is at least half of it.
    const auto side = [gap = profile::GetInt(profile::program::BufferGap)](UINT size) {
        const int s = static_cast<int>(size);
        // For a size of 4096, a gap of 100 gives 3996, a gap of 4000 is held to 2048 and gives
        // 2048, and a negative gap gives 4096.
        return s - std::clamp(gap, 0, s / 2);
    };
    return {side(caps_.MaxTextureWidth), side(caps_.MaxTextureHeight)};
}

void CD3DObj::ReleaseDevice()
{
    if (device_) {
        Device9::Scope scope(device_);
        ReleaseDepthSurface();
        // Released directly, since ReleaseSwapChain could build a new depth surface on a device
        // about to go.
        if (ownSwapChain_) ownSwapChain_->Release(); // the sizes are reset by the next creation
        ownSwapChain_ = nullptr;
    }
    if (device_) device_->Release();
    device_ = nullptr;
    if (deviceWindow_) {
        // The window goes last because the device presents into it. Clearing the members makes a
        // second call harmless.
        DestroyRenderWindow(deviceWindow_);
        deviceWindow_ = nullptr;
    }
}

// ---------------------------------------------------------------- windows

namespace {
// Qt widgets may be created and deleted only on the UI thread. A caller already there runs fn
// directly instead of waiting for itself; without an application object fn also runs in place.
template <class Fn>
void OnUiThread(Fn&& fn)
{
    if (!qApp || QThread::currentThread() == qApp->thread())
        fn();
    else
        ui::UiDispatcher::Instance().call(std::forward<Fn>(fn));
}
} // namespace

HWND CreateRenderWindow(const std::string& name, uint32_t style, uint32_t exStyle, int left, int top, int right,
                        int bottom, HWND parent)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_classRegistered = true; // one window class for every render window
    }
    HWND result = nullptr;
    // g_mutex is already free here, so the UI thread can take it while this thread waits. The
    // lambda writes to result by reference, so the call has to finish before the return.
    OnUiThread([&] {
        // Without a parent, WS_CHILD is ignored and a frameless top-level window is made. A parent
        // passed without WS_CHILD is not used, so such a window must be freed through
        // DestroyRenderWindow.
        const bool child = (style & WS_CHILD) && parent;
        Qt::WindowFlags flags = child ? Qt::Widget : (Qt::Window | Qt::FramelessWindowHint);
        if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
        if (exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
        auto* w = new RenderWindow(child ? parent : nullptr, flags);
        w->setWindowTitle(QString::fromStdString(name));
        w->setObjectName(QString::fromStdString(name));
        w->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
        w->SyncClientSize();
        if (style & WS_VISIBLE) w->show();
        result = w;
    });
    return result;
}

void DestroyRenderWindow(HWND window)
{
    if (!window) return;
    // If Qt deletes the widget first, for example along with its parent, the guard becomes null
    // and the delete does nothing.
    QPointer<QWidget> guard(window);
    OnUiThread([guard] { delete guard.data(); });
}

} // namespace tvx::render
