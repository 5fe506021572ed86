/*
 * Shows the current page on screen and on the preview displays, and turns mouse and wheel input
 * into edits of the selection. A timer tick asks IsDrawDue, which compares a hash of the page tree
 * with the one kept from the last draw; when they differ, or drawDue_ is set, Render draws the
 * page for the main view, the preview and the row thumbnail. Input handlers change the tree and
 * set drawDue_ instead of drawing themselves. The frame's page lock covers the tree while it is
 * hashed or drawn, viewLock_ the preview windows, swap chains and current index.
 */
#include "station/ChildView.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "controls/ButtonListCtrl.h"
#include "controls/StationColors.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/SfondoTreeNode.h"
#include "page/TestoTreeNode.h"
#include "render/DisplayRemapping.h"
#include "render/Monitors.h"
#include "station/CtrlBar.h"
#include "station/StationFrame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <functional>
#include <typeinfo>

namespace tvx::station {

using namespace tvx::d3d9;
using treeNode::CPaginaTreeNode;
using treeNode::CTreeNode;

namespace {

// Draws before the thumbnail refresh of the preview row starts, for the
// whole process; once it reaches 0 it stays at 1 after each refresh.
int g_thumbnailCountdown = 5;

constexpr DWORD kPageFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kClearAll = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;

// FNV-1a over the bytes of the values given.
struct Digest {
    uint64_t value = 1469598103934665603ull;
    void Bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value ^= p[i];
            value *= 1099511628211ull;
        }
    }
    template <typename T>
    void Add(const T& v)
    {
        Bytes(&v, sizeof v);
    }
    void Add(const std::string& s)
    {
        // The length goes in first, so that neighbouring strings cannot run together: "ab" then
        // "c" gives other input than "a" then "bc".
        Add(s.size());
        Bytes(s.data(), s.size());
    }
};

// Hashes a node and then its children, depth first. A property whose change should cause a redraw
// has to be added here; one left out changes without the timer noticing, unless the code that
// changes it also sets drawDue_.
void DigestNode(Digest& d, CTreeNode& node)
{
    d.Add(static_cast<const void*>(&node));
    d.Add(node.Tag());
    d.Add(node.GetX());
    d.Add(node.GetY());
    d.Add(node.GetScaleX());
    d.Add(node.GetScaleY());
    d.Add(node.GetRotation());
    d.Add(node.IsSelected());
    d.Add(node.IsLocked());
    if (const treeNode::CImgColor* c = node.GetColor())
        for (float f : {c->red, c->green, c->blue, c->brightness, c->contrast, c->saturation, c->alpha})
            d.Add(f);
    if (auto* picture = dynamic_cast<treeNode::CImgTreeNode*>(&node)) {
        d.Add(picture->GetName());
        d.Add(picture->IsLoaded());
        d.Add(picture->GetBookmark());
    } else if (auto* text = dynamic_cast<treeNode::CTestoTreeNode*>(&node)) {
        d.Add(text->GetText());
    }
    // The count marks where the list of children ends, so moving a node to another level changes
    // the hash even if the order of visits stays the same.
    d.Add(node.ChildCount());
    for (std::size_t i = 0; i < node.ChildCount(); ++i)
        DigestNode(d, *node.Child(i));
}

} // namespace

void CChildView::ResetThumbnailCountdown(int draws) { g_thumbnailCountdown = draws; }

CChildView::CChildView(IStationFrame& frame, QWidget* parent)
    : RenderWindow(parent), frame_(frame), selectionMenu_([this] { return CurrentPage(); }),
      selectionFrame_(std::make_unique<render::CD3DSelection>(this))
{
    setObjectName("ChildView");
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    timer_.start(kDrawPeriodMs, this);
}

// Tears down in order of dependence: the timer first so that no tick draws any more, then the swap
// chains before the windows they present to, then the selection frame, and the device last, after
// what was created on it.
CChildView::~CChildView()
{
    timer_.stop();
    {
        std::lock_guard<std::recursive_mutex> lock(viewLock_);
        ReleasePreviewSwapChains();
        DestroyPreviewWindows();
    }
    selectionFrame_.reset();
    ReleaseDevice();
}

CPaginaTreeNode* CChildView::CurrentPage() const
{
    treeNode::CMatrimonioTreeNode* doc = frame_.CurrentDocument();
    return doc ? doc->GetCurrentPage() : nullptr;
}

void CChildView::CreateDevice()
{
    if (GetDevice())
        return;
    const int adapter = profile::GetInt(profile::program::MainDXDevice);
    if (CD3DObj::CreateDevice(this, 0, adapter, nullptr, true, false))
        selectionFrame_->Create();
    drawDue_ = true;
}

void CChildView::InvalidatePage() { drawDue_ = true; }

// ---------------------------------------------------------------- drawing

uint64_t CChildView::PageSignature()
{
    // The caller holds the frame's page lock, as IsDrawDue and Render do, since the walk reads the
    // whole tree. Without a document a null pointer is hashed, so opening or closing one changes
    // the value too.
    Digest d;
    treeNode::CMatrimonioTreeNode* doc = frame_.CurrentDocument();
    d.Add(static_cast<const void*>(doc));
    if (doc) {
        d.Add(doc->GetCurrentPageIndex());
        d.Add(doc->GetAspect());
    }
    if (CPaginaTreeNode* page = CurrentPage()) {
        d.Add(page->IsOutlineVisible());
        for (CTreeNode* n : page->Selection())
            d.Add(static_cast<const void*>(n));
        if (CTreeNode* background = page->Background())
            DigestNode(d, *background);
        DigestNode(d, *page);
    }
    return d.value;
}

bool CChildView::PreviewNeedsThumbnail()
{
    CCtrlBar* bar = frame_.ControlBar();
    controls::CButtonListCtrl* list = bar ? bar->PreviewList() : nullptr;
    // currentPreview_ may hold an index that has no row or display, as SetCurrentPreview stores
    // what it is given; so it is range-checked before use.
    std::lock_guard<std::recursive_mutex> lock(viewLock_);
    if (list && currentPreview_ >= 0 && currentPreview_ < list->RowCount())
        return true;
    return profile::GetInt(profile::program::UseSwapChains) != 0 && currentPreview_ >= 0 &&
           currentPreview_ < static_cast<int>(previewChains_.size());
}

bool CChildView::IsDrawDue()
{
    // A hidden view (not yet shown, or minimised) waits until it is seen.
    if (frame_.IsLoading() || !isVisible())
        return false;
    // Cheap tests come first; the walk over the tree is left for ticks where nothing else has
    // settled the question. A missing or unready device counts as due, because Render is where it
    // gets created or reset.
    if (drawDue_ || !GetDevice() || !IsDeviceReady())
        return true;
    std::lock_guard<std::recursive_mutex> lock(frame_.PageLock());
    return PageSignature() != lastSignature_;
}

void CChildView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        RenderWindow::timerEvent(event);
        return;
    }
    if (IsDrawDue())
        Render();
}

// Draws on whatever render target the caller has set, so SetRenderTarget must come first. A null
// page leaves a plain blue surface.
void CChildView::DrawPage(CPaginaTreeNode* page, HWND window)
{
    Device9* d = GetDevice();
    d->Clear(0, nullptr, kClearAll, controls::kStationBlueArgb, 1.0f, 0);
    SetProjectionFromWindow(window);
    d->BeginScene();
    d->SetFVF(kPageFvf);
    if (page)
        page->Draw(0);
    d->EndScene();
}

// Answers 1 after a draw and 0 when it gave up. None of the early returns clears drawDue_ or
// stores a new signature, so a draw that was due stays due and a later tick tries again.
int CChildView::Render()
{
    if (frame_.IsLoading())
        return 0;
    // Held until the signature is stored, so that no thread using this lock can change the tree
    // between drawing and hashing. viewLock_ is taken inside it; code that needs both must keep
    // this order, or two threads could block each other.
    std::lock_guard<std::recursive_mutex> pageLock(frame_.PageLock());
    CreateDevice();
    if (!GetDevice())
        return 0;
    CPaginaTreeNode* page = CurrentPage();
    if (page && page->GetBaseWidth() != lastPageWidth_) {
        SetProjectionFromWindow(nullptr);
        lastPageWidth_ = page->GetBaseWidth();
    }
    if (!IsDeviceReady()) {
        ResetDevice(false);
        if (!IsDeviceReady())
            return 0;
    }
    Device9* d = GetDevice();
    Device9::Scope scope(d);
    SwapChain9* own = GetOwnSwapChain();
    Ref<Surface9> backBuffer;
    if (!own || FAILED(own->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.out())))
        return 0;
    const bool useSwapChains = profile::GetInt(profile::program::UseSwapChains) != 0;

    // The main view.
    d->SetRenderTarget(0, backBuffer.get());
    DrawPage(page, nullptr);
    own->Present(nullptr, nullptr, nullptr, nullptr, 0);

    // The preview by presentation: the same back buffer drawn again with the
    // preview's projection, the whole page fitted when it is wider.
    if (!useSwapChains && page) {
        std::lock_guard<std::recursive_mutex> lock(viewLock_);
        if (currentPreview_ >= 0 && currentPreview_ < static_cast<int>(previewWindows_.size())) {
            HWND preview = previewWindows_[static_cast<std::size_t>(currentPreview_)];
            const QSize size = ClientSizeOf(preview);
            if (size.width() > 0 && size.height() > 0) {
                // Both numbers are widths for a height of 1. A preview of 1000 x 800 has a = 1.25;
                // with a page of p = 1.5 the zoom becomes 1.25 / 1.5 = 0.83 on both axes, so the
                // full width of the page fits. A preview at least as wide as the page needs no
                // zoom.
                const float a = static_cast<float>(size.width()) / static_cast<float>(size.height());
                const float p = lastPageWidth_;
                if (a < p)
                    SetViewZoom(a / p, a / p);
                DrawPage(page, preview);
                own->Present(nullptr, nullptr, preview, nullptr, 0);
                // The zoom outlasts this draw, so it goes back to 1 before the main view is drawn
                // again.
                SetViewZoom(1, 1);
            }
        }
    }
    backBuffer.reset();
    ++drawCount_;

    // From the fifth draw on: the preview's own swap chain and the thumbnail
    // of the preview row.
    const bool wantsPreview = PreviewNeedsThumbnail();
    bool thumbnailPending = false;
    // Starting from 5, the first four draws leave 4, 3, 2 and 1 and skip this part; the fifth
    // reaches 0 and runs it. Setting the counter to 1 afterwards makes each later draw reach 0
    // again.
    if (--g_thumbnailCountdown <= 0) {
        std::lock_guard<std::recursive_mutex> lock(viewLock_);
        // The chain at an index presents to the window at the same index. There may be fewer
        // chains than windows, so checking against the chains covers both vectors.
        if (useSwapChains && page && currentPreview_ >= 0 &&
            currentPreview_ < static_cast<int>(previewChains_.size())) {
            SwapChain9* chain = previewChains_[static_cast<std::size_t>(currentPreview_)];
            Ref<Surface9> chainBuffer;
            if (chain && SUCCEEDED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, chainBuffer.out()))) {
                d->SetRenderTarget(0, chainBuffer.get());
                DrawPage(page, previewWindows_[static_cast<std::size_t>(currentPreview_)]);
                chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
                SetProjectionFromWindow(nullptr);
            }
        }
        if (CCtrlBar* bar = frame_.ControlBar())
            if (controls::CButtonListCtrl* list = bar->PreviewList())
                list->SetRowThumbnail(page, currentPreview_);
        g_thumbnailCountdown = 1;
    } else {
        // The preview still waits for its image: draw again at the next tick.
        thumbnailPending = wantsPreview;
    }
    drawDue_ = thumbnailPending;
    // Hashed after the draw, so a change that drawing itself makes in the tree is not taken for a
    // new edit at the next tick.
    lastSignature_ = PageSignature();
    return 1;
}

void CChildView::ClearToWhite()
{
    CreateDevice();
    Device9* d = GetDevice();
    SwapChain9* own = GetOwnSwapChain();
    if (!d || !own || !IsDeviceReady())
        return;
    Device9::Scope scope(d);
    Ref<Surface9> backBuffer;
    if (FAILED(own->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.out())))
        return;
    d->SetRenderTarget(0, backBuffer.get());
    d->Clear(0, nullptr, kClearAll, 0xFFFFFFFFu, 1.0f, 0);
    own->Present(nullptr, nullptr, nullptr, nullptr, 0);
}

bool CChildView::IsPointOverView(const QPoint& point) const
{
    if (!rect().contains(point))
        return false;
    return QApplication::widgetAt(mapToGlobal(point)) == this;
}

// A Direct3D 9 reset fails while default-pool resources or additional swap chains still exist, so
// the preview chains, the page and the selection frame let go first and rebuild only after
// success. After a failure the chains stay released; drawDue_ is set either way, which brings a
// later tick back to Render.
bool CChildView::ResetDevice(bool fit)
{
    const bool wasLoading = frame_.IsLoading();
    // While the loading flag is up, IsDrawDue and Render turn down any draw, so a tick that
    // arrives during the reset does nothing. The former value is put back at the end, because the
    // frame may have been loading already.
    frame_.SetLoading(true);
    bool done = false;
    if (CanReset()) {
        std::lock_guard<std::recursive_mutex> lock(viewLock_);
        ReleasePreviewSwapChains();
        CPaginaTreeNode* page = CurrentPage();
        if (page)
            page->OnLostDevice();
        selectionFrame_->OnLostDevice();
        if (CD3DObj::ResetDevice(fit, 0.0f)) {
            CreatePreviewSwapChains();
            if (page)
                page->OnResetDevice();
            selectionFrame_->OnResetDevice();
            done = true;
        }
    }
    frame_.SetLoading(wasLoading);
    drawDue_ = true;
    return done;
}

// ---------------------------------------------------------------- previews

bool CChildView::CreatePreviewSwapChains()
{
    // Expects viewLock_ held and previewChains_ empty, since it appends one chain per window in
    // the same order. It stops at the first failure; the chains made so far keep their matching
    // index.
    if (profile::GetInt(profile::program::UseSwapChains) == 0)
        return true;
    for (HWND window : previewWindows_) {
        SwapChain9* chain = nullptr;
        if (FAILED(CreateSwapChain(window, &chain)) || !chain)
            return false;
        previewChains_.push_back(chain);
    }
    return true;
}

void CChildView::ReleasePreviewSwapChains()
{
    if (GetDevice()) {
        Device9::Scope scope(GetDevice());
        for (SwapChain9* chain : previewChains_)
            ReleaseSwapChain(chain);
    } else {
        for (SwapChain9* chain : previewChains_)
            if (chain)
                chain->Release();
    }
    previewChains_.clear();
}

void CChildView::DestroyPreviewWindows()
{
    for (HWND window : previewWindows_)
        render::DestroyRenderWindow(window);
    previewWindows_.clear();
}

// Replaces the earlier displays; a firstMonitor of 0 or less just removes them. Monitors that
// cannot be queried or opened are skipped without counting: with 4 monitors, firstMonitor 1 and
// count 2, monitor 3 is tried only if 1 or 2 failed.
int CChildView::CreatePreviewDisplays(int firstMonitor, int count)
{
    std::lock_guard<std::recursive_mutex> lock(viewLock_);
    ReleasePreviewSwapChains();
    DestroyPreviewWindows();
    if (firstMonitor > 0) {
        const bool debug = profile::GetInt(profile::program::DebugMode) != 0;
        const render::CMonitors monitors;
        for (int m = firstMonitor; m < monitors.Count() && static_cast<int>(previewWindows_.size()) < count; ++m) {
            // The loop body needs at least two monitors to run, so the clamp range is valid. With
            // 3 monitors a remapped number of 5 becomes 2.
            const int b = std::clamp(render::RemapDisplay(m), 0, monitors.Count() - 1);
            render::CMonitor monitor;
            if (!monitors.GetMonitor(monitor, b))
                continue;
            QRect r;
            monitor.GetMonitorRect(r);
            HWND window = render::CreateRenderWindow("Display " + std::to_string(b), render::WS_POPUP,
                                                     render::WS_EX_TOOLWINDOW | render::WS_EX_TOPMOST, r.left(),
                                                     r.top(), r.left() + r.width(), r.top() + r.height(), nullptr);
            if (!window)
                continue;
            // "Debug Mode" gives the window a caption.
            if (debug)
                window->setWindowFlag(Qt::FramelessWindowHint, false);
            // Station blue until the first mirror arrives.
            if (auto* target = dynamic_cast<PresentTarget*>(window)) {
                QImage blue(r.size(), QImage::Format_RGB32);
                blue.fill(controls::StationBlue());
                target->ShowPresentedFrame(blue, QRect(QPoint(0, 0), r.size()));
            }
            window->show();
            previewWindows_.push_back(window);
        }
    }
    if (!previewWindows_.empty()) {
        if (GetDevice())
            CreatePreviewSwapChains();
        currentPreview_ = 0;
    }
    drawDue_ = true;
    return static_cast<int>(previewWindows_.size());
}

void CChildView::SetCurrentPreview(int index)
{
    std::lock_guard<std::recursive_mutex> lock(viewLock_);
    if (currentPreview_ != index)
        drawDue_ = true;
    currentPreview_ = index;
}

int CChildView::GetCurrentPreview() const
{
    std::lock_guard<std::recursive_mutex> lock(viewLock_);
    return currentPreview_;
}

// ---------------------------------------------------------------- widget

void CChildView::paintEvent(QPaintEvent* event)
{
    if (FramesShown() == 0) {
        QPainter painter(this);
        painter.fillRect(rect(), controls::StationBlue());
        return;
    }
    RenderWindow::paintEvent(event);
}

void CChildView::resizeEvent(QResizeEvent* event)
{
    RenderWindow::resizeEvent(event);
    // A back buffer keeps the size it was created with, so a new widget size needs a new chain.
    // Before the device exists there is nothing to renew.
    if (GetDevice()) {
        Device9::Scope scope(GetDevice());
        RecreateOwnSwapChain();
    }
    drawDue_ = true;
}

void CChildView::showEvent(QShowEvent* event)
{
    RenderWindow::showEvent(event);
    CreateDevice();
}

// ---------------------------------------------------------------- mouse

bool CChildView::PageCoordinates(const QPoint& point, float& x, float& y) const
{
    // Page space has its origin in the middle of the view, y pointing up, a height of 1 and a
    // width of w / h. In a view of 800 x 400, a is 2, and the point (600, 100) gives x = 600 * 2 /
    // 800 - 1 = 0.5 and y = 0.5 - 100 / 400 = 0.25. On false, x and y are left untouched.
    const QRect r = rect();
    if (!r.contains(point) || r.height() <= 0 || r.width() <= 0)
        return false;
    const float w = static_cast<float>(r.width()), h = static_cast<float>(r.height());
    const float a = w / h;
    x = static_cast<float>(point.x() - r.left()) * a / w - a / 2.0f;
    y = 0.5f - static_cast<float>(point.y() - r.top()) / h;
    return true;
}

// Chooses by the nodes under the pointer. Several with none selected open a menu to pick from;
// several with a selected one among them keep the selection and start a drag; a single one is
// selected first if needed and then dragged; none clears the selection. A press during a drag is
// ignored.
void CChildView::OnLButtonDown(const QPoint& point, const QPoint& globalPoint, bool alt)
{
    CPaginaTreeNode* page = CurrentPage();
    if (!page)
        return;
    float px = 0, py = 0;
    if (buttonDown_ || !PageCoordinates(point, px, py))
        return;
    clickPoint_ = point;
    hitList_.clear();
    page->HitTestPoint(px, py, &hitList_, false);

    bool hitSelected = false;
    if (hitList_.size() >= 2)
        hitSelected = std::any_of(hitList_.begin(), hitList_.end(), [](CTreeNode* n) { return n->IsSelected(); });
    moving_ = true;
    if (!hitSelected) {
        if (hitList_.size() >= 2) {
            selectionMenu_.Fill(hitList_, false, false);
            selectionMenu_.Track(this, globalPoint.x(), globalPoint.y());
            moving_ = false;
        } else if (hitList_.size() == 1) {
            CTreeNode* node = hitList_.front();
            if (!node->IsSelected()) {
                page->SelectAllChildren(false);
                // A plain picture brings every plain picture of its slot along.
                if (!alt && typeid(*node) == typeid(treeNode::CImgTreeNode)) {
                    // The typeid test matches the exact class, which leaves out derived pictures
                    // and makes this cast valid. A bookmark of -1 brings nothing along, and
                    // holding Alt picks the single picture alone.
                    const int slot = static_cast<treeNode::CImgTreeNode*>(node)->GetBookmark();
                    if (slot != -1)
                        page->SelectByBookmark(slot);
                }
                node->SetSelected(true);
            }
        } else {
            page->SelectAllChildren(false);
            moving_ = false;
        }
    }
    // Qt keeps sending the mouse to the widget the button went down on until
    // it comes up (the capture).
    if (moving_)
        buttonDown_ = true;
    lastPoint_ = QPointF(px, py);
    drawDue_ = true;
}

// Moves by the step since the last handled point: from (0.10, 0) to (0.15, 0.02) the selection
// shifts by 0.05 and 0.02. Positions outside the view are skipped without updating lastPoint_, so
// on return the next move makes up the whole distance.
void CChildView::OnMouseMove(const QPoint& point)
{
    if (!buttonDown_ || !rect().contains(point))
        return;
    float px = 0, py = 0;
    if (!PageCoordinates(point, px, py) || QPointF(px, py) == lastPoint_)
        return;
    if (moving_) {
        if (CPaginaTreeNode* page = CurrentPage()) {
            page->MoveSelectedBy(px - static_cast<float>(lastPoint_.x()), py - static_cast<float>(lastPoint_.y()),
                                 false);
            drawDue_ = true;
        }
        lastPoint_ = QPointF(px, py);
    }
}

void CChildView::OnLButtonUp()
{
    buttonDown_ = false;
    moving_ = false;
}

void CChildView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint(), event->globalPosition().toPoint(),
                      event->modifiers().testFlag(Qt::AltModifier));
    event->accept();
}

void CChildView::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint());
    event->accept();
}

void CChildView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp();
    event->accept();
}

void CChildView::wheelEvent(QWheelEvent* event)
{
    // The wheel goes to the main frame, which hands it to the view.
    frame_.OnMouseWheel(event->modifiers(), event->angleDelta().y(), event->globalPosition().toPoint());
    event->accept();
}

int CChildView::OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint&)
{
    if (moving_)
        return 1;
    CPaginaTreeNode* page = CurrentPage();
    if (!page || delta == 0)
        return 1;
    // A notch is 120 units of delta. With Ctrl it becomes 2 degrees, passed on as 0.0349 radians.
    // Otherwise 120 gives the factor 1.05 and -120 gives 0.95, so one notch up and one down end at
    // 0.9975, not quite the starting size. At -2400 the formula gives 0, and the limit of 0.05
    // applies.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        const float degrees = static_cast<float>(delta) * 2.0f / 120.0f;
        page->RotateBy(degrees * 0.017453292f);
    } else {
        // Many notches down at once would give a factor of 0 or below, which
        // flattens or mirrors the selection: the factor stays at 0.05 or more.
        const float f = std::max(0.05f, 1.0f + 0.05f * static_cast<float>(delta) / 120.0f);
        page->ScaleBy(f, f);
    }
    drawDue_ = true;
    return 1;
}

void CChildView::ClearSelection()
{
    if (CPaginaTreeNode* page = CurrentPage())
        page->SelectAllChildren(false);
    drawDue_ = true;
}

} // namespace tvx::station
