#pragma once
// The seven colour factors of a picture or text node.

namespace tvx::treeNode {

class CImgColor {
public:
    CImgColor() = default;
    CImgColor(float r, float g, float b, float bright, float contr, float sat, float a)
        : red(r), green(g), blue(b), brightness(bright), contrast(contr), saturation(sat), alpha(a) {}
    virtual ~CImgColor() = default;
    CImgColor(const CImgColor&) = default;
    CImgColor& operator=(const CImgColor&) = default;

    // Combines the factors of a container into these: each factor changes
    // only where f differs from its neutral value; red, green, blue,
    // brightness, saturation and alpha multiply, contrast becomes
    // contrast x 2 x f.contrast (0.5 is neutral).
    void Combine(const CImgColor& f);
    bool IsNeutral() const;
    bool operator==(const CImgColor& o) const;

    // Neutral values.
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
    float brightness = 1.0f;
    float contrast = 0.5f;
    float saturation = 1.0f;
    float alpha = 1.0f;
};

} // namespace tvx::treeNode
