/*
 * Shows incoming photo frames on one or more monitors, each split into a grid of windows.
 * CVideoWallCell holds a template page, puts a frame's pictures and number into it and draws it,
 * while CVideoWall owns the cells, the device they share and a thread. That thread looks up the
 * frames dated up to now and hands new ones to the cells in turn; drawing and showing are separate
 * steps, so that several cells can be drawn before they appear. The recursive lock_ guards the
 * cells, the next cell's index, the frame source and the clock. The thread must be stopped before
 * cells or device are replaced, which Create and the destructor do.
 */
#include "station/VideoWall.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/TemplateXml.h"
#include "platform/d3d9/D3D9Window.h"
#include "render/DisplayRemapping.h"
#include "render/Monitors.h"
#include "spooler/FrameCollector.h"
#include "station/StationFrame.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tvx::station {

using namespace tvx::d3d9;
using treeNode::CImgTreeNode;

namespace {

constexpr DWORD kClearAll = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
constexpr DWORD kPageFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr float kPi = 3.14159265358979f;

// A COLORREF (0x00BBGGRR) as a Qt colour.
QColor FromColorRef(int value)
{
    // The lowest byte is red: 0x00FF8000 gives red 0, green 128 and blue 255.
    const auto c = static_cast<uint32_t>(value);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// 100 gives 128, 128 stays as it is, and zero or less gives 1. The limit keeps the shift from
// overflowing for a huge n.
int PowerOfTwoAtLeast(int n)
{
    int p = 1;
    while (p < n && p < (1 << 24))
        p <<= 1;
    return p;
}

// The Qt face of a GDI font: its family, sized so that a positive height is
// the cell height (ascent plus descent), a negative one the character height.
QFont QtFontOf(const LOGFONTA& lf)
{
    QFont font(QString::fromLatin1(lf.lfFaceName));
    const int height = std::max(1, std::abs(lf.lfHeight));
    font.setPixelSize(height);
    if (lf.lfHeight > 0) {
        const int cell = QFontMetrics(font).height();
        // Qt's pixel size is the character height, so it is scaled by the ratio of wanted to
        // measured cell. For a height of 20 and a measured cell of 23, the size becomes 20 * 20 /
        // 23 = 17.
        if (cell > 0 && cell != height)
            font.setPixelSize(std::max(1, height * height / cell));
    }
    font.setWeight(lf.lfWeight >= FW_BOLD ? QFont::Bold : QFont::Normal);
    font.setItalic(lf.lfItalic != 0);
    return font;
}

} // namespace

// ------------------------------------------------------------------ cell

CVideoWallCell::CVideoWallCell() = default;

CVideoWallCell::~CVideoWallCell()
{
    // The swap chain, document, texture, font and sprite were made with the device, so they are
    // released while it still exists and within its scope.
    if (Device9* d = device_ ? device_->GetDevice() : nullptr) {
        Device9::Scope scope(d);
        ReleaseAheadChain();
        document_.reset();
        labelTexture_.reset();
        font_.reset();
        sprite_.reset();
    }
    // Covers a cell without a device, and keeps the document from outliving the cell's own device.
    document_.reset();
    ownDevice_.reset();
}

// Neither is owned: the device must outlive the cell, and the wall destroys the window after the
// cell is gone.
void CVideoWallCell::Bind(render::CD3DObj* device, HWND window)
{
    device_ = device;
    window_ = window;
}

// Needs the window from Bind. The new device is kept in a local until it works, so a failure
// leaves the present binding as it was.
bool CVideoWallCell::CreateOwnDevice(int adapter)
{
    auto own = std::make_unique<render::CD3DObj>();
    own->SetSeparateRasterizer(true);
    if (!window_ || !own->CreateDevice(window_, 0, adapter, nullptr, true, false))
        return false;
    ownDevice_ = std::move(own);
    device_ = ownDevice_.get();
    return true;
}

void CVideoWallCell::SetAnimation(float minimum, float maximum, float step)
{
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step;
}

// Makes two fonts for the two ways of drawing the label: labelFont_ is read by BuildLabelTexture,
// font_ draws directly in DrawFontLabel. The first needs no device, so it is set even when the
// call returns false for want of one.
bool CVideoWallCell::CreateLabelFont(int height)
{
    fontHeight_ = height;
    LOGFONTA lf;
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    std::strncpy(lf.lfFaceName, "Arial", LF_FACESIZE - 1);
    labelFont_.DeleteObject();
    if (!labelFont_.CreateFontIndirect(&lf))
        return false;
    // Released before the device is checked, so a failed call does not leave a font of the earlier
    // height in use.
    font_.reset();
    sprite_.reset();
    Device9* d = device_ ? device_->GetDevice() : nullptr;
    if (!d)
        return false;
    return SUCCEEDED(D3DXCreateFontA(d, height, 0, FW_NORMAL, 1, 0, DEFAULT_CHARSET, 0, 0, 0, "Arial",
                                     font_.out())) &&
           SUCCEEDED(D3DXCreateSprite(d, sprite_.out()));
}

QSize CVideoWallCell::ClientSize() const
{
    return window_ ? ClientSizeOf(window_) : QSize();
}

bool CVideoWallCell::LoadTemplate(const std::string& path)
{
    if (!device_)
        return false;
    // The old page goes even if the new one fails to load; the cell then draws nothing, because
    // ReadyDevice requires a document.
    document_.reset();
    document_ = treeNode::LoadTemplateFile(path, device_);
    if (document_ && document_->GetCurrentPage())
        document_->GetCurrentPage()->SetOutlineVisible(false);
    return document_ != nullptr;
}

void CVideoWallCell::SetImages(const std::vector<std::string>& paths, const std::string& label)
{
    if (!device_ || !document_)
        return;
    label_ = label;
    treeNode::CTreeNode::NodeList nodes;
    document_->CollectByTag("immagine", nodes);
    for (treeNode::CTreeNode* node : nodes) {
        auto* picture = dynamic_cast<CImgTreeNode*>(node);
        if (!picture)
            continue;
        // Bookmarks count from 1: bookmark 2 takes paths[1]. A picture whose bookmark is 0 or
        // beyond the list keeps its present image.
        const int slot = picture->GetBookmark();
        if (slot >= 1 && slot <= static_cast<int>(paths.size())) {
            picture->SetName(paths[static_cast<std::size_t>(slot - 1)]);
            // Without this mark the picture would not count as unloaded, and ShowFrames would not
            // prepare the new file.
            picture->SetLoaded(false);
        }
    }
}

// Returns the first picture with bookmark 1. It is looked up at each step rather than kept, so no
// pointer outlives a change of template.
CImgTreeNode* CVideoWallCell::AnimatedPicture() const
{
    if (!document_)
        return nullptr;
    treeNode::CTreeNode::NodeList nodes;
    document_->CollectByTag("immagine", nodes);
    for (treeNode::CTreeNode* node : nodes)
        if (auto* picture = dynamic_cast<CImgTreeNode*>(node); picture && picture->GetBookmark() == 1)
            return picture;
    return nullptr;
}

void CVideoWallCell::StepAnimation()
{
    if (!device_ || !document_)
        return;
    CImgTreeNode* picture = AnimatedPicture();
    if (!picture)
        return;
    // The picture is moved to y even past a limit, and the turn takes effect at the next step.
    // With a maximum of 0.5 and a step of 0.1, a picture rising from 0.45 goes to 0.55 and then
    // back to 0.45. Between the limits the direction is kept.
    const float y = picture->GetY() + velocity_;
    if (minimum_ > y)
        velocity_ = step_;
    if (y > maximum_)
        velocity_ = -step_;
    picture->SetPosition(picture->GetX(), y);
}

void CVideoWallCell::ResetDevice(bool fit)
{
    if (!device_ || !device_->CanReset())
        return;
    // Direct3D 9 refuses a reset while swap chains or default-pool resources are held, so all of
    // them let go first. They are restored only if the reset succeeds.
    ReleaseAheadChain();
    if (document_)
        document_->OnLostDevice();
    if (font_)
        font_->OnLostDevice();
    if (sprite_)
        sprite_->OnLostDevice();
    if (device_->ResetDevice(fit, 0)) {
        if (document_)
            document_->OnResetDevice();
        if (font_)
            font_->OnResetDevice();
        if (sprite_)
            sprite_->OnResetDevice();
    }
}

// The common gate of Render and DrawAhead. Null means skip this drawing: no document, no device,
// or a lost device that a reset did not bring back. The next drawing tries again.
Device9* CVideoWallCell::ReadyDevice()
{
    if (!device_ || !document_)
        return nullptr;
    Device9* d = device_->GetDevice();
    if (!d)
        return nullptr;
    Device9::Scope scope(d);
    if (!device_->IsDeviceReady()) {
        ResetDevice(false);
        if (!device_->IsDeviceReady())
            return nullptr;
    }
    return d;
}

void CVideoWallCell::ReleaseAheadChain()
{
    // The device object can give the chain back only if it still has the device that made it. If
    // that has been replaced, just the reference is dropped.
    if (aheadChain_ && device_ && device_->GetDevice() == aheadDevice_)
        device_->ReleaseSwapChain(aheadChain_);
    else if (aheadChain_)
        aheadChain_->Release();
    aheadChain_ = nullptr;
    aheadDevice_ = nullptr;
    drawnAhead_ = false;
}

void CVideoWallCell::Render()
{
    Device9* d = ReadyDevice();
    if (!d)
        return;
    Device9::Scope scope(d);
    SwapChain9* own = device_->GetOwnSwapChain();
    // DrawInto gives -1 when there was no buffer to draw to, 0 when drawing was broken off and 1
    // when the picture is complete. Only a complete picture is presented, but both 0 and 1 count
    // as a rendering.
    const int drawn = own ? DrawInto(own) : -1;
    if (drawn < 0)
        return;
    // Read back and posted to the window: never waits for its thread.
    if (drawn > 0)
        own->Present(nullptr, nullptr, window_, nullptr, 0);
    ++renders_;
}

// Draws into a buffer of the cell's own and leaves it for ShowDrawn. The buffer is kept from one
// frame to the next and made anew only when the device has changed.
void CVideoWallCell::DrawAhead()
{
    // Cleared first, so that if this drawing fails ShowDrawn does not present the earlier picture
    // again.
    drawnAhead_ = false;
    Device9* d = ReadyDevice();
    if (!d)
        return;
    Device9::Scope scope(d);
    if (aheadChain_ && aheadDevice_ != d)
        ReleaseAheadChain();
    if (!aheadChain_) {
        if (FAILED(device_->CreateSwapChain(window_, &aheadChain_)) || !aheadChain_) {
            aheadChain_ = nullptr;
            Render(); // drawn and shown at once, as without a buffer of its own
            return;
        }
        aheadDevice_ = d;
    }
    const int drawn = DrawInto(aheadChain_);
    if (drawn < 0)
        return;
    drawnAhead_ = drawn > 0;
    ++renders_;
}

void CVideoWallCell::ShowDrawn()
{
    if (!drawnAhead_ || !aheadChain_)
        return;
    // Each drawn picture is presented once; a second call without a new DrawAhead does nothing.
    drawnAhead_ = false;
    Device9::Scope scope(aheadDevice_);
    aheadChain_->Present(nullptr, nullptr, window_, nullptr, 0);
}

// Needs a device and a document, which both callers get checked through ReadyDevice.
int CVideoWallCell::DrawInto(SwapChain9* chain)
{
    Device9* d = device_->GetDevice();
    Ref<Surface9> backBuffer;
    if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.out())))
        return -1;
    d->SetRenderTarget(0, backBuffer.get());
    treeNode::CPaginaTreeNode* page = document_->GetCurrentPage();
    const float w = device_->GetAspect();
    const float p = page ? page->GetBaseWidth() : 1.0f;
    const bool useSprite = profile::GetInt(profile::program::UseSprite) != 0;
    bool inScene = false;
    try {
        if (useSprite)
            BuildLabelTexture();
        d->Clear(0, nullptr, kClearAll, 0xFF000000u, 1.0f, 0);
        const int rotation = profile::GetInt(profile::program::VideoWallDisplayRotation);
        const bool turned = rotation == 1 || rotation == 3;
        D3DXMATRIX base, fit, turn, product, projection;
        D3DXMatrixIdentity(&fit);
        if (!turned) {
            // The visible area is one unit high and w wide, and clip space spans 2 in each
            // direction. With w = 1.6 and a page 2 wide, the page would span 2 * 1.25 = 2.5, so
            // the fit of 0.8 brings it back to 2.
            D3DXMatrixScaling(&base, 2.0f / w, 2.0f, 1.0f);
            if (w < p)
                D3DXMatrixScaling(&fit, w / p, w / p, 1.0f);
        } else {
            // After a quarter turn the page's width runs along the window's height, so 1/w units
            // are visible. With w = 1.6 and a page 1 wide, 3.2 * 0.625 gives the full span of 2.
            D3DXMatrixScaling(&base, 2.0f * w, 2.0f, 1.0f);
            if (1.0f / w < p)
                D3DXMatrixScaling(&fit, 1.0f / p / w, 1.0f / p / w, 1.0f);
        }
        const float angles[4] = {0.0f, -kPi / 2, kPi, kPi / 2};
        // A rotation outside 0 to 3 counts as none.
        D3DXMatrixRotationZ(&turn, rotation >= 0 && rotation < 4 ? angles[rotation] : 0.0f);
        D3DXMatrixMultiply(&product, &base, &fit);
        // The turn is applied last, in clip space, after the scales have allowed for the window's
        // shape. Turning earlier would stretch the page along the wrong axis.
        D3DXMatrixMultiply(&projection, &product, &turn);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        d->BeginScene();
        inScene = true;
        d->SetFVF(kPageFvf);
        if (page)
            page->Draw(0);
        if (useSprite)
            DrawSpriteLabel();
        else
            DrawFontLabel();
        d->EndScene();
        inScene = false;
    } catch (...) {
        // A scene that was begun must be ended even when the page throws, or the next BeginScene
        // would fail. The exception stops here because one leaving the wall's thread would end the
        // process.
        if (inScene)
            d->EndScene();
        return 0;
    }
    return 1;
}

void CVideoWallCell::DrawFontLabel()
{
    if (!device_ || !device_->GetDevice() || !font_ || label_.empty())
        return;
    const auto color = static_cast<D3DCOLOR>(profile::GetInt(profile::program::FontColorFont));
    const int xOffset = profile::GetInt(profile::program::LabelXOffset);
    const int yOffset = profile::GetInt(profile::program::LabelYOffset);
    RECT measured{0, 0, 0, 0};
    // This call only measures: DT_CALCRECT fills the rectangle and draws nothing. The second call
    // draws into the place worked out from it.
    font_->DrawTextA(nullptr, label_.c_str(), -1, &measured, DT_CALCRECT | DT_CENTER | DT_VCENTER, color);
    const int lw = measured.right - measured.left, lh = measured.bottom - measured.top;
    const QSize client = ClientSize();
    int dx = 0, dy = 0;
    // The right corners keep the x offset from the right edge, so the label
    // stays inside the cell.
    switch (labelCorner_) {
    // Corner 1 is top right, 2 bottom left, 3 bottom right, and any other value top left. In a
    // window 800 wide, a label of 60 with an offset of 10 starts at 730 on the right.
    case 1: dx = client.width() - lw - xOffset; break;
    case 2: dx = xOffset; dy = client.height() - lh; break;
    case 3: dx = client.width() - lw - xOffset; dy = client.height() - lh; break;
    default: dx = xOffset; dy = yOffset; break;
    }
    RECT place{dx, dy, dx + lw, dy + lh};
    font_->DrawTextA(nullptr, label_.c_str(), -1, &place, DT_CENTER | DT_VCENTER, color);
}

// Paints the label with Qt and uploads it as a texture for DrawSpriteLabel. labelTexture_ is set
// only at the very end, so after an early return it is empty and no label is drawn.
void CVideoWallCell::BuildLabelTexture()
{
    labelTexture_.reset();
    Device9* d = device_ ? device_->GetDevice() : nullptr;
    if (!d || !font_ || label_.empty() || !labelFont_.GetSafeHandle())
        return;
    LOGFONTA lf;
    labelFont_.GetLogFont(&lf);
    const QFont font = QtFontOf(lf);
    const QFontMetrics metrics(font);
    const QString text = QString::fromStdString(label_);
    int width = metrics.horizontalAdvance(text), height = metrics.height();
    if (width <= 0 || height <= 0)
        return;
    if (profile::GetInt(profile::program::ForcePower2LabelTexture) != 0) {
        // A text of 100 by 20 gets a picture of 128 by 32; the text is centred in it and the rest
        // shows the background colour.
        width = PowerOfTwoAtLeast(width);
        height = PowerOfTwoAtLeast(height);
    }
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(FromColorRef(profile::GetInt(profile::program::BgFontColor)));
    {
        // The block ends the painter before the pixels are read below.
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(FromColorRef(profile::GetInt(profile::program::FontColorSprite)));
        painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter, text);
    }
    Ref<Texture9> texture;
    if (FAILED(d->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, D3DFMT_X8R8G8B8,
                                D3DPOOL_MANAGED, texture.out(), nullptr)))
        return;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0)))
        return;
    // Copied row by row, because the texture's pitch may be larger than width * 4. Both formats
    // hold four bytes a pixel in the same order, so no conversion is needed.
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                    picture.constScanLine(y), static_cast<std::size_t>(width) * 4);
    texture->UnlockRect(0);
    labelTexture_ = std::move(texture);
    labelWidth_ = width;
    labelHeight_ = height;
}

void CVideoWallCell::DrawSpriteLabel()
{
    if (!device_ || !device_->GetDevice() || !font_ || !labelTexture_ || !sprite_)
        return;
    const float hw = static_cast<float>(labelWidth_) / 2, hh = static_cast<float>(labelHeight_) / 2;
    const int rotation = profile::GetInt(profile::program::VideoWallDisplayRotation);
    // The row is the rotation, the column the label's corner on the upright picture, and the value
    // the window corner where it ends up. Bit 0 means right and bit 1 means bottom: under rotation
    // 1, top left (0) becomes top right (1).
    static constexpr int kCorners[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {3, 2, 1, 0}, {2, 0, 3, 1}};
    // The signs are opposite to those in DrawInto because sprite coordinates run downwards while
    // clip space runs upwards. Both turn the same way on the screen.
    static constexpr float kAngles[4] = {0.0f, kPi / 2, kPi, -kPi / 2};
    const int r = rotation >= 0 && rotation < 4 ? rotation : 0;
    const int corner = kCorners[r][labelCorner_ >= 0 && labelCorner_ < 4 ? labelCorner_ : 0];
    // A label turned a quarter lies across: its extents along the window's
    // axes swap, so that it stays wholly inside the cell.
    const bool across = r == 1 || r == 3;
    const float ex = across ? hh : hw, ey = across ? hw : hh;
    const QSize client = ClientSize();
    const float cw = static_cast<float>(client.width()), ch = static_cast<float>(client.height());
    // This is the label's centre. In a window of 800 by 600, a label of 100 by 20 turned a quarter
    // has ex = 10 and ey = 50, so at the top right its centre is at 790, 50.
    const float cx = (corner & 1) ? cw - ex : ex, cy = (corner & 2) ? ch - ey : ey;
    D3DXMATRIX turn, move, transform;
    D3DXMatrixRotationZ(&turn, kAngles[r]);
    D3DXMatrixTranslation(&move, cx, cy, 0);
    // Turn first, then move: Draw places the label's centre at the origin, so it turns about its
    // own middle before it goes to its corner.
    D3DXMatrixMultiply(&transform, &turn, &move);
    if (SUCCEEDED(sprite_->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE))) {
        sprite_->SetTransform(&transform);
        const D3DXVECTOR3 centre(hw, hh, 0);
        sprite_->Draw(labelTexture_.get(), nullptr, &centre, nullptr, 0xFFFFFFFFu);
        sprite_->End();
    }
    // Made afresh for each drawing, so a new number or a changed colour setting shows at the next
    // one.
    labelTexture_.reset();
}

// ------------------------------------------------------------------ wall

CVideoWall::CVideoWall(IVideoWallFrame* frame) : frame_(frame) {}

// The thread uses the cells and the cells use the device, so they end in that order.
CVideoWall::~CVideoWall()
{
    StopThread();
    DestroyCells();
    device_.ReleaseDevice();
}

// An empty function makes UpdateThread use the current time.
void CVideoWall::SetClock(std::function<odbc::COleDateTime()> now)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    now_ = std::move(now);
}

// Setting the event ends the thread's wait early. Must not be called with lock_ held: the thread
// takes that lock during a pass, and the join would then wait for ever.
void CVideoWall::StopThread()
{
    stop_.Set();
    if (thread_.joinable())
        thread_.join();
}

void CVideoWall::DestroyCells()
{
    std::vector<HWND> windows;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto& cell : cells_)
            windows.push_back(cell->Window());
        // The cells go before their windows, because their swap chains present to them. The
        // windows are destroyed only after the lock is released.
        cells_.clear();
    }
    for (HWND w : windows)
        render::DestroyRenderWindow(w);
    if (wallWindow_) {
        render::DestroyRenderWindow(wallWindow_);
        wallWindow_ = nullptr;
    }
}

// Rebuilds the wall for a range of monitors and returns the number of cells, 0 when none could be
// made; no thread runs then. With sharedDevice one device on a window of its own serves the whole
// wall, otherwise the device is made on a monitor's first cell.
int CVideoWall::Create(bool sharedDevice, int firstMonitor, int lastMonitor)
{
    const int corner = profile::GetInt(profile::program::LabelCorner);
    const int fontSize = profile::GetInt(profile::program::FontSize);
    StopThread();
    DestroyCells();
    device_.ReleaseDevice();
    // The wall draws on its own thread: on a rasterizer of its own where
    // there are several, so it never queues behind the station's views.
    device_.SetSeparateRasterizer(true);

    render::CMonitors monitors;
    const bool debug = profile::GetInt(profile::program::DebugMode) != 0;
    const uint32_t style = render::WS_POPUP | (debug ? 0x00C00000u : 0u); // WS_CAPTION in debug mode
    std::vector<std::unique_ptr<CVideoWallCell>> made;
    for (int b = firstMonitor; b <= lastMonitor && b < render::CMonitors::GetMonitorCount(); ++b) {
        // At least one row and column, so the divisions below cannot be by zero.
        const int rows = std::max(1, profile::GetInt(profile::monitor::VideoWallDisplayRows));
        const int cols = std::max(1, profile::GetInt(profile::monitor::VideoWallDisplayCols));
        // The remapped index is held within the monitors present: with two monitors, 5 becomes 1.
        const int e = std::clamp(render::RemapDisplay(b), 0, std::max(0, monitors.Count() - 1));
        render::CMonitor monitor;
        if (!monitors.GetMonitor(monitor, e) || !monitor.IsOnDesktop())
            continue;
        QRect area;
        monitor.GetMonitorRect(area);
        const std::string name = "Display " + std::to_string(e);
        // Whole pixels only: 1920 across 7 columns gives 274 each, and the last 2 pixels on the
        // right stay uncovered.
        const int width = area.width() / cols, height = area.height() / rows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const int left = area.left() + c * width, top = area.top() + r * height;
                // Made once, at the first cell. It carries the device and is not shown here,
                // unlike the cells' windows.
                if (sharedDevice && !wallWindow_) {
                    wallWindow_ = render::CreateRenderWindow(name, style, render::WS_EX_LEFT, left, top,
                                                             left + width, top + height, nullptr);
                    device_.CreateDevice(wallWindow_, 0, profile::GetInt(profile::program::VideoWallDXDevice),
                                         nullptr, true, false);
                }
                HWND window = render::CreateRenderWindow(name, style, render::WS_EX_LEFT, left, top, left + width,
                                                         top + height, nullptr);
                if (!sharedDevice && r == 0 && c == 0) {
                    // The device of the previous monitor goes first.
                    device_.ReleaseDevice();
                    device_.CreateDevice(window, 0, e, nullptr, true, false);
                }
                if (device_.GetDevice()) {
                    auto cell = std::make_unique<CVideoWallCell>();
                    // The cell points to device_ itself, not to the Direct3D device inside it, so
                    // when a later monitor replaces that device, earlier cells draw with the new
                    // one.
                    cell->Bind(&device_, window);
                    cell->SetAnimation(minimum_, maximum_, step_);
                    cell->SetLabelCorner(corner);
                    window->installEventFilter(this);
                    made.push_back(std::move(cell));
                } else {
                    render::DestroyRenderWindow(window);
                }
            }
    }
    // Fonts and sprites are made with the device every cell draws with.
    for (auto& cell : made) {
        cell->CreateLabelFont(fontSize);
        cell->Window()->show();
    }
    // The cells were built in a local without the lock; they are published only when complete, and
    // before the thread that uses them starts.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    cells_ = std::move(made);
    if (!cells_.empty()) {
        nextCell_ = 0;
        // StopThread above left the event set, and the new thread would end at its first wait.
        stop_.Reset();
        thread_ = std::thread([this] { UpdateThread(); });
    }
    return static_cast<int>(cells_.size());
}

void CVideoWall::SetAnimate(bool animate)
{
    animate_ = animate;
}

void CVideoWall::SetAnimation(float minimum, float maximum, float step)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Kept in the wall as well as passed on, so cells made by a later Create get the same values.
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step;
    for (auto& cell : cells_)
        cell->SetAnimation(minimum, maximum, step);
}

void CVideoWall::LoadTemplate(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& cell : cells_) {
        cell->LoadTemplate(path);
        // Drawn at once, so the new page appears without waiting for the next frame or animation
        // step.
        cell->Render();
    }
}

// The collector is not owned. UpdateThread uses its copy of the pointer outside the lock, so the
// previous collector must stay alive until the pass under way has ended.
void CVideoWall::SetFrameSource(spooler::CFrameCollector* source)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    source_ = source;
}

void CVideoWall::ShowCell(int index, bool show)
{
    HWND window = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (index < 0 || index >= static_cast<int>(cells_.size()))
            return;
        window = cells_[static_cast<std::size_t>(index)]->Window();
    }
    if (show) {
        window->show();
        window->raise();
    } else {
        window->hide();
    }
}

void CVideoWall::ShowFrame(const std::vector<std::string>& paths, long number)
{
    ShowFrames({Frame{paths, number}});
}

// Gives each frame to the next cell in turn, then waits for pictures, draws and shows. The lock is
// held throughout, so the cells and pictures gathered here cannot be removed meanwhile.
void CVideoWall::ShowFrames(const std::vector<Frame>& frames)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (cells_.empty() || frames.empty())
        return;
    const std::size_t count = cells_.size();
    if (nextCell_ < 0 || nextCell_ >= static_cast<int>(count))
        nextCell_ = 0;
    // A frame that a later one of the same call would cover at once is skipped.
    const std::size_t skip = frames.size() > count ? frames.size() - count : 0;
    nextCell_ = static_cast<int>((static_cast<std::size_t>(nextCell_) + skip) % count);
    std::vector<CVideoWallCell*> drawn;
    std::vector<treeNode::CImgTreeNode*> pictures;
    std::vector<std::size_t> picturesUpTo; // pictures of the cells drawn so far
    for (std::size_t i = skip; i < frames.size(); ++i) {
        CVideoWallCell& cell = *cells_[static_cast<std::size_t>(nextCell_)];
        cell.SetImages(frames[i].paths, std::to_string(frames[i].number));
        if (cell.Document())
            treeNode::CollectUnloadedPictures(*cell.Document(), pictures);
        drawn.push_back(&cell);
        // A running total: cells with 3 and 2 pictures give 3 and 5, so the second cell waits for
        // the first 5 pictures to be ready.
        picturesUpTo.push_back(pictures.size());
        nextCell_ = (nextCell_ + 1) % static_cast<int>(count);
    }
    // The photos decode in parallel; each cell draws as soon as its own are
    // ready, while the later ones still decode.
    treeNode::CPicturePreparation preparation(
        pictures, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // Each cell draws into a buffer of its own, so the rasterizer works on
    // one cell while the next one uploads and draws; all are read back and
    // shown after.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        preparation.WaitFirst(picturesUpTo[i]);
        drawn[i]->DrawAhead();
    }
    // Shown in a loop of its own, since presenting reads a buffer back and would hold up the
    // drawing of the next cell.
    for (CVideoWallCell* cell : drawn)
        cell->ShowDrawn();
}

int CVideoWall::CellCount() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int>(cells_.size());
}

// Null for an index out of range. The pointer is valid only until the cells are next rebuilt or
// destroyed, as the lock ends with the call.
CVideoWallCell* CVideoWall::Cell(int index) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return index >= 0 && index < static_cast<int>(cells_.size()) ? cells_[static_cast<std::size_t>(index)].get()
                                                                  : nullptr;
}

int CVideoWall::NextCell() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return nextCell_;
}

void CVideoWall::UpdateThread()
{
    // A new thread starts with nothing shown, so after Create the newest frames fill the wall
    // again.
    lastShown_ = -1;
    const int delay = std::max(1, profile::GetInt(profile::program::AnimationDelay));
    // The wait is both the pause between passes and the stop signal: a time-out starts a pass, and
    // the event ends the loop.
    while (!stop_.Wait(static_cast<uint32_t>(delay))) {
        spooler::CFrameCollector* source = nullptr;
        std::function<odbc::COleDateTime()> now;
        long cells = 0;
        {
            // Copies are taken so that the search for frames runs without the lock and does not
            // hold up other callers.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            source = source_;
            now = now_;
            cells = static_cast<long>(cells_.size());
        }
        if (source) {
            // last: the number of frames dated up to now (the newest such
            // frame's index + 1). Signed arithmetic: a search that goes
            // backwards (the clock set back) shows nothing again instead of
            // old frames.
            const long last = source->FindFrameByDate(now ? now() : odbc::COleDateTime::GetCurrentTime());
            long shown = lastShown_;
            // No more frames are fetched than there are cells. With last = 10, nothing shown (-1)
            // and 4 cells, shown becomes 5 and frames 6 to 9 are fetched.
            if (last - shown - 1 > cells)
                shown = last - cells - 1;
            std::vector<Frame> frames;
            for (long i = shown + 1; i < last; ++i) {
                Frame frame;
                source->GetFramePaths(frame.paths, i);
                frame.number = source->GetFrameNumber(i);
                if (frame.number >= 0)
                    frames.push_back(std::move(frame));
            }
            ShowFrames(frames);
            // Moves only forwards, and past the frames left out above, so neither a clock set back
            // nor an omitted frame brings old pictures up again.
            if (last - 1 > lastShown_)
                lastShown_ = last - 1;
        }
        // Cells are all stepped and drawn before the first is shown, so the wall moves together.
        // The lock covers both loops, keeping the set of cells the same.
        if (animate_) {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (auto& cell : cells_) {
                cell->StepAnimation();
                cell->DrawAhead();
            }
            for (auto& cell : cells_)
                cell->ShowDrawn();
        }
    }
}

bool CVideoWall::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // The cell takes no input; raised over the station it gives the
        // station back, so the operator is never locked out behind it.
        if (frame_ && frame_->WallCoversStation())
            frame_->RaiseStation();
        // The event counts as handled even without a frame object, so these inputs do not reach
        // the cell's window.
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace tvx::station
