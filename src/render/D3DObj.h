#pragma once
// The owner of one rendering device and of everything rebuilt with it: the
// shared depth-stencil surface, an optional swap chain of its own, further
// swap chains for other windows, and the projection and view in page units.
// Every drawing surface of the station (main view, video wall and its cells,
// print renderer) is a CD3DObj.

#include <map>
#include <string>
#include <utility>

#include "platform/d3d9/D3D9.h"

namespace tvx::render {

using d3d9::HRESULT;
using d3d9::HWND;

// Window styles CreateRenderWindow understands (the values Windows gave them).
inline constexpr uint32_t WS_POPUP = 0x80000000u;
inline constexpr uint32_t WS_CHILD = 0x40000000u;
inline constexpr uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr uint32_t WS_EX_LEFT = 0x0u;
inline constexpr uint32_t WS_EX_TOPMOST = 0x8u;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x80u;

// Back-buffer sizes of the swap chains that share one depth surface.
class BackBufferSizeSet {
public:
    // True when the maximum grew.
    bool Register(d3d9::SwapChain9* chain);
    bool Register(const void* chain, int width, int height);
    // True when the maximum shrank.
    bool Unregister(const void* chain);
    void Reset(int width, int height);
    std::pair<int, int> GetMaxSize() const { return {maxWidth_, maxHeight_}; }

private:
    std::map<const void*, int> widths_, heights_;
    int maxWidth_ = 0, maxHeight_ = 0;
    int baseWidth_ = 0, baseHeight_ = 0;
};

class CD3DObj {
public:
    CD3DObj();
    virtual ~CD3DObj();
    CD3DObj(const CD3DObj&) = delete;
    CD3DObj& operator=(const CD3DObj&) = delete;

    // The base draws nothing.
    virtual int Render() { return 0; }

    bool CreateDevice(HWND focusWindow, int useReference, int adapter, HWND deviceWindow, bool ownSwapChain,
                      bool lockable);
    // For devices made after it: on the software rasterizer, draw on a
    // rasterizer of this device's own where there is one, for a device that
    // draws on a thread of its own at the same time as others.
    void SetSeparateRasterizer(bool separate) { separateRasterizer_ = separate; }
    void ReleaseDevice();
    bool ResetDevice(bool fit, float aspect);
    bool ResizeBackBuffer(int width, int height);
    HRESULT RestoreState();
    bool IsDeviceReady() const;
    bool CanReset() const;

    HRESULT CreateSwapChain(HWND window, d3d9::SwapChain9** chain);
    void ReleaseSwapChain(d3d9::SwapChain9* chain);
    void ReleaseOwnSwapChain();
    void RecreateOwnSwapChain();
    HRESULT CreateDepthSurface();
    void ReleaseDepthSurface();

    void SetProjectionFromWindow(HWND window);
    float GetAspect() const { return aspect_; }
    HRESULT ApplyViewTransform();
    void SetViewPan(float x, float y);
    void PanViewBy(float dx, float dy);
    void SetViewZoom(float x, float y);
    void ZoomViewBy(float fx, float fy);

    std::pair<int, int> GetPictureTextureLimit() const;
    std::pair<int, int> GetPrintTileLimit() const;

    float GetSpareFactor() const { return spareFactor_; }
    void SetSpareFactor(float f) { spareFactor_ = f; }

    d3d9::Device9* GetDevice() const { return device_; }
    d3d9::SwapChain9* GetOwnSwapChain() const { return ownSwapChain_; }
    d3d9::Surface9* GetDepthSurface() const { return depthSurface_; }
    const d3d9::D3DCAPS9& GetCaps() const { return caps_; }
    const d3d9::D3DXMATRIX& GetProjection() const { return projection_; }
    const d3d9::D3DXMATRIX& GetView() const { return view_; }
    d3d9::D3DFORMAT GetDepthFormat() const { return depthFormat_; }
    int GetAdapter() const { return adapter_; }
    HWND GetFocusWindow() const { return focusWindow_; }
    HWND GetDeviceWindow() const { return deviceWindow_; }
    const BackBufferSizeSet& GetSizes() const { return sizes_; }
    float GetZoomX() const { return zoomX_; }
    float GetZoomY() const { return zoomY_; }

    // Process-wide: the number of live objects and whether the shared
    // Direct3D object exists (tests).
    static int InstanceCount();
    static bool HasDirect3D();

private:
    d3d9::D3DPRESENT_PARAMETERS PresentParameters(HWND window, int width, int height) const;
    bool ResetTo(int width, int height);
    void ReadCaps();

    d3d9::D3DCAPS9 caps_{};
    d3d9::Device9* device_ = nullptr;
    d3d9::Surface9* depthSurface_ = nullptr;
    d3d9::SwapChain9* ownSwapChain_ = nullptr;
    d3d9::D3DXMATRIX projection_, view_;
    float panX_ = 0, panY_ = 0, zoomX_ = 1, zoomY_ = 1;
    float spareFactor_ = 1.0f;
    float aspect_ = 1.0f;
    bool lockable_ = false;
    HWND focusWindow_ = nullptr;
    HWND deviceWindow_ = nullptr;
    int adapter_ = 0;
    d3d9::D3DFORMAT depthFormat_ = d3d9::D3DFMT_D24S8;
    bool ownSwapChainMode_ = false;
    bool separateRasterizer_ = false;
    BackBufferSizeSet sizes_;
};

// A frameless top-level (or child, with WS_CHILD) window that shows what its
// swap chain presents; created on the user-interface thread.
HWND CreateRenderWindow(const std::string& name, uint32_t style, uint32_t exStyle, int left, int top, int right,
                        int bottom, HWND parent);
// Destroys a window made by CreateRenderWindow (on the user-interface thread).
void DestroyRenderWindow(HWND window);

} // namespace tvx::render
