#pragma once
// D3DXCreateFontA: two-dimensional text in render-target pixels from a GDI
// font description. The face is found through fontconfig (as for text
// meshes); glyphs are rasterised by FreeType once, on first use, into
// managed texture pages (white, coverage in alpha) and drawn as textured
// rectangles through a sprite (the caller's between its Begin and End, else
// one of the font's own), so they survive a device reset.
//
// DrawTextA understands the format flags of a label: DT_LEFT, DT_CENTER,
// DT_RIGHT, DT_TOP, DT_VCENTER, DT_BOTTOM, DT_SINGLELINE (otherwise '\n'
// breaks lines), DT_NOCLIP (otherwise glyphs are cut at the rectangle) and
// DT_CALCRECT (measures: the rectangle's right and bottom become those of the
// text from its left and top, nothing is drawn). Texts are UTF-8, bytes that
// are not read as CP1252. The answer is the height of the text in pixels
// (0 on failure).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXSprite.h"
#include "platform/d3d9/Gdi.h"

namespace tvx::d3d9 {

inline constexpr DWORD DT_TOP = 0x0;
inline constexpr DWORD DT_LEFT = 0x0;
inline constexpr DWORD DT_CENTER = 0x1;
inline constexpr DWORD DT_RIGHT = 0x2;
inline constexpr DWORD DT_VCENTER = 0x4;
inline constexpr DWORD DT_BOTTOM = 0x8;
inline constexpr DWORD DT_WORDBREAK = 0x10;
inline constexpr DWORD DT_SINGLELINE = 0x20;
inline constexpr DWORD DT_EXPANDTABS = 0x40;
inline constexpr DWORD DT_NOCLIP = 0x100;
inline constexpr DWORD DT_CALCRECT = 0x400;

struct D3DXFONT_DESCA {
    INT Height = 0;
    UINT Width = 0;
    UINT Weight = 0;
    UINT MipLevels = 1;
    BOOL Italic = 0;
    BYTE CharSet = 0;
    BYTE OutputPrecision = 0;
    BYTE Quality = 0;
    BYTE PitchAndFamily = 0;
    char FaceName[LF_FACESIZE] = {};
};

class D3DXFont : public RefCounted {
public:
    HRESULT GetDevice(Device9** device);
    HRESULT GetDescA(D3DXFONT_DESCA* desc) const;
    // count -1: up to the terminating NUL.
    INT DrawTextA(D3DXSprite* sprite, const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color);
    HRESULT OnLostDevice();
    HRESULT OnResetDevice();
    // Pixel metrics of the face at the font's size.
    int LineHeight() const { return lineHeight_; }
    int Ascent() const { return ascent_; }

    struct Face; // FreeType face behind the font

private:
    friend HRESULT D3DXCreateFontIndirectA(Device9*, const D3DXFONT_DESCA*, D3DXFont**);
    D3DXFont(Device9* device, const D3DXFONT_DESCA& desc);
    ~D3DXFont() override;
    struct Glyph {
        int page = -1;
        int x = 0, y = 0, width = 0, height = 0; // place in the page
        int left = 0, top = 0;                   // bitmap offset from the pen (top: above the baseline)
        int advance = 0;
    };
    const Glyph* GlyphFor(char32_t c);
    bool Place(int width, int height, int& page, int& x, int& y);

    Ref<Device9> device_;
    D3DXFONT_DESCA desc_;
    std::unique_ptr<Face> face_;
    int lineHeight_ = 0, ascent_ = 0;
    std::map<char32_t, Glyph> glyphs_;
    std::vector<Ref<Texture9>> pages_;
    int pageSize_ = 512;
    int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;
    Ref<D3DXSprite> sprite_;
};

HRESULT D3DXCreateFontIndirectA(Device9* device, const D3DXFONT_DESCA* desc, D3DXFont** font);
HRESULT D3DXCreateFontA(Device9* device, INT height, UINT width, UINT weight, UINT mipLevels, BOOL italic,
                        DWORD charSet, DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily,
                        const char* faceName, D3DXFont** font);

} // namespace tvx::d3d9
