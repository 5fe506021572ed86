#include "platform/d3d9/Gdi.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace tvx::d3d9 {
namespace {

// Selection counts change from any thread that builds text.
std::mutex& GdiMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

HFONT CreateFontIndirectA(const LOGFONTA* lf)
{
    if (!lf) return nullptr;
    return new GdiFont(*lf);
}

bool DeleteObject(HFONT font)
{
    if (!font || font == GetDefaultGuiFont()) return false;
    {
        std::lock_guard lock(GdiMutex());
        if (font->selections_ > 0) return false;
    }
    delete font;
    return true;
}

int GetObjectA(HFONT font, int size, void* out)
{
    if (!font) return 0;
    if (!out) return static_cast<int>(sizeof(LOGFONTA));
    if (size < static_cast<int>(sizeof(LOGFONTA))) return 0;
    std::memcpy(out, &font->logFont(), sizeof(LOGFONTA));
    return static_cast<int>(sizeof(LOGFONTA));
}

HFONT GetDefaultGuiFont()
{
    static GdiFont* font = [] {
        LOGFONTA lf;
        lf.lfHeight = -13;
        lf.lfWeight = FW_NORMAL;
        return new GdiFont(lf);
    }();
    return font;
}

HDC CreateCompatibleDC(HDC)
{
    HDC dc = new GdiDC;
    SelectObject(dc, GetDefaultGuiFont());
    return dc;
}

HFONT SelectObject(HDC dc, HFONT font)
{
    if (!dc || !font) return nullptr;
    std::lock_guard lock(GdiMutex());
    HFONT previous = dc->font_;
    if (previous) --previous->selections_;
    ++font->selections_;
    dc->font_ = font;
    return previous;
}

bool DeleteDC(HDC dc)
{
    if (!dc) return false;
    {
        std::lock_guard lock(GdiMutex());
        if (dc->font_) --dc->font_->selections_;
    }
    delete dc;
    return true;
}

bool CFont::CreateFontIndirect(const LOGFONTA* lf)
{
    DeleteObject();
    font_ = CreateFontIndirectA(lf);
    return font_ != nullptr;
}

bool CFont::CreatePointFont(int pointSize, const char* faceName)
{
    LOGFONTA lf;
    // Tenths of a point at the screen's resolution; negative: character height.
    lf.lfHeight = -static_cast<LONG>(std::lround(pointSize * kScreenLogPixelsY / 720.0));
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

bool CFont::GetLogFont(LOGFONTA* out) const
{
    return out && GetObjectA(font_, sizeof(LOGFONTA), out) == static_cast<int>(sizeof(LOGFONTA));
}

bool CFont::DeleteObject()
{
    if (!font_) return false;
    const bool ok = d3d9::DeleteObject(font_);
    font_ = nullptr; // a font still selected elsewhere is leaked rather than freed under its user
    return ok;
}

} // namespace tvx::d3d9
