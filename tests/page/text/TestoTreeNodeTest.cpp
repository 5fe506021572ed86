// The text node: its "testo" element, font, copy, placement, hit tests, box
// and colour.
#include "app/KeyWinApp.h"
#include "page/MatrimonioTreeNode.h"
#include "page/TemplateXml.h"
#include "page/TestoTreeNode.h"
#include "render/D3DText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>

using namespace tvx::treeNode;

namespace {

const char* kFullText =
    R"(<testo testo="Anna&#x0D;&#x0A;e Marco" pos_x="0.400000" pos_y="-0.100000" scale_x="0.100000" scale_y="0.100000" )"
    R"(scale_z="0.000000" rotation_x="0.000000" rotation_y="1.000000" rotation="0.000000" red="200" green="100" )"
    R"(blue="50" alpha="1.000000" specular_red="10" specular_green="20" specular_blue="30" specular_highlights="2.500000" )"
    R"(shadow="1" light_distance="0.500000" light_position="0.785375" shadow_blur="3" shadow_red="200" )"
    R"(shadow_green="100" shadow_blue="50" lfCharSet="0" lfClipPrecision="0" lfEscapement="0" lfFaceName="Arial" )"
    R"(lfHeight="-40" lfItalic="0" lfOrientation="0" lfOutPrecision="0" lfPitchAndFamily="0" lfQuality="0" )"
    R"(lfStrikeOut="0" lfUnderline="0" lfWeight="700" lfWidth="0" locked="0" />)";

std::unique_ptr<CTestoTreeNode> FromXml(const std::string& xml)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    const TiXmlElement* e = doc.FirstChildElement();
    if (!e) return nullptr;
    auto node = CreateTreeNodeFromXml(*e, nullptr);
    return std::unique_ptr<CTestoTreeNode>(dynamic_cast<CTestoTreeNode*>(node.release()));
}

std::string Written(CTreeNode& node)
{
    TiXmlDocument doc;
    node.SaveXml(doc);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    return printer.CStr();
}

std::vector<std::string> AttributeNames(const std::string& xml)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    std::vector<std::string> names;
    for (const TiXmlAttribute* a = doc.FirstChildElement()->FirstAttribute(); a; a = a->Next()) names.push_back(a->Name());
    return names;
}

} // namespace

TEST(TestoTreeNode, AllAttributesRoundTripInTheirOrder)
{
    auto node = FromXml(kFullText);
    ASSERT_TRUE(node);
    const std::string out = Written(*node);
    EXPECT_EQ(AttributeNames(out), AttributeNames(kFullText));
    EXPECT_EQ(AttributeNames(out).size(), 39u);
    TiXmlDocument a, b;
    a.Parse(kFullText);
    b.Parse(out.c_str());
    for (const TiXmlAttribute* x = a.FirstChildElement()->FirstAttribute(); x; x = x->Next())
        EXPECT_STREQ(b.FirstChildElement()->Attribute(x->Name()), x->Value()) << x->Name();
    EXPECT_EQ(node->GetText(), "Anna\r\ne Marco");
    // A copy carries everything but the colour factors.
    CImgColor dim(1, 1, 1, 0.5f, 0.5f, 1, 1);
    node->ApplyColor(dim, false);
    auto copy = node->Clone(nullptr);
    EXPECT_EQ(Written(*copy), out);
    EXPECT_TRUE(copy->GetColor()->IsNeutral());
    EXPECT_EQ(*node->GetColor(), dim);
}

TEST(TestoTreeNode, MissingAndOddValues)
{
    auto bare = FromXml(R"(<testo testo="Ciao" lfFaceName="Arial" lfHeight="-40"/>)");
    ASSERT_TRUE(bare);
    EXPECT_FLOAT_EQ(bare->GetScaleX(), 0.0f);
    EXPECT_FLOAT_EQ(bare->Text().GetScaleZ(), 0.0f);
    EXPECT_EQ(bare->Text().GetColor(), 0); // black
    EXPECT_FLOAT_EQ(bare->Text().GetAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(bare->Text().Shadow().GetLightDistance(), 0.5f);
    EXPECT_FLOAT_EQ(bare->Text().Shadow().GetLightPosition(), 0.785375f);
    EXPECT_EQ(bare->GetLogFont().lfItalic, 0);
    EXPECT_EQ(std::string(bare->GetLogFont().lfFaceName), "Arial");

    const std::string longName(40, 'F');
    auto odd = FromXml(R"(<testo testo="x" red="300" green="-1" blue="abc" alpha="nan" lfItalic="257" lfFaceName=")" +
                       longName + R"("/>)");
    ASSERT_TRUE(odd);
    EXPECT_EQ(std::string(odd->GetLogFont().lfFaceName), longName.substr(0, 31));
    EXPECT_EQ(odd->GetLogFont().lfItalic, 1); // the low byte
    const std::string out = Written(*odd);
    EXPECT_NE(out.find(R"(red="44" green="255" blue="0")"), std::string::npos) << out; // each kept to a byte
    EXPECT_NE(out.find(R"(alpha="1.000000")"), std::string::npos) << out;
    // A UTF-8 face name is never cut inside a character.
    LOGFONTA lf;
    SetLogFontFaceName(lf, std::string(30, 'a') + "\xC3\xA8" + "b");
    EXPECT_EQ(std::strlen(lf.lfFaceName), 30u);

    auto empty = FromXml(R"(<testo lfFaceName="Arial"/>)");
    ASSERT_TRUE(empty);
    empty->Draw(0); // nothing to build, nothing drawn
    EXPECT_TRUE(empty->IsBuilt());
    EXPECT_EQ(empty->Text().GetMesh(), nullptr);
}

TEST(TestoTreeNode, BuildsOnFirstDrawAndAgainAfterARelease)
{
    auto node = FromXml(kFullText);
    ASSERT_TRUE(node);
    EXPECT_FLOAT_EQ(node->GetBaseWidth(), 0.0f);
    node->Draw(0);
    EXPECT_TRUE(node->IsBuilt());
    const float bw = node->GetBaseWidth();
    EXPECT_GT(bw, 1.0f);
    EXPECT_FLOAT_EQ(node->GetBaseHeight(), 1.0f);
    EXPECT_EQ(node->Text().GetLineCount(), 2);
    node->ReleaseDeviceObjects();
    EXPECT_FALSE(node->IsBuilt());
    EXPECT_EQ(node->Text().GetMesh(), nullptr);
    node->Draw(0);
    EXPECT_FLOAT_EQ(node->GetBaseWidth(), bw);
}

TEST(TestoTreeNode, PlacementHitTestsAndBox)
{
    auto node = FromXml(kFullText);
    node->Draw(0);
    const float bw = node->GetBaseWidth();
    // "rotation_y" is kept but plays no part.
    auto flat = FromXml(std::string(kFullText).replace(std::string(kFullText).find("rotation_y=\"1.000000\""), 21,
                                                       "rotation_y=\"0.000000\""));
    EXPECT_EQ(node->Text().GetWorld(), flat->Text().GetWorld());

    CTreeNode::NodeList hits;
    const float edgeX = 0.4f + bw / 2 * 0.1f;
    EXPECT_TRUE(node->HitTestPoint(edgeX, -0.1f + 0.05f, &hits, false));
    EXPECT_FALSE(node->HitTestPoint(edgeX + 1e-3f, -0.1f, nullptr, false));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], node.get());
    EXPECT_TRUE(node->HitTestRect(-1, 1, 1, -1, nullptr, false));
    node->SetLocked(true);
    EXPECT_FALSE(node->HitTestPoint(0.4f, -0.1f, nullptr, false));
    EXPECT_TRUE(node->HitTestPoint(0.4f, -0.1f, nullptr, true));
    node->SetLocked(false);

    CBoundingBox box;
    node->GetBoundingBox(box, false);
    EXPECT_NEAR(box.minX, 0.4f - bw / 2 * 0.1f, 1e-5);
    EXPECT_NEAR(box.maxX, edgeX, 1e-5);
    EXPECT_NEAR(box.maxY, -0.05f, 1e-5);
    EXPECT_NEAR(box.minY, -0.15f, 1e-5);

    // Scaling keeps the extrusion's scale; rotation turns about z only.
    node->Text().SetScale(0.1f, 0.1f, 0.3f);
    node->ScaleBy(2, 3);
    EXPECT_FLOAT_EQ(node->GetScaleX(), 0.2f);
    EXPECT_FLOAT_EQ(node->GetScaleY(), 0.3f);
    EXPECT_FLOAT_EQ(node->Text().GetScaleZ(), 0.3f);
    node->SetScale(0.1f, 0.1f);
    EXPECT_FLOAT_EQ(node->Text().GetScaleZ(), 0.3f);
    node->RotateBy(0.5f);
    node->SetRotation(0.25f);
    EXPECT_FLOAT_EQ(node->GetRotation(), 0.25f);
    EXPECT_FLOAT_EQ(node->Text().GetRotationY(), 1.0f);
    node->SetRotation(0);

    // Dragging the bottom-right corner with the aspect kept: the top-left
    // corner stays and the ratio holds.
    node->GetBoundingBox(box, false);
    const float left = box.minX, top = box.maxY;
    node->DragHandle(6, 0.05f, -0.02f, true);
    CBoundingBox after;
    node->GetBoundingBox(after, false);
    EXPECT_NEAR(after.minX, left, 1e-5);
    EXPECT_NEAR(after.maxY, top, 1e-5);
    EXPECT_NEAR(node->GetScaleX() / node->GetScaleY(), 1.0f, 1e-4);
    EXPECT_GT(node->GetScaleX(), 0.1f);
}

TEST(TestoTreeNode, ColourFactorsAndAlpha)
{
    auto node = FromXml(kFullText);
    node->SetAlpha(0.5f, true);
    EXPECT_FLOAT_EQ(node->Text().GetAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(node->GetColor()->alpha, 1.0f); // transient: not stored
    node->SetAlpha(0.25f, false);
    EXPECT_FLOAT_EQ(node->GetColor()->alpha, 0.25f);
    CImgColor red(2, 1, 1, 1, 0.5f, 1, 1);
    node->ApplyColor(red, true);
    EXPECT_FLOAT_EQ(node->Text().GetRed(), 2.0f);
    node->RefreshColor(); // back to the stored factors
    EXPECT_FLOAT_EQ(node->Text().GetRed(), 1.0f);
    EXPECT_FLOAT_EQ(node->Text().GetAlpha(), 0.25f);
}

// Showing a page never changes what it writes: a text inside a transparent
// group shows the group's alpha times its own, and still writes its own.
TEST(TestoTreeNode, TextInATransparentGroupKeepsItsStoredAlpha)
{
    const std::string page =
        R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)"
        R"(<gruppo scale_x="1" scale_y="1" alpha="0.5">)"
        R"(<testo testo="Ciao" scale_x="0.2" scale_y="0.2" alpha="0.400000" lfFaceName="Arial" lfHeight="-40"/>)"
        R"(</gruppo></pagina></matrimonio>)";
    tvx::app::CKeyWinApp app;
    auto doc = ParseTemplateXml(page, nullptr);
    ASSERT_TRUE(doc);
    const std::string before = WritePageText(*doc);
    ASSERT_NE(before.find(R"(alpha="0.400000")"), std::string::npos) << before;
    CPaginaTreeNode* shown = doc->GetCurrentPage();
    for (int frame = 0; frame < 2; ++frame) shown->Draw(0);
    auto* text = dynamic_cast<CTestoTreeNode*>(shown->Child(0)->Child(0));
    ASSERT_TRUE(text);
    EXPECT_FLOAT_EQ(text->Text().GetAlpha(), 0.2f);
    EXPECT_EQ(WritePageText(*doc), before);
}
