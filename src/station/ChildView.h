#pragma once
// The main view: the client pane of the main frame and the Direct3D device
// owner of the current document. It draws the current page, mirrors it onto
// the preview display of the current preview row, keeps that row's
// thumbnail, owns the preview displays (borderless top-most windows on
// further monitors), and lets the operator select, drag, scale and rotate
// nodes with the mouse and the wheel.
//
// Drawing: a 100 ms timer is the upper rate; a tick draws only when
// something changed since the last draw (an edit through the view or
// anywhere else in the document, a replaced document, a device reset, a
// resize, a new current preview, new preview displays) or a preview still
// needs its image. A station at rest draws nothing. InvalidatePage() asks
// for a draw at the next tick; changes made elsewhere in the tree are
// noticed at the next tick without it.
//
// Pixels: every draw is read back and shown by the view's widget, which
// paints its last frame on expose without drawing again. Each preview
// window likewise keeps its last image.

#include "page/SelectionMenu.h"
#include "platform/d3d9/D3D9Window.h"
#include "render/D3DObj.h"
#include "render/D3DSelection.h"

#include <QBasicTimer>
#include <QPointF>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tvx::treeNode {
class CPaginaTreeNode;
}

namespace tvx::station {

class IStationFrame;

class CChildView : public d3d9::RenderWindow, public render::CD3DObj {
    Q_OBJECT
public:
    static constexpr int kDrawPeriodMs = 100;

    explicit CChildView(IStationFrame& frame, QWidget* parent = nullptr);
    ~CChildView() override;

    // Creates the device once ("Main DX Device"); later calls do nothing.
    void CreateDevice();
    // Preview displays on monitors first, first + 1, ... (remapped and
    // clamped), at most count; answers the number made.
    int CreatePreviewDisplays(int firstMonitor, int count);
    // The preview display that mirrors the current page.
    void SetCurrentPreview(int index);
    int GetCurrentPreview() const;
    // Resets the device (fit: to the largest texture size); true on success.
    bool ResetDevice(bool fit);
    // Clears the selection of the current page.
    void ClearSelection();
    // The wheel: Ctrl rotates the selection 2 degrees a notch, otherwise it
    // scales by 1.05 a notch; nothing while dragging. Answers 1.
    int OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint& point);

    // The page drawing (the timer calls it when a draw is due).
    int Render() override;
    // Asks for a draw at the next tick.
    void InvalidatePage();
    // Whether the next tick would draw.
    bool IsDrawDue();

    // Offered, not used by the station: clears the view to white and shows
    // it; whether a view point lies over the view itself (no other window
    // of the application on top of it).
    void ClearToWhite();
    bool IsPointOverView(const QPoint& point) const;

    // The page coordinates of a view point; false outside the view.
    bool PageCoordinates(const QPoint& point, float& x, float& y) const;

    // ---- inspection (tests, benchmarks) ----
    int DrawCount() const { return drawCount_; }
    const std::vector<d3d9::HWND>& PreviewWindows() const { return previewWindows_; }
    const std::vector<d3d9::SwapChain9*>& PreviewSwapChains() const { return previewChains_; }
    treeNode::CSelectionMenu& SelectionMenu() { return selectionMenu_; }
    render::CD3DSelection* SelectionFrame() const { return selectionFrame_.get(); }
    const treeNode::CTreeNode::NodeList& HitList() const { return hitList_; }
    bool IsMoving() const { return moving_; }
    bool IsButtonDown() const { return buttonDown_; }
    // The draws before the thumbnail refresh starts (process-wide; tests).
    static void ResetThumbnailCountdown(int draws = 5);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    treeNode::CPaginaTreeNode* CurrentPage() const;
    void OnLButtonDown(const QPoint& point, const QPoint& globalPoint, bool alt);
    void OnMouseMove(const QPoint& point);
    void OnLButtonUp();
    // Draws the page on the device's current target with the projection of window.
    void DrawPage(treeNode::CPaginaTreeNode* page, d3d9::HWND window);
    bool CreatePreviewSwapChains();
    void ReleasePreviewSwapChains();
    void DestroyPreviewWindows();
    // A digest of everything the page shows.
    uint64_t PageSignature();
    bool PreviewNeedsThumbnail();

    IStationFrame& frame_;
    std::vector<d3d9::HWND> previewWindows_;
    std::vector<d3d9::SwapChain9*> previewChains_;
    int currentPreview_ = 0;
    mutable std::recursive_mutex viewLock_;
    QBasicTimer timer_;
    float lastPageWidth_ = 0;
    treeNode::CTreeNode::NodeList hitList_;
    treeNode::CSelectionMenu selectionMenu_;
    std::unique_ptr<render::CD3DSelection> selectionFrame_;
    bool buttonDown_ = false;
    bool moving_ = false;
    QPointF lastPoint_;
    QPoint clickPoint_;

    bool drawDue_ = true;
    uint64_t lastSignature_ = 0;
    int drawCount_ = 0;
};

} // namespace tvx::station
