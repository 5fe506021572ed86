// Text outlines into extruded geometry: face resolution, flattening, filling,
// walls and normals, placement by advance, the cache.
#include "platform/d3d9/TextGeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

using namespace tvx::d3d9;

namespace {

LOGFONTA Font(const char* face, LONG weight = FW_NORMAL, BYTE italic = 0)
{
    LOGFONTA lf;
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    lf.lfHeight = -20;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    return lf;
}

struct Box {
    float minX = 1e30f, minY = 1e30f, minZ = 1e30f, maxX = -1e30f, maxY = -1e30f, maxZ = -1e30f;
};

Box BoxOf(const TextGeometry& g)
{
    Box b;
    for (const auto& v : g.vertices) {
        b.minX = std::min(b.minX, v.x), b.maxX = std::max(b.maxX, v.x);
        b.minY = std::min(b.minY, v.y), b.maxY = std::max(b.maxY, v.y);
        b.minZ = std::min(b.minZ, v.z), b.maxZ = std::max(b.maxZ, v.z);
    }
    return b;
}

std::array<double, 3> Cross(const TextVertex& a, const TextVertex& b, const TextVertex& c)
{
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
    return {uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
}

// Signed volume of a closed mesh whose triangles have cross(b - a, c - a)
// pointing outward; and the area of its front faces (z = 0).
void VolumeAndFrontArea(const TextGeometry& g, double& volume, double& frontArea)
{
    volume = 0;
    frontArea = 0;
    for (std::size_t i = 0; i < g.indices.size(); i += 3) {
        const auto &a = g.vertices[g.indices[i]], &b = g.vertices[g.indices[i + 1]], &c = g.vertices[g.indices[i + 2]];
        const auto n = Cross(a, b, c);
        // Divergence theorem with the field (0, 0, z): volume = sum of z * n_z / 2 over faces.
        volume += (a.z + b.z + c.z) / 3.0 * n[2] / 2.0;
        if (a.z == 0 && b.z == 0 && c.z == 0) frontArea += std::fabs(n[2]) / 2.0;
    }
}

// Every directed edge (by position) must be matched by the opposite one.
int UnmatchedEdges(const TextGeometry& g)
{
    using P = std::array<float, 3>;
    std::map<std::pair<P, P>, int> edges;
    for (std::size_t i = 0; i < g.indices.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            const auto& a = g.vertices[g.indices[i + k]];
            const auto& b = g.vertices[g.indices[i + (k + 1) % 3]];
            edges[{P{a.x, a.y, a.z}, P{b.x, b.y, b.z}}] += 1;
        }
    int unmatched = 0;
    for (const auto& [e, n] : edges) {
        auto it = edges.find({e.second, e.first});
        if (it == edges.end() || it->second != n) ++unmatched;
    }
    return unmatched;
}

} // namespace

TEST(TextFonts, TemplateFaceNamesResolveToMetricCompatibleFaces)
{
    const struct {
        const char* name;
        const char* family;
    } cases[] = {{"Arial", "Liberation Sans"}, {"Courier New", "Liberation Mono"}, {"Times New Roman", "Liberation Serif"}};
    for (const auto& c : cases) {
        ResolvedFace face;
        ASSERT_TRUE(ResolveLogFont(Font(c.name), face)) << c.name;
        EXPECT_EQ(face.family, c.family) << c.name;
        EXPECT_TRUE(std::filesystem::exists(face.file)) << face.file;
    }
}

TEST(TextFonts, WeightAndItalicPickTheStyledFace)
{
    ResolvedFace bold, italic, regular;
    ASSERT_TRUE(ResolveLogFont(Font("Arial", FW_BOLD), bold));
    ASSERT_TRUE(ResolveLogFont(Font("Arial", FW_NORMAL, 1), italic));
    ASSERT_TRUE(ResolveLogFont(Font("Arial"), regular));
    EXPECT_NE(bold.style.find("Bold"), std::string::npos) << bold.style;
    EXPECT_NE(italic.style.find("Italic"), std::string::npos) << italic.style;
    EXPECT_EQ(regular.style, "Regular");
    // Weight 0 ("don't care") is the regular face, not the thinnest.
    ResolvedFace dontCare;
    ASSERT_TRUE(ResolveLogFont(Font("Arial", FW_DONTCARE), dontCare));
    EXPECT_EQ(dontCare.file, regular.file);
}

TEST(TextFonts, UnknownFaceFallsBackToTheDefaultFace)
{
    ResolvedFace unknown, unnamed;
    ASSERT_TRUE(ResolveLogFont(Font("No Such Typeface 12345"), unknown));
    ASSERT_TRUE(ResolveLogFont(Font(""), unnamed));
    EXPECT_EQ(unknown.file, unnamed.file);
    EXPECT_FALSE(unknown.family.empty());
    auto g = BuildTextGeometry(Font("No Such Typeface 12345"), "Ab", 0.001f, 0.1f);
    ASSERT_TRUE(g);
    EXPECT_GT(g->indices.size(), 0u);
}

TEST(TextDecoding, Utf8WithCp1252Fallback)
{
    EXPECT_EQ(DecodeTextForGlyphs("caff\xC3\xA8"), U"caff\u00E8");  // UTF-8
    EXPECT_EQ(DecodeTextForGlyphs("caff\xE8"), U"caff\u00E8");      // CP1252 byte
    EXPECT_EQ(DecodeTextForGlyphs("\x80 5"), U"\u20AC 5");          // euro sign in CP1252
    EXPECT_EQ(DecodeTextForGlyphs("\xC0\xAF"), U"\u00C0\u00AF");    // overlong form is not UTF-8
    EXPECT_EQ(DecodeTextForGlyphs(""), U"");
}

TEST(TextGeometry, ExtrudedGlyphsAreClosedAndFaceOutward)
{
    for (const char* text : {"H", "O", "8", "g%", "Ag"}) {
        auto g = BuildTextGeometry(Font("Arial"), text, 0.0001f, 0.1f);
        ASSERT_TRUE(g) << text;
        ASSERT_FALSE(g->indices.empty()) << text;
        EXPECT_EQ(UnmatchedEdges(*g), 0) << text;
        double volume = 0, area = 0;
        VolumeAndFrontArea(*g, volume, area);
        EXPECT_GT(area, 0.01) << text;
        // Outward-facing triangles give a positive volume of area x depth.
        EXPECT_NEAR(volume, area * 0.1, area * 0.1 * 0.01) << text;
        const Box b = BoxOf(*g);
        EXPECT_FLOAT_EQ(b.minZ, 0.0f);
        EXPECT_FLOAT_EQ(b.maxZ, 0.1f);
    }
}

TEST(TextGeometry, NormalsOfFacesAndWalls)
{
    auto g = BuildTextGeometry(Font("Arial"), "O", 0.001f, 0.2f);
    ASSERT_TRUE(g);
    int walls = 0;
    for (std::size_t i = 0; i < g->indices.size(); i += 3) {
        const auto &a = g->vertices[g->indices[i]], &b = g->vertices[g->indices[i + 1]],
                   &c = g->vertices[g->indices[i + 2]];
        const auto n = Cross(a, b, c);
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        ASSERT_GT(len, 0);
        // The vertex normal agrees with the face it belongs to.
        for (const TextVertex* v : {&a, &b, &c}) {
            const double dot = (v->nx * n[0] + v->ny * n[1] + v->nz * n[2]) / len;
            EXPECT_GT(dot, 0.7);
            EXPECT_NEAR(std::sqrt(v->nx * v->nx + v->ny * v->ny + v->nz * v->nz), 1.0, 1e-4);
        }
        if (a.z == 0 && b.z == 0 && c.z == 0) EXPECT_FLOAT_EQ(a.nz, -1.0f);
        else if (a.z > 0.19f && b.z > 0.19f && c.z > 0.19f) EXPECT_FLOAT_EQ(a.nz, 1.0f);
        else {
            ++walls;
            EXPECT_FLOAT_EQ(a.nz, 0.0f);
        }
    }
    EXPECT_GT(walls, 0);
    // The O's hole: walls of the inner contour face its centre.
    const Box box = BoxOf(*g);
    const float cx = (box.minX + box.maxX) / 2, cy = (box.minY + box.maxY) / 2;
    // The O's outer contour lies at least half its height from the centre, the
    // hole's well inside that.
    int inward = 0, outward = 0, wrong = 0;
    for (const auto& v : g->vertices) {
        if (v.nz != 0) continue;
        const bool inner = std::hypot(v.x - cx, v.y - cy) < (box.maxY - box.minY) * 0.44f;
        const bool facesCentre = ((v.x - cx) * v.nx + (v.y - cy) * v.ny) < 0;
        (inner ? inward : outward) += 1;
        wrong += inner != facesCentre;
    }
    EXPECT_GT(inward, 0);
    EXPECT_GT(outward, 0);
    EXPECT_EQ(wrong, 0);
}

TEST(TextGeometry, DeviationBoundsTheFlattening)
{
    auto coarse = BuildTextGeometry(Font("Arial"), "O", 0.01f, 0.0f);
    auto fine = BuildTextGeometry(Font("Arial"), "O", 0.0001f, 0.0f);
    auto unitDefault = BuildTextGeometry(Font("Arial"), "O", 0.0f, 0.0f);
    ASSERT_TRUE(coarse && fine && unitDefault);
    EXPECT_LT(coarse->vertices.size() * 3, fine->vertices.size());
    // The filled area converges as the chords hug the curves.
    double vc, ac, vf, af, vd, ad;
    VolumeAndFrontArea(*coarse, vc, ac);
    VolumeAndFrontArea(*fine, vf, af);
    VolumeAndFrontArea(*unitDefault, vd, ad);
    EXPECT_LT(std::fabs(af - ad), std::fabs(ac - ad));
    EXPECT_NEAR(af, ad, ad * 0.002);
}

TEST(TextGeometry, FlatTextHasNoWalls)
{
    auto g = BuildTextGeometry(Font("Arial"), "O", 0.001f, 0.0f);
    ASSERT_TRUE(g);
    for (const auto& v : g->vertices) {
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_NE(v.nz, 0.0f);
    }
}

TEST(TextGeometry, GlyphsFollowEachOtherByTheirAdvance)
{
    auto one = BuildTextGeometry(Font("Arial"), "H", 0.001f, 0.1f);
    auto two = BuildTextGeometry(Font("Arial"), "HH", 0.001f, 0.1f);
    auto spaced = BuildTextGeometry(Font("Arial"), "H H", 0.001f, 0.1f);
    ASSERT_TRUE(one && two && spaced);
    ASSERT_EQ(two->metrics.size(), 2u);
    const float advance = two->metrics[0].gmfCellIncX;
    EXPECT_GT(advance, 0.0f);
    const Box b1 = BoxOf(*one), b2 = BoxOf(*two), bs = BoxOf(*spaced);
    EXPECT_NEAR(b2.minX, b1.minX, 1e-5);
    EXPECT_NEAR(b2.maxX, b1.maxX + advance, 1e-5);
    EXPECT_EQ(two->vertices.size(), 2 * one->vertices.size());
    EXPECT_NEAR(bs.maxX, b1.maxX + advance + spaced->metrics[1].gmfCellIncX, 1e-5);
    // Baseline at y = 0, one unit per em: a capital stands on it and is shorter than an em.
    EXPECT_NEAR(b1.minY, 0.0f, 1e-4);
    EXPECT_GT(b1.maxY, 0.5f);
    EXPECT_LT(b1.maxY, 1.0f);
}

TEST(TextGeometry, AverageWidthOfTheFontWidensTheGlyphs)
{
    LOGFONTA wide = Font("Arial");
    wide.lfWidth = 20;
    auto normal = BuildTextGeometry(Font("Arial"), "HH", 0.001f, 0.1f);
    auto stretched = BuildTextGeometry(wide, "HH", 0.001f, 0.1f);
    ASSERT_TRUE(normal && stretched);
    const Box bn = BoxOf(*normal), bw = BoxOf(*stretched);
    EXPECT_GT(bw.maxX - bw.minX, 1.5f * (bn.maxX - bn.minX));
    EXPECT_FLOAT_EQ(bw.maxY, bn.maxY);
    EXPECT_EQ(UnmatchedEdges(*stretched), 0);
}

TEST(TextGeometry, EmptyAndBlankTextsHaveNoFaces)
{
    for (const char* text : {"", " ", "   ", "\t\r"}) {
        auto g = BuildTextGeometry(Font("Arial"), text, 0.0001f, 0.1f);
        ASSERT_TRUE(g) << text;
        EXPECT_TRUE(g->indices.empty()) << text;
        EXPECT_EQ(g->metrics.size(), std::strlen(text));
    }
}

TEST(TextGeometry, LongTextsAreBuilt)
{
    const std::string text(300, 'W');
    auto g = BuildTextGeometry(Font("Arial"), text, 0.0001f, 0.1f);
    ASSERT_TRUE(g);
    EXPECT_GT(g->vertices.size(), 65536u); // past what 16-bit indices hold
    uint32_t maxIndex = 0;
    for (uint32_t i : g->indices) maxIndex = std::max(maxIndex, i);
    EXPECT_LT(maxIndex, g->vertices.size());
}

TEST(TextGeometry, SameTextAndFontComeFromTheCache)
{
    ClearTextCaches();
    auto first = BuildTextGeometry(Font("Arial"), "Cache me", 0.0001f, 0.1f);
    const TextCacheStats afterFirst = GetTextCacheStats();
    auto second = BuildTextGeometry(Font("Arial"), "Cache me", 0.0001f, 0.1f);
    const TextCacheStats afterSecond = GetTextCacheStats();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(afterSecond.hits, afterFirst.hits + 1);
    // Another extrusion or another font is another mesh.
    auto deeper = BuildTextGeometry(Font("Arial"), "Cache me", 0.0001f, 0.2f);
    auto bold = BuildTextGeometry(Font("Arial", FW_BOLD), "Cache me", 0.0001f, 0.1f);
    EXPECT_NE(deeper.get(), first.get());
    EXPECT_NE(bold.get(), first.get());
    EXPECT_EQ(GetTextCacheStats().entries, 3u);
}
