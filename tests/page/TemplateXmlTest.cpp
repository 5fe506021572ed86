// Template XML: round trips, defaults and odd values, unknown and hostile
// input, the page text of print jobs and locale independence.
#include "page/TemplateXml.h"

#include "PageTestSupport.h"
#include "TestEnv.h"
#include "TinyXmlShape.h"
#include "app/NumberText.h"
#include "app/XmlGuard.h"
#include "page/PlaceholderTreeNode.h"
#include "page/SfondoTreeNode.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace tvx::treeNode;
using tvx::treeNode::test::ChildNames;

namespace {

// Every element kind with every attribute it has, in write order.
const char* kFullTemplate = R"(<matrimonio paginacorrente="1" numMinPage="1" numMaxPage="5" pageWidth="150" pageHeight="100" rifilo="3">
  <pagina>
    <sfondo red="0.250000" green="0.500000" blue="1.000000">
      <immagine name="sfondi\fiori.jpg" pos_x="0.000000" pos_y="0.000000" scale_x="2.000000" scale_y="1.000000" rotation="0.000000" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="1.000000" locked="0" />
    </sfondo>
    <immagine bookmark="2" pos_x="0.100000" pos_y="-0.200000" scale_x="0.300000" scale_y="0.400000" rotation="0.785398" red="1.000000" green="0.900000" blue="0.800000" brightness="1.100000" contrast="0.500000" saturation="1.200000" alpha="0.750000" pers="1" locked="1">
      <effetto name="vignetta.png" rotate="90" mirror="1" pers="1" />
    </immagine>
    <cornice name="oro.png" pos_x="-0.300000" pos_y="0.100000" scale_x="0.500000" scale_y="0.600000" rotation="-1.570796" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="1.000000" locked="0" masked="1">
      <immagine bookmark="1" pos_x="-0.300000" pos_y="0.100000" scale_x="0.450000" scale_y="0.550000" rotation="0.000000" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="1.000000" locked="0" />
    </cornice>
    <gruppo pos_x="0.400000" pos_y="0.000000" scale_x="1.000000" scale_y="1.000000" rotation="0.000000" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="1.000000" locked="0">
      <image name="cuore.png" pos_x="0.400000" pos_y="0.100000" scale_x="0.100000" scale_y="0.100000" rotation="0.000000" red="1.000000" green="1.000000" blue="1.000000" brightness="1.000000" contrast="0.500000" saturation="1.000000" alpha="0.500000" locked="0" />
      <testo testo="Anna&#x0D;&#x0A;e Marco" pos_x="0.400000" pos_y="-0.100000" scale_x="0.100000" scale_y="0.100000" scale_z="0.000000" rotation_x="0.000000" rotation_y="1.000000" rotation="0.000000" red="200" green="100" blue="50" alpha="1.000000" specular_red="0" specular_green="0" specular_blue="0" specular_highlights="2.500000" shadow="1" light_distance="0.500000" light_position="0.785375" shadow_blur="3" shadow_red="200" shadow_green="100" shadow_blue="50" lfCharSet="0" lfClipPrecision="0" lfEscapement="0" lfFaceName="Arial" lfHeight="-40" lfItalic="0" lfOrientation="0" lfOutPrecision="0" lfPitchAndFamily="0" lfQuality="0" lfStrikeOut="0" lfUnderline="0" lfWeight="700" lfWidth="0" locked="0" />
    </gruppo>
  </pagina>
  <pagina />
</matrimonio>)";

// Compares two element trees: names, attribute names in order, values equal
// as numbers to six decimals when both read as numbers, else as texts.
void ExpectSameTree(const TiXmlElement* a, const TiXmlElement* b, const std::string& where = "")
{
    ASSERT_TRUE(a && b) << where;
    ASSERT_EQ(a->ValueStr(), b->ValueStr()) << where;
    const std::string here = where + "/" + a->ValueStr();
    const TiXmlAttribute* x = a->FirstAttribute();
    const TiXmlAttribute* y = b->FirstAttribute();
    for (; x && y; x = x->Next(), y = y->Next()) {
        ASSERT_STREQ(x->Name(), y->Name()) << here;
        const auto nx = tvx::app::ScanDouble(x->Value()), ny = tvx::app::ScanDouble(y->Value());
        if (nx && ny)
            EXPECT_NEAR(*nx, *ny, 5e-7) << here << "@" << x->Name();
        else
            EXPECT_EQ(x->ValueStr(), y->ValueStr()) << here << "@" << x->Name();
    }
    EXPECT_TRUE(!x && !y) << here << ": attribute count differs";
    const TiXmlElement* ca = a->FirstChildElement();
    const TiXmlElement* cb = b->FirstChildElement();
    for (; ca && cb; ca = ca->NextSiblingElement(), cb = cb->NextSiblingElement())
        ExpectSameTree(ca, cb, here);
    EXPECT_TRUE(!ca && !cb) << here << ": child count differs";
}

TiXmlDocument Parse(const std::string& text)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
    return doc;
}

std::unique_ptr<CMatrimonioTreeNode> MustParse(const std::string& text)
{
    std::string why;
    auto doc = ParseTemplateXml(text, nullptr, &why);
    EXPECT_TRUE(doc) << why;
    return doc;
}

std::string Nested(const std::string& tag, int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<" + tag + ">";
        close = "</" + tag + ">" + close;
    }
    return open + close;
}

} // namespace

TEST(TemplateXml, EveryKindAndAttributeRoundTrips)
{
    auto doc = MustParse(kFullTemplate);
    ASSERT_TRUE(doc);
    const std::string text = WritePageText(*doc);
    const TiXmlDocument original = Parse(kFullTemplate);
    const TiXmlDocument written = Parse(text);
    ExpectSameTree(original.FirstChildElement(), written.FirstChildElement());

    // Read back and written again: byte for byte the same text.
    auto again = MustParse(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(WritePageText(*again), text);
    EXPECT_EQ(again->GetCurrentPageIndex(), 1);
    EXPECT_EQ(again->GetPageCount(), 2);
    EXPECT_FLOAT_EQ(again->GetAspect(), 1.5f);
    // The background left the items and is written first again.
    CPaginaTreeNode* first = again->GetPage(0);
    ASSERT_TRUE(first && first->Background());
    EXPECT_EQ(first->ChildCount(), 3u);
    EXPECT_EQ(first->Child(0)->Tag(), kTagImmagine);
    EXPECT_TRUE(first->Child(0)->IsLocked());
    EXPECT_FALSE(first->Child(0)->IsFree() == false);
    EXPECT_TRUE(first->Child(1)->Child(0)->IsFree());   // photo behind a mask
    EXPECT_FALSE(first->Child(2)->Child(0)->IsFree());  // item of a group
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    EXPECT_EQ(text.rfind("<matrimonio ", 0), 0u);
}

TEST(TemplateXml, TemplateFilesRoundTripByteStable)
{
    tvx::test::TempDir dir;
    std::ofstream(dir.file("a.mtt")) << kFullTemplate;
    std::string why;
    auto doc = LoadTemplateFile(dir.file("a.mtt"), nullptr, &why);
    ASSERT_TRUE(doc) << why;
    EXPECT_EQ(doc->GetTemplatePath(), dir.file("a.mtt"));
    ASSERT_TRUE(SaveTreeFile(*doc, dir.file("b.mtt")));
    auto reloaded = LoadTemplateFile(dir.file("b.mtt"), nullptr, &why);
    ASSERT_TRUE(reloaded) << why;
    ASSERT_TRUE(SaveTreeFile(*reloaded, dir.file("c.mtt")));
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(slurp(dir.file("b.mtt")), slurp(dir.file("c.mtt")));
    ExpectSameTree(Parse(kFullTemplate).FirstChildElement(), Parse(slurp(dir.file("b.mtt"))).FirstChildElement());

    EXPECT_FALSE(LoadTemplateFile(dir.file("missing.mtt"), nullptr, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(SaveTreeFile(*doc, dir.file("no/such/folder/x.mtt")));

    // A file holding one page loads as a node without parent.
    std::ofstream(dir.file("p.xml")) << "<pagina><immagine name=\"x\"/></pagina>";
    auto node = LoadNodeFile(dir.file("p.xml"));
    ASSERT_TRUE(dynamic_cast<CPaginaTreeNode*>(node.get()));
    EXPECT_EQ(node->Parent(), nullptr);
    EXPECT_EQ(ChildNames(*node), "x");
}

TEST(TemplateXml, DocumentAttributeDefaultsAndOddValues)
{
    struct Case {
        const char* attributes;
        int pages;
        int current, minPages, maxPages, width, height, rifilo;
    } cases[] = {
        {"", 2, 0, 1, 30, 100, 50, 2},
        {R"(paginacorrente="1")", 2, 1, 1, 30, 100, 50, 2},
        {R"(paginacorrente="2")", 2, 0, 1, 30, 100, 50, 2},  // equal to the page count
        {R"(paginacorrente="-3")", 2, 0, 1, 30, 100, 50, 2},
        {R"(paginacorrente="1abc" numMaxPage="abc")", 2, 1, 1, 30, 100, 50, 2},
        {R"(paginacorrente="12abc")", 2, 0, 1, 30, 100, 50, 2},
        {R"(paginacorrente="0")", 0, -1, 1, 30, 100, 50, 2},  // no pages
        {R"(numMinPage="4" numMaxPage="2" pageWidth="1e39" pageHeight=" 7" rifilo="-1")", 1, 0, 4, 2, 1, 7, -1},
        {R"(pageWidth="99999999999" pageHeight="nan")", 1, 0, 1, 30, 2147483647, 50, 2},
    };
    for (const Case& c : cases) {
        std::string text = std::string("<matrimonio ") + c.attributes + ">";
        for (int i = 0; i < c.pages; ++i)
            text += "<pagina/>";
        text += "</matrimonio>";
        auto doc = MustParse(text);
        ASSERT_TRUE(doc) << c.attributes;
        EXPECT_EQ(doc->GetPageCount(), c.pages) << c.attributes;
        EXPECT_EQ(doc->GetCurrentPageIndex(), c.current) << c.attributes;
        EXPECT_EQ(doc->GetMinPageCount(), c.minPages) << c.attributes;
        EXPECT_EQ(doc->GetMaxPageCount(), c.maxPages) << c.attributes;
        EXPECT_EQ(doc->GetPageWidth(), c.width) << c.attributes;
        EXPECT_EQ(doc->GetPageHeight(), c.height) << c.attributes;
        EXPECT_EQ(doc->GetRifilo(), c.rifilo) << c.attributes;
        EXPECT_EQ(doc->GetCurrentPage() == nullptr, c.pages == 0) << c.attributes;
        for (int i = 0; i < c.pages; ++i)
            EXPECT_NE(doc->GetPageUndo(i), nullptr);
    }
}

TEST(TemplateXml, FloatIntAndLockedAttributeReading)
{
    struct Case {
        const char* value;  // null: attribute absent
        bool finite;
        float expected;     // the target after reading (it starts at 7)
    } floats[] = {
        {nullptr, true, 0.0f}, {"abc", true, 0.0f},     {"12abc", true, 12.0f},  {"1e39", false, 7.0f},
        {"-1e39", false, 7.0f}, {"nan", false, 7.0f},   {"inf", false, 7.0f},    {" 2.5", true, 2.5f},
        {"1,5", true, 1.0f},    {"0x10", true, 16.0f},  {"-0.785375", true, -0.785375f},
        {"1e-50", true, 0.0f},  {"3.4e38", true, 3.4e38f},
    };
    for (const Case& c : floats) {
        TiXmlElement e("immagine");
        if (c.value)
            e.SetAttribute("v", c.value);
        float target = 7.0f;
        EXPECT_EQ(CTreeNode::ReadFloatAttribute(e, "v", target), c.finite) << (c.value ? c.value : "absent");
        EXPECT_FLOAT_EQ(target, c.expected) << (c.value ? c.value : "absent");
    }
    struct Lock {
        const char* value;
        bool locked;
    } locks[] = {{nullptr, false}, {"0", false}, {"1", true}, {"2", true}, {"-1", true},
                 {"abc", false},   {"0abc", false}, {"3x", true}};
    for (const Lock& l : locks) {
        TiXmlElement e("immagine");
        if (l.value)
            e.SetAttribute("locked", l.value);
        CPlaceholderTreeNode node(e, nullptr);
        EXPECT_EQ(node.IsLocked(), l.locked) << (l.value ? l.value : "absent");
        TiXmlElement out("immagine");
        node.WriteAttributes(out);
        EXPECT_STREQ(out.Attribute("locked"), l.locked ? "1" : "0");
    }
}

TEST(TemplateXml, NonFiniteValuesAreNeverStoredNorWritten)
{
    auto doc = MustParse(R"(<matrimonio><pagina>
        <sfondo red="inf"/>
        <immagine name="nan.jpg" pos_x="nan" pos_y="0.5" scale_x="1e39" scale_y="-inf" rotation="abc" locked="0"/>
        <testo testo="inf" light_distance="NAN" light_position="0.785375"/>
      </pagina></matrimonio>)");
    ASSERT_TRUE(doc);
    const std::string text = WritePageText(*doc);
    for (const char* bad : {"nan\"", "NAN\"", "red=\"inf", "1e39"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad << " in " << text;
    // Placement values that are not finite (or not numbers) read as 0.0; the
    // background keeps its white for a colour that is not finite.
    for (const char* good : {R"(pos_x="0.000000" pos_y="0.500000" scale_x="0.000000" scale_y="0.000000")",
                             R"(rotation="0.000000")", R"(<sfondo red="1.000000" green="0.000000")"})
        EXPECT_NE(text.find(good), std::string::npos) << good << " in " << text;
    EXPECT_NE(text.find(R"(name="nan.jpg")"), std::string::npos);  // a text attribute stays
    EXPECT_NE(text.find(R"(testo="inf")"), std::string::npos);
    EXPECT_NE(text.find(R"(light_position="0.785375")"), std::string::npos);
    // The text node keeps its default for a value it cannot read.
    EXPECT_NE(text.find(R"(light_distance="0.500000")"), std::string::npos);

    TiXmlElement e("x");
    CTreeNode::WriteFloatAttribute(e, "a", std::nanf(""));
    CTreeNode::WriteFloatAttribute(e, "b", INFINITY);
    CTreeNode::WriteFloatAttribute(e, "c", 0.785375f);
    EXPECT_EQ(e.Attribute("a"), nullptr);
    EXPECT_EQ(e.Attribute("b"), nullptr);
    EXPECT_STREQ(e.Attribute("c"), "0.785375");
}

// Unknown elements are skipped with their subtree; every known kind is kept
// where it stands, drawn or not, and written back, so a template survives a
// load and a save whole.
TEST(TemplateXml, UnknownElementsAreSkippedAndMisplacedOnesKept)
{
    auto doc = MustParse(R"(<matrimonio>
        <dati><pagina><immagine name="hidden-page"/></pagina></dati>
        <pagina>
          <immagine name="a"><effetto name="fx"/><effetto name="second-effect"/></immagine>
          <dati><immagine name="hidden"/></dati>
          <Immagine name="wrong-case"/>
          <effetto name="loose-effect"/>
          <sfondo red="0.5" green="0.5" blue="0.5"><immagine name="late-background"/></sfondo>
          <immagine name="b"/>
          <cornice name="c"><effetto name="frame-effect"/><immagine name="in-frame"/><sfondo/></cornice>
          <gruppo name="g"><effetto name="group-effect"/></gruppo>
        </pagina>
        <immagine name="loose-picture"/>
        <pagina>
          <sfondo><testo testo="not a picture"/><immagine name="bg"/></sfondo>
          <immagine name="d"/>
        </pagina>
      </matrimonio>)");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->GetPageCount(), 2);
    CPaginaTreeNode* p0 = doc->GetPage(0);
    EXPECT_EQ(ChildNames(*p0), "a loose-effect - b c g");
    EXPECT_EQ(p0->Background(), nullptr); // a late "sfondo" is an ordinary child
    EXPECT_EQ(p0->Child(2)->Tag(), "sfondo");
    EXPECT_EQ(ChildNames(*p0->Child(0)), "fx second-effect");
    EXPECT_EQ(ChildNames(*p0->Child(4)), "frame-effect in-frame -");
    EXPECT_EQ(ChildNames(*p0->Child(5)), "group-effect");
    CPaginaTreeNode* p1 = doc->GetPage(1);
    EXPECT_EQ(ChildNames(*p1), "d");
    ASSERT_NE(p1->Background(), nullptr);
    EXPECT_FALSE(p1->Background()->HasPicture()); // its first child is no picture
    EXPECT_EQ(ChildNames(*p1->Background()), "- bg");
    const std::string text = WritePageText(*doc);
    for (const char* gone : {"hidden", "wrong-case", "loose-picture", "dati"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"second-effect", "loose-effect", "late-background", "frame-effect", "group-effect",
                             "not a picture"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    // Read and written again, the text stays as it is.
    auto again = MustParse(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(WritePageText(*again), text);
}

TEST(TemplateXml, RootOfAnotherNameStillLoadsAndKeepsItsName)
{
    auto doc = MustParse(R"(<album pageWidth="150" pageHeight="0"><pagina/></album>)");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Tag(), "album");
    EXPECT_FLOAT_EQ(doc->GetAspect(), 2.0f);
    EXPECT_EQ(WritePageText(*doc).rfind("<album ", 0), 0u);
    // Built by the factory, a root is a document without a device.
    TiXmlDocument x = Parse(R"(<matrimonio pageWidth="150" pageHeight="100"><pagina/></matrimonio>)");
    auto node = CreateTreeNodeFromXml(*x.FirstChildElement(), nullptr);
    auto* built = dynamic_cast<CMatrimonioTreeNode*>(node.get());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->GetD3D(), nullptr);
    EXPECT_EQ(built->GetPageCount(), 1);
    EXPECT_FLOAT_EQ(built->GetPage(0)->GetBaseWidth(), 1.5f);
}

TEST(TemplateXml, HostileTextsFailCleanly)
{
    // matrimonio + pagina + 30 groups = 32 levels: accepted; one more is not.
    const std::string deepest = "<matrimonio><pagina>" + Nested("gruppo", 30) + "</pagina></matrimonio>";
    EXPECT_TRUE(ParseTemplateXml(deepest, nullptr));
    std::string many;
    for (std::size_t i = 0; i < kMaxTemplateElements; ++i)
        many += "<immagine/>";
    // The parser's time grows with the square of one element's attributes.
    std::string attributes;
    for (int i = 0; i < 40000; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    struct Case {
        std::string name, text, reason;
    } cases[] = {
        {"33 levels", "<matrimonio><pagina>" + Nested("gruppo", 31) + "</pagina></matrimonio>", "nested"},
        {"100000 levels", Nested("a", 100000), "nested"},
        // Constructs the parser ends at their first '>' hide nothing after it.
        {"levels after a processing instruction", "<?pi>" + Nested("a", 100000), "nested"},
        {"levels inside a processing instruction", "<?pi>" + Nested("a", 100000) + "?>", "nested"},
        {"levels after a declaration", "<?xml version=\"1.0\"><matrimonio>" + Nested("a", 100000) + "?>", "nested"},
        // The parser reads a declaration's quoted values whole: what a '>'
        // inside one seems to open hides nothing.
        {"levels after a quoted '>' in a declaration",
         "<?xml version=\"></x><!--\"?><matrimonio><pagina>" + Nested("gruppo", 40) + "</pagina></matrimonio>",
         "nested"},
        {"levels after an entity across a quote",
         "<matrimonio a=\"&#x\" b=\">x;\"><pagina>" + Nested("gruppo", 40) + "</pagina></matrimonio>", "nested"},
        {"levels after an unknown tag with a quote", "<1 \">" + Nested("a", 100000), "nested"},
        {"levels after an unknown tag with quotes", "< '>" + Nested("a", 100000) + "'>", "nested"},
        {"element count", "<matrimonio><pagina>" + many + "</pagina></matrimonio>", "too many elements"},
        {"attribute count", "<matrimonio" + attributes + "/>", "too many attributes"},
        {"oversized", "<matrimonio>" + std::string(kMaxTemplateBytes, ' ') + "</matrimonio>", "too long"},
        {"unclosed", "<matrimonio><pagina></matrimonio>", "XML error"},
        {"garbage", "\x01\x02 not xml at all <<<", "XML error"},
        {"empty", "", "XML error"},
        {"no element", "<!-- only a comment -->", "no element"},
        {"attribute twice", R"(<matrimonio a="1" a="2"/>)", "XML error"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(ParseTemplateXml(c.text, nullptr, &why), nullptr) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

TEST(TemplateXml, Cp1252TextIsDecodedAndUtf8Kept)
{
    auto legacy = MustParse("<matrimonio><pagina><immagine name=\"caff\xE8 \x80.jpg\"/></pagina></matrimonio>");
    auto modern = MustParse("<matrimonio><pagina><immagine name=\"caff\xC3\xA8 \xE2\x82\xAC.jpg\"/></pagina></matrimonio>");
    ASSERT_TRUE(legacy && modern);
    EXPECT_EQ(ChildNames(*legacy->GetPage(0)), "caff\xC3\xA8 \xE2\x82\xAC.jpg");
    EXPECT_EQ(WritePageText(*legacy), WritePageText(*modern));
    auto back = MustParse(WritePageText(*modern));
    ASSERT_TRUE(back);
    EXPECT_EQ(ChildNames(*back->GetPage(0)), "caff\xC3\xA8 \xE2\x82\xAC.jpg");
}

TEST(TemplateXml, NumbersIgnoreAnItalianNumericLocale)
{
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "it_IT.UTF-8"))
        FAIL() << "The it_IT.UTF-8 locale is missing on this machine; generate it "
                  "(add it_IT.UTF-8 to /etc/locale.gen and run locale-gen).";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string localeText = probe;

    auto doc = ParseTemplateXml(kFullTemplate, nullptr);
    const std::string text = doc ? WritePageText(*doc) : std::string();
    TiXmlElement e("testo");
    e.SetAttribute("light_position", "0.785375");
    float read = 0;
    const bool ok = CTreeNode::ReadFloatAttribute(e, "light_position", read);
    CTreeNode::WriteFloatAttribute(e, "light_distance", 0.5f);
    const std::string written = e.Attribute("light_distance");
    std::setlocale(LC_NUMERIC, before.c_str());

    ASSERT_EQ(localeText, "1,5") << "the locale did not take effect";
    ASSERT_TRUE(doc);
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(read, 0.785375f);
    EXPECT_EQ(written, "0.500000");
    ExpectSameTree(Parse(kFullTemplate).FirstChildElement(), Parse(text).FirstChildElement());
}

// The check measures a text as TinyXML builds it, on texts where a reading
// that is nearly right goes wrong (the fuzz target tries random ones).
TEST(TemplateXml, CheckMeasuresWhatTinyXmlBuilds)
{
    const std::string cases[] = {
        R"(<a><b><c/></b></a>)",
        R"(<?xml version="></x><!--"?><a><b/></a>)",
        R"(<?XML encoding='>' other=">"?><a><b/></a>)",
        R"(<a b="&#x" c=">x;"><a>x;"></a></a>)",
        R"(<a b="&#1" c=">2;"><a></a></a>)",
        R"(<a>&#x<b>x1;<c/></a>)",
        "<\xEF\xBB\xBF>\n<b>\n\f>x>/",
        R"(<a b=c/><d e=f></d>)",
        R"(<a b="1" b="2"><c/></a>)",
        R"(<a><!-- <b> --><![CDATA[<c>]]><?pi <d>?><!DOCTYPE <e>><f/></a>)",
        R"(<a><b></a></b>)",
        R"(<a></ab><c/></a>)",
        R"(<a>< b><c/></a>)",
        R"(<a><b><c>)",
        R"(text <a/>)",
        R"(<a/>text<b/>)",
        R"(<a b='x"y'><c/></a>)",
        R"(<a b=x"y><c/></a>)",
        R"(<_a-1.b:c><d/></_a-1.b:c>)",
    };
    for (const std::string& c : cases) {
        const std::string text = tvx::app::PrepareXmlText(c);
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const tvx::test::TinyXmlShape parsed = tvx::test::ShapeOf(doc);
        const tvx::app::XmlShape checked = tvx::app::MeasureXml(text);
        EXPECT_EQ(checked.depth, parsed.depth) << c;
        EXPECT_EQ(checked.elements, parsed.elements) << c;
        EXPECT_EQ(checked.attributes, parsed.attributes) << c;
    }
}
