#include "render/PrintRenderer.h"

#include <QApplication>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/Profile.h"

namespace tvx::render {

using namespace tvx::d3d9;
using image::CIplImage;

// ---------------------------------------------------------------- document slot

namespace {
std::mutex g_factoryMutex;
PrintDocumentFactory g_factory = nullptr;
} // namespace

void SetPrintDocumentFactory(PrintDocumentFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = factory;
}

PrintDocumentFactory GetPrintDocumentFactory()
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_factory;
}

// ---------------------------------------------------------------- geometry

namespace {
std::size_t RowBytes(int width, int channels)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) + 3u) & ~std::size_t{3};
}
} // namespace

bool ComputePrintSize(float aspect, int longSide, bool copyToRgb, int& width, int& height)
{
    width = height = 0;
    if (!std::isfinite(aspect) || aspect <= 0.0f || longSide < 1 || longSide > image::kMaxImageSide) return false;
    // The short side in float, as the page's aspect is a float; checked
    // before the conversion so a tiny or huge aspect cannot overflow it.
    const float shortSide = aspect >= 1.0f ? static_cast<float>(longSide) / aspect : aspect * static_cast<float>(longSide);
    if (!std::isfinite(shortSide) || shortSide < 1.0f || shortSide > static_cast<float>(image::kMaxImageSide))
        return false;
    const int w = aspect >= 1.0f ? longSide : static_cast<int>(shortSide);
    const int h = aspect >= 1.0f ? static_cast<int>(shortSide) : longSide;
    std::size_t bytes = RowBytes(w, 4) * static_cast<std::size_t>(h);
    if (copyToRgb) bytes += RowBytes(w, 3) * static_cast<std::size_t>(h);
    if (bytes > kPrintImageBudget) return false;
    width = w;
    height = h;
    return true;
}

std::vector<TilePlacement> PlanTiles(int tw, int th, int width, int height, int columns, int rows)
{
    std::vector<TilePlacement> tiles;
    if (tw < 1 || th < 1 || width < 1 || height < 1 || columns < 1 || rows < 1) return tiles;
    tiles.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    const int oy = (th * rows - height) / 2;
    const int ox = (tw * columns - width) / 2;
    int destY = 0;
    for (int r = 0; r < rows; ++r) {
        const int sourceTop = r == 0 ? oy : 0;
        int destX = 0;
        int sourceLeft = ox;
        int rowHeight = 0;
        for (int c = 0; c < columns; ++c) {
            TilePlacement t;
            t.row = r;
            t.column = c;
            t.dest = RECT{destX, destY, destX + tw - sourceLeft, destY + th - sourceTop};
            t.source = RECT{sourceLeft, sourceTop, tw, th};
            if (t.dest.right > width) {
                t.dest.right = width;
                t.source.right = sourceLeft + (width - destX);
            }
            if (t.dest.bottom > height) {
                t.dest.bottom = height;
                t.source.bottom = sourceTop + (height - destY);
            }
            rowHeight = t.dest.bottom - t.dest.top;
            tiles.push_back(t);
            destX = t.dest.right;
            sourceLeft = 0;
        }
        destY += rowHeight;
    }
    return tiles;
}

D3DXMATRIX TileProjection(const D3DXMATRIX& base, int columns, int rows, int row, int column)
{
    D3DXMATRIX m = base;
    m._11 *= static_cast<float>(columns);
    m._22 *= static_cast<float>(rows);
    m._41 = static_cast<float>((columns - 1) - 2 * column);
    m._42 = static_cast<float>(2 * row - (rows - 1));
    return m;
}

// ---------------------------------------------------------------- copies

namespace {
// Copies the source rectangle of wrapped onto target at (destLeft, destTop).
HRESULT CopyRect(CIplImage& wrapped, int srcLeft, int srcTop, CIplImage& target, int destLeft, int destTop, int w,
                 int h)
{
    if (w <= 0 || h <= 0) return D3D_OK;
    if (srcLeft < 0 || srcTop < 0 || srcLeft + w > wrapped.GetWidth() || srcTop + h > wrapped.GetHeight() ||
        destLeft < 0 || destTop < 0 || destLeft + w > target.GetWidth() || destTop + h > target.GetHeight())
        return D3DERR_INVALIDCALL;
    const unsigned before = image::AbsorbedIplErrors();
    target.SetRoi(0, destLeft, destTop, w, h);
    wrapped.SetRoi(0, srcLeft, srcTop, w, h);
    ipl::iplCopy(wrapped.GetIplImage(), target.GetIplImage());
    target.ResetRoi(0);
    return image::AbsorbedIplErrors() == before ? D3D_OK : E_FAIL;
}

// Wraps surface, copies the rectangle and unlocks it again.
HRESULT CopyFromSurface(Surface9* surface, int srcLeft, int srcTop, CIplImage& target, int destLeft, int destTop,
                        int w, int h)
{
    CIplImage wrapped;
    HRESULT hr = SurfaceToImage(surface, wrapped, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    hr = CopyRect(wrapped, srcLeft, srcTop, target, destLeft, destTop, w, h);
    wrapped.Destroy();
    const HRESULT unlock = surface->UnlockRect();
    return FAILED(hr) ? hr : unlock;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// A system-memory surface as wide as the back buffer and of its format;
// rows 0 means as high as the back buffer.
HRESULT CreateSystemMemoryCopy(Device9* device, Surface9* backBuffer, UINT rows, Surface9** surface)
{
    D3DSURFACE_DESC desc;
    const HRESULT hr = backBuffer->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    return device->CreateOffscreenPlainSurface(desc.Width, rows ? rows : desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                               surface, nullptr);
}
} // namespace

HRESULT CopyTileLocked(Device9*, CIplImage& target, const RECT& dest, Surface9* backBuffer, const RECT& source)
{
    if (!backBuffer) return D3DERR_INVALIDCALL;
    const int w = Width(dest), h = Height(dest);
    D3DSURFACE_DESC desc;
    const bool direct = w > 0 && h > 0 && target.IsValid() && target.GetChannels() == 4 &&
                        SUCCEEDED(backBuffer->GetDesc(&desc)) && Surface9::BytesPerPixel(desc.Format) == 4;
    if (!direct)
        return CopyFromSurface(backBuffer, source.left, source.top, target, dest.left, dest.top, w, h);
    // Pixels of the same size: the tile is read once, straight into its place.
    if (dest.left < 0 || dest.top < 0 || dest.left + w > target.GetWidth() || dest.top + h > target.GetHeight())
        return D3DERR_INVALIDCALL;
    const RECT from{source.left, source.top, source.left + w, source.top + h};
    return backBuffer->ReadRect(from, target.GetRowPtr(dest.top) + static_cast<std::size_t>(dest.left) * 4,
                                target.GetRowBytes());
}

HRESULT CopyTileThroughSystemMemory(Device9* device, CIplImage& target, const RECT& dest, Surface9* backBuffer,
                                    const RECT& source)
{
    if (!device || !backBuffer) return D3DERR_INVALIDCALL;
    Surface9* memory = nullptr;
    HRESULT hr = CreateSystemMemoryCopy(device, backBuffer, 0, &memory);
    if (FAILED(hr)) return hr;
    hr = device->GetRenderTargetData(backBuffer, memory);
    if (SUCCEEDED(hr))
        hr = CopyFromSurface(memory, source.left, source.top, target, dest.left, dest.top, Width(dest), Height(dest));
    memory->Release();
    return hr;
}

HRESULT CopyTileInStrips(Device9* device, CIplImage& target, const RECT& dest, Surface9* backBuffer,
                         const RECT& source)
{
    if (!device || !backBuffer) return D3DERR_INVALIDCALL;
    Surface9* strip = nullptr;
    HRESULT hr = CreateSystemMemoryCopy(device, backBuffer, kCopyStripRows, &strip);
    if (FAILED(hr)) return hr;
    const int w = Width(dest), h = Height(dest);
    for (int done = 0; done < h && SUCCEEDED(hr); done += kCopyStripRows) {
        const int n = std::min(kCopyStripRows, h - done);
        const RECT from{source.left, source.top + done, source.left + w, source.top + done + n};
        const RECT into{source.left, 0, source.left + w, n};
        hr = D3DXLoadSurfaceFromSurface(strip, nullptr, &into, backBuffer, nullptr, &from, D3DX_FILTER_NONE, 0);
        if (SUCCEEDED(hr)) hr = CopyFromSurface(strip, source.left, 0, target, dest.left, dest.top + done, w, n);
    }
    strip->Release();
    return hr;
}

namespace {
// Channels 1 to 3 of source into dest, one by one (channel of interest i on both).
bool CopyColourChannels(CIplImage& source, CIplImage& dest)
{
    const unsigned before = image::AbsorbedIplErrors();
    for (int coi = 1; coi <= 3; ++coi) {
        source.ResetRoi(coi);
        dest.ResetRoi(coi);
        ipl::iplCopy(source.GetIplImage(), dest.GetIplImage());
    }
    source.ResetRoi(0);
    dest.ResetRoi(0);
    return image::AbsorbedIplErrors() == before;
}
} // namespace

bool CopyWholeImage(CIplImage& source, CIplImage& dest)
{
    if (!source.IsValid() || !dest.IsValid() || source.GetWidth() != dest.GetWidth() ||
        source.GetHeight() != dest.GetHeight())
        return false;
    if (&source == &dest) return true;
    ipl::IplImage* s = source.GetIplImage();
    ipl::IplImage* d = dest.GetIplImage();
    const int sa = s->alphaChannel, da = d->alphaChannel;
    s->alphaChannel = 0;
    d->alphaChannel = 0;
    bool ok;
    if (s->nChannels == d->nChannels) {
        const unsigned before = image::AbsorbedIplErrors();
        ipl::iplCopy(s, d);
        ok = image::AbsorbedIplErrors() == before;
    } else {
        // The library copies like channels only; a four-channel render into a
        // three-channel output keeps its colour.
        ok = s->nChannels >= 3 && d->nChannels >= 3 && CopyColourChannels(source, dest);
    }
    s->alphaChannel = sa;
    d->alphaChannel = da;
    return ok;
}

// ---------------------------------------------------------------- renderer

namespace {
// Makes the pages of a new block resident on another thread while this one
// decodes and draws: the first touch of a large block costs the kernel a
// fault per page, which would otherwise fall on the read-back. The kernel
// maps the pages without writing them, so the block may be written at the
// same time. Joined on destruction.
class BackgroundPrefault {
public:
    BackgroundPrefault(void* start, std::size_t bytes)
    {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
        if (!start || end <= first) return;
        try {
            thread_ = std::thread([first, end] {
                ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
            });
        } catch (...) {
            // Without a thread the pages are faulted in as they are written.
        }
    }
    ~BackgroundPrefault()
    {
        if (thread_.joinable()) thread_.join();
    }
    BackgroundPrefault(const BackgroundPrefault&) = delete;
    BackgroundPrefault& operator=(const BackgroundPrefault&) = delete;

private:
    std::thread thread_;
};
} // namespace

CPrintRenderer::CPrintRenderer() = default;

CPrintRenderer::~CPrintRenderer()
{
    // A window can only be destroyed while the application exists; at the
    // end of the process it goes with everything else.
    if (window_ && qApp) DestroyRenderWindow(window_);
    window_ = nullptr;
}

void CPrintRenderer::Shutdown()
{
    std::lock_guard<std::mutex> lock(lock_);
    ReleaseDevice();
    if (window_) DestroyRenderWindow(window_);
    window_ = nullptr;
}

bool CPrintRenderer::CreateDevice()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!window_) window_ = CreateRenderWindow("Rendering", WS_POPUP, WS_EX_LEFT, 0, 0, 16, 16, nullptr);
    if (!window_) return false;
    ReleaseDevice();
    return CD3DObj::CreateDevice(window_, 0, profile::GetInt(profile::program::PrinterDXDevice), nullptr, false, true);
}

HRESULT CPrintRenderer::RenderTiled(int tw, int th, CIplImage& target, int columns, int rows, IPrintDocument& page)
{
    Device9* device = GetDevice();
    if (!device || !target.IsValid()) return D3DERR_INVALIDCALL;
    const std::vector<TilePlacement> tiles =
        PlanTiles(tw, th, target.GetWidth(), target.GetHeight(), columns, rows);
    if (tiles.empty()) return D3DERR_INVALIDCALL;
    const int copyType = profile::GetInt(profile::program::CopyRectType);

    Device9::Scope scope(device);
    D3DXMATRIX saved;
    HRESULT hr = device->GetTransform(D3DTS_PROJECTION, &saved);
    if (FAILED(hr)) return hr;
    for (const TilePlacement& t : tiles) {
        const D3DXMATRIX projection = TileProjection(saved, columns, rows, t.row, t.column);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->BeginScene();
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFFFFFFFFu, 1.0f, 0);
        // The clear is under way while the first photos decode.
        device->Flush();
        page.DrawPage(0);
        device->EndScene();
        // A page that misses a picture fails: its other tiles are not drawn.
        if (page.HasUnreadablePictures()) {
            device->SetTransform(D3DTS_PROJECTION, &saved);
            return E_FAIL;
        }
        D3DPERF_SetMarker(0xFF00FF00u, L"RenderTiled");

        Surface9* backBuffer = nullptr;
        hr = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        if (FAILED(hr) || !backBuffer) {
            device->SetTransform(D3DTS_PROJECTION, &saved);
            return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
        }
        switch (copyType) {
        case 1: hr = CopyTileThroughSystemMemory(device, target, t.dest, backBuffer, t.source); break;
        case 2: hr = CopyTileInStrips(device, target, t.dest, backBuffer, t.source); break;
        default: hr = CopyTileLocked(device, target, t.dest, backBuffer, t.source); break;
        }
        backBuffer->Release();
        if (FAILED(hr)) break;
    }
    device->SetTransform(D3DTS_PROJECTION, &saved);
    return hr;
}

bool CPrintRenderer::RenderPage(const std::string& pageText, CIplImage& output, int longSide)
{
    std::lock_guard<std::mutex> lock(lock_);
    bool ok = false;
    try {
        ok = RenderLocked(pageText, output, longSide);
    } catch (...) {
        ok = false;
    }
    // Nothing of a failed render is handed out.
    if (!ok) output.Destroy();
    return ok;
}

bool CPrintRenderer::RenderLocked(const std::string& pageText, CIplImage& output, int longSide)
{
    lastDecodes_ = 0;
    if (!window_) return false;
    const PrintDocumentFactory factory = GetPrintDocumentFactory();
    if (!factory) return false;
    std::unique_ptr<IPrintDocument> parsed = factory(pageText, this);
    if (!parsed || !parsed->HasPages()) return false;

    // The tile limit of the device as it is, before it is made again.
    auto [limitW, limitH] = GetPrintTileLimit();
    const bool copyToRgb = profile::GetInt(profile::program::CopyToRGB) != 0;
    int width = 0, height = 0;
    if (!ComputePrintSize(parsed->GetAspect(), longSide, copyToRgb, width, height)) return false;
    // A gap at or above the texture size would leave no tile at all.
    limitW = std::max(limitW, 1);
    limitH = std::max(limitH, 1);
    const int tileW = std::min(limitW, width), tileH = std::min(limitH, height);

    ReleaseDevice();
    if (!CD3DObj::CreateDevice(window_, 0, profile::GetInt(profile::program::PrinterDXDevice), nullptr, false, true))
        return false;
    if (!ResizeBackBuffer(tileW, tileH)) return false;

    std::unique_ptr<IPrintDocument> copy = parsed->CloneForPrint(this);
    parsed.reset();
    if (!copy) return false;

    Device9* device = GetDevice();
    if (!device) return false;
    Device9::Scope scope(device);
    D3DSURFACE_DESC desc;
    {
        Surface9* backBuffer = nullptr;
        if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || !backBuffer) return false;
        const HRESULT hr = backBuffer->GetDesc(&desc);
        backBuffer->Release();
        if (FAILED(hr)) return false;
    }
    const int bbW = static_cast<int>(desc.Width), bbH = static_cast<int>(desc.Height);
    if (bbW != tileW || bbH != tileH) return false;
    const int columns = (width + bbW - 1) / bbW;
    const int rows = (height + bbH - 1) / bbH;

    CIplImage temporary;
    CIplImage* target = &output;
    if (copyToRgb) {
        if (!temporary.Create(width, height, true) || !output.Create(width, height, false)) return false;
        target = &temporary;
    } else if (!output.Create(width, height, true)) {
        return false;
    }

    const std::size_t outputBytes = static_cast<std::size_t>(output.GetRowBytes()) * static_cast<std::size_t>(height);
    BackgroundPrefault prefault(target->GetRowPtr(0),
                                static_cast<std::size_t>(target->GetRowBytes()) * static_cast<std::size_t>(height));
    BackgroundPrefault prefaultOutput(target == &output ? nullptr : output.GetRowPtr(0), outputBytes);

    SetViewZoom(1.0f, 1.0f);
    if (!copy->SelectPrintPage()) return false;

    D3DXMATRIX projection;
    D3DXMatrixOrthoLH(&projection, static_cast<float>(columns * bbW) / static_cast<float>(height),
                      static_cast<float>(rows * bbH) / static_cast<float>(height), -1.0f, 1.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);

    HRESULT hr;
    bool missing = false;
    {
        CPrintPictureCache::Scope pictures(this, pictures_);
        if (decodeAhead_) DecodePrintPicturesAhead(this, copy->PicturePaths());
        hr = RenderTiled(bbW, bbH, *target, columns, rows, *copy);
        copy->ReleaseDeviceObjects();
        lastDecodes_ = pictures_.Decodes();
        missing = copy->HasUnreadablePictures();
    }
    copy.reset();
    // A photo that could not be read would print as an empty slot: the job
    // fails instead and stays in the queue.
    if (FAILED(hr) || missing) return false;

    target->ResetRoi(0);
    output.ResetRoi(0);
    if (profile::GetInt(profile::print::SRgbPrint) != 0) {
        if (!CopyWholeImage(*target, output)) return false;
    } else if (copyToRgb) {
        if (!CopyColourChannels(*target, output)) return false;
    }
    output.ResetRoi(0);
    // The tiles were written top row first; images are bottom-up.
    return output.Mirror(0) != 0;
}

CPrintRenderer& GlobalPrintRenderer()
{
    static CPrintRenderer renderer;
    return renderer;
}

} // namespace tvx::render
