#pragma once
// The picture node ("immagine"): one photo slot of a page, drawn as a
// textured quad. It is also the base of the frame, group and image nodes.
// A slot gets its photo either by name (the template names the file) or by
// its slot number ("bookmark", from 1), which the station fills with the
// path of the chosen frame's photo.

#include "page/ImgColor.h"
#include "page/TreeNode.h"
#include "render/D3DImage.h"
#include "render/D3DSelection.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::treeNode {

class CEffectTreeNode;

class CImgTreeNode : public CTreeNode {
public:
    CImgTreeNode(const TiXmlElement& element, CTreeNode* parent);
    CImgTreeNode(const std::string& name, CTreeNode* parent);
    ~CImgTreeNode() override;

    void WriteAttributes(TiXmlElement& element) override;
    bool HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked) override;
    bool HitTestPoint(float x, float y, NodeList* result, bool includeLocked) override;
    void ScaleBy(float fx, float fy) override;
    void SetScale(float sx, float sy) override;
    void RotateBy(float angle) override;
    void MoveBy(float dx, float dy) override;
    void SetPosition(float x, float y) override;
    void Draw(int pass) override;
    void UpdateSelectionFrame() override;
    int HitTestHandles(float x, float y) override;
    float GetX() const override;
    float GetY() const override;
    float GetBaseHeight() const override;
    float GetBaseWidth() const override;
    float GetScaleX() const override;
    float GetScaleY() const override;
    float GetRotation() const override;
    void DragHandle(int handle, float dx, float dy, bool keepAspect) override;
    void GetBoundingBox(CBoundingBox& box, bool selectedOnly) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    void SetRotation(float radians) override;
    CImgColor* GetColor() override;
    void ApplyColor(const CImgColor& color, bool transient) override;
    void SetAlpha(float alpha, bool transient) override;
    void RefreshColor() override;
    void OnLostDevice() override;
    void OnResetDevice() override;
    void MakeScaleUniform() override;
    void ReleaseDeviceObjects() override;

    // Loads the picture when it is not loaded.
    void LoadPicture();
    // Decodes the photo of a picture not loaded yet ahead of the draw that
    // loads it (any thread, no device; interactive pictures only).
    void PreparePicture();
    // Scales the picture to width x height (page units), keeping its aspect
    // unless stretch is set.
    void FitToSize(bool stretch, float width, float height);
    void SetEffectRotate(int degrees);
    int GetEffectRotate();
    void SetEffectMirror(int mode);
    int GetEffectMirror();
    // The first child when it is an effect, else null.
    CEffectTreeNode* GetEffect() const;
    // Replaces the effect (null removes it).
    void SetEffect(std::unique_ptr<CEffectTreeNode> effect);
    void ApplyEffect();

    // ---- fields ----
    const std::string& GetName() const { return name_; }
    // A new photo for the slot: the next draw loads it.
    void SetName(const std::string& name) { name_ = name; }
    int GetBookmark() const { return bookmark_; }
    void SetBookmark(int bookmark) { bookmark_ = bookmark; }
    bool IsLoaded() const { return loaded_; }
    void SetLoaded(bool flag) { loaded_ = flag; }
    bool IsEffectApplied() const { return effectApplied_; }
    bool IsPers() const { return pers_; }
    int GetResourceKind() const { return resourceKind_; }
    // The file the picture loads from; empty for a slot badge or a name that
    // resolves to nothing.
    std::string PicturePath() const;
    render::CD3DImage* GetPicture() const { return picture_.get(); }
    render::CD3DSelection* GetOutline() const { return outline_.get(); }

protected:
    // A picture of another kind, by tag.
    CImgTreeNode(const std::string& tag, const std::string& name, CTreeNode* parent);
    CImgTreeNode(const CImgTreeNode& source, CTreeNode* newParent);
    void SetResourceKind(int kind) { resourceKind_ = kind; }
    // The picture's own part of the colour operations, used by containers.
    void ApplyOwnColor(const CImgColor& color, bool transient);
    void SetOwnAlpha(float alpha, bool transient);
    void StoreColor(const CImgColor& color) { color_ = color; }
    void StoreAlpha(float alpha) { color_.alpha = alpha; }
    void SendColorToPicture(const CImgColor& color);
    // Loads the picture and draws it alone (no release, no children).
    void DrawPicture(int pass);

private:
    std::string name_;
    std::unique_ptr<render::CD3DImage> picture_;
    bool loaded_ = false;
    bool effectApplied_ = false;
    std::unique_ptr<render::CD3DSelection> outline_;
    int bookmark_ = -1;
    bool pers_ = false;
    CImgColor color_;
    int resourceKind_ = 0;
};

// The picture nodes of the tree under root (root included) whose photo is
// not loaded.
void CollectUnloadedPictures(CTreeNode& root, std::vector<CImgTreeNode*>& pictures);
// PreparePicture for each, spread over up to `threads` threads (each path
// decoded once: a second picture of the same path loads at its draw). Returns
// when every decode is done.
void PreparePictures(const std::vector<CImgTreeNode*>& pictures, int threads);

// PreparePicture for each, as PreparePictures, on up to `threads` threads of
// its own, in the order given, while the caller goes on: WaitFirst(n)
// returns once the first n pictures given are prepared (and those of their
// paths before them), so the caller can draw them while later ones decode.
// The destructor waits for all. The caller loads none of the pictures given
// before waiting for it.
class CPicturePreparation {
public:
    CPicturePreparation(const std::vector<CImgTreeNode*>& pictures, int threads);
    ~CPicturePreparation();
    CPicturePreparation(const CPicturePreparation&) = delete;
    CPicturePreparation& operator=(const CPicturePreparation&) = delete;

    void WaitFirst(std::size_t count);
    // Takes decodes on the calling thread until none is left to take.
    void Help();

private:
    void Work();

    std::vector<CImgTreeNode*> jobs_;
    // For each picture given, one past the last job it waits for.
    std::vector<std::size_t> needs_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<char> done_;
    std::size_t doneFront_ = 0; // jobs [0, doneFront_) are all done
    std::vector<std::thread> pool_;
};

} // namespace tvx::treeNode
