#pragma once
// One picture of a page drawn as a textured quad: a photo of a picture node,
// the empty-slot badge with the slot's number, or a small bitmap of the
// selection outline. The picture is loaded through the image class, cut into
// power-of-two tiles the device accepts, and copied into them through the
// colour factors (baked once per change; only alpha is applied per draw). An
// optional alpha mask ("<name>.msk<ext>" beside the photo) shapes a frame's
// stencil, and an optional effect texture fades the picture.
//
// The quad is 1.0 high and as wide as the picture's aspect before scaling,
// centred on the placement. Without a device (a tree built only to read or
// write XML) nothing is loaded or drawn, but the placement and hit tests
// still work: a photo then counts as the transparent 2 x 2 picture.

#include <memory>
#include <optional>

#include "image/IplImage.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXMesh.h"

#include <memory>
#include <string>
#include <vector>

namespace tvx::render {

class CD3DObj;
using d3d9::D3DXMATRIX;

class CD3DImage {
public:
    explicit CD3DImage(CD3DObj* owner);
    virtual ~CD3DImage();
    CD3DImage(const CD3DImage&) = delete;
    CD3DImage& operator=(const CD3DImage&) = delete;

    // ---- loading (1 / 0) ----
    // The photo at screen size (interactive, through the appended preview up
    // to "Thumbnail Size") or at texture size (print). A file that cannot be
    // read gives the transparent 2 x 2 picture and sets LoadFailed.
    int LoadPicture(const std::string& path, bool interactive);
    // Decodes the photo as an interactive LoadPicture does, without the
    // device (on any thread); the next LoadPicture of that path takes it
    // instead of reading the file. A photo that cannot be read is read again
    // by that LoadPicture, which reports it.
    void PreparePicture(const std::string& path);
    // The interactive decode: memory row 0 the top line; null when unreadable.
    static std::shared_ptr<image::CIplImage> DecodeScreenPicture(const std::string& path);
    int MakeNumberBadge(int number, float size);
    int LoadFromBitmapResource(int id);
    int CreateTiles(int width, int height);
    int LoadAlphaMask(const std::string& path);
    void LoadEffect(const std::string& path, float rotationDegrees, int mirror);
    void ClearEffect();
    void ReleaseAll();
    void ReleaseTextures(bool withEffect);
    // Whether the last LoadPicture had a path it could not read.
    bool LoadFailed() const { return loadFailed_; }

    // ---- colour ----
    void SetRed(float v, bool applyNow);
    void SetGreen(float v, bool applyNow);
    void SetBlue(float v, bool applyNow);
    void SetBrightness(float v, bool applyNow);
    void SetContrast(float v, bool applyNow);
    void SetSaturation(float v, bool applyNow);
    void SetColorFactors(float red, float green, float blue, float brightness, float contrast, float saturation,
                         float alpha, bool applyNow);
    // Takes effect at the next draw; the pixels are not touched.
    void SetAlpha(float v) { alpha_ = v; }
    float GetRed() const { return red_; }
    float GetGreen() const { return green_; }
    float GetBlue() const { return blue_; }
    float GetBrightness() const { return brightness_; }
    float GetContrast() const { return contrast_; }
    float GetSaturation() const { return saturation_; }
    float GetAlpha() const { return alpha_; }
    // Bakes the colour factors into the tile pixels.
    void ApplyColor();

    // ---- effect settings ----
    float GetEffectRotation() const { return effectRotation_; }
    void SetEffectRotation(float degrees) { effectRotation_ = degrees; }
    int GetEffectMirror() const { return effectMirror_; }
    void SetEffectMirror(int mode) { effectMirror_ = mode; }

    // ---- placement; every setter rebuilds the world transform ----
    void SetPosition(float x, float y);
    void MoveBy(float dx, float dy);
    void SetScale(float sx, float sy);
    void ScaleBy(float fx, float fy);
    void SetRotation(float radians);
    void RotateBy(float radians);
    float GetX() const { return x_; }
    float GetY() const { return y_; }
    float GetScaleX() const { return sx_; }
    float GetScaleY() const { return sy_; }
    float GetRotation() const { return rotation_; }
    float GetBaseWidth() const { return baseWidth_; }
    float GetBaseHeight() const { return baseHeight_; }
    void SetHitScale(float s) { hitScale_ = s; }
    void SetMaterial(const d3d9::D3DMATERIAL9* material) { material_ = material; }
    const D3DXMATRIX& GetWorld() const { return world_; }

    // ---- drawing and hit tests (view coordinates of the owner) ----
    // Pass 0 plain, 1 write the mask into the stencil, 2 draw inside it,
    // 3 draw and clear it.
    void Draw(int pass);
    // Inside the quad (half sizes times the hit scale), bounds included; a
    // flat quad (zero scale or size) is never hit.
    bool HitTestPoint(float x, float y) const;
    bool HitTestRect(float left, float top, float right, float bottom) const;

    // A new image over the locked pixels of tile index (null on failure);
    // UnlockTile deletes it and unlocks.
    image::CIplImage* LockTile(int index);
    // The same for the top left width x height texels of the tile only.
    image::CIplImage* LockTile(int index, int width, int height);
    void UnlockTile(image::CIplImage* image, int index);

    // ---- what was made (tests, benchmarks) ----
    int GetTileColumns() const { return cols_; }
    int GetTileRows() const { return rows_; }
    int GetTileWidth() const { return tileWidth_; }
    int GetTileHeight() const { return tileHeight_; }
    float GetUExtent() const { return uExtent_; }
    float GetVExtent() const { return vExtent_; }
    bool HasAlphaMask() const { return mask_ != nullptr; }
    bool HasEffect() const { return effect_ != nullptr; }
    bool IsBadge() const { return badge_; }
    // The picture the tiles were filled from: memory row 0 is its top line,
    // except for a print picture, which keeps the decoded bottom-up rows.
    const image::CIplImage& GetPicture() const { return picture_; }
    CD3DObj* GetOwner() const { return owner_; }

private:
    // Writes every tile straight from the picture's rows (colours as they
    // are); false when that cannot be done and the bake must copy.
    bool WriteTilesFromPicture();

    struct BakedFactors {
        float red, green, blue, brightness, contrast, saturation, alpha;
        bool operator==(const BakedFactors&) const = default;
    };
    d3d9::Device9* Device() const;
    void UpdateWorld();
    D3DXMATRIX WorldView() const;
    bool WriteQuad(float halfWidth, float u, float v);
    void SetupColorStages();
    void DrawTiles();
    void DrawMaskPass();
    void DrawNumber();
    void MakeEmptyPicture();
    // Wraps picture's pixels (four channels); bottomUp: a print picture's
    // decoded row order (memory row 0 the bottom line).
    bool UseSharedPicture(std::shared_ptr<const image::CIplImage> picture, bool bottomUp);
    BakedFactors Factors() const;
    // ApplyColor, unless the tiles already hold these factors' colours.
    void ApplyColorIfChanged();

    float x_ = 0, y_ = 0, sx_ = 1, sy_ = 1, rotation_ = 0;
    D3DXMATRIX world_;
    float effectRotation_ = 0;
    int effectMirror_ = 2;
    CD3DObj* owner_;
    d3d9::VertexBuffer9* vertices_ = nullptr;
    std::vector<d3d9::Texture9*> tiles_;
    d3d9::Texture9* effect_ = nullptr;
    d3d9::Texture9* mask_ = nullptr;
    bool locked_ = false;
    int lockedIndex_ = -1;
    const d3d9::D3DMATERIAL9* material_ = nullptr;
    d3d9::D3DXMesh* number_ = nullptr;
    image::CIplImage picture_;
    // The decoded pixels (a print or a screen picture), which picture_ then
    // wraps (read only).
    std::shared_ptr<const image::CIplImage> sharedPicture_;
    // A screen picture decoded ahead for the next LoadPicture of its path.
    std::shared_ptr<const image::CIplImage> prepared_;
    std::string preparedPath_;
    // Whether picture_ keeps an image's own row order (memory row 0 the
    // bottom line: a shared print picture); otherwise row 0 is the top.
    bool pictureBottomUp_ = false;
    // The factors whose colours the tiles hold, while they hold them.
    std::optional<BakedFactors> baked_;
    float red_ = 1, green_ = 1, blue_ = 1, brightness_ = 1, contrast_ = 0.5f, saturation_ = 1, alpha_ = 1;
    float baseWidth_ = 0, baseHeight_ = 1;
    bool badge_ = false;
    int cols_ = 0, rows_ = 0, tileWidth_ = 0, tileHeight_ = 0;
    float uExtent_ = 0, vExtent_ = 0;
    float hitScale_ = 1;
    d3d9::Texture9* badgeTexture_ = nullptr;
    bool loadFailed_ = false;
};

// The marker picture of a bitmap resource, 0.02 x 0.02 page units, unturned.
int LoadMarkerBitmap(CD3DImage& picture, int id);
// Resamples the whole source into the whole destination (linear).
int ResizeImageInto(image::CIplImage& source, image::CIplImage& destination);

} // namespace tvx::render
