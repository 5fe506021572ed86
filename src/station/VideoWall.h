#pragma once
// The video wall: the monitors the preview displays leave free, each cut
// into a grid of borderless cells ("Video Wall Display Rows" and "Cols" of
// the monitor), each cell showing a copy of the wall template with the
// photos of one frame and its frame number as a label.
//
// A thread of its own puts each new frame of the frame collector into the
// next cell in turn (only the newest, one per cell, when more came than
// there are cells; never a frame dated in the future; the photos of the
// frames that came together decode in parallel) and, with animation
// on, moves the slot-1 picture of every cell up and down. Cells draw on
// that thread; each draw is read back and handed to the cell's window by a
// queued post, so the wall never waits for the user-interface thread.
//
// Devices: one shared device whose focus window is a hidden window over
// the first cell, or, per monitor, the wall's device made again at the
// monitor's first cell (the one it held before released): every cell draws
// with the device the wall's device object holds.
//
// Labels: with "Use Sprite" a texture of the label drawn with the label
// font, placed by "Label Corner" and turned with "Video Wall Display
// Rotation"; otherwise text of the Direct3D font at "Label Corner" with
// "Label X Offset", "Label Y Offset" and "Font Color".

#include "platform/d3d9/D3DXFont.h"
#include "platform/d3d9/D3DXSprite.h"
#include "platform/odbc/OleDateTime.h"
#include "platform/threads/Events.h"
#include "render/D3DObj.h"

#include <QObject>
#include <QRect>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::spooler {
class CFrameCollector;
}
namespace tvx::treeNode {
class CMatrimonioTreeNode;
class CImgTreeNode;
}

namespace tvx::station {

class IVideoWallFrame;

class CVideoWallCell {
public:
    CVideoWallCell();
    ~CVideoWallCell();
    CVideoWallCell(const CVideoWallCell&) = delete;
    CVideoWallCell& operator=(const CVideoWallCell&) = delete;

    // Draws with device (not owned) into window.
    void Bind(render::CD3DObj* device, d3d9::HWND window);
    // Offered: a device object of the cell's own over its window (owned).
    bool CreateOwnDevice(int adapter);
    void SetAnimation(float minimum, float maximum, float step);
    // The label font: "Arial" of height pixels, a GDI font, its Direct3D
    // font and a sprite.
    bool CreateLabelFont(int height);
    void SetLabelCorner(int corner) { labelCorner_ = corner; }
    int GetLabelCorner() const { return labelCorner_; }

    // A new copy of the template (outline off); false when none loaded.
    bool LoadTemplate(const std::string& path);
    // Path s goes to the pictures of slot s (1 .. paths), marked not loaded.
    void SetImages(const std::vector<std::string>& paths, const std::string& label);
    void StepAnimation();
    void Render();
    // Render in two halves: the cell drawn into a back buffer of its own,
    // not shown yet, so the next cell can draw while this one's scene is
    // still being rasterised; ShowDrawn presents what DrawAhead drew.
    void DrawAhead();
    void ShowDrawn();
    void BuildLabelTexture();
    void DrawSpriteLabel();
    void DrawFontLabel();
    // Resets a lost device (page and font told around it).
    void ResetDevice(bool fit);

    // ---- inspection ----
    d3d9::HWND Window() const { return window_; }
    render::CD3DObj* DeviceObject() const { return device_; }
    treeNode::CMatrimonioTreeNode* Document() const { return document_.get(); }
    const std::string& Label() const { return label_; }
    float Velocity() const { return velocity_; }
    // The slot-1 picture moved by the animation (null without one).
    treeNode::CImgTreeNode* AnimatedPicture() const;
    int RenderCount() const { return renders_.load(); }
    d3d9::D3DXFont* Font() const { return font_.get(); }

private:
    QSize ClientSize() const;
    // The device ready to draw (reset when it was lost), or null.
    d3d9::Device9* ReadyDevice();
    // Draws the page and the label into chain's back buffer: 1, or 0 when
    // the drawing failed, -1 without a back buffer.
    int DrawInto(d3d9::SwapChain9* chain);
    void ReleaseAheadChain();

    std::unique_ptr<treeNode::CMatrimonioTreeNode> document_;
    float velocity_ = 0.01f;
    float minimum_ = -0.5f, maximum_ = 0.0f, step_ = 0.01f;
    render::CD3DObj* device_ = nullptr;
    std::unique_ptr<render::CD3DObj> ownDevice_;
    d3d9::HWND window_ = nullptr;
    std::string label_;
    int fontHeight_ = 0;
    d3d9::CFont labelFont_;
    d3d9::Ref<d3d9::D3DXFont> font_;
    d3d9::Ref<d3d9::D3DXSprite> sprite_;
    d3d9::Ref<d3d9::Texture9> labelTexture_;
    int labelWidth_ = 0, labelHeight_ = 0;
    int labelCorner_ = 0;
    std::atomic<int> renders_{0};
    // DrawAhead's back buffer, of the device it was made with.
    d3d9::SwapChain9* aheadChain_ = nullptr;
    d3d9::Device9* aheadDevice_ = nullptr;
    bool drawnAhead_ = false;
};

class CVideoWall : public QObject {
    Q_OBJECT
public:
    // frame: where an input on a cell raised over the station goes (may be null).
    explicit CVideoWall(IVideoWallFrame* frame = nullptr);
    ~CVideoWall() override;

    // Cells on monitors first .. last (remapped); answers the number made.
    int Create(bool sharedDevice, int firstMonitor, int lastMonitor);
    void SetAnimate(bool animate);
    void SetAnimation(float minimum, float maximum, float step);
    void LoadTemplate(const std::string& path);
    void SetFrameSource(spooler::CFrameCollector* source);
    // Shows (on top, same place) or hides one cell.
    void ShowCell(int index, bool show);
    // Puts one frame into the next cell.
    void ShowFrame(const std::vector<std::string>& paths, long number);
    struct Frame {
        std::vector<std::string> paths;
        long number = -1;
    };
    // Puts frames into the next cells in turn, as one ShowFrame each would
    // (of more frames than cells only the last ones, which stay shown): the
    // photos of all of them decode at once, spread over the cores, then each
    // cell draws.
    void ShowFrames(const std::vector<Frame>& frames);

    // "Now" for the date search (tests give their own).
    void SetClock(std::function<odbc::COleDateTime()> now);

    // ---- inspection ----
    int CellCount() const;
    CVideoWallCell* Cell(int index) const;
    int NextCell() const;
    long LastShownFrame() const { return lastShown_.load(); }
    render::CD3DObj& DeviceObject() { return device_; }
    d3d9::HWND WallWindow() const { return wallWindow_; }
    bool IsRunning() const { return thread_.joinable(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateThread();
    void StopThread();
    void DestroyCells();

    IVideoWallFrame* frame_;
    std::vector<std::unique_ptr<CVideoWallCell>> cells_;
    int nextCell_ = 0;
    float minimum_ = -0.5f, maximum_ = 0.5f, step_ = 0.01f;
    std::atomic<bool> animate_{false};
    std::atomic<long> lastShown_{-1};
    spooler::CFrameCollector* source_ = nullptr;
    render::CD3DObj device_;
    d3d9::HWND wallWindow_ = nullptr;
    threads::ManualResetEvent stop_;
    std::thread thread_;
    mutable std::recursive_mutex lock_;
    std::function<odbc::COleDateTime()> now_;
};

} // namespace tvx::station
