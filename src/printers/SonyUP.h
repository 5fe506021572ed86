#pragma once
// Sony UP and YP dye-sublimation printers on SCSI. The driver builds the
// finished raster itself (turned, scaled, mirrored, colour-adjusted, with
// mirrored bleed for fit 5), streams it as red-green-blue rows through SCSI
// data buffers and follows the printer's own copy counter.

#include "printers/ScsiPrt.h"

#include <array>
#include <string>

namespace tvx::printers {

inline constexpr int kSonyModelCount = 13;
extern const std::array<const char*, kSonyModelCount> SonyModelNames;

// The text of a sense code ("sense key, additional code, qualifier" as six
// hexadecimal digits), empty when the table has none.
std::string SonySenseText(int senseKey, int asc, int ascq);

class CSonyUP : public CSCSIPrt {
public:
    static constexpr size_t kStatusBytes = 16;
    // The smallest data buffer a print is sent through.
    static constexpr size_t kMinBuffer = 4096;
    // A print whose copy count does not move for this long while the printer
    // says it is printing has failed.
    static constexpr uint64_t kStallMs = 5 * 60 * 1000;

    CSonyUP();
    ~CSonyUP() override;

    uint32_t GetTypeMask() override { return kFamilySonyUP; }
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage&, image::CIplImage&, int, int, int, int) override { return 0; }
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    std::string GetName() override;
    int IsReady() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    int LoadDriver() override { return 1; }
    void UnloadDriver() override;
    void LeaveFamily() override;
    std::string GetFamily() override { return "SonyUP"; }
    std::string GetBrand() override { return "Sony Printers"; }
    std::string GetUnitId() override;

    int Identify() override;
    int ReadStatus() override;

    bool SendCommand(uint8_t opcode);
    bool ModeSelect(int width, int height);
    bool SendPrintStart(int width, int height);
    bool SetCopies(int count);
    bool WriteData(const uint8_t* buffer, size_t length);
    // The operator's question for the printer's error bits; false (text left
    // alone) when the status cannot be read.
    bool GetStatusText(std::string& text);
    // Sense key + additional code x 256 + qualifier x 65536; -1 on failure.
    int RequestSense();
    int ReadVendorPage();
    int StatusByte7();
    int StatusByte7MinusCopies();

    int ModelKind() const { return model_; }
    const std::array<uint8_t, kStatusBytes>& Status() const { return status_; }
    int RasterWidth() const { return (status_[10] << 8) | status_[11]; }
    int RasterHeight() const { return (status_[12] << 8) | status_[13]; }

protected:
    std::string ClassName() const override { return "CSonyUP"; }

private:
    enum class Failure { None, Buffer, Image, Send, Start, Printer };
    Failure SendPicture(image::CIplImage& image, int fit, int mirror, bool& resized);
    Failure StartCopies(int printed, int& asked);
    Failure FollowCopies(int asked, int& printed);

    // Kept as the unit sent it (words most significant byte first); the
    // accessors read the words.
    std::array<uint8_t, kStatusBytes> status_{};
    std::array<uint8_t, 25> vendor_{};
    int model_ = 0;
    int printWidth_ = 0;
    int printHeight_ = 0;
};

} // namespace tvx::printers
