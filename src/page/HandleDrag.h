#pragma once
// The selection outline of an item and the drag of one of its size handles
// (pictures and texts share both).

#include "page/TreeNode.h"

namespace tvx::render {
class CD3DSelection;
}

namespace tvx::treeNode {

// Puts the outline on the node's quad: its base width, centre, scale and
// rotation.
void PlaceOutline(render::CD3DSelection& outline, const CTreeNode& node);

// Moves the edges of the node's box (base width x scale x by 1 x scale y, in
// the node's own axes) by (dx, dy) as the handle says (2 to 9: top-left, top,
// top-right, right, bottom-right, bottom, bottom-left, left); corner handles
// with keepAspect keep the width-to-height ratio and the opposite corner.
// Then SetScale and MoveBy give the node the new box.
void DragBoxHandle(CTreeNode& node, int handle, float dx, float dy, bool keepAspect);

} // namespace tvx::treeNode
