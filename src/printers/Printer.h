#pragma once
// The base of every printer driver: one object per physical printer (unit).
// It holds the job parameters, the message sink (the printer manager), the
// paper last reported, a one-job lock and the colour adjustment read from the
// drivers' settings tree, and fixes the paper vocabulary shared by drivers,
// spooler and reports.

#include "app/RuntimeClass.h"
#include "platform/threads/Events.h"

#include <array>
#include <cstdint>
#include <string>

namespace tvx::image {
class CIplImage;
class CLut;
} // namespace tvx::image

namespace tvx::printers {

class CPrinterMgr;
class CRegistry;

// Paper codes and their names.
inline constexpr int kMediaCount = 17;
inline constexpr int kMediaUndefined = 0;
inline constexpr int kMediaSupporto = 16;
extern const std::array<const char*, kMediaCount> MediaNames;
// The name of a media code; "Undefined" for codes outside the table.
const char* MediaName(int code);

// Page sizes: millimetres and pixels.
struct MediaInfo {
    int widthMm = 0;
    int heightMm = 0;
    int widthPx = 0;
    int heightPx = 0;
};

// Paper bit mask: bit n accepts media code n; the sign bit asks for one half
// of a split sheet.
inline constexpr uint32_t kPaperSplitBit = 0x80000000u;
inline bool PaperMaskAccepts(uint32_t mask, int code)
{
    return code >= 0 && code < kMediaCount && (mask & (1u << code)) != 0;
}
inline bool PaperMaskIsSplit(uint32_t mask) { return (mask & kPaperSplitBit) != 0; }

// Family bits of CPrinter::GetTypeMask.
inline constexpr uint32_t kFamilySonyUP = 0x1;
inline constexpr uint32_t kFamilyKodak8650 = 0x2;
inline constexpr uint32_t kFamilyFile = 0x8;
inline constexpr uint32_t kFamilyMitsubishi = 0x10;
inline constexpr uint32_t kFamilySonyUP150 = 0x20;
inline constexpr uint32_t kFamilyShinko = 0x40;
inline constexpr uint32_t kFamilyKodak6800 = 0x80;
inline constexpr uint32_t kFamilyWindows = 0x80000000u;

// Codes of driver messages.
inline constexpr int kMsgNotice = -2;
inline constexpr int kMsgNoPrinter = -4;
inline constexpr int kMsgRetry = -5;

// Fit and rotation arguments of the print operations.
inline constexpr int kFitNone = 0;
inline constexpr int kFitKeepAspect = 1;
inline constexpr int kFitStretch = 3;
inline constexpr int kFitBleed = 5;
inline constexpr int kRotateNever = 0;
inline constexpr int kRotateAlways = 1;
inline constexpr int kRotateByOrientation = 2;

// The colour adjustment of a unit, in the units of the settings.
struct ColorAdjust {
    int gamma = 100; // hundredths, 100 neutral
    int red = 0, green = 0, blue = 0;
    int brightness = 0;
    int saturation = 0;
    int contrast = 0;
    bool NeedsTwist() const { return red || green || blue || saturation || brightness; }
    bool NeedsLut() const { return !(contrast == 0 && gamma == 100); }
};

class CPrinter : public app::CObject {
public:
    CPrinter();
    ~CPrinter() override;
    CPrinter(const CPrinter&) = delete;
    CPrinter& operator=(const CPrinter&) = delete;

    virtual uint32_t GetTypeMask();
    virtual void SetJobParams(int copies, int paperSize, int paperType, int paperColour, int finish,
                              int toneTableId);
    virtual void SetJobParamsFile(int copies, int paperSize, int paperType, int paperColour, int finish,
                                  const std::string& toneTableFile);
    // Return copies (sheets) printed, 0 for nothing.
    virtual int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror);
    virtual int PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation,
                           int centre, int mirror);
    // Return the media code; info (optional) gets the sizes, mmFlag (optional)
    // 1 when the sizes describe a device page to render from the millimetres.
    virtual int GetMedia(MediaInfo* info, int* mmFlag);
    virtual int GetSplitMedia(MediaInfo* info, int* mmFlag);
    virtual void Notify(const std::string& text, int code);
    virtual bool Ask(const std::string& text, int code);
    virtual void OnCopiesPrinted(int count);
    virtual std::string GetName();
    virtual int IsReady();
    virtual void Enumerate(bool autoSearch);
    virtual CPrinter* GetNext();
    virtual int SpareQuery();
    virtual int ReadRegInt(CRegistry& key, const std::string& name, int def, bool write);
    virtual std::string ReadRegString(CRegistry& key, const std::string& name, const std::string& def,
                                      bool write);
    virtual void LoadColorAdjust();
    virtual void ReadColorAdjust(const std::string& path, bool write);
    virtual std::string GetFamily();
    virtual std::string GetCompanyKey();
    virtual std::string GetBrand();
    virtual std::string GetRegistryRoot();
    virtual std::string GetUnitId();
    virtual int IsBusy();
    virtual int LoadDriver();
    virtual void UnloadDriver();
    virtual float ContrastCurve(float x, float c);
    virtual float GammaCurve(float y);
    virtual void BuildLut(float c, image::CLut& lut);
    virtual void ApplyColorAdjust(image::CIplImage& image);
    // The two steps of ApplyColorAdjust for the adjustment last loaded: the
    // colour twist (false when none is needed) and the tone tables applied
    // in place. SheetColors (RasterSheet.h) applies the same steps to the
    // rows of a sheet.
    bool ColorTwistMatrix(float m[16]) const;
    void ApplyTone(image::CIplImage& picture);
    // A copy of the picture, turned by -90 degrees and mirrored left to right
    // when asked, with the colour adjustment applied; the source is left as
    // it is. False when the copy cannot be made.
    bool PreparePicture(image::CIplImage& source, bool turn, bool mirror, image::CIplImage& out);

    // Takes the unit out of its family's class-wide list without deleting it
    // (the manager deletes the units it trims).
    virtual void LeaveFamily();

    // The key paths of the colour adjustment, with every component escaped.
    std::string FamilyKeyPath();
    std::string UnitKeyPath(); // empty when the unit has no id

    // One-job lock: a binary semaphore, so the thread that releases it need
    // not be the one that took it.
    void Lock();
    bool TryLock();
    void Unlock();
    void SetSink(CPrinterMgr* sink) { sink_ = sink; }
    CPrinterMgr* Sink() const { return sink_; }

    int Copies() const { return copies_; }
    int Finish() const { return finish_; }
    int Media() const { return media_; }
    const ColorAdjust& Colors() const { return colors_; }

protected:
    int copies_ = 1;
    CPrinterMgr* sink_ = nullptr;
    std::string spare_;
    int media_ = 0;
    int finish_ = 1;
    ColorAdjust colors_;

private:
    threads::AutoResetEvent semaphore_{true};
};

// Registers the driver classes built here with the class list (for
// CreateObjectByClassName); called once at start-up. Safe to call again.
void RegisterPrinterClasses();

} // namespace tvx::printers
