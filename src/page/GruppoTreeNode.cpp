#include "page/GruppoTreeNode.h"

#include "app/ResolvePath.h"

#include <QGuiApplication>

#include <tinyxml.h>

namespace tvx::treeNode {
namespace {

std::function<bool()>& AltKeySource()
{
    static std::function<bool()> source;
    return source;
}

} // namespace

void CGruppoTreeNode::SetAltKeySource(std::function<bool()> source) { AltKeySource() = std::move(source); }

bool CGruppoTreeNode::IsAltHeld()
{
    if (const auto& source = AltKeySource())
        return source();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

CGruppoTreeNode::CGruppoTreeNode(const TiXmlElement& element, CTreeNode* parent)
    : CContainerTreeNode(element, parent)
{
    SetResourceKind(app::ResolveGroup);
    SetGroupBound(true);
}

CGruppoTreeNode::CGruppoTreeNode(const std::string& name, CTreeNode* parent)
    : CContainerTreeNode(kTagGruppo, name, parent)
{
    SetResourceKind(app::ResolveGroup);
    SetGroupBound(true);
}

CGruppoTreeNode::CGruppoTreeNode(const CGruppoTreeNode& source, CTreeNode* newParent)
    : CContainerTreeNode(source, newParent)
{
    SetGroupBound(true);
}

CGruppoTreeNode::~CGruppoTreeNode() = default;

std::unique_ptr<CTreeNode> CGruppoTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CGruppoTreeNode> copy(new CGruppoTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

template <typename ChildTest, typename OwnTest>
bool CGruppoTreeNode::GroupHitTest(NodeList* result, bool includeLocked, ChildTest childTest, OwnTest ownTest)
{
    if (IsAltHeld())
        return childTest(result, true);
    if (IsLocked() && !includeLocked)
        return false;
    bool added = false;
    NodeList hits;
    childTest(&hits, includeLocked);
    for (CTreeNode* hit : hits) {
        if (!hit->IsSelected())
            continue;
        if (result)
            result->push_back(hit);
        added = true;
    }
    if (ownTest(result, includeLocked))
        added = true;
    return added;
}

bool CGruppoTreeNode::HitTestPoint(float x, float y, NodeList* result, bool includeLocked)
{
    return GroupHitTest(
        result, includeLocked,
        [&](NodeList* list, bool locked) { return CTreeNode::HitTestPoint(x, y, list, locked); },
        [&](NodeList* list, bool locked) { return CImgTreeNode::HitTestPoint(x, y, list, locked); });
}

bool CGruppoTreeNode::HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked)
{
    return GroupHitTest(
        result, includeLocked,
        [&](NodeList* list, bool locked) { return CTreeNode::HitTestRect(x1, y1, x2, y2, list, locked); },
        [&](NodeList* list, bool locked) { return CImgTreeNode::HitTestRect(x1, y1, x2, y2, list, locked); });
}

void CGruppoTreeNode::Draw(int pass)
{
    CTreeNode::Draw(pass);
    DrawOwnPicture(pass);
    if (!IsInteractive())
        ReleaseDeviceObjects();
}

} // namespace tvx::treeNode
