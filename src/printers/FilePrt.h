#pragma once
// A printer that "prints" by writing each picture as a JPEG file into
// "PrintOut/" under the station root. One virtual unit with two fixed paper
// sizes; discovery never creates it.

#include "printers/Printer.h"

#include <string>

namespace tvx::printers {

class CFilePrt : public CPrinter {
public:
    uint32_t GetTypeMask() override { return kFamilyFile; }
    int LoadDriver() override;
    void UnloadDriver() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    int IsReady() override { return 1; }
    std::string GetName() override { return {}; }
    std::string GetFamily() override { return "File"; }
    std::string GetBrand() override { return "File Printers"; }
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    int GetSplitMedia(MediaInfo* info, int* mmFlag) override;
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation, int centre,
                   int mirror) override;
    void LeaveFamily() override;

    // The folder the files go into, ending in '/'.
    static std::string OutputFolder();
    // The unit made by LoadDriver (null before or after).
    static CFilePrt* Unit();

private:
    // Writes a colour-adjusted copy of the picture; false (and the operator
    // told why) when the file could not be written.
    bool WritePicture(image::CIplImage& picture, const std::string& path);
};

} // namespace tvx::printers
