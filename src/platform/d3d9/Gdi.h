#pragma once
// The small part of GDI that text meshes need: logical fonts, font handles
// and a memory device context that a font is selected into.
//
// A font is only its LOGFONTA: the face behind it is found when a text mesh
// is built (fontconfig, D3DXText.cpp). A device context only remembers the
// font selected into it. Handles are plain pointers owned by the caller until
// DeleteObject / DeleteDC; deleting a font that is still selected is refused,
// as GDI does.

#include "platform/d3d9/D3D9Types.h"

#include <string>

namespace tvx::d3d9 {

using LONG = int32_t;

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[LF_FACESIZE] = {};
};

// Weights.
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_THIN = 100;
inline constexpr LONG FW_LIGHT = 300;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_MEDIUM = 500;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr LONG FW_HEAVY = 900;

// Character sets.
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SYMBOL_CHARSET = 2;
inline constexpr BYTE SHIFTJIS_CHARSET = 128;
inline constexpr BYTE HANGUL_CHARSET = 129;
inline constexpr BYTE GB2312_CHARSET = 134;
inline constexpr BYTE CHINESEBIG5_CHARSET = 136;
inline constexpr BYTE GREEK_CHARSET = 161;
inline constexpr BYTE TURKISH_CHARSET = 162;
inline constexpr BYTE HEBREW_CHARSET = 177;
inline constexpr BYTE ARABIC_CHARSET = 178;
inline constexpr BYTE BALTIC_CHARSET = 186;
inline constexpr BYTE RUSSIAN_CHARSET = 204;
inline constexpr BYTE THAI_CHARSET = 222;
inline constexpr BYTE EASTEUROPE_CHARSET = 238;

// Pitch (low two bits) and family (high nibble) of lfPitchAndFamily.
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE FF_SCRIPT = 0x40;
inline constexpr BYTE FF_DECORATIVE = 0x50;

class GdiFont;
class GdiDC;
using HFONT = GdiFont*;
using HDC = GdiDC*;

class GdiFont {
public:
    explicit GdiFont(const LOGFONTA& lf) : lf_(lf) { lf_.lfFaceName[LF_FACESIZE - 1] = '\0'; }
    const LOGFONTA& logFont() const { return lf_; }

private:
    friend bool DeleteObject(HFONT font);
    LOGFONTA lf_;
    int selections_ = 0; // contexts that hold it selected
    friend HFONT SelectObject(HDC dc, HFONT font);
    friend bool DeleteDC(HDC dc);
};

class GdiDC {
public:
    HFONT font() const { return font_; }

private:
    friend HDC CreateCompatibleDC(HDC);
    friend HFONT SelectObject(HDC dc, HFONT font);
    friend bool DeleteDC(HDC dc);
    HFONT font_ = nullptr;
};

// A new font for lf (null for a null lf). The face name is cut to 31 characters.
HFONT CreateFontIndirectA(const LOGFONTA* lf);
// Frees a font; false for null or for a font still selected into a context.
bool DeleteObject(HFONT font);
// Copies the font's LOGFONTA into out; returns the bytes written (0 on failure;
// with a null out, the size of a LOGFONTA).
int GetObjectA(HFONT font, int size, void* out);
// The font every new context starts with (a default face, default size); never deleted.
HFONT GetDefaultGuiFont();

// A memory context "compatible with the screen" (the argument is ignored).
// Never fails here; callers still check for null as they would on GDI.
HDC CreateCompatibleDC(HDC);
// Selects the font; returns the one selected before (null for a bad call).
HFONT SelectObject(HDC dc, HFONT font);
bool DeleteDC(HDC dc);

// The screen's logical resolution, used to turn points into lfHeight.
inline constexpr int kScreenLogPixelsY = 96;

// The framework's font object: owns one HFONT.
class CFont {
public:
    CFont() = default;
    ~CFont() { DeleteObject(); }
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    bool CreateFontIndirect(const LOGFONTA* lf);
    // A font of pointSize tenths of a point on the screen (lfHeight negative:
    // the character height), the given face, default weight.
    bool CreatePointFont(int pointSize, const char* faceName);
    bool GetLogFont(LOGFONTA* out) const;
    bool DeleteObject();
    HFONT GetSafeHandle() const { return font_; }
    operator HFONT() const { return font_; }

private:
    HFONT font_ = nullptr;
};

} // namespace tvx::d3d9
