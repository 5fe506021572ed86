#pragma once
// The drag of one size handle of an item (pictures and texts share it).

#include "page/TreeNode.h"

namespace tvx::treeNode {

// Moves the edges of the node's box (base width x scale x by 1 x scale y, in
// the node's own axes) by (dx, dy) as the handle says (2 to 9: top-left, top,
// top-right, right, bottom-right, bottom, bottom-left, left); corner handles
// with keepAspect keep the width-to-height ratio and the opposite corner.
// Then SetScale and MoveBy give the node the new box.
void DragBoxHandle(CTreeNode& node, int handle, float dx, float dy, bool keepAspect);

} // namespace tvx::treeNode
