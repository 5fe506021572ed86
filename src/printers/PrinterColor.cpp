// The colour adjustment every driver applies to the picture it is about to
// send: a colour twist for the colour balance, saturation and brightness,
// then a tone table for contrast and gamma.
#include "printers/Printer.h"

#include "image/ColorOps.h"
#include "image/IplImage.h"
#include "platform/ipl/Ipl.h"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace tvx::printers {

float CPrinter::ContrastCurve(float x, float c) { return image::ContrastCurve(x, c); }

float CPrinter::GammaCurve(float y)
{
    const float r = std::pow(y / 256.0f, static_cast<float>(colors_.gamma) / 100.0f) * 256.0f + 0.5f;
    if (!(r > 0.0f))
        return 0.0f;
    return r > 256.0f ? 256.0f : r;
}

void CPrinter::BuildLut(float c, image::CLut& lut)
{
    int* values = lut.Values();
    for (int i = 0; i < 256; ++i) {
        const int v = static_cast<int>(GammaCurve(ContrastCurve(static_cast<float>(i) / 255.0f, c) * 255.0f));
        // The curve reaches 256 at the top; a table entry holds at most 255.
        values[i] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
}

bool CPrinter::ColorTwistMatrix(float m[16]) const
{
    if (!colors_.NeedsTwist())
        return false;
    float red[16], green[16], blue[16], sat[16], bright[16];
    image::MakeRedMatrix(1.0f + static_cast<float>(colors_.red) / 100.0f, red);
    image::MakeGreenMatrix(1.0f + static_cast<float>(colors_.green) / 100.0f, green);
    image::MakeBlueMatrix(1.0f + static_cast<float>(colors_.blue) / 100.0f, blue);
    image::MakeSaturationMatrix(1.0f + static_cast<float>(colors_.saturation) / 100.0f, sat);
    image::MakeBrightnessMatrix(1.0f + static_cast<float>(colors_.brightness) / 100.0f, bright);
    image::MakeImageColorMatrix(red, green, blue, sat, bright, m);
    return true;
}

void CPrinter::ApplyTone(image::CIplImage& picture)
{
    image::CLut tone;
    BuildLut((static_cast<float>(colors_.contrast) / 100.0f + 1.0f) * 0.5f, tone);
    image::CLut identity;
    identity.SetIdentity();
    ipl::IplLUT* tables[4] = {tone.GetLut(), tone.GetLut(), tone.GetLut(), identity.GetLut()};
    ipl::iplContrastStretch(picture.GetIplImage(), picture.GetIplImage(), tables);
}

void CPrinter::ApplyColorAdjust(image::CIplImage& picture)
{
    LoadColorAdjust();
    if (!picture.IsValid())
        return;
    float m[16];
    if (ColorTwistMatrix(m))
        picture.ColorTwist(m, picture);
    if (colors_.NeedsLut())
        ApplyTone(picture);
}

bool CPrinter::PreparePicture(image::CIplImage& source, bool turn, bool mirror, image::CIplImage& out)
{
    if (!source.IsValid())
        return false;
    if (turn) {
        if (!source.Rotate(out, -90))
            return false;
    } else {
        if (!out.Create(source.GetWidth(), source.GetHeight(), source.GetChannels() == 4))
            return false;
        const int rowBytes = std::min(source.GetRowBytes(), out.GetRowBytes());
        for (int y = 0; y < source.GetHeight(); ++y)
            std::memcpy(out.GetRowPtr(y), source.GetRowPtr(y), static_cast<size_t>(rowBytes));
    }
    if (mirror && !out.Mirror(1))
        return false;
    ApplyColorAdjust(out);
    return true;
}

} // namespace tvx::printers
