#pragma once
// Small helpers of the page-model tests.

#include "page/PaginaTreeNode.h"
#include "page/TreeNode.h"

#include <memory>
#include <string>
#include <vector>

namespace tvx::treeNode::test {

// An item with fixed geometry that counts what happens to it: the page-model
// base operations ask their children and these answers are easy to predict.
class TestItem : public CTreeNode {
public:
    explicit TestItem(CTreeNode* parent, float x = 0, float y = 0, float w = 1, float h = 1)
        : CTreeNode(kTagImmagine, parent), x_(x), y_(y), w_(w), h_(h) {}

    float GetX() const override { return x_; }
    float GetY() const override { return y_; }
    float GetBaseWidth() const override { return w_; }
    float GetBaseHeight() const override { return h_; }
    float GetScaleX() const override { return sx_; }
    float GetScaleY() const override { return sy_; }
    void GetBoundingBox(CBoundingBox& box, bool) override
    {
        box = CBoundingBox();
        box.Add(x_ - w_ * sx_ / 2, y_ - h_ * sy_ / 2);
        box.Add(x_ + w_ * sx_ / 2, y_ + h_ * sy_ / 2);
    }
    bool HitTestPoint(float x, float y, NodeList* result, bool) override
    {
        ++hitTests;
        const bool hit = std::abs(x - x_) <= w_ * sx_ / 2 && std::abs(y - y_) <= h_ * sy_ / 2;
        if (hit && result)
            result->push_back(this);
        return hit;
    }
    void ReleaseDeviceObjects() override
    {
        ++released;
        CTreeNode::ReleaseDeviceObjects();
    }
    std::unique_ptr<CTreeNode> Clone(CTreeNode* parent) const override
    {
        auto copy = std::make_unique<TestItem>(parent, x_, y_, w_, h_);
        copy->sx_ = sx_;
        copy->sy_ = sy_;
        copy->SetLocked(IsLocked());
        return copy;
    }

    float x_, y_, w_, h_;
    float sx_ = 1, sy_ = 1;
    int hitTests = 0;
    int released = 0;
};

// The "name" attributes of a node's children, in order ("-" for none).
std::string ChildNames(const CTreeNode& node);

} // namespace tvx::treeNode::test
