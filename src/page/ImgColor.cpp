#include "page/ImgColor.h"

namespace tvx::treeNode {

void CImgColor::Combine(const CImgColor& f)
{
    const CImgColor neutral;
    if (f.red != neutral.red)
        red *= f.red;
    if (f.green != neutral.green)
        green *= f.green;
    if (f.blue != neutral.blue)
        blue *= f.blue;
    if (f.brightness != neutral.brightness)
        brightness *= f.brightness;
    if (f.contrast != neutral.contrast)
        contrast = contrast * 2.0f * f.contrast;
    if (f.saturation != neutral.saturation)
        saturation *= f.saturation;
    if (f.alpha != neutral.alpha)
        alpha *= f.alpha;
}

bool CImgColor::IsNeutral() const { return *this == CImgColor(); }

bool CImgColor::operator==(const CImgColor& o) const
{
    return red == o.red && green == o.green && blue == o.blue && brightness == o.brightness &&
           contrast == o.contrast && saturation == o.saturation && alpha == o.alpha;
}

} // namespace tvx::treeNode
