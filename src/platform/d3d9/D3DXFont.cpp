#include "platform/d3d9/D3DXFont.h"

#include "platform/d3d9/TextGeometry.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tvx::d3d9 {

struct D3DXFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool embolden = false;
    ~Face()
    {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

HRESULT D3DXCreateFontA(Device9* device, INT height, UINT width, UINT weight, UINT mipLevels, BOOL italic,
                        DWORD charSet, DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily,
                        const char* faceName, D3DXFont** font)
{
    D3DXFONT_DESCA desc;
    desc.Height = height;
    desc.Width = width;
    desc.Weight = weight;
    desc.MipLevels = mipLevels;
    desc.Italic = italic;
    desc.CharSet = static_cast<BYTE>(charSet);
    desc.OutputPrecision = static_cast<BYTE>(outputPrecision);
    desc.Quality = static_cast<BYTE>(quality);
    desc.PitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName) std::strncpy(desc.FaceName, faceName, LF_FACESIZE - 1);
    return D3DXCreateFontIndirectA(device, &desc, font);
}

HRESULT D3DXCreateFontIndirectA(Device9* device, const D3DXFONT_DESCA* desc, D3DXFont** font)
{
    if (!font) return D3DERR_INVALIDCALL;
    *font = nullptr;
    if (!device || !desc) return D3DERR_INVALIDCALL;
    Ref<D3DXFont> f(new D3DXFont(device, *desc));
    if (!f->face_ || !f->face_->face) return E_FAIL;
    *font = f.detach();
    return D3D_OK;
}

D3DXFont::D3DXFont(Device9* device, const D3DXFONT_DESCA& desc) : device_(Ref<Device9>::Copy(device)), desc_(desc)
{
    desc_.FaceName[LF_FACESIZE - 1] = '\0';
    LOGFONTA lf;
    lf.lfHeight = desc_.Height;
    lf.lfWidth = static_cast<LONG>(desc_.Width);
    lf.lfWeight = static_cast<LONG>(desc_.Weight);
    lf.lfItalic = desc_.Italic ? 1 : 0;
    lf.lfCharSet = desc_.CharSet;
    lf.lfPitchAndFamily = desc_.PitchAndFamily;
    std::memcpy(lf.lfFaceName, desc_.FaceName, LF_FACESIZE);
    ResolvedFace resolved;
    if (!ResolveLogFont(lf, resolved)) return;
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0) return;
    if (FT_New_Face(face->library, resolved.file.c_str(), resolved.index, &face->face) != 0) {
        face->face = nullptr;
        return;
    }
    face->embolden = resolved.embolden;
    // GDI: a positive height is the cell (ascent plus descent), a negative
    // one the character height; 0 a default size.
    FT_Size_RequestRec request{};
    const int height = desc_.Height == 0 ? 16 : std::abs(desc_.Height);
    request.type = desc_.Height > 0 ? FT_SIZE_REQUEST_TYPE_CELL : FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.height = static_cast<FT_Long>(height) * 64;
    if (FT_Request_Size(face->face, &request) != 0) {
        if (FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(height)) != 0) return;
    }
    const FT_Size_Metrics& m = face->face->size->metrics;
    ascent_ = static_cast<int>((m.ascender + 32) >> 6);
    lineHeight_ = desc_.Height > 0 ? desc_.Height : static_cast<int>((m.ascender - m.descender + 63) >> 6);
    if (lineHeight_ <= 0) lineHeight_ = height;
    face_ = std::move(face);
    pageSize_ = std::clamp(1 << static_cast<int>(std::ceil(std::log2(std::max(64, 8 * lineHeight_)))), 256, 2048);
}

D3DXFont::~D3DXFont() = default;

HRESULT D3DXFont::GetDevice(Device9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    *device = Ref<Device9>::Copy(device_.get()).detach();
    return D3D_OK;
}

HRESULT D3DXFont::GetDescA(D3DXFONT_DESCA* desc) const
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

bool D3DXFont::Place(int width, int height, int& page, int& x, int& y)
{
    if (width > pageSize_ || height > pageSize_) return false;
    if (pages_.empty() || shelfX_ + width > pageSize_) {
        shelfY_ += shelfHeight_ + 1;
        shelfX_ = 0;
        shelfHeight_ = 0;
    }
    if (pages_.empty() || shelfY_ + height > pageSize_) {
        Ref<Texture9> texture;
        if (FAILED(device_->CreateTexture(static_cast<UINT>(pageSize_), static_cast<UINT>(pageSize_), 1, 0,
                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.out(), nullptr)))
            return false;
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
            for (int row = 0; row < pageSize_; ++row)
                std::memset(static_cast<uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(row) * locked.Pitch,
                            0, static_cast<size_t>(pageSize_) * 4);
            texture->UnlockRect(0);
        }
        pages_.push_back(std::move(texture));
        shelfX_ = shelfY_ = shelfHeight_ = 0;
    }
    page = static_cast<int>(pages_.size()) - 1;
    x = shelfX_;
    y = shelfY_;
    shelfX_ += width + 1;
    shelfHeight_ = std::max(shelfHeight_, height);
    return true;
}

const D3DXFont::Glyph* D3DXFont::GlyphFor(char32_t c)
{
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return &it->second;
    Glyph g;
    FT_Face face = face_->face;
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) {
        if (face_->embolden && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_Outline_Embolden(&face->glyph->outline, face->size->metrics.x_ppem * 2);
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            g.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
            g.left = face->glyph->bitmap_left;
            g.top = face->glyph->bitmap_top;
            g.width = static_cast<int>(bm.width);
            g.height = static_cast<int>(bm.rows);
            if (g.width > 0 && g.height > 0 && Place(g.width, g.height, g.page, g.x, g.y)) {
                Texture9* page = pages_[static_cast<size_t>(g.page)].get();
                RECT r{g.x, g.y, g.x + g.width, g.y + g.height};
                D3DLOCKED_RECT locked{};
                if (SUCCEEDED(page->LockRect(0, &locked, &r, 0))) {
                    for (int row = 0; row < g.height; ++row) {
                        const uint8_t* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
                        auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                                static_cast<std::ptrdiff_t>(row) * locked.Pitch);
                        for (int col = 0; col < g.width; ++col)
                            dst[col] = (static_cast<uint32_t>(src[col]) << 24) | 0x00FFFFFFu;
                    }
                    page->UnlockRect(0);
                } else {
                    g.page = -1;
                }
            } else {
                g.page = -1;
            }
        }
    }
    return &glyphs_.emplace(c, g).first->second;
}

INT D3DXFont::DrawTextA(D3DXSprite* sprite, const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color)
{
    if (!text || !face_) return 0;
    const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    const std::u32string chars = DecodeTextForGlyphs(std::string_view(text, length));
    // Lines and their widths.
    std::vector<std::u32string> lines(1);
    for (char32_t c : chars) {
        if (c == U'\n' && !(format & DT_SINGLELINE)) {
            lines.emplace_back();
            continue;
        }
        if (c == U'\r' || c == U'\n') continue;
        lines.back().push_back(c);
    }
    std::vector<int> widths;
    int width = 0;
    for (const std::u32string& line : lines) {
        int w = 0;
        for (char32_t c : line) w += GlyphFor(c)->advance;
        widths.push_back(w);
        width = std::max(width, w);
    }
    const int height = lineHeight_ * static_cast<int>(lines.size());
    RECT area = rect ? *rect : RECT{0, 0, 0, 0};
    if (format & DT_CALCRECT) {
        if (rect) {
            rect->right = rect->left + width;
            rect->bottom = rect->top + height;
        }
        return height;
    }
    if (!rect) format |= DT_NOCLIP;
    int top = area.top;
    if (format & DT_VCENTER)
        top = area.top + (area.bottom - area.top - height) / 2;
    else if (format & DT_BOTTOM)
        top = area.bottom - height;

    D3DXSprite* drawer = sprite && sprite->IsBegun() ? sprite : nullptr;
    if (!drawer) {
        if (!sprite_ && FAILED(D3DXCreateSprite(device_.get(), sprite_.out()))) return 0;
        if (FAILED(sprite_->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE))) return 0;
        drawer = sprite_.get();
    }
    D3DXMATRIX saved, identity;
    drawer->GetTransform(&saved);
    D3DXMatrixIdentity(&identity);
    if (drawer == sprite_.get()) drawer->SetTransform(&identity);
    for (size_t i = 0; i < lines.size(); ++i) {
        int pen = area.left;
        if (format & DT_CENTER)
            pen = area.left + (area.right - area.left - widths[i]) / 2;
        else if (format & DT_RIGHT)
            pen = area.right - widths[i];
        const int baseline = top + static_cast<int>(i) * lineHeight_ + ascent_;
        for (char32_t c : lines[i]) {
            const Glyph* g = GlyphFor(c);
            if (g->page >= 0) {
                RECT src{g->x, g->y, g->x + g->width, g->y + g->height};
                float x = static_cast<float>(pen + g->left), y = static_cast<float>(baseline - g->top);
                if (!(format & DT_NOCLIP)) {
                    // Cut at the rectangle.
                    const int cutLeft = std::max(0, area.left - static_cast<int>(x));
                    const int cutTop = std::max(0, area.top - static_cast<int>(y));
                    const int cutRight = std::max(0, static_cast<int>(x) + g->width - area.right);
                    const int cutBottom = std::max(0, static_cast<int>(y) + g->height - area.bottom);
                    src.left += cutLeft;
                    src.top += cutTop;
                    src.right -= cutRight;
                    src.bottom -= cutBottom;
                    x += static_cast<float>(cutLeft);
                    y += static_cast<float>(cutTop);
                }
                if (src.right > src.left && src.bottom > src.top) {
                    const D3DXVECTOR3 position(x, y, 0);
                    drawer->Draw(pages_[static_cast<size_t>(g->page)].get(), &src, nullptr, &position, color);
                }
            }
            pen += g->advance;
        }
    }
    if (drawer == sprite_.get()) {
        drawer->End();
        drawer->SetTransform(&saved);
    }
    return height;
}

HRESULT D3DXFont::OnLostDevice()
{
    if (sprite_) sprite_->OnLostDevice();
    return D3D_OK;
}

HRESULT D3DXFont::OnResetDevice()
{
    if (sprite_) sprite_->OnResetDevice();
    return D3D_OK;
}

} // namespace tvx::d3d9
