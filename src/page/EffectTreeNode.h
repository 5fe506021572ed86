#pragma once
// The effect of a picture ("effetto"), held as the picture's first child: an
// overlay picture (resolved in the effect folder) with a rotation in degrees
// and a mirror mode (-1 both axes, 0 horizontal, 1 vertical, 2 none). The
// picture node hands these to its textured picture.

#include "page/TreeNode.h"

#include <memory>
#include <string>

namespace tvx::image {
class CIplImage;
}

namespace tvx::treeNode {

class CEffectTreeNode : public CTreeNode {
public:
    CEffectTreeNode(const TiXmlElement& element, CTreeNode* parent);
    CEffectTreeNode(const std::string& name, CTreeNode* parent);
    ~CEffectTreeNode() override;

    // "name" (always), "rotate", "mirror", "pers" when set; no "locked".
    void WriteAttributes(TiXmlElement& element) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    void ReleaseDeviceObjects() override;

    // Reads the effect picture (four channels) once until released.
    void LoadEffectImage();
    image::CIplImage* GetEffectImage() const { return image_.get(); }

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    int GetRotate() const { return rotate_; }
    void SetRotate(int degrees) { rotate_ = degrees; }
    int GetMirror() const { return mirror_; }
    void SetMirror(int mode) { mirror_ = mode; }
    bool IsPers() const { return pers_; }
    bool IsLoaded() const { return loaded_; }

protected:
    CEffectTreeNode(const CEffectTreeNode& source, CTreeNode* newParent);

private:
    std::string name_;
    std::unique_ptr<image::CIplImage> image_;
    bool loaded_ = false;
    int rotate_ = 0;
    int mirror_ = 2;
    bool pers_ = false;
};

} // namespace tvx::treeNode
