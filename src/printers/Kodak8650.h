#pragma once
// Kodak 8650 dye-sublimation printers on SCSI. A job is a text header in the
// printer's raster job language followed by the picture as separate 8-bit
// colour planes, streamed through one 64 KiB data block; the printer scales,
// turns, mirrors, centres and applies the tone curves as the header says.

#include "printers/ScsiPrt.h"
#include "printers/ToneTable.h"

#include <array>
#include <string>
#include <vector>

namespace tvx::printers {

inline constexpr int kKodakMediaRows = 10;
// The media table (millimetres and pixels per media index of the status),
// shared by every unit; "MediaSize.dat" under the station root may replace
// rows at each job set-up.
std::array<MediaInfo, kKodakMediaRows> KodakMediaTable();
// Puts the built-in rows back (tests).
void ResetKodakMediaTable();

class CKodak8650 : public CSCSIPrt {
public:
    static constexpr size_t kStatusBytes = 3017;
    static constexpr size_t kBlockBytes = 65536;
    // The largest transfer of one data block, its 8-byte header included.
    static constexpr size_t kMaxTransfer = 65535;
    static constexpr size_t kBlockHeader = 8;

    CKodak8650();
    ~CKodak8650() override;

    uint32_t GetTypeMask() override { return kFamilyKodak8650; }
    void SetJobParams(int copies, int paperSize, int paperType, int paperColour, int finish,
                      int toneTableId) override;
    void SetJobParamsFile(int copies, int paperSize, int paperType, int paperColour, int finish,
                          const std::string& toneTableFile) override;
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage&, image::CIplImage&, int, int, int, int) override { return 0; }
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    int GetSplitMedia(MediaInfo* info, int* mmFlag) override;
    std::string GetName() override;
    int IsReady() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    int LoadDriver() override { return 1; }
    void UnloadDriver() override;
    void LeaveFamily() override;
    // The driver sends the tone curves to the printer and never adjusts the
    // picture's colours itself.
    void ApplyColorAdjust(image::CIplImage&) override {}

    int Identify() override;
    int ReadStatus() override;

    // The job header template for this job (after its first formatting).
    const std::string& JobHeader() const { return jobHeader_; }
    void BuildJobHeader(int copies, int paperSize, int paperType, int paperColour, int laminate,
                        const ToneTable* tones);
    // The status text (section 2), as the unit sent it.
    std::string StatusText() const;
    int CopiesToPrint() const;
    bool GetStatusError(std::string* description) const;
    const std::string& ModelName() const { return spare_; }

protected:
    std::string ClassName() const override { return "CKodak8650"; }

private:
    bool SendBlock(const uint8_t* data, size_t length);
    bool SendControl(int subCommand, uint32_t value);
    bool CanAccept(size_t length);
    bool Flush(int tries);
    bool Append(const uint8_t* bytes, size_t n);
    bool AppendStrided(const uint8_t* start, size_t n, size_t step);
    bool WaitReadyAndBegin();
    const uint8_t* Section(int i) const { return haveStatus_ ? status_.data() + sections_[i] : nullptr; }

    std::array<uint8_t, kStatusBytes> status_{};
    std::array<size_t, 5> sections_{};
    bool haveStatus_ = false;
    std::vector<uint8_t> block_;
    size_t length_ = kBlockHeader;
    std::string jobHeader_;
};

} // namespace tvx::printers
