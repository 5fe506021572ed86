#pragma once
// Geometry of extruded text: what D3DXCreateTextA puts into its mesh.
//
// A face is found for a LOGFONTA through fontconfig (a pattern built from the
// font's fields), its glyph outlines are read unhinted in font units by
// FreeType, curves are flattened so that no point of the polyline lies
// further than the deviation from the curve, and the GLU tesselator fills the
// outlines with the nonzero rule. One unit is one em; glyphs follow each other
// by their advance on the baseline y = 0 from x = 0. The front faces lie at
// z = 0 facing -z, the back faces at z = extrusion facing +z, and side walls
// join the two along every outline. Triangles are clockwise seen from their
// outside (Direct3D's default front face).
//
// Results are cached by (font, text, deviation, extrusion) within the process,
// bounded in entries and bytes; every function here is thread-safe.

#include "platform/d3d9/Gdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::d3d9 {

struct TextVertex {
    float x, y, z;
    float nx, ny, nz;
};

struct POINTFLOAT {
    float x = 0, y = 0;
};

struct GLYPHMETRICSFLOAT {
    float gmfBlackBoxX = 0;
    float gmfBlackBoxY = 0;
    POINTFLOAT gmfptGlyphOrigin; // upper left of the black box, from the pen position
    float gmfCellIncX = 0;
    float gmfCellIncY = 0;
};

struct TextGeometry {
    std::vector<TextVertex> vertices;
    std::vector<uint32_t> indices; // three per face
    std::vector<GLYPHMETRICSFLOAT> metrics; // one per character shown or skipped
    std::size_t Bytes() const
    {
        return vertices.size() * sizeof(TextVertex) + indices.size() * sizeof(uint32_t) +
               metrics.size() * sizeof(GLYPHMETRICSFLOAT);
    }
};

// The face that a logical font resolves to.
struct ResolvedFace {
    std::string file;
    int index = 0;
    std::string family;
    std::string style;
    bool embolden = false; // bold asked, face is not: outlines are thickened
    bool oblique = false;  // italic asked, face is upright: outlines are slanted
};

// The face fontconfig picks for the font; false only when there is no
// outline font at all on the system. A name no font has gives the default face.
bool ResolveLogFont(const LOGFONTA& lf, ResolvedFace& face);

// Decodes text as UTF-8; bytes that are not valid UTF-8 are read as CP1252
// (templates written by older stations carry that).
std::u32string DecodeTextForGlyphs(std::string_view text);

// The geometry of one line of text (null when the font cannot be read). An
// empty text, or one of blanks only, gives a geometry without faces.
// deviation <= 0 means one design unit of the font; extrusion < 0 counts as 0,
// and with 0 no side walls are made.
std::shared_ptr<const TextGeometry> BuildTextGeometry(const LOGFONTA& lf, std::string_view text, float deviation,
                                                      float extrusion);

struct TextCacheStats {
    std::size_t hits = 0;
    std::size_t misses = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
};
TextCacheStats GetTextCacheStats();
// Empties the caches of texts, glyphs and resolved fonts.
void ClearTextCaches();

} // namespace tvx::d3d9
