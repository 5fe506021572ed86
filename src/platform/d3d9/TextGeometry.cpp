#include "platform/d3d9/TextGeometry.h"

#include "platform/fs/TextEncoding.h"

#include <GL/glu.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace tvx::d3d9 {
namespace {

// Bounds of the caches: whole texts (the station shows a handful, a print
// renders them again), glyph shapes and open faces.
constexpr std::size_t kMaxTextEntries = 128;
constexpr std::size_t kMaxTextBytes = 64u << 20;
constexpr std::size_t kMaxGlyphEntries = 4096;
constexpr std::size_t kMaxOpenFaces = 16;
// A curve never splits into more pieces than this, however small the deviation.
constexpr int kMaxCurvePieces = 256;
// Side-wall normals are shared across an outline point when the two edges
// turn by less than this (cosine of about 40 degrees): curves look round,
// corners stay sharp.
constexpr double kSmoothCos = 0.766;

struct Vec2 {
    double x, y;
};

// ---- fonts ----

std::mutex& FontMutex()
{
    static std::mutex m;
    return m;
}

std::string FaceNameUtf8(const LOGFONTA& lf)
{
    char name[LF_FACESIZE] = {};
    std::memcpy(name, lf.lfFaceName, LF_FACESIZE - 1);
    std::string out = fs::IsValidUtf8(name) ? std::string(name) : fs::Cp1252ToUtf8(name);
    // Trailing blanks are not part of a family name.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

const char* GenericFamily(BYTE pitchAndFamily)
{
    switch (pitchAndFamily & 0xF0) {
    case FF_ROMAN: return "serif";
    case FF_SWISS: return "sans-serif";
    case FF_MODERN: return "monospace";
    case FF_SCRIPT: return "cursive";
    case FF_DECORATIVE: return "fantasy";
    default: return nullptr;
    }
}

const char* CharSetLanguage(BYTE charSet)
{
    switch (charSet) {
    case GREEK_CHARSET: return "el";
    case TURKISH_CHARSET: return "tr";
    case HEBREW_CHARSET: return "he";
    case ARABIC_CHARSET: return "ar";
    case BALTIC_CHARSET: return "lt";
    case RUSSIAN_CHARSET: return "ru";
    case THAI_CHARSET: return "th";
    case EASTEUROPE_CHARSET: return "pl";
    case SHIFTJIS_CHARSET: return "ja";
    case HANGUL_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    default: return nullptr; // ANSI, default, symbol and the rest: no preference
    }
}

FcPattern* PatternFor(const LOGFONTA& lf)
{
    FcPattern* p = FcPatternCreate();
    if (!p) return nullptr;
    const std::string face = FaceNameUtf8(lf);
    if (!face.empty()) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    if (const char* generic = GenericFamily(lf.lfPitchAndFamily)) {
        FcValue v;
        v.type = FcTypeString;
        v.u.s = reinterpret_cast<const FcChar8*>(generic);
        FcPatternAddWeak(p, FC_FAMILY, v, FcTrue);
    }
    if ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH) FcPatternAddInteger(p, FC_SPACING, FC_MONO);
    const int weight = lf.lfWeight <= 0 ? FW_NORMAL : std::clamp<int>(lf.lfWeight, 1, 1000);
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(p, FC_SLANT, lf.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (lf.lfHeight != 0) FcPatternAddDouble(p, FC_PIXEL_SIZE, std::fabs(static_cast<double>(lf.lfHeight)));
    if (const char* lang = CharSetLanguage(lf.lfCharSet))
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddBool(p, FC_OUTLINE, FcTrue);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    return p;
}

bool MatchPattern(FcPattern* pattern, ResolvedFace& face)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (!match) return false;
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    FcBool outline = FcTrue;
    if (FcPatternGetBool(match, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) ok = false;
    if (ok) {
        face.file = reinterpret_cast<const char*>(file);
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) face.index = index;
        FcChar8* s = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch && s)
            face.family = reinterpret_cast<const char*>(s);
        if (FcPatternGetString(match, FC_STYLE, 0, &s) == FcResultMatch && s)
            face.style = reinterpret_cast<const char*>(s);
        FcBool embolden = FcFalse;
        if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) face.embolden = embolden;
        FcMatrix* matrix = nullptr;
        if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix)
            face.oblique = std::fabs(matrix->xy) > 1e-6;
    }
    FcPatternDestroy(match);
    return ok;
}

struct FaceKey {
    std::string file;
    int index;
    bool operator<(const FaceKey& o) const { return std::tie(file, index) < std::tie(o.file, o.index); }
};

struct FreeTypeFaces {
    FT_Library library = nullptr;
    std::list<std::pair<FaceKey, FT_Face>> open; // most recent first

    ~FreeTypeFaces()
    {
        for (auto& entry : open) FT_Done_Face(entry.second);
        if (library) FT_Done_FreeType(library);
    }
    FT_Face Get(const ResolvedFace& resolved)
    {
        if (!library && FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return nullptr;
        }
        const FaceKey key{resolved.file, resolved.index};
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (!(it->first < key) && !(key < it->first)) {
                open.splice(open.begin(), open, it);
                return open.front().second;
            }
        }
        FT_Face face = nullptr;
        if (FT_New_Face(library, resolved.file.c_str(), resolved.index, &face) != 0) return nullptr;
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
            FT_Done_Face(face);
            return nullptr;
        }
        open.emplace_front(key, face);
        while (open.size() > kMaxOpenFaces) {
            FT_Done_Face(open.back().second);
            open.pop_back();
        }
        return face;
    }
    void Clear()
    {
        for (auto& entry : open) FT_Done_Face(entry.second);
        open.clear();
    }
};

FreeTypeFaces& Faces()
{
    static FreeTypeFaces faces;
    return faces;
}

std::map<std::string, ResolvedFace>& ResolvedFonts()
{
    static std::map<std::string, ResolvedFace> resolved;
    return resolved;
}

std::string LogFontKey(const LOGFONTA& lf)
{
    LOGFONTA copy = lf;
    copy.lfFaceName[LF_FACESIZE - 1] = '\0';
    // Bytes after the name's end do not name anything.
    const std::size_t len = std::strlen(copy.lfFaceName);
    std::memset(copy.lfFaceName + len, 0, LF_FACESIZE - len);
    return std::string(reinterpret_cast<const char*>(&copy), sizeof(copy));
}

bool ResolveLocked(const LOGFONTA& lf, ResolvedFace& face)
{
    auto& cache = ResolvedFonts();
    const std::string key = LogFontKey(lf);
    if (auto it = cache.find(key); it != cache.end()) {
        face = it->second;
        return true;
    }
    if (!FcInit()) return false;
    ResolvedFace found;
    FcPattern* p = PatternFor(lf);
    bool ok = p && MatchPattern(p, found);
    if (p) FcPatternDestroy(p);
    if (!ok) {
        // Whatever outline face the system has.
        FcPattern* any = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:outline=true"));
        found = ResolvedFace{};
        ok = any && MatchPattern(any, found);
        if (any) FcPatternDestroy(any);
    }
    if (!ok) return false;
    if (cache.size() > 256) cache.clear();
    cache.emplace(key, found);
    face = found;
    return true;
}

// ---- outlines ----

struct Outline {
    std::vector<std::vector<Vec2>> contours; // em units, closed implicitly
};

struct DecomposeState {
    Outline* outline;
    double scale;     // font units to em
    double tolerance; // em
    Vec2 last{0, 0};
};

Vec2 ToEm(const FT_Vector* v, double scale) { return {v->x * scale, v->y * scale}; }

void AddPoint(DecomposeState& s, Vec2 p)
{
    auto& c = s.outline->contours.back();
    if (!c.empty() && c.back().x == p.x && c.back().y == p.y) return;
    c.push_back(p);
}

int PiecesFor(double secondDifference, double factor, double tolerance)
{
    // Linear interpolation of a curve over a parameter step h departs from it
    // by at most h^2 / 8 * max|B''|: pick the step that keeps this under the tolerance.
    const double bound = factor * secondDifference;
    if (bound <= tolerance) return 1;
    const int n = static_cast<int>(std::ceil(std::sqrt(bound / tolerance)));
    return std::clamp(n, 1, kMaxCurvePieces);
}

int MoveTo(const FT_Vector* to, void* user)
{
    auto& s = *static_cast<DecomposeState*>(user);
    s.outline->contours.emplace_back();
    s.last = ToEm(to, s.scale);
    AddPoint(s, s.last);
    return 0;
}

int LineTo(const FT_Vector* to, void* user)
{
    auto& s = *static_cast<DecomposeState*>(user);
    s.last = ToEm(to, s.scale);
    AddPoint(s, s.last);
    return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto& s = *static_cast<DecomposeState*>(user);
    const Vec2 p0 = s.last, p1 = ToEm(control, s.scale), p2 = ToEm(to, s.scale);
    // B'' = 2 (p0 - 2 p1 + p2): error <= |p0 - 2 p1 + p2| / (4 n^2).
    const double dx = p0.x - 2 * p1.x + p2.x, dy = p0.y - 2 * p1.y + p2.y;
    const int n = PiecesFor(std::hypot(dx, dy), 0.25, s.tolerance);
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n, u = 1 - t;
        AddPoint(s, {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
    s.last = p2;
    return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto& s = *static_cast<DecomposeState*>(user);
    const Vec2 p0 = s.last, p1 = ToEm(c1, s.scale), p2 = ToEm(c2, s.scale), p3 = ToEm(to, s.scale);
    // |B''| <= 6 max(|p0 - 2 p1 + p2|, |p1 - 2 p2 + p3|): error <= 3 M / (4 n^2).
    const double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    const double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
    const int n = PiecesFor(std::max(d1, d2), 0.75, s.tolerance);
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n, u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        AddPoint(s, {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    s.last = p3;
    return 0;
}

// A glyph flattened and filled, in em units, origin at its pen position.
struct GlyphShape {
    std::vector<std::vector<Vec2>> contours;
    std::vector<Vec2> points; // contour points first, then the tesselator's new ones
    std::vector<uint32_t> triangles; // clockwise in x/y (front faces)
    bool filledOnRight = true; // the filled side of each directed contour edge
    double advance = 0;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool empty = true;
};

struct TessState {
    std::deque<std::array<GLdouble, 3>> coords; // stable addresses while points are added
    std::vector<Vec2>* points;
    std::vector<uint32_t> current;
    std::vector<uint32_t>* triangles;
    bool failed = false;
};

void TessBegin(GLenum, void*) {}
void TessEdgeFlag(GLboolean, void*) {} // its presence makes the tesselator emit plain triangles
void TessEnd(void*) {}
void TessVertex(void* vertex, void* user)
{
    auto& s = *static_cast<TessState*>(user);
    s.current.push_back(static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(vertex)));
    if (s.current.size() == 3) {
        s.triangles->insert(s.triangles->end(), s.current.begin(), s.current.end());
        s.current.clear();
    }
}
void TessCombine(GLdouble coords[3], void* data[4], GLfloat weight[4], void** out, void* user)
{
    auto& s = *static_cast<TessState*>(user);
    const auto index = static_cast<uint32_t>(s.points->size());
    s.points->push_back({coords[0], coords[1]});
    *out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
}
void TessError(GLenum, void* user) { static_cast<TessState*>(user)->failed = true; }

double SignedArea(const std::vector<Vec2>& c)
{
    double a = 0;
    for (std::size_t i = 0, n = c.size(); i < n; ++i) {
        const Vec2& p = c[i];
        const Vec2& q = c[(i + 1) % n];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

bool Tessellate(GlyphShape& g)
{
    GLUtesselator* tess = gluNewTess();
    if (!tess) return false;
    TessState state;
    state.points = &g.points;
    state.triangles = &g.triangles;
    using Cb = void (*)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Cb>(&TessBegin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Cb>(&TessEdgeFlag));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Cb>(&TessEnd));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Cb>(&TessVertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Cb>(&TessCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Cb>(&TessError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, &state);
    for (const auto& c : g.contours) {
        gluTessBeginContour(tess);
        for (const Vec2& p : c) {
            const auto index = static_cast<uint32_t>(g.points.size());
            g.points.push_back(p);
            GLdouble* xyz = state.coords.emplace_back(std::array<GLdouble, 3>{p.x, p.y, 0.0}).data();
            gluTessVertex(tess, xyz, reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)));
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (state.failed) return false;
    // The tesselator turns its triangles counter-clockwise about the normal;
    // front faces want them clockwise. Triangles without area (collinear
    // outline points) stay: they keep every outline edge shared with the
    // side walls, so the mesh has no T-junctions along its silhouette.
    for (std::size_t i = 0; i + 2 < g.triangles.size(); i += 3) {
        uint32_t& b = g.triangles[i + 1];
        uint32_t& c = g.triangles[i + 2];
        std::swap(b, c);
        const Vec2 &pa = g.points[g.triangles[i]], &pb = g.points[b], &pc = g.points[c];
        const double area = (pb.x - pa.x) * (pc.y - pa.y) - (pc.x - pa.x) * (pb.y - pa.y);
        if (area > 0) std::swap(b, c);
    }
    return true;
}

struct GlyphKey {
    std::string file;
    int index;
    unsigned glyph;
    float tolerance;
    bool embolden, oblique;
    bool operator<(const GlyphKey& o) const
    {
        return std::tie(file, index, glyph, tolerance, embolden, oblique) <
               std::tie(o.file, o.index, o.glyph, o.tolerance, o.embolden, o.oblique);
    }
};

std::map<GlyphKey, std::shared_ptr<const GlyphShape>>& GlyphCache()
{
    static std::map<GlyphKey, std::shared_ptr<const GlyphShape>> cache;
    return cache;
}

std::shared_ptr<const GlyphShape> LoadGlyph(FT_Face face, const ResolvedFace& resolved, unsigned glyph,
                                            double tolerance)
{
    auto& cache = GlyphCache();
    const GlyphKey key{resolved.file, resolved.index, glyph, static_cast<float>(tolerance), resolved.embolden,
                       resolved.oblique};
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    auto g = std::make_shared<GlyphShape>();
    const double scale = 1.0 / face->units_per_EM;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP |
                                       FT_LOAD_IGNORE_TRANSFORM) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline* outline = &face->glyph->outline;
        if (resolved.embolden) FT_Outline_Embolden(outline, face->units_per_EM / 24);
        if (resolved.oblique) {
            FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // x += 0.2126 y
            FT_Outline_Transform(outline, &shear);
        }
        g->advance = face->glyph->advance.x * scale;
        if (resolved.embolden) g->advance += 1.0 / 24;
        Outline flat;
        DecomposeState state{&flat, scale, tolerance};
        FT_Outline_Funcs funcs{};
        funcs.move_to = &MoveTo;
        funcs.line_to = &LineTo;
        funcs.conic_to = &ConicTo;
        funcs.cubic_to = &CubicTo;
        if (FT_Outline_Decompose(outline, &funcs, &state) == 0) {
            double totalArea = 0;
            for (auto& c : flat.contours) {
                if (c.size() > 1 && c.front().x == c.back().x && c.front().y == c.back().y) c.pop_back();
                if (c.size() < 3) continue;
                const double a = SignedArea(c);
                if (a == 0) continue;
                totalArea += a;
                g->contours.push_back(std::move(c));
            }
            // TrueType outlines run clockwise around filled areas, PostScript
            // ones the other way; the outer contours decide.
            g->filledOnRight = totalArea < 0;
            if (!g->contours.empty() && Tessellate(*g) && !g->triangles.empty()) {
                g->empty = false;
                g->minX = g->maxX = g->points[0].x;
                g->minY = g->maxY = g->points[0].y;
                for (const auto& c : g->contours)
                    for (const Vec2& p : c) {
                        g->minX = std::min(g->minX, p.x);
                        g->maxX = std::max(g->maxX, p.x);
                        g->minY = std::min(g->minY, p.y);
                        g->maxY = std::max(g->maxY, p.y);
                    }
            } else {
                g->contours.clear();
                g->points.clear();
                g->triangles.clear();
            }
        }
    }
    if (cache.size() >= kMaxGlyphEntries) cache.clear();
    cache.emplace(key, g);
    return g;
}

// Appends the glyph at pen x (scaled by sx horizontally) to the geometry.
void EmitGlyph(const GlyphShape& g, double penX, double sx, float extrusion, TextGeometry& out)
{
    auto X = [&](double x) { return static_cast<float>(penX + x * sx); };
    auto Y = [](double y) { return static_cast<float>(y); };
    // Front (z = 0, facing -z) and back (z = extrusion, facing +z).
    const auto frontBase = static_cast<uint32_t>(out.vertices.size());
    for (const Vec2& p : g.points) out.vertices.push_back({X(p.x), Y(p.y), 0.0f, 0.0f, 0.0f, -1.0f});
    const auto backBase = static_cast<uint32_t>(out.vertices.size());
    for (const Vec2& p : g.points) out.vertices.push_back({X(p.x), Y(p.y), extrusion, 0.0f, 0.0f, 1.0f});
    // A negative horizontal scale would mirror the faces: keep them clockwise.
    const bool flip = sx < 0;
    for (std::size_t i = 0; i + 2 < g.triangles.size(); i += 3) {
        uint32_t a = g.triangles[i], b = g.triangles[i + 1], c = g.triangles[i + 2];
        if (flip) std::swap(b, c);
        out.indices.insert(out.indices.end(), {frontBase + a, frontBase + b, frontBase + c});
        out.indices.insert(out.indices.end(), {backBase + a, backBase + c, backBase + b});
    }
    if (extrusion <= 0) return;
    // Side walls, one quad per outline edge.
    const bool outwardLeft = g.filledOnRight != flip;
    for (const auto& c : g.contours) {
        const std::size_t n = c.size();
        std::vector<Vec2> normals(n); // of edge i -> i + 1
        for (std::size_t i = 0; i < n; ++i) {
            const Vec2& p = c[i];
            const Vec2& q = c[(i + 1) % n];
            double dx = (q.x - p.x) * sx, dy = q.y - p.y;
            const double len = std::hypot(dx, dy);
            if (len == 0) {
                normals[i] = {0, 0};
                continue;
            }
            dx /= len;
            dy /= len;
            normals[i] = outwardLeft ? Vec2{-dy, dx} : Vec2{dy, -dx};
        }
        auto smooth = [&](std::size_t edge, std::size_t neighbour) {
            const Vec2 a = normals[edge], b = normals[neighbour];
            if (a.x * b.x + a.y * b.y < kSmoothCos) return a;
            const double len = std::hypot(a.x + b.x, a.y + b.y);
            return len > 0 ? Vec2{(a.x + b.x) / len, (a.y + b.y) / len} : a;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (normals[i].x == 0 && normals[i].y == 0) continue;
            const std::size_t j = (i + 1) % n;
            const Vec2 ns = smooth(i, (i + n - 1) % n), ne = smooth(i, j);
            const auto base = static_cast<uint32_t>(out.vertices.size());
            const float nsx = static_cast<float>(ns.x), nsy = static_cast<float>(ns.y);
            const float nex = static_cast<float>(ne.x), ney = static_cast<float>(ne.y);
            out.vertices.push_back({X(c[i].x), Y(c[i].y), 0.0f, nsx, nsy, 0.0f});
            out.vertices.push_back({X(c[j].x), Y(c[j].y), 0.0f, nex, ney, 0.0f});
            out.vertices.push_back({X(c[i].x), Y(c[i].y), extrusion, nsx, nsy, 0.0f});
            out.vertices.push_back({X(c[j].x), Y(c[j].y), extrusion, nex, ney, 0.0f});
            // Order each triangle so that its face normal points outward.
            auto put = [&](uint32_t a, uint32_t b, uint32_t cc) {
                const TextVertex &va = out.vertices[a], &vb = out.vertices[b], &vc = out.vertices[cc];
                const float ux = vb.x - va.x, uy = vb.y - va.y, uz = vb.z - va.z;
                const float wx = vc.x - va.x, wy = vc.y - va.y, wz = vc.z - va.z;
                // Left-handed cross product direction of (b - a) x (c - a).
                const float cx = uy * wz - uz * wy, cy = uz * wx - ux * wz;
                const double facing = cx * normals[i].x + cy * normals[i].y;
                if (facing < 0) std::swap(b, cc);
                out.indices.insert(out.indices.end(), {a, b, cc});
            };
            put(base, base + 1, base + 2);
            put(base + 1, base + 3, base + 2);
        }
    }
}

struct TextKey {
    std::string font;
    std::string text;
    float deviation, extrusion;
    bool operator<(const TextKey& o) const
    {
        return std::tie(font, text, deviation, extrusion) < std::tie(o.font, o.text, o.deviation, o.extrusion);
    }
};

struct TextCache {
    std::list<std::pair<TextKey, std::shared_ptr<const TextGeometry>>> lru; // most recent first
    std::map<TextKey, decltype(lru)::iterator> index;
    std::size_t bytes = 0, hits = 0, misses = 0;

    std::shared_ptr<const TextGeometry> Find(const TextKey& key)
    {
        auto it = index.find(key);
        if (it == index.end()) return nullptr;
        lru.splice(lru.begin(), lru, it->second);
        return lru.front().second;
    }
    void Put(const TextKey& key, std::shared_ptr<const TextGeometry> g)
    {
        const std::size_t size = g->Bytes();
        if (size > kMaxTextBytes / 4) return; // a giant text is not worth keeping
        lru.emplace_front(key, std::move(g));
        index[key] = lru.begin();
        bytes += size;
        while (lru.size() > kMaxTextEntries || bytes > kMaxTextBytes) {
            bytes -= lru.back().second->Bytes();
            index.erase(lru.back().first);
            lru.pop_back();
        }
    }
    void Clear()
    {
        lru.clear();
        index.clear();
        bytes = hits = misses = 0;
    }
};

TextCache& Texts()
{
    static TextCache cache;
    return cache;
}

bool IsShown(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

// Horizontal scale for a font that asks for a given average character width.
double WidthScale(FT_Face face, const LOGFONTA& lf)
{
    if (lf.lfWidth == 0 || lf.lfHeight == 0) return 1.0;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (!os2 || os2->xAvgCharWidth <= 0) return 1.0;
    const double upem = face->units_per_EM;
    // Negative heights are the em itself; positive ones the whole cell.
    double emPixels = std::fabs(static_cast<double>(lf.lfHeight));
    if (lf.lfHeight > 0) {
        const double cell = face->ascender - face->descender;
        if (cell > 0) emPixels = lf.lfHeight * upem / cell;
    }
    const double natural = os2->xAvgCharWidth / upem * emPixels;
    if (natural <= 0) return 1.0;
    return std::clamp(std::fabs(static_cast<double>(lf.lfWidth)) / natural, 0.05, 20.0);
}

} // namespace

std::u32string DecodeTextForGlyphs(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (auto cp = fs::NextUtf8(text, pos)) {
            out.push_back(*cp);
            continue;
        }
        // Not UTF-8: this byte is one CP1252 character.
        const std::string one = fs::Cp1252ToUtf8(text.substr(pos, 1));
        std::size_t at = 0;
        out.push_back(fs::NextUtf8(one, at).value_or(U'\uFFFD'));
        ++pos;
    }
    return out;
}

bool ResolveLogFont(const LOGFONTA& lf, ResolvedFace& face)
{
    std::lock_guard lock(FontMutex());
    return ResolveLocked(lf, face);
}

std::shared_ptr<const TextGeometry> BuildTextGeometry(const LOGFONTA& lf, std::string_view text, float deviation,
                                                      float extrusion)
{
    if (!(extrusion > 0)) extrusion = 0; // negative and NaN alike
    if (!(deviation >= 0) || !std::isfinite(deviation)) deviation = 0;
    std::lock_guard lock(FontMutex());
    TextCache& cache = Texts();
    const TextKey key{LogFontKey(lf), std::string(text), deviation, extrusion};
    if (auto hit = cache.Find(key)) {
        ++cache.hits;
        return hit;
    }
    ++cache.misses;

    ResolvedFace resolved;
    if (!ResolveLocked(lf, resolved)) return nullptr;
    FT_Face face = Faces().Get(resolved);
    if (!face) return nullptr;
    const double tolerance = deviation > 0 ? deviation : 1.0 / face->units_per_EM;
    const double sx = WidthScale(face, lf);

    auto geometry = std::make_shared<TextGeometry>();
    double pen = 0;
    for (char32_t c : DecodeTextForGlyphs(text)) {
        GLYPHMETRICSFLOAT m;
        if (!IsShown(c)) {
            geometry->metrics.push_back(m);
            continue;
        }
        const unsigned glyph = FT_Get_Char_Index(face, c); // 0: the face's missing-glyph shape
        auto shape = LoadGlyph(face, resolved, glyph, tolerance);
        if (!shape->empty) {
            EmitGlyph(*shape, pen, sx, extrusion, *geometry);
            m.gmfBlackBoxX = static_cast<float>((shape->maxX - shape->minX) * std::fabs(sx));
            m.gmfBlackBoxY = static_cast<float>(shape->maxY - shape->minY);
            m.gmfptGlyphOrigin = {static_cast<float>(sx >= 0 ? shape->minX * sx : shape->maxX * sx),
                                  static_cast<float>(shape->maxY)};
        }
        m.gmfCellIncX = static_cast<float>(shape->advance * sx);
        geometry->metrics.push_back(m);
        pen += shape->advance * sx;
    }
    std::shared_ptr<const TextGeometry> result = std::move(geometry);
    cache.Put(key, result);
    return result;
}

TextCacheStats GetTextCacheStats()
{
    std::lock_guard lock(FontMutex());
    const TextCache& c = Texts();
    return {c.hits, c.misses, c.lru.size(), c.bytes};
}

void ClearTextCaches()
{
    std::lock_guard lock(FontMutex());
    Texts().Clear();
    GlyphCache().clear();
    ResolvedFonts().clear();
    Faces().Clear();
}

} // namespace tvx::d3d9
