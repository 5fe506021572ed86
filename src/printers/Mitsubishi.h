#pragma once
// Mitsubishi CP-series dye-sublimation printers on USB, through the vendor
// library "CPUSBXPK.dll". Four classes by model group share one print
// procedure: the driver composes the whole print raster (white, the picture
// placed into the paper's print area with an optional mirrored bleed,
// colour-adjusted) in a block of the print pool and hands it to the
// library; the classes differ in the library calls they make.
//
//   CMitsu9X    CP9550 (models 150, 152)   CPU9 calls, raster sent in bands
//   CMitsu9     CP9000 (120, 121, 130)     CPU9 calls
//   CMitsu8     every other model          CPUX calls, mirrors the raster itself
//   CMitsu3020  CP-3020D (5)               CPUX calls, sending also prints

#include "image/IplImage.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/threads/Clock.h"
#include "printers/MitsuApi.h"
#include "printers/Printer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvx::printers {

// The name of a library result code; empty for codes the table lacks.
std::string MitsuErrorName(int code);
// The model name of a model code; its decimal number for codes not listed.
std::string MitsuModelName(int model);

// The test switch under the station root: while it exists, CP9 prints are
// prepared and sent but never printed.
inline constexpr const char* kMitsuNoPrintFile = "mitsubishi.noprint";
// Silent retries of a failing print before the operator is asked, and the
// pause between them.
inline constexpr int kMitsuSilentRetries = 10;
inline constexpr uint32_t kMitsuRetryPauseMs = 2000;
// How long a busy (102) answer to the print parameters is waited out, in steps.
inline constexpr uint32_t kMitsuBusyStepMs = 100;
inline constexpr uint32_t kMitsuBusyLimitMs = 10000;

struct MitsuApi {
    CPUXInit_fn CPUXInit = nullptr;
    CPUXSearchPrinters_fn CPUXSearchPrinters = nullptr;
    CPUXCheckPrinter_fn CPUXCheckPrinter = nullptr;
    CPU9CheckPrinter_fn CPU9CheckPrinter = nullptr;
    CPUXSetPrintParameter_fn CPUXSetPrintParameter = nullptr;
    CPU9SetPrintParameter_fn CPU9SetPrintParameter = nullptr;
    CPU9SetPrintParameter2_fn CPU9SetPrintParameter2 = nullptr;
    CPUXSendImage_fn CPUXSendImage = nullptr;
    CPU9SendImage2_fn CPU9SendImage2 = nullptr;
    CPU955SendImage2_fn CPU955SendImage2 = nullptr;
    CPUXSendImagePrint3020Ex_fn CPUXSendImagePrint3020Ex = nullptr;
    CPUXPrintOut_fn CPUXPrintOut = nullptr;
    CPU9PrintOut_fn CPU9PrintOut = nullptr;
    CPU9PrintJobCancel_fn CPU9PrintJobCancel = nullptr;
    CPU9CheckPrintEnd_fn CPU9CheckPrintEnd = nullptr;
    CPU9CheckPaperRemain_fn CPU9CheckPaperRemain = nullptr;
    CPUXGetTotalPrintCount_fn CPUXGetTotalPrintCount = nullptr;
    CPU9GetTotalPrintCount_fn CPU9GetTotalPrintCount = nullptr;
};

// The media settings of a unit for one paper (single or split sheet).
struct MitsuMedia {
    int mediaSize = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int mmHeight = 0;
    int mmWidth = 0;
    int totalPixelHeight = 0;
    int totalPixelWidth = 0;
    int sendStepSize = 0;
    int totalPixelDH = 0;
    int totalPixelDW = 0;
    int splitPixelDH = 0;
    int splitPixelDW = 0;
};

struct MitsuModes {
    int aptMode0 = 4;
    int aptMode1 = -1;
    int colorTableIdx = -1;
};

class CMitsu9X : public CPrinter {
public:
    CMitsu9X();
    ~CMitsu9X() override;

    // ---- CPrinter ----
    uint32_t GetTypeMask() override { return kFamilyMitsubishi; }
    int LoadDriver() override;
    void UnloadDriver() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    void LeaveFamily() override;
    int IsReady() override;
    int IsBusy() override;
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    int GetSplitMedia(MediaInfo* info, int* mmFlag) override;
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation, int centre,
                   int mirror) override;
    std::string GetName() override;
    std::string GetBrand() override { return "Mitsubishi Printers"; }
    std::string GetFamily() override { return "CP9550D"; }
    std::string GetUnitId() override;

    // ---- the family's operations ----
    virtual int GetMediaEx(MediaInfo* info, int* mmFlag, bool split);
    virtual int InitUnit();
    virtual std::string GetPaperName();
    virtual int CancelJob();
    virtual int PrintOut();
    // done: 0 while printing, 1 when ended; the library's result.
    virtual int CheckPrintEnd(int* done);
    virtual int GetPaperRemain();
    virtual int GetTotalPrintCount();
    virtual int SendImage(image::CIplImage& printImage, int x, int y);
    virtual int SetPrintParameter(int width, int height, bool mirror, bool split);
    virtual int CheckPrinter();
    // Places the picture into the region (x, y, width, height; memory rows)
    // of the print image; false when it cannot be placed. Without mirror the
    // print image is white only outside PlacedRect, which a placement must
    // write whole.
    virtual bool PrepareImage(image::CIplImage& picture, image::CIplImage& printImage, int fit, bool mirror,
                              int width, int height, int x, int y);
    virtual void ReadAptSettings(const std::string& path, bool write);
    virtual void LoadAptSettings();
    virtual void ReadMediaSettings(const std::string& path, bool write, bool withSplit);
    virtual void LoadMediaSettings(bool split);

    // ---- state, for tests ----
    static void SetClock(threads::Clock* clock); // null: the system clock
    static const std::vector<CPrinter*>& Units();
    const uint8_t* Record() const;
    int Index() const { return index_; }
    int ModelCode() const;
    int PaperCode() const;
    int32_t JobId() const { return jobId_; }
    const std::array<uint8_t, MITSU_PARAMS_BYTES>& Params() const { return params_; }
    const MitsuMedia& MediaSettings() const { return mediaSettings_; }
    const MitsuModes& Modes() const { return modes_; }
    // Whether the test switch is present (it is looked for at every print).
    static bool NoPrintSwitch();

protected:
    static MitsuApi& Api();
    virtual CMitsu9X* NewLike(int model) const;
    int32_t jobId_ = 0;
    std::array<uint8_t, MITSU_PARAMS_BYTES> params_{};

private:
    int Print(image::CIplImage& image1, image::CIplImage* image2, int fit, int mirror);

    int index_ = -1;
    MitsuMedia mediaSettings_;
    MitsuModes modes_;
};

class CMitsu9 : public CMitsu9X {
public:
    std::string GetFamily() override { return "CP9000D"; }
    int InitUnit() override { return 0; }
    int CancelJob() override { return 0; }
    int SendImage(image::CIplImage& printImage, int x, int y) override;
};

class CMitsu8 : public CMitsu9X {
public:
    std::string GetFamily() override { return "CP8000D"; }
    std::string GetPaperName() override;
    int InitUnit() override { return 0; }
    int CancelJob() override { return 0; }
    int PrintOut() override;
    int CheckPrintEnd(int* done) override;
    int SendImage(image::CIplImage& printImage, int x, int y) override;
    int SetPrintParameter(int width, int height, bool mirror, bool split) override;
    int CheckPrinter() override;
    bool PrepareImage(image::CIplImage& picture, image::CIplImage& printImage, int fit, bool mirror, int width,
                      int height, int x, int y) override;
    int GetPaperRemain() override { return 0; }
    int GetTotalPrintCount() override;
};

class CMitsu3020 : public CMitsu8 {
public:
    std::string GetFamily() override { return "CP3020D"; }
    std::string GetPaperName() override;
    int PrintOut() override { return 0; }
    int SendImage(image::CIplImage& printImage, int x, int y) override;
};

} // namespace tvx::printers
