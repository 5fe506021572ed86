#pragma once
// Square thumbnails of pages, drawn into a render target of their own with a
// projection of their own: the window of the device that draws them is never
// moved or resized, and its projection and view come back afterwards. By
// default the whole page fits the square (a wide page by its width, a tall
// one by its height), on white.

#include <QImage>

#include <cstdint>

namespace tvx::render {
class CD3DObj;
}
namespace tvx::treeNode {
class CTreeNode;
}

namespace tvx::controls {

struct ThumbnailLook {
    // The page's scale in the square; 0: the whole page fits.
    float zoom = 0;
    // The colour around the page (ARGB).
    uint32_t background = 0xFFFFFFFFu;
};

// The thumbnail of page drawn with owner's device (top row first, RGB32),
// with a grey frame; a white square with the frame when there is no device
// or the draw fails. Runs on the thread that drives owner's device.
QImage RenderPageThumbnail(render::CD3DObj& owner, treeNode::CTreeNode& page, int size, ThumbnailLook look = {});

} // namespace tvx::controls
