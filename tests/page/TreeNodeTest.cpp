// Node tree operations and the geometry helpers.
#include "page/MatrimonioTreeNode.h"
#include "page/ImgTreeNode.h"
#include "page/PlaceholderTreeNode.h"
#include "page/TemplateXml.h"
#include "render/D3DObj.h"

#include "PageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tvx::treeNode;
using tvx::treeNode::test::ChildNames;
using tvx::treeNode::test::TestItem;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

std::unique_ptr<CPlaceholderTreeNode> Named(const std::string& tag, const std::string& name, CTreeNode* parent = nullptr)
{
    auto node = std::make_unique<CPlaceholderTreeNode>(tag, parent);
    node->SetAttribute("name", name);
    return node;
}

} // namespace

TEST(TreeNode, AddChildFrontOrBackAndNull)
{
    CPaginaTreeNode page(nullptr);
    page.AddChild(Named(kTagImmagine, "a"), false);  // empty list: appended
    page.AddChild(Named(kTagImmagine, "b"), true);
    page.AddChild(Named(kTagImmagine, "c"), false);
    page.AddChild(nullptr, true);
    EXPECT_EQ(ChildNames(page), "c a b");
    for (std::size_t i = 0; i < page.ChildCount(); ++i)
        EXPECT_EQ(page.Child(i)->Parent(), &page);
}

TEST(TreeNode, MoveZOrderSwapsOnlyWithUnselectedNeighbours)
{
    struct Case {
        int node;
        bool forward;
        int selectedNeighbour;  // -1: none
        const char* expected;
    } cases[] = {
        {0, true, -1, "b a c"}, {1, false, -1, "b a c"}, {2, true, -1, "a b c"},
        {0, false, -1, "a b c"}, {0, true, 1, "a b c"},  {2, false, 1, "a b c"},
    };
    for (const Case& c : cases) {
        CPaginaTreeNode page(nullptr);
        for (const char* n : {"a", "b", "c"})
            page.AddChild(Named(kTagImmagine, n), true);
        if (c.selectedNeighbour >= 0)
            page.Child(static_cast<std::size_t>(c.selectedNeighbour))->SetSelected(true);
        page.Child(static_cast<std::size_t>(c.node))->MoveZOrder(c.forward);
        EXPECT_EQ(ChildNames(page), c.expected) << c.node << c.forward;
    }
    CPlaceholderTreeNode orphan(kTagImmagine, nullptr);
    orphan.MoveZOrder(true);  // no parent: nothing
}

TEST(TreeNode, SelectionReachesThePageOnceAndLeavesIt)
{
    auto doc = ParseTemplateXml(R"(<matrimonio><pagina>
        <immagine name="a"/><gruppo><immagine name="in-group"/></gruppo><cornice masked="1"><immagine/></cornice>
      </pagina></matrimonio>)", nullptr);
    ASSERT_TRUE(doc);
    CPaginaTreeNode* page = doc->GetCurrentPage();
    CTreeNode* a = page->Child(0);
    CTreeNode* inGroup = page->Child(1)->Child(0);
    a->SetSelected(true);
    a->SetSelected(true);  // no second notification
    inGroup->SetSelected(true);
    ASSERT_EQ(page->Selection().size(), 2u);
    EXPECT_EQ(page->Selection()[0], a);
    EXPECT_EQ(page->Selection()[1], inGroup);
    EXPECT_EQ(page->CountSelected(), 1);
    EXPECT_FALSE(a->ToggleSelected() == false);  // answers the old flag: true
    EXPECT_FALSE(a->IsSelected());
    ASSERT_EQ(page->Selection().size(), 1u);
    page->SelectAll(true);
    EXPECT_EQ(page->CountSelected(), 3);
    page->SelectAll(false);
    EXPECT_EQ(page->Selection().size(), 1u);  // the grouped picture stays selected
    // Children of a group or frame follow it, except the photos behind a mask
    // (the frame kind decides that itself; the stand-in is always bound).
    EXPECT_FALSE(inGroup->IsFree());
    EXPECT_TRUE(a->IsFree());
    EXPECT_TRUE(page->Child(1)->IsFree());
}

TEST(TreeNode, CollectByTagFindsPicturesOfAllPagesInDocumentOrder)
{
    auto doc = ParseTemplateXml(R"(<matrimonio>
        <pagina><sfondo><immagine name="bg"/></sfondo><immagine name="1"/>
          <cornice name="frame"><immagine name="2"/><gruppo name="g"><immagine name="3"/></gruppo></cornice>
          <image name="decor"/><immagine name="4"/></pagina>
        <pagina><gruppo><image name="x"/><immagine name="5"/></gruppo></pagina>
      </matrimonio>)", nullptr);
    ASSERT_TRUE(doc);
    CTreeNode::NodeList found;
    doc->CollectByTag(kTagImmagine, found);
    std::string names;
    for (CTreeNode* n : found)
        names += static_cast<CImgTreeNode*>(n)->GetName();
    EXPECT_EQ(names, "12345");  // the background is not among the items
    CTreeNode::NodeList groups;
    doc->CollectByTag(kTagGruppo, groups);
    EXPECT_EQ(groups.size(), 2u);
    CTreeNode::NodeList none;
    doc->CollectByTag("Immagine", none);
    EXPECT_TRUE(none.empty());
}

TEST(TreeNode, BaseDefaultsAndForwarding)
{
    CTreeNode node(kTagGruppo, nullptr);
    EXPECT_FLOAT_EQ(node.GetRotation(), 1.0f);
    EXPECT_FLOAT_EQ(node.GetScaleX(), 1.0f);
    EXPECT_FLOAT_EQ(node.GetBaseWidth(), 0.0f);
    EXPECT_EQ(node.HitTestHandles(0, 0), 0);
    EXPECT_EQ(node.GetColor(), nullptr);
    EXPECT_TRUE(node.IsInteractive());
    EXPECT_EQ(node.GetD3D(), nullptr);
    EXPECT_EQ(node.NextBookmarkNumber(), 0);
    auto* first = new TestItem(&node, 0, 0);
    auto* second = new TestItem(&node, 0, 0);
    node.AddChild(std::unique_ptr<CTreeNode>(first), true);
    node.AddChild(std::unique_ptr<CTreeNode>(second), true);
    CTreeNode::NodeList hits;
    EXPECT_TRUE(node.HitTestPoint(0.1f, 0.1f, &hits, false));
    EXPECT_EQ(hits.size(), 2u);  // every child is asked, also after a hit
    EXPECT_FALSE(node.HitTestPoint(5, 5, nullptr, false));
    EXPECT_EQ(first->hitTests + second->hitTests, 4);
    node.ReleaseDeviceObjects();
    EXPECT_EQ(first->released + second->released, 2);
    // A clone has copies of the children and no selection.
    first->SetSelected(true);
    auto copy = node.Clone(nullptr);
    ASSERT_EQ(copy->ChildCount(), 2u);
    EXPECT_NE(copy->Child(0), first);
    EXPECT_FALSE(copy->Child(0)->IsSelected());
    EXPECT_EQ(copy->Child(0)->Parent(), copy.get());
}

TEST(Geometry, RotatePoint)
{
    struct Case {
        float x, y, angle, ex, ey;
    } cases[] = {
        {1, 0, kPi / 2, 0, 1}, {0, 1, kPi / 2, -1, 0}, {1, 1, kPi, -1, -1},
        {0.3f, -0.2f, 0, 0.3f, -0.2f}, {2, 0, -kPi / 2, 0, -2}, {1, 0, kPi / 4, 0.7071068f, 0.7071068f},
    };
    for (const Case& c : cases) {
        const D3DXVECTOR2 r = RotatePoint(D3DXVECTOR2(c.x, c.y), c.angle);
        EXPECT_NEAR(r.x, c.ex, 1e-6) << c.x << "," << c.y << " by " << c.angle;
        EXPECT_NEAR(r.y, c.ey, 1e-6) << c.x << "," << c.y << " by " << c.angle;
    }
}

TEST(Geometry, SegmentsIntersect)
{
    struct Case {
        const char* name;
        float s[8];
        bool expected;
    } cases[] = {
        {"cross", {-1, -1, 1, 1, -1, 1, 1, -1}, true},
        {"parallel", {0, 0, 1, 0, 0, 1, 1, 1}, false},
        {"collinear overlap", {0, 0, 2, 0, 1, 0, 3, 0}, false},
        {"touching end", {0, 0, 1, 0, 1, -1, 1, 1}, true},
        {"T short of the bar", {0, 0, 0.99f, 0, 1, -1, 1, 1}, false},
        {"beyond the first", {0, 0, 1, 1, 3, 0, 0, 3}, false},
        {"beyond the second", {0, 0, 3, 3, 1, 0, 1.5f, 0.1f}, false},
        // Axis-parallel edges have a range of one value: rounding must not
        // lose their crossing.
        {"rect edges", {0.1f, 0.3f, 0.7f, 0.3f, 0.3f, 0.1f, 0.3f, 0.7f}, true},
        {"rect edges 2", {-0.37f, -0.11f, 0.29f, -0.11f, 0.13f, -0.9f, 0.13f, 0.77f}, true},
        {"rect edges apart", {-0.37f, -0.11f, 0.29f, -0.11f, 0.3f, -0.9f, 0.3f, 0.77f}, false},
    };
    for (const Case& c : cases) {
        const float* s = c.s;
        EXPECT_EQ(SegmentsIntersect(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), c.expected) << c.name;
        EXPECT_EQ(SegmentsIntersect(s[4], s[5], s[6], s[7], s[0], s[1], s[2], s[3]), c.expected) << c.name;
    }
}

TEST(Geometry, BoundingBoxMergesChildrenOrTheSelectedOnes)
{
    CPaginaTreeNode page(nullptr);
    CBoundingBox box;
    page.GetBoundingBox(box, false);
    EXPECT_EQ(box.minX, 3.4028235e38f);
    EXPECT_EQ(box.maxY, -3.4028235e38f);
    EXPECT_EQ(box.maxX, -3.4028235e38f);
    EXPECT_EQ(box.minY, 3.4028235e38f);
    EXPECT_TRUE(box.IsEmpty());

    auto* a = new TestItem(&page, -0.5f, 0.2f, 0.4f, 0.2f);  // x -0.7..-0.3, y 0.1..0.3
    auto* b = new TestItem(&page, 0.6f, -0.1f, 0.2f, 0.6f);  // x 0.5..0.7, y -0.4..0.2
    page.AddChild(std::unique_ptr<CTreeNode>(a), true);
    page.AddChild(std::unique_ptr<CTreeNode>(b), true);
    // A container counts with all its children even when none is selected.
    auto group = std::make_unique<CPlaceholderTreeNode>(kTagGruppo, &page);
    group->AddChild(std::make_unique<TestItem>(nullptr, 0, -0.8f, 0.2f, 0.2f), true);  // y -0.9..-0.7
    CTreeNode* g = group.get();
    page.AddChild(std::move(group), true);

    struct Case {
        bool selectA, selectB, selectGroup, selectedOnly;
        float minX, maxY, maxX, minY;
    } cases[] = {
        {false, false, false, false, -0.7f, 0.3f, 0.7f, -0.9f},
        {true, false, false, true, -0.7f, 0.3f, -0.3f, 0.1f},
        {false, true, true, true, -0.1f, 0.2f, 0.7f, -0.9f},
    };
    for (const Case& c : cases) {
        a->SetSelected(c.selectA);
        b->SetSelected(c.selectB);
        g->SetSelected(c.selectGroup);
        page.GetBoundingBox(box, c.selectedOnly);
        EXPECT_NEAR(box.minX, c.minX, 1e-6);
        EXPECT_NEAR(box.maxY, c.maxY, 1e-6);
        EXPECT_NEAR(box.maxX, c.maxX, 1e-6);
        EXPECT_NEAR(box.minY, c.minY, 1e-6);
    }
    a->SetSelected(false);
    b->SetSelected(false);
    g->SetSelected(false);
    page.GetBoundingBox(box, true);
    EXPECT_TRUE(box.IsEmpty());
}

TEST(Geometry, HandleRotationTurnsOldPointOntoNew)
{
    TestItem item(nullptr, 0, 0);
    struct Case {
        float nx, ny, ox, oy, expected;
    } cases[] = {
        {0, 1, 1, 0, kPi / 2},  {1, 0, 0, 1, -kPi / 2}, {-1, 0, 1, 0, kPi}, {1, 0, 1, 0, 0},
        {2, 0, 1, 0, 0},        {0, 0, 1, 0, 0},        {1, 1, 1, 0, kPi / 4},
        // Nearly opposite points: the cosine rounds past -1.
        {-0.3f, -0.1f, 0.3f, 0.1f, kPi},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(std::fabs(item.HandleRotation(c.nx, c.ny, c.ox, c.oy)), std::fabs(c.expected), 1e-3)
            << c.nx << "," << c.ny << " from " << c.ox << "," << c.oy;
    EXPECT_GT(item.HandleRotation(0, 1, 1, 0), 0);
    EXPECT_LT(item.HandleRotation(0, -1, 1, 0), 0);

    // With a device, the centre is taken where the view shows it.
    tvx::render::CD3DObj view;
    view.SetViewPan(1, 1);
    CD3DObj* device = &view;
    CMatrimonioTreeNode doc(device, nullptr);
    auto* onDoc = new TestItem(&doc, 0, 0);
    doc.AddChild(std::unique_ptr<CTreeNode>(onDoc), true);
    EXPECT_NEAR(onDoc->HandleRotation(1, 2, 2, 1), kPi / 2, 1e-5);
    view.SetViewPan(0, 0);
    EXPECT_NEAR(onDoc->HandleRotation(1, 2, 2, 1), std::atan2(2.0f, 1.0f) - std::atan2(1.0f, 2.0f), 1e-5);  // about (0,0)
}

TEST(Geometry, HandleScaleFactors)
{
    struct Case {
        float w, h, sx, sy;
        float nx, ny, ox, oy;
        float fx, fy;
    } cases[] = {
        {2, 1, 0.5f, 1, 0.75f, 0.5f, 0.5f, 0.5f, 1.25f, 1.0f},   // outwards in x
        {2, 1, 0.5f, 1, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}, // towards the centre
        {2, 1, 0.5f, 1, 0.0f, 0.5f, 1.0f, 0.5f, 1.0f, 1.0f},     // 1 - 1 = 0 becomes 1
        {2, 1, 0, 0, 1.5f, 0.5f, 1.0f, 0.5f, 1.25f, 1.0f},       // scale 0: unscaled size
        {0, 0, 1, 1, 3, 3, 1, 1, 1.0f, 1.0f},                    // no size: factors 0, then 1
    };
    for (const Case& c : cases) {
        TestItem item(nullptr, 0, 0, c.w, c.h);
        item.sx_ = c.sx;
        item.sy_ = c.sy;
        float fx = -9, fy = -9;
        item.HandleScaleFactors(2, c.nx, c.ny, c.ox, c.oy, fx, fy);
        EXPECT_NEAR(fx, c.fx, 1e-6) << c.nx << "," << c.ny;
        EXPECT_NEAR(fy, c.fy, 1e-6) << c.nx << "," << c.ny;
    }
}
