#include "render/D3DImage.h"
#include "render/PrintPictureCache.h"

#include "app/Helpers.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/ResolvePath.h"
#include "image/ColorOps.h"
#include "image/Dib.h"
#include "platform/d3d9/D3DXTexture.h"
#include "platform/ipl/Ipl.h"
#include "render/D3DObj.h"
#include "render/D3DText.h"
#include "render/HitTest.h"
#include "render/Placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace tvx::render {

using namespace d3d9;

namespace {

constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr UINT kQuadStride = 24;
constexpr int kBadgeBitmap = 1003;

struct QuadVertex {
    float x, y, z;
    D3DCOLOR diffuse;
    float u, v;
};
static_assert(sizeof(QuadVertex) == kQuadStride);

template <typename T>
void SafeRelease(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

int NextPowerOfTwo(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

D3DXVECTOR3 Transform(const D3DXMATRIX& m, float x, float y)
{
    D3DXVECTOR3 in(x, y, 0.0f), out;
    D3DXVec3TransformCoord(&out, &in, &m);
    return out;
}

// A 2D texture transform: the translation of a row-vector 4 x 4 matrix moves
// to the third row, which is what 2D coordinates (u, v, 1) pick up.
D3DXMATRIX TextureMatrix2D(const D3DXMATRIX& m)
{
    D3DXMATRIX t = m;
    t._31 = m._41;
    t._32 = m._42;
    t._41 = t._42 = 0.0f;
    return t;
}

// An image over locked texture memory (4 bytes a pixel, memory row 0 first).
std::unique_ptr<image::CIplImage> WrapLocked(const D3DLOCKED_RECT& locked, int width, int height)
{
    if (!locked.pBits || locked.Pitch != width * 4)
        return nullptr;
    auto image = std::make_unique<image::CIplImage>();
    if (!image->Create(width, height, true, false, 0, locked.pBits))
        return nullptr;
    return image;
}

// Texture side for a mask or effect side: the smallest power of two not
// below it, but never above the device limit (a limit that is no power of
// two is taken as it is: a larger texture could not be made at all).
int TextureSide(int side, DWORD limit)
{
    const int cap = static_cast<int>(std::min<DWORD>(std::max<DWORD>(limit, 1), 1u << 30));
    return std::min(NextPowerOfTwo(side), cap);
}

} // namespace

int ResizeImageInto(image::CIplImage& source, image::CIplImage& destination)
{
    return source.ResizeTo(destination, ipl::IPL_INTER_LINEAR);
}

int LoadMarkerBitmap(CD3DImage& picture, int id)
{
    if (!picture.LoadFromBitmapResource(id))
        return 0;
    picture.SetScale(0.02f, 0.02f);
    picture.SetRotation(0.0f);
    return 1;
}

CD3DImage::CD3DImage(CD3DObj* owner) : owner_(owner) { UpdateWorld(); }

CD3DImage::~CD3DImage() { ReleaseAll(); }

Device9* CD3DImage::Device() const { return owner_ ? owner_->GetDevice() : nullptr; }

// ---- placement ----

void CD3DImage::UpdateWorld() { world_ = PlacementMatrix(x_, y_, sx_, sy_, rotation_); }

void CD3DImage::SetPosition(float x, float y)
{
    x_ = x;
    y_ = y;
    UpdateWorld();
}
void CD3DImage::MoveBy(float dx, float dy) { SetPosition(x_ + dx, y_ + dy); }
void CD3DImage::SetScale(float sx, float sy)
{
    sx_ = sx;
    sy_ = sy;
    UpdateWorld();
}
void CD3DImage::ScaleBy(float fx, float fy) { SetScale(sx_ * fx, sy_ * fy); }
void CD3DImage::SetRotation(float radians)
{
    rotation_ = radians;
    UpdateWorld();
}
void CD3DImage::RotateBy(float radians) { SetRotation(rotation_ + radians); }

D3DXMATRIX CD3DImage::WorldView() const
{
    D3DXMATRIX m = world_;
    if (owner_)
        D3DXMatrixMultiply(&m, &world_, &owner_->GetView());
    return m;
}

// ---- colour ----

void CD3DImage::SetRed(float v, bool applyNow)
{
    red_ = v;
    if (applyNow)
        ApplyColorIfChanged();
}
void CD3DImage::SetGreen(float v, bool applyNow)
{
    green_ = v;
    if (applyNow)
        ApplyColorIfChanged();
}
void CD3DImage::SetBlue(float v, bool applyNow)
{
    blue_ = v;
    if (applyNow)
        ApplyColorIfChanged();
}
void CD3DImage::SetBrightness(float v, bool applyNow)
{
    brightness_ = v;
    if (applyNow)
        ApplyColorIfChanged();
}
void CD3DImage::SetContrast(float v, bool applyNow)
{
    contrast_ = v;
    if (applyNow)
        ApplyColorIfChanged();
}
void CD3DImage::SetSaturation(float v, bool applyNow)
{
    saturation_ = v;
    if (applyNow)
        ApplyColorIfChanged();
}

void CD3DImage::SetColorFactors(float red, float green, float blue, float brightness, float contrast,
                                float saturation, float alpha, bool applyNow)
{
    red_ = red;
    green_ = green;
    blue_ = blue;
    brightness_ = brightness;
    contrast_ = contrast;
    saturation_ = saturation;
    alpha_ = alpha;
    if (applyNow)
        ApplyColorIfChanged();
}

CD3DImage::BakedFactors CD3DImage::Factors() const
{
    return {red_, green_, blue_, brightness_, contrast_, saturation_, alpha_};
}

void CD3DImage::ApplyColorIfChanged()
{
    if (baked_ && *baked_ == Factors())
        return;
    ApplyColor();
}

void CD3DImage::ApplyColor()
{
    baked_.reset();
    if (!picture_.IsValid() || tiles_.empty())
        return;
    const bool twist = red_ != 1.0f || green_ != 1.0f || blue_ != 1.0f || saturation_ != 1.0f ||
                       brightness_ != 1.0f || alpha_ != 1.0f;
    const bool contrast = contrast_ != 0.5f;
    float matrix[16];
    if (twist) {
        float r[16], g[16], b[16], s[16], l[16];
        image::MakeRedMatrix(red_, r);
        image::MakeGreenMatrix(green_, g);
        image::MakeBlueMatrix(blue_, b);
        image::MakeSaturationMatrix(saturation_, s);
        image::MakeBrightnessMatrix(brightness_, l);
        image::MakeImageColorMatrix(r, g, b, s, l, matrix);
    }
    image::CLut contrastTable, identity;
    ipl::IplLUT* luts[4] = {};
    if (contrast) {
        image::FillContrastLut(contrast_, contrastTable);
        identity.SetIdentity();
        luts[0] = luts[1] = luts[2] = contrastTable.GetLut();
        luts[3] = identity.GetLut();
    }
    ipl::IplImage* source = picture_.GetIplImage();
    if (!twist && !contrast && WriteTilesFromPicture()) {
        baked_ = Factors();
        return;
    }
    const int pictureHeight = picture_.GetHeight();
    for (int i = 0; i < rows_; ++i) {
        for (int j = 0; j < cols_; ++j) {
            const int index = i * cols_ + j;
            // The tile's rows of the picture, top line first; in a bottom-up
            // picture they are the memory rows counted from the end.
            const int top = i * tileHeight_;
            const int rows = std::min(tileHeight_, pictureHeight - top);
            picture_.SetRoi(0, j * tileWidth_, pictureBottomUp_ ? pictureHeight - top - rows : top, tileWidth_,
                            rows);
            const image::ImageRect roi = picture_.GetRoiRect();
            // Only the part of the tile the picture covers is written.
            image::CIplImage* tile = LockTile(index, roi.Width(), roi.Height());
            if (!tile) {
                picture_.ResetRoi();
                return;
            }
            tile->SetRoi(0, 0, 0, roi.Width(), roi.Height());
            ipl::IplImage* dst = tile->GetIplImage();
            if (twist)
                picture_.ColorTwist(matrix, *tile);
            if (contrast || !twist) {
                ipl::IplImage* from = twist ? dst : source;
                const int fromAlpha = from->alphaChannel, dstAlpha = dst->alphaChannel;
                from->alphaChannel = 0;
                dst->alphaChannel = 0;
                if (contrast)
                    ipl::iplContrastStretch(from, dst, luts);
                else
                    ipl::iplCopy(from, dst);
                from->alphaChannel = fromAlpha;
                dst->alphaChannel = dstAlpha;
            }
            if (pictureBottomUp_) {
                // Texture rows run top line first.
                tile->ResetRoi();
                tile->Mirror(0);
            }
            UnlockTile(tile, index);
        }
    }
    picture_.ResetRoi();
    baked_ = Factors();
}

// ---- tiles ----

bool CD3DImage::WriteTilesFromPicture()
{
    // Colours as they are: the picture's pixels are the tiles' texels (both
    // B, G, R, A bytes), written straight from its rows without a bake copy.
    const ipl::IplImage* source = picture_.GetIplImage();
    if (locked_ || !source || !source->imageData || picture_.GetChannels() != 4)
        return false;
    const int width = picture_.GetWidth(), height = picture_.GetHeight();
    const std::ptrdiff_t step = source->widthStep;
    for (int i = 0; i < rows_; ++i) {
        for (int j = 0; j < cols_; ++j) {
            d3d9::Texture9* tile = tiles_[static_cast<std::size_t>(i * cols_ + j)];
            const int x = j * tileWidth_, y = i * tileHeight_;
            const int w = std::min(tileWidth_, width - x), h = std::min(tileHeight_, height - y);
            if (!tile || w < 1 || h < 1)
                return false;
            // The tile's top line: memory row y, or in a bottom-up picture
            // row height - 1 - y, with the rows below it running backwards.
            const int first = pictureBottomUp_ ? height - 1 - y : y;
            const auto* rows = reinterpret_cast<const uint8_t*>(source->imageData) + first * step +
                               static_cast<std::ptrdiff_t>(x) * 4;
            if (FAILED(tile->WriteRect(0, RECT{0, 0, w, h}, rows, pictureBottomUp_ ? -step : step)))
                return false;
        }
    }
    return true;
}

image::CIplImage* CD3DImage::LockTile(int index) { return LockTile(index, tileWidth_, tileHeight_); }

image::CIplImage* CD3DImage::LockTile(int index, int width, int height)
{
    if (locked_ || index < 0 || index >= static_cast<int>(tiles_.size()) || !tiles_[index] || width < 1 ||
        height < 1 || width > tileWidth_ || height > tileHeight_)
        return nullptr;
    // Whoever locks a tile may change its pixels.
    baked_.reset();
    D3DLOCKED_RECT locked{};
    const RECT rect{0, 0, width, height};
    if (FAILED(tiles_[index]->LockRect(0, &locked, &rect, 0)))
        return nullptr;
    auto image = WrapLocked(locked, width, height);
    if (!image) {
        tiles_[index]->UnlockRect(0);
        return nullptr;
    }
    locked_ = true;
    lockedIndex_ = index;
    return image.release();
}

void CD3DImage::UnlockTile(image::CIplImage* image, int index)
{
    delete image;
    if (locked_ && index == lockedIndex_ && index >= 0 && index < static_cast<int>(tiles_.size()))
        tiles_[index]->UnlockRect(0);
    locked_ = false;
    lockedIndex_ = -1;
}

bool CD3DImage::WriteQuad(float a, float u, float v)
{
    void* data = nullptr;
    if (!vertices_ || FAILED(vertices_->Lock(0, 0, &data, 0)) || !data)
        return false;
    const QuadVertex quad[4] = {{-a, 0.5f, 0.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
                                {a, 0.5f, 0.0f, 0xFFFFFFFFu, u, 0.0f},
                                {-a, -0.5f, 0.0f, 0xFFFFFFFFu, 0.0f, v},
                                {a, -0.5f, 0.0f, 0xFFFFFFFFu, u, v}};
    std::memcpy(data, quad, sizeof quad);
    vertices_->Unlock();
    return true;
}

int CD3DImage::CreateTiles(int width, int height)
{
    ReleaseTextures(false);
    Device9* device = Device();
    if (!device)
        return 0;
    if (!vertices_ && FAILED(device->CreateVertexBuffer(4 * kQuadStride, 0, kQuadFvf, D3DPOOL_MANAGED, &vertices_,
                                                        nullptr)))
        return 0;
    if (width <= 0 || height <= 0)
        return 0;
    const D3DCAPS9& caps = owner_->GetCaps();
    int tw = static_cast<int>(caps.MaxTextureWidth), th = static_cast<int>(caps.MaxTextureHeight);
    if (tw <= 0 || th <= 0)
        return 0;
    // One tile when the picture fits: the smallest power of two that holds it,
    // or the limit itself when that power of two would pass a limit that is
    // not a power of two (no texture may exceed the limit).
    if (tw >= width)
        tw = std::min(NextPowerOfTwo(width), tw);
    if (th >= height)
        th = std::min(NextPowerOfTwo(height), th);
    const int cols = (width + tw - 1) / tw, rows = (height + th - 1) / th;
    tiles_.assign(static_cast<std::size_t>(cols * rows), nullptr);
    for (auto& tile : tiles_) {
        if (FAILED(device->CreateTexture(static_cast<UINT>(tw), static_cast<UINT>(th), 1, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_MANAGED, &tile, nullptr))) {
            ReleaseTextures(true);
            return 0;
        }
    }
    cols_ = cols;
    rows_ = rows;
    tileWidth_ = tw;
    tileHeight_ = th;
    baseWidth_ = static_cast<float>(width) / static_cast<float>(height);
    baseHeight_ = 1.0f;
    uExtent_ = static_cast<float>(width) / static_cast<float>(cols * tw);
    vExtent_ = static_cast<float>(height) / static_cast<float>(rows * th);
    if (!WriteQuad(baseWidth_ / 2.0f, uExtent_, vExtent_)) {
        ReleaseTextures(true);
        return 0;
    }
    UpdateWorld();
    return 1;
}

void CD3DImage::MakeEmptyPicture()
{
    picture_.Destroy();
    sharedPicture_.reset();
    pictureBottomUp_ = false;
    picture_.Create(2, 2, true, true, 0);
}

bool CD3DImage::UseSharedPicture(std::shared_ptr<const image::CIplImage> picture, bool bottomUp)
{
    picture_.Destroy();
    sharedPicture_.reset();
    pictureBottomUp_ = false;
    if (!picture || !picture->IsValid() || picture->GetChannels() != 4)
        return false;
    // The pixels are only read: the colours are baked from them into the tiles.
    if (!picture_.Create(picture->GetWidth(), picture->GetHeight(), true, false, 0,
                         const_cast<uint8_t*>(picture->GetRowPtr(0))))
        return false;
    int dx, dy;
    picture->GetDpi(dx, dy);
    picture_.SetDpi(dx, dy);
    sharedPicture_ = std::move(picture);
    // Shared pixels are never flipped: the tiles take a bottom-up picture's
    // rows backwards.
    pictureBottomUp_ = bottomUp;
    return true;
}

std::shared_ptr<image::CIplImage> CD3DImage::DecodeScreenPicture(const std::string& path)
{
    if (path.empty())
        return nullptr;
    auto picture = std::make_shared<image::CIplImage>();
    const int t = profile::GetInt(profile::program::ThumbnailSize);
    // Only a photo of the photo folder gets its preview appended; frames,
    // backgrounds, logos and the like are only read.
    const int ok = t <= 1500 ? picture->LoadPreview(path, 2, app::IsInPhotoFolder(path), t, false, false, nullptr)
                             : picture->LoadToFit(path, 2, t, false, false, nullptr);
    if (!ok || !picture->IsValid())
        return nullptr;
    // Memory row 0 the top line, as the tiles take it.
    picture->Mirror(0);
    return picture;
}

void CD3DImage::PreparePicture(const std::string& path)
{
    preparedPath_ = path;
    prepared_ = DecodeScreenPicture(path);
}

int CD3DImage::LoadPicture(const std::string& path, bool interactive)
{
    loadFailed_ = false;
    std::shared_ptr<const image::CIplImage> prepared;
    if (preparedPath_ == path)
        prepared = std::move(prepared_);
    prepared_.reset();
    preparedPath_.clear();
    if (!Device()) {
        // Nothing can be read without a device: the geometry of the empty picture.
        ReleaseTextures(false);
        baseWidth_ = 1.0f;
        baseHeight_ = 1.0f;
        loadFailed_ = !path.empty();
        return 1;
    }
    int ok = 0;
    picture_.Destroy();
    sharedPicture_.reset();
    pictureBottomUp_ = false;
    if (!path.empty()) {
        if (!interactive) {
            // Decoded once per render however many tiles draw the picture;
            // the tiles are filled straight from those pixels.
            ok = UseSharedPicture(
                LoadPrintPictureShared(owner_, path, kPrintPictureAlphaMode, PrintPictureSide(*owner_)), true);
        } else {
            // Decoded ahead (PreparePicture), or now.
            if (!prepared)
                prepared = DecodeScreenPicture(path);
            ok = UseSharedPicture(std::move(prepared), false);
        }
    }
    if (!ok || !picture_.IsValid()) {
        loadFailed_ = !path.empty();
        MakeEmptyPicture();
    }
    if (!CreateTiles(picture_.GetWidth(), picture_.GetHeight())) {
        // Without textures nothing of the photo is drawn: a print must know.
        loadFailed_ = !path.empty();
        return 0;
    }
    ApplyColor();
    if (!path.empty() && !loadFailed_) {
        const std::filesystem::path p(path);
        std::filesystem::path mask = p.parent_path() / (p.stem().string() + ".msk" + p.extension().string());
        if (app::FileExists(mask.string()))
            LoadAlphaMask(mask.string());
    }
    return 1;
}

int CD3DImage::LoadAlphaMask(const std::string& path)
{
    Device9* device = Device();
    if (!device || !picture_.IsValid())
        return 0;
    image::CIplImage source;
    if (!source.LoadPreview(path, 2, false, 1024, false, false, nullptr) || !source.IsValid())
        return 0;
    const D3DCAPS9& caps = owner_->GetCaps();
    const int w = TextureSide(source.GetWidth(), caps.MaxTextureWidth);
    const int h = TextureSide(source.GetHeight(), caps.MaxTextureHeight);
    Texture9* texture = nullptr;
    if (FAILED(device->CreateTexture(static_cast<UINT>(w), static_cast<UINT>(h), 0, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &texture, nullptr)))
        return 0;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
        texture->Release();
        return 0;
    }
    auto level = WrapLocked(locked, w, h);
    const bool ok = level && ResizeImageInto(source, *level) && level->Mirror(0);
    level.reset();
    texture->UnlockRect(0);
    if (!ok) {
        texture->Release();
        return 0;
    }
    texture->GenerateMipSubLevels();
    SafeRelease(mask_);
    mask_ = texture;
    return 1;
}

void CD3DImage::LoadEffect(const std::string& path, float rotationDegrees, int mirror)
{
    SafeRelease(effect_);
    Device9* device = Device();
    effectRotation_ = rotationDegrees;
    effectMirror_ = mirror;
    if (!device || path.empty())
        return;
    image::CIplImage source;
    if (!source.LoadPreview(path, 1, false, 1024, false, false, nullptr) || !source.IsValid())
        return;
    const D3DCAPS9& caps = owner_->GetCaps();
    const int w = TextureSide(source.GetWidth(), caps.MaxTextureWidth);
    const int h = TextureSide(source.GetHeight(), caps.MaxTextureHeight);
    // The effect resampled to the texture size, then its green into alpha.
    image::CIplImage scaled;
    if (!scaled.CreateEx(w, h, "RGB", source.GetChannels() == 4 ? "BGRA" : "BGR", source.GetChannels(),
                         source.GetChannels() == 4 ? 4 : 0, ipl::IPL_ORIGIN_BL, 8, false, 0) ||
        !ResizeImageInto(source, scaled))
        return;
    Texture9* texture = nullptr;
    if (FAILED(device->CreateTexture(static_cast<UINT>(w), static_cast<UINT>(h), 0, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &texture, nullptr)))
        return;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
        texture->Release();
        return;
    }
    const int step = scaled.GetPixelStep() > 0 ? scaled.GetPixelStep() : 3;
    const int green = step >= 3 ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = scaled.GetRowPtr(y);
        // Memory row 0 of the image is its bottom line; texture row 0 the top.
        auto* out = static_cast<uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(h - 1 - y) * locked.Pitch;
        for (int x = 0; x < w; ++x) {
            out[4 * x + 0] = out[4 * x + 1] = out[4 * x + 2] = 128;
            out[4 * x + 3] = in ? in[x * step + green] : 0;
        }
    }
    texture->UnlockRect(0);
    texture->GenerateMipSubLevels();
    effect_ = texture;
}

void CD3DImage::ClearEffect()
{
    if (effect_)
        SafeRelease(effect_);
    else
        ApplyColor();
}

int CD3DImage::MakeNumberBadge(int number, float size)
{
    Device9* device = Device();
    if (!device) {
        ReleaseTextures(true);
        baseWidth_ = size;
        baseHeight_ = 1.0f;
        badge_ = true;
        return 1;
    }
    if (!badgeTexture_ &&
        FAILED(D3DXCreateTextureFromResourceExA(device, image::FindEmbeddedBitmapFile, MAKEINTRESOURCEA(kBadgeBitmap),
                                                D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                                D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, nullptr,
                                                nullptr, &badgeTexture_)))
        return 0;
    ReleaseTextures(true);
    MakeNumberBadgeMesh(device, number, &number_);
    if (!vertices_ && FAILED(device->CreateVertexBuffer(4 * kQuadStride, 0, kQuadFvf, D3DPOOL_MANAGED, &vertices_,
                                                        nullptr)))
        return 0;
    baseWidth_ = size;
    baseHeight_ = 1.0f;
    badge_ = true;
    const float c = size / 2.0f;
    uExtent_ = 2.0f * size;
    vExtent_ = 2.0f;
    if (!WriteQuad(c, 4.0f * c, 2.0f)) {
        ReleaseAll();
        return 0;
    }
    UpdateWorld();
    return 1;
}

int CD3DImage::LoadFromBitmapResource(int id)
{
    image::CDib dib;
    if (!dib.LoadFromResourceId(id) || dib.GetSize().isEmpty() || !dib.GetBits())
        return 0;
    const int w = dib.GetSize().width(), h = dib.GetSize().height();
    picture_.Destroy();
    sharedPicture_.reset();
    pictureBottomUp_ = false;
    if (!picture_.Create(w, h, true, true, 0))
        return 0;
    // Both keep their bottom line in memory row 0.
    const uint8_t* bits = dib.GetBits();
    for (int y = 0; y < h; ++y)
        std::memcpy(picture_.GetRowPtr(y), bits + static_cast<std::ptrdiff_t>(y) * w * 4,
                    static_cast<std::size_t>(w) * 4);
    if (!CreateTiles(w, h))
        return 0;
    picture_.Mirror(0);
    ApplyColor();
    return 1;
}

// ---- release ----

void CD3DImage::ReleaseTextures(bool withEffect)
{
    if (locked_ && lockedIndex_ >= 0 && lockedIndex_ < static_cast<int>(tiles_.size()))
        tiles_[lockedIndex_]->UnlockRect(0);
    locked_ = false;
    lockedIndex_ = -1;
    baked_.reset();
    for (auto& tile : tiles_)
        SafeRelease(tile);
    tiles_.clear();
    cols_ = rows_ = 0;
    if (withEffect)
        SafeRelease(effect_);
    SafeRelease(mask_);
    SafeRelease(number_);
    badge_ = false;
    baseWidth_ = 0.0f;
    // The world keeps following the placement, so bounding boxes of a
    // released picture still stand where the picture does.
    UpdateWorld();
}

void CD3DImage::ReleaseAll()
{
    ReleaseTextures(true);
    picture_.Destroy();
    sharedPicture_.reset();
    prepared_.reset();
    preparedPath_.clear();
    pictureBottomUp_ = false;
    SafeRelease(vertices_);
    SafeRelease(badgeTexture_);
}

// ---- drawing ----

void CD3DImage::SetupColorStages()
{
    Device9* d = Device();
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    const float alpha = std::clamp(std::isfinite(alpha_) ? alpha_ : 1.0f, 0.0f, 1.0f);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<DWORD>(alpha * 255.0f) << 24) | 0xFFFFFFu);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    if (!effect_) {
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->SetTexture(1, nullptr);
        return;
    }
    d->SetTexture(1, effect_);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE2X);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    d->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // The quad's coordinates run to the extents; the effect spans the
    // picture itself (not the tile padding), turned and mirrored about its
    // centre, so screen and print agree whatever the tile sizes.
    D3DXMATRIX m, t;
    D3DXMatrixScaling(&m, uExtent_ > 0 ? 1.0f / uExtent_ : 1.0f, vExtent_ > 0 ? 1.0f / vExtent_ : 1.0f, 1.0f);
    D3DXMatrixTranslation(&t, -0.5f, -0.5f, 0.0f);
    D3DXMatrixMultiply(&m, &m, &t);
    D3DXMatrixRotationZ(&t, effectRotation_ * 0.017453292f);
    D3DXMatrixMultiply(&m, &m, &t);
    D3DXMatrixScaling(&t, effectMirror_ == -1 || effectMirror_ == 0 ? -1.0f : 1.0f,
                      effectMirror_ == -1 || effectMirror_ == 1 ? -1.0f : 1.0f, 1.0f);
    D3DXMatrixMultiply(&m, &m, &t);
    D3DXMatrixTranslation(&t, 0.5f, 0.5f, 0.0f);
    D3DXMatrixMultiply(&m, &m, &t);
    const D3DXMATRIX tm = TextureMatrix2D(m);
    d->SetTransform(D3DTS_TEXTURE1, &tm);
    d->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    d->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    d->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

void CD3DImage::DrawTiles()
{
    Device9* d = Device();
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    if (badge_) {
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        d->SetTexture(0, badgeTexture_);
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        return;
    }
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    for (int i = 0; i < rows_; ++i) {
        for (int j = 0; j < cols_; ++j) {
            D3DXMATRIX m;
            D3DXMatrixScaling(&m, static_cast<float>(cols_), static_cast<float>(rows_), 1.0f);
            m._31 = static_cast<float>(-j);
            m._32 = static_cast<float>(-i);
            d->SetTransform(D3DTS_TEXTURE0, &m);
            d->SetTexture(0, tiles_[static_cast<std::size_t>(i * cols_ + j)]);
            d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
    }
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void CD3DImage::DrawMaskPass()
{
    Device9* d = Device();
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    if (mask_) {
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        D3DXMATRIX m;
        D3DXMatrixScaling(&m, uExtent_ > 0 ? 1.0f / uExtent_ : 1.0f, vExtent_ > 0 ? 1.0f / vExtent_ : 1.0f, 1.0f);
        d->SetTransform(D3DTS_TEXTURE0, &m);
        d->SetTexture(0, mask_);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    } else {
        d->SetTexture(0, nullptr);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void CD3DImage::DrawNumber()
{
    Device9* d = Device();
    if (!number_)
        return;
    StateBlock9* saved = nullptr;
    if (FAILED(d->CreateStateBlock(D3DSBT_ALL, &saved)))
        return;
    D3DMATERIAL9 black{};
    black.Diffuse = {0.0f, 0.0f, 0.0f, 1.0f};
    black.Ambient = {0.0f, 0.0f, 0.0f, 1.0f};
    d->SetMaterial(&black);
    d->SetRenderState(D3DRS_LIGHTING, 1);
    D3DXMATRIX s, t, w;
    D3DXMatrixScaling(&s, 0.1f, 0.1f, 0.0f);
    D3DXMatrixTranslation(&t, x_, y_, 0.0f);
    D3DXMatrixMultiply(&w, &s, &t);
    d->SetTransform(D3DTS_WORLD, &w);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    number_->DrawSubset(0);
    saved->Apply();
    saved->Release();
}

void CD3DImage::Draw(int pass)
{
    Device9* d = Device();
    if (!d || !vertices_ || (tiles_.empty() && !badge_))
        return;
    d->SetFVF(kQuadFvf);
    d->SetStreamSource(0, vertices_, 0, kQuadStride);
    d->SetTransform(D3DTS_WORLD, &world_);
    d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    if (material_) {
        d->SetMaterial(material_);
        d->SetRenderState(D3DRS_LIGHTING, 1);
    }
    switch (pass) {
    case 0:
        SetupColorStages();
        d->SetRenderState(D3DRS_STENCILENABLE, 0);
        DrawTiles();
        break;
    case 1:
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetRenderState(D3DRS_ALPHAREF, 20);
        d->SetRenderState(D3DRS_STENCILENABLE, 1);
        d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        d->SetRenderState(D3DRS_STENCILREF, 1);
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->SetTexture(1, nullptr);
        DrawMaskPass();
        break;
    case 2:
        SetupColorStages();
        d->SetRenderState(D3DRS_STENCILENABLE, 1);
        d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        d->SetRenderState(D3DRS_STENCILREF, 1);
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        DrawTiles();
        break;
    case 3:
        SetupColorStages();
        d->SetRenderState(D3DRS_STENCILENABLE, 1);
        d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        d->SetRenderState(D3DRS_STENCILREF, 0);
        d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        DrawTiles();
        break;
    default:
        break;
    }
    if (material_)
        d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    d->SetTexture(1, nullptr);
    if (badge_ && (pass == 0 || pass == 2))
        DrawNumber();
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    // A print photo is large: the rasterizer starts on it at once, while the
    // next photo of the page decodes.
    if (sharedPicture_ && pictureBottomUp_)
        d->Flush();
}

// ---- hit tests ----

bool CD3DImage::HitTestPoint(float x, float y) const
{
    D3DXMATRIX m = WorldView(), inverse;
    float determinant = 0.0f;
    // A zero scale (or a zero zoom) flattens the quad: there is nothing to hit.
    if (!D3DXMatrixInverse(&inverse, &determinant, &m) || determinant == 0.0f || !std::isfinite(determinant))
        return false;
    const D3DXVECTOR3 local = Transform(inverse, x, y);
    if (!std::isfinite(local.x) || !std::isfinite(local.y))
        return false;
    return std::fabs(local.x) <= baseWidth_ / 2.0f * hitScale_ && std::fabs(local.y) <= baseHeight_ / 2.0f * hitScale_;
}

bool CD3DImage::HitTestRect(float left, float top, float right, float bottom) const
{
    if (HitTestPoint(left, top) || HitTestPoint(right, top) || HitTestPoint(left, bottom) ||
        HitTestPoint(right, bottom))
        return true;
    const D3DXMATRIX m = WorldView();
    const float a = baseWidth_ / 2.0f, b = baseHeight_ / 2.0f;
    const D3DXVECTOR3 q[4] = {Transform(m, -a, b), Transform(m, a, b), Transform(m, a, -b), Transform(m, -a, -b)};
    for (const auto& p : q)
        if (left <= p.x && p.x <= right && bottom <= p.y && p.y <= top)
            return true;
    const float r[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (SegmentsIntersect(q[i].x, q[i].y, q[(i + 1) % 4].x, q[(i + 1) % 4].y, r[j][0], r[j][1],
                                  r[(j + 1) % 4][0], r[(j + 1) % 4][1]))
                return true;
    return false;
}

} // namespace tvx::render
