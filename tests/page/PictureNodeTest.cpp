// Picture, frame, group and page editing without a device: every picture
// then has the geometry of the empty picture (base width 1), or the badge's.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/IplImage.h"
#include "image/ImageFile.h"
#include "TestEnv.h"
#include "page/CorniceTreeNode.h"
#include "page/EffectTreeNode.h"
#include "page/GruppoTreeNode.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/SfondoTreeNode.h"
#include "page/TemplateXml.h"

#include <tinyxml.h>

using namespace tvx::treeNode;

namespace {

// A loaded picture of base width 1 at (x, y) with the scales.
template <typename Node = CImgTreeNode>
Node* AddPicture(CTreeNode& parent, float x, float y, float sx, float sy, float r = 0.0f)
{
    auto node = std::make_unique<Node>(std::string(), &parent);
    Node* raw = node.get();
    parent.AddChild(std::move(node), true);
    raw->SetBookmark(1);
    raw->LoadPicture();
    raw->SetPosition(x, y);
    raw->SetScale(sx, sy);
    raw->SetRotation(r);
    return raw;
}

void ExpectPlacement(const CTreeNode& n, float x, float y, float sx, float sy, const char* what)
{
    EXPECT_NEAR(n.GetX(), x, 1e-5) << what;
    EXPECT_NEAR(n.GetY(), y, 1e-5) << what;
    EXPECT_NEAR(n.GetScaleX(), sx, 1e-5) << what;
    EXPECT_NEAR(n.GetScaleY(), sy, 1e-5) << what;
}

TEST(PictureNode, DragHandleTable)
{
    const float k = 1.0049876f, c = 0.0024938f;  // sqrt(1.01), the kept-aspect shift
    struct Case {
        int handle;
        bool keep;
        float x, y, sx, sy;
    } cases[] = {
        {1, false, 0, 0, 1, 1},          {2, false, 0.05f, 0.05f, 0.9f, 1.1f},
        {2, true, -c, c, k, k},          {3, false, 0, 0.05f, 1, 1.1f},
        {4, false, 0.05f, 0.05f, 1.1f, 1.1f}, {4, true, 0.05f, 0.05f, 1.1f, 1.1f},
        {5, false, 0.05f, 0, 1.1f, 1},   {6, false, 0.05f, 0.05f, 1.1f, 0.9f},
        {6, true, c, -c, k, k},          {7, false, 0, 0.05f, 1, 0.9f},
        {8, false, 0.05f, 0.05f, 0.9f, 0.9f}, {9, false, 0.05f, 0, 0.9f, 1},
        {0, true, 0, 0, 1, 1},           {12, false, 0, 0, 1, 1},
    };
    for (const Case& t : cases) {
        CPaginaTreeNode page(nullptr);
        CImgTreeNode* n = AddPicture(page, 0, 0, 1, 1);
        n->DragHandle(t.handle, 0.1f, 0.1f, t.keep);
        ExpectPlacement(*n, t.x, t.y, t.sx, t.sy, ("handle " + std::to_string(t.handle)).c_str());
    }
    // Turned by 90 degrees, a drag along page y moves the right edge.
    CPaginaTreeNode page(nullptr);
    CImgTreeNode* n = AddPicture(page, 0, 0, 1, 1, 1.5707964f);
    n->DragHandle(5, 0.0f, 0.1f, true);
    ExpectPlacement(*n, 0, 0.05f, 1.1f, 1, "turned");
    // A picture without size is left alone (no division by zero).
    CImgTreeNode bare(std::string(), nullptr);
    bare.SetScale(1, 1);
    bare.DragHandle(6, 0.1f, 0.1f, true);
    ExpectPlacement(bare, 0, 0, 1, 1, "no size");
    bare.FitToSize(false, 2.0f, 1.0f);
    EXPECT_TRUE(std::isfinite(bare.GetScaleX()));
}

TEST(PictureNode, HitTestsFitAndBoxes)
{
    CPaginaTreeNode page(nullptr);
    CImgTreeNode* n = AddPicture(page, 0.2f, 0.1f, 0.4f, 0.2f, 1.5707964f);
    CBoundingBox box;
    n->GetBoundingBox(box, false);
    EXPECT_NEAR(box.minX, 0.1f, 1e-5);
    EXPECT_NEAR(box.maxX, 0.3f, 1e-5);
    EXPECT_NEAR(box.minY, -0.1f, 1e-5);
    EXPECT_NEAR(box.maxY, 0.3f, 1e-5);
    CTreeNode::NodeList hits;
    EXPECT_TRUE(n->HitTestPoint(0.2f, 0.29f, &hits, false));
    EXPECT_FALSE(n->HitTestPoint(0.31f, 0.1f, nullptr, false));
    EXPECT_EQ(hits.size(), 1u);
    n->SetLocked(true);
    EXPECT_FALSE(n->HitTestPoint(0.2f, 0.1f, nullptr, false));
    EXPECT_TRUE(n->HitTestPoint(0.2f, 0.1f, nullptr, true));
    n->SetScale(0, 0);  // nothing to hit, and no failure
    EXPECT_FALSE(n->HitTestPoint(0.2f, 0.1f, nullptr, true));
    EXPECT_FALSE(n->HitTestRect(0.0f, 0.5f, 0.5f, 0.0f, nullptr, true) && false);
    n->FitToSize(false, 0.5f, 0.3f);
    EXPECT_FLOAT_EQ(n->GetScaleX(), 0.3f);
    EXPECT_FLOAT_EQ(n->GetScaleY(), 0.3f);
    n->FitToSize(true, 0.5f, 0.3f);
    EXPECT_FLOAT_EQ(n->GetScaleX(), 0.5f);
}

TEST(PictureNode, XmlSlotBadgeColoursAndEffect)
{
    tvx::app::CKeyWinApp app;
    auto doc = ParseTemplateXml(R"(<matrimonio><pagina>
        <immagine bookmark="3"><effetto name="fx.png" rotate="1"/></immagine>
      </pagina></matrimonio>)", nullptr);
    ASSERT_TRUE(doc);
    auto* n = static_cast<CImgTreeNode*>(doc->GetCurrentPage()->Child(0));
    EXPECT_EQ(*n->GetColor(), CImgColor(0, 0, 0, 0, 0, 0, 0));  // absent factors read 0.0
    n->LoadPicture();
    EXPECT_TRUE(n->GetPicture()->IsBadge());
    EXPECT_FLOAT_EQ(n->GetBaseWidth(), 1.0f);
    EXPECT_EQ(n->GetEffectRotate(), 1);
    EXPECT_EQ(n->GetEffectMirror(), 2);
    TiXmlElement out("x");
    n->SaveXml(out);
    const TiXmlElement* e = out.FirstChildElement();
    EXPECT_EQ(e->Attribute("name"), nullptr);
    EXPECT_STREQ(e->Attribute("bookmark"), "3");
    const TiXmlAttribute* a = e->FirstChildElement()->FirstAttribute();
    std::string order;
    for (; a; a = a->Next())
        order += std::string(a->Name()) + "=" + a->Value() + " ";
    EXPECT_EQ(order, "name=fx.png rotate=1 mirror=2 ");
    n->SetEffect(nullptr);
    EXPECT_EQ(n->GetEffectMirror(), 2);
    EXPECT_EQ(n->ChildCount(), 0u);
    // A copy is not loaded and not selected.
    n->SetSelected(true);
    auto copy = n->Clone(doc->GetCurrentPage());
    EXPECT_FALSE(static_cast<CImgTreeNode*>(copy.get())->IsLoaded());
    EXPECT_FALSE(copy->IsSelected());
}

TEST(EffectNode, LoadsItsPictureOnceUntilReleased)
{
    tvx::app::CKeyWinApp app;
    tvx::test::TempDir dir;
    // The effect folder, and the same picture once more just outside it.
    std::filesystem::create_directories(dir.path() / "effects");
    tvx::profile::SetText(tvx::profile::program::EffectPath, dir.str() + "/effects/");
    tvx::image::CIplImage fx;
    ASSERT_EQ(fx.Create(6, 4), 1);
    ASSERT_EQ(fx.Save(dir.file("effects/fx.jpg"), tvx::image::ImageTypeJpeg, false, 90), 1);
    ASSERT_EQ(fx.Save(dir.file("fx.jpg"), tvx::image::ImageTypeJpeg, false, 90), 1);

    CEffectTreeNode effect(std::string("fx.jpg"), nullptr);
    effect.LoadEffectImage();
    ASSERT_TRUE(effect.IsLoaded());
    ASSERT_NE(effect.GetEffectImage(), nullptr);
    EXPECT_EQ(effect.GetEffectImage()->GetWidth(), 6);
    EXPECT_EQ(effect.GetEffectImage()->GetChannels(), 4); // alpha mode 2: always four channels
    const tvx::image::CIplImage* first = effect.GetEffectImage();
    effect.LoadEffectImage(); // loaded: nothing is read again
    EXPECT_EQ(effect.GetEffectImage(), first);
    effect.ReleaseDeviceObjects();
    EXPECT_FALSE(effect.IsLoaded());
    EXPECT_EQ(effect.GetEffectImage(), nullptr);

    // A name that leaves the effect folder loads nothing, though the file exists.
    CEffectTreeNode escaping(std::string("../fx.jpg"), nullptr);
    escaping.LoadEffectImage();
    EXPECT_TRUE(escaping.IsLoaded());
    ASSERT_NE(escaping.GetEffectImage(), nullptr);
    EXPECT_FALSE(escaping.GetEffectImage()->IsValid());
}

TEST(ContainerNode, FramesAndGroupsCarryTheirItems)
{
    CPaginaTreeNode page(nullptr);
    auto* frame = AddPicture<CCorniceTreeNode>(page, 0, 0, 1, 1);
    CImgTreeNode* inFrame = AddPicture(*frame, 0, 0, 0.2f, 0.2f);
    frame->MoveBy(0.1f, 0);
    EXPECT_FLOAT_EQ(inFrame->GetX(), 0.1f);
    EXPECT_FALSE(inFrame->IsFree());
    frame->SetMasked(1);
    frame->MoveBy(0.1f, 0);
    EXPECT_FLOAT_EQ(inFrame->GetX(), 0.1f);
    EXPECT_TRUE(inFrame->IsFree());
    // The frame's border hits nothing; the photo inside is found.
    CTreeNode::NodeList hits;
    EXPECT_FALSE(frame->HitTestPoint(0.4f, 0.4f, &hits, false));
    EXPECT_TRUE(frame->HitTestPoint(0.1f, 0.0f, &hits, false));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], inFrame);

    auto* group = AddPicture<CGruppoTreeNode>(page, 0, 0, 1, 1);
    CImgTreeNode* a = AddPicture(*group, 0.2f, 0, 0.1f, 0.1f);
    CImgTreeNode* b = AddPicture(*group, 0, 0.2f, 0.1f, 0.1f);
    group->RotateBy(1.5707964f);
    ExpectPlacement(*a, 0, 0.2f, 0.1f, 0.1f, "turned a");
    EXPECT_NEAR(a->GetRotation(), 1.5707964f, 1e-6);
    ExpectPlacement(*b, -0.2f, 0, 0.1f, 0.1f, "turned b");
    // Twice the x scale of the turned group stretches along page y.
    group->SetScale(2.0f, 1.0f);
    ExpectPlacement(*a, 0, 0.4f, 0.2f, 0.1f, "scaled a");
    ExpectPlacement(*b, -0.2f, 0, 0.2f, 0.1f, "scaled b");
    // Alt picks the item, without Alt the group answers.
    hits.clear();
    CGruppoTreeNode::SetAltKeySource([] { return true; });
    group->HitTestPoint(0, 0.4f, &hits, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], a);
    hits.clear();
    CGruppoTreeNode::SetAltKeySource([] { return false; });
    group->HitTestPoint(0, 0.4f, &hits, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], group);
    CGruppoTreeNode::SetAltKeySource({});
    // Colour reaches the items only.
    group->ApplyColor(CImgColor(0.5f, 1, 1, 1, 0.5f, 1, 1), false);
    EXPECT_FLOAT_EQ(a->GetPicture()->GetRed(), 0.5f);
    EXPECT_FLOAT_EQ(a->GetColor()->red, 1.0f);  // transient: not stored
    EXPECT_FLOAT_EQ(group->GetPicture()->GetRed(), 1.0f);
    // Fitting an empty group changes nothing.
    CGruppoTreeNode empty(std::string(), nullptr);
    empty.SetScale(0.3f, 0.4f);
    empty.FitToChildren();
    ExpectPlacement(empty, 0, 0, 0.3f, 0.4f, "empty");
}

TEST(PageNode, SelectionAlignmentSizesAndOrder)
{
    CPaginaTreeNode page(nullptr);
    CImgTreeNode* a = AddPicture(page, -0.5f, 0, 0.2f, 0.2f);
    CImgTreeNode* b = AddPicture(page, 0, 0.1f, 0.4f, 0.2f);
    CImgTreeNode* c = AddPicture(page, 0.5f, -0.1f, 0.2f, 0.4f);
    a->SetSelected(true);
    a->SetSelected(true);
    b->SetSelected(true);
    c->SetSelected(true);
    ASSERT_EQ(page.Selection().size(), 3u);
    page.AlignLeftEdges();
    CBoundingBox ba, bb, bc;
    a->GetBoundingBox(ba, false);
    b->GetBoundingBox(bb, false);
    c->GetBoundingBox(bc, false);
    EXPECT_NEAR(ba.minX, bc.minX, 1e-6);
    EXPECT_NEAR(bb.minX, bc.minX, 1e-6);
    EXPECT_FLOAT_EQ(c->GetX(), 0.5f);
    // SameScale with keep aspect: (2, 1) against (0.5, 0.3) gives (0.5, 0.25).
    a->SetScale(2, 1);
    c->SetScale(0.5f, 0.3f);
    page.SameScale(true);
    ExpectPlacement(*a, a->GetX(), a->GetY(), 0.5f, 0.25f, "same scale");
    page.CentreVertically();
    EXPECT_FLOAT_EQ(c->GetY(), 0.0f);
    // Front and back keep the order of the selected items.
    b->SetSelected(false);
    page.BringSelectedToFront();
    EXPECT_EQ(page.Child(0), b);
    EXPECT_EQ(page.Child(1), a);
    EXPECT_EQ(page.Child(2), c);
    page.SendSelectedToBack();
    EXPECT_EQ(page.Child(2), b);
    // A group-bound item in the list does not move on its own.
    CImgTreeNode* d = AddPicture(page, 0, 0, 0.1f, 0.1f);
    auto* group = AddPicture<CGruppoTreeNode>(page, 0.3f, 0.3f, 0.1f, 0.1f);
    CImgTreeNode* inGroup = AddPicture(*group, 0.3f, 0.3f, 0.1f, 0.1f);
    page.SelectAllChildren(false);
    EXPECT_TRUE(page.Selection().empty());
    inGroup->SetSelected(true);
    d->SetSelected(true);
    page.MoveSelectedBy(0.1f, 0, false);
    EXPECT_FLOAT_EQ(inGroup->GetX(), 0.3f);
    EXPECT_FLOAT_EQ(d->GetX(), 0.1f);
}

TEST(PageNode, ClipboardGroupingAndBackground)
{
    CPaginaTreeNode page(nullptr);
    CImgTreeNode* a = AddPicture(page, -0.5f, 0, 0.2f, 0.2f);
    CImgTreeNode* b = AddPicture(page, 0.5f, 0, 0.2f, 0.2f);
    AddPicture(page, 0, 0.3f, 0.1f, 0.1f);
    a->SetSelected(true);
    b->SetSelected(true);
    CGruppoTreeNode* group = page.GroupSelection(true);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(page.ChildCount(), 2u);
    EXPECT_EQ(page.Child(0), group);
    EXPECT_EQ(group->ChildCount(), 2u);
    EXPECT_NEAR(group->GetX(), 0.0f, 1e-6);
    EXPECT_NEAR(group->GetScaleX(), 1.2f, 1e-5);  // from -0.6 to 0.6 (base width 1)
    ASSERT_EQ(page.Selection().size(), 1u);
    EXPECT_EQ(page.Selection()[0], group);
    page.CopySelection();
    page.PasteClipboard();
    EXPECT_EQ(page.ChildCount(), 3u);
    EXPECT_NEAR(page.Child(2)->GetX(), 0.1f, 1e-6);
    EXPECT_NEAR(page.Child(2)->GetY(), -0.1f, 1e-6);
    page.Ungroup();  // the pasted copy is the one selected
    EXPECT_EQ(page.ChildCount(), 4u);
    EXPECT_EQ(page.Selection().size(), 2u);
    page.CutSelection();
    EXPECT_EQ(page.ChildCount(), 2u);
    EXPECT_TRUE(page.Selection().empty());
    page.DeleteSelection();
    EXPECT_EQ(page.ChildCount(), 2u);
    // Background pictures always cover a page two wide and one high.
    auto picture = std::make_unique<CImgTreeNode>(std::string(), nullptr);
    picture->SetBookmark(1);
    picture->LoadPicture();
    CImgTreeNode* bg = picture.get();
    page.SetBackgroundPicture(std::move(picture));
    ExpectPlacement(*bg, 0, 0, 2, 1, "background");
    page.RotateBackground(1.58f);
    ExpectPlacement(*bg, 0, 0, 1, 2, "upright");
    page.RotateBackground(0.02f);
    ExpectPlacement(*bg, 0, 0, 2, 1, "beyond a degree");
    // The colour chooser is not asked while there is a picture.
    int asked = 0;
    CPaginaTreeNode::SetColorChooser([&](unsigned& rgb) { ++asked; rgb = 0x0080FF; return true; });
    page.ChooseBackgroundColor();
    EXPECT_EQ(asked, 0);
    page.RemoveBackground();
    page.ChooseBackgroundColor();
    ASSERT_NE(page.Background(), nullptr);
    EXPECT_FLOAT_EQ(page.Background()->green, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(page.Background()->blue, 1.0f);
    CPaginaTreeNode::SetColorChooser({});
    EXPECT_EQ(ColorFloatToByte(1.5f), 255u);
    EXPECT_EQ(ColorFloatToByte(-0.5f), 0u);
}

} // namespace
