#pragma once
// The off-screen print renderer: turns the page text of a print job into an
// image of a requested size, for the print threads and the photo exports.
//
// One global object (GlobalPrintRenderer) with its own device on a hidden
// window "Rendering". Every render (and the first device creation) runs under
// the render lock, so renders of several threads take turns. The back buffer
// is one tile, at most the device's texture limit less "Buffer Gap" (held to
// at most half the texture limit, so tiles never shrink below half); a larger
// page is drawn tile by tile with a shifted projection and the tiles are
// copied together into the output. The document is reached through
// IPrintDocument (the page model lives above this library).

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "image/IplImage.h"
#include "platform/d3d9/D3D9.h"
#include "render/D3DObj.h"
#include "render/IPrintDocument.h"
#include "render/PrintPictureCache.h"
#include "render/SurfaceCopy.h"
#include "platform/d3d9/D3DXTexture.h"

namespace tvx::render {

// Pixel bytes a render may allocate for its images (render target plus a
// separate output), checked before anything is allocated.
inline constexpr std::size_t kPrintImageBudget = std::size_t{2} << 30;
// Pixel bytes of decoded photos kept during one render.
inline constexpr std::size_t kPrintPictureBudget = std::size_t{768} << 20;
// Rows of one strip of "Copy Rect Type" 2.
inline constexpr int kCopyStripRows = 512;

// The output size of a page of the aspect (width / height) whose longer side
// is longSide: landscape (aspect at least 1) longSide x (int)(longSide /
// aspect), else (int)(aspect x longSide) x longSide, both truncated. False
// when the aspect is not finite or not above 0, a side falls outside
// 1..32768, or the images (four channels, plus a three-channel output when
// copyToRgb) would pass kPrintImageBudget.
bool ComputePrintSize(float aspect, int longSide, bool copyToRgb, int& width, int& height);

// Where one tile goes: its place in the output and the visible part of the
// back buffer (left, top, right, bottom; right and bottom exclusive).
struct TilePlacement {
    int row = 0, column = 0;
    d3d9::RECT dest;
    d3d9::RECT source;
};

// The tiles of a width x height output drawn as columns x rows tiles of
// tileWidth x tileHeight, top row first, left to right. The output lies
// centred in the grid: the first column and row skip the margins
// ((tiles - output) / 2, divided towards zero).
std::vector<TilePlacement> PlanTiles(int tileWidth, int tileHeight, int width, int height, int columns, int rows);

// The projection of one tile: base (the whole grid) with its x scale times
// columns, y scale times rows, and the translation that brings the tile's
// part of the grid onto the back buffer.
d3d9::D3DXMATRIX TileProjection(const d3d9::D3DXMATRIX& base, int columns, int rows, int row, int column);

// Tile copies, one per "Copy Rect Type": copy the source rectangle of the
// back buffer onto target at the destination rectangle's top-left corner
// (memory row 0 of target is the top until the final flip). 0 or a failure
// code (below 0).
d3d9::HRESULT CopyTileLocked(d3d9::Device9* device, image::CIplImage& target, const d3d9::RECT& dest,
                             d3d9::Surface9* backBuffer, const d3d9::RECT& source);
d3d9::HRESULT CopyTileThroughSystemMemory(d3d9::Device9* device, image::CIplImage& target, const d3d9::RECT& dest,
                                          d3d9::Surface9* backBuffer, const d3d9::RECT& source);
d3d9::HRESULT CopyTileInStrips(d3d9::Device9* device, image::CIplImage& target, const d3d9::RECT& dest,
                               d3d9::Surface9* backBuffer, const d3d9::RECT& source);

// One library copy of the whole image, both images' alpha-channel numbers set
// to 0 for the call and restored after. A four-channel source into a
// three-channel destination gives its colour channels. False when the
// images differ in size or the copy fails.
bool CopyWholeImage(image::CIplImage& source, image::CIplImage& dest);

class CPrintRenderer : public CD3DObj {
public:
    CPrintRenderer();
    ~CPrintRenderer() override;

    // Creates the hidden window when there is none, then a first device
    // (adapter "Printer DX Device", lockable back buffer). Renders fail until
    // it has run. Runs under the render lock.
    bool CreateDevice();
    // Renders the document's current page at the output size for longSide
    // into output (bottom-up; four channels, three with "Copy To RGB").
    // False, with output empty, on any failure, a photo of the page that
    // could not be read included.
    bool RenderPage(const std::string& pageText, image::CIplImage& output, int longSide);
    // Draws page tile by tile into target (width x height of target); the
    // last device or copy result, below 0 on failure.
    d3d9::HRESULT RenderTiled(int tileWidth, int tileHeight, image::CIplImage& target, int columns, int rows,
                              IPrintDocument& page);

    // Releases the device and destroys the hidden window (shut-down).
    void Shutdown();
    HWND GetRenderWindow() const { return window_; }
    // Photos decoded by the last render (each is decoded once per render).
    int LastRenderDecodes() const { return lastDecodes_; }
    // Whether a render decodes the page's pictures ahead, taken in drawing
    // order by the cache's workers, while it builds textures and draws (the default);
    // off, each picture decodes when it is drawn.
    void SetDecodeAhead(bool on) { decodeAhead_ = on; }

private:
    bool RenderLocked(const std::string& pageText, image::CIplImage& output, int longSide);

    std::mutex lock_;
    HWND window_ = nullptr;
    CPrintPictureCache pictures_{kPrintPictureBudget};
    int lastDecodes_ = 0;
    std::atomic<bool> decodeAhead_{true};
};

// The one print renderer of the process.
CPrintRenderer& GlobalPrintRenderer();

} // namespace tvx::render
