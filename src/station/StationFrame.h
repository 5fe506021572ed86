#pragma once
// What the station's windows need of the main frame. The main view, the
// control bar and the preview list reach the frame only through this
// interface; the main frame implements it (and so can a test).
//
// All calls are made on the user-interface thread.

#include "controls/WheelSink.h"

#include <mutex>
#include <string>

namespace tvx::treeNode {
class CMatrimonioTreeNode;
}

namespace tvx::station {

class CChildView;
class CCtrlBar;

class IStationFrame : public controls::IMouseWheelSink {
public:
    // ---- the current document ----
    // The document on show (null until a template loads); owned by the frame.
    virtual treeNode::CMatrimonioTreeNode* CurrentDocument() = 0;
    // Held by the view while it draws and by everything that replaces the
    // current document.
    virtual std::recursive_mutex& PageLock() = 0;
    // Set while the current document is being replaced: the view does not
    // draw meanwhile. Set before the page lock is taken.
    virtual bool IsLoading() const = 0;
    virtual void SetLoading(bool loading) = 0;

    // ---- frames ----
    // Index of the frame on show in the collector's list (-1: none).
    virtual int CurrentFrameIndex() const = 0;
    // The counter (frame number) of the frame at index, -1 when none.
    virtual long FrameNumberAt(long index) const = 0;
    // Each returns the counter of the frame now shown, or -1.
    virtual int ShowFrameNumber(int number) = 0;
    virtual int ShowNextFrame() = 0;
    virtual int ShowPreviousFrame() = 0;

    // ---- commands ----
    // Queues a print of document (none: nothing is queued) with print
    // button printSize (0 or 1); the copies go back to "1".
    virtual void RequestPrint(treeNode::CMatrimonioTreeNode* document, int printSize) = 0;
    // Makes a copy of source, bound to the main view, the current document
    // and shows frame index in it.
    virtual void SetCurrentPage(const treeNode::CMatrimonioTreeNode& source, int frameIndex) = 0;

    // ---- the windows ----
    virtual CChildView* MainView() = 0;
    virtual CCtrlBar* ControlBar() = 0;

    // The wheel (controls::IMouseWheelSink::OnMouseWheel): passed to the
    // main view's CChildView::OnMouseWheel.
};

// What the template bar needs of the main frame besides IStationFrame.
class ITemplateFrame {
public:
    virtual ~ITemplateFrame() = default;
    // Makes the template at path the current document.
    virtual void LoadTemplate(const std::string& path) = 0;
};

// What the video wall needs of the main frame.
class IVideoWallFrame {
public:
    virtual ~IVideoWallFrame() = default;
    // Brings the station's windows back over the wall's raised cell.
    virtual void RaiseStation() = 0;
    // Whether the wall's cell may be raised over the station ("Num Preview
    // Display" below 0).
    virtual bool WallCoversStation() const = 0;
};

} // namespace tvx::station
