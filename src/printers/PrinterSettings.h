#pragma once
// A holder of one print destination (a queue name) and its options: taken
// from a named queue, from the default destination or from the print
// dialog, saved to and loaded from a text file, and selectable as the
// application's printer.

#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace tvx::printers {

class CPrinterSettings {
public:
    using Options = std::vector<std::pair<std::string, std::string>>;

    // folder: the settings folder, below the station root unless absolute.
    explicit CPrinterSettings(std::string folder = "printer settings");
    virtual ~CPrinterSettings();
    CPrinterSettings(const CPrinterSettings&) = delete;
    CPrinterSettings& operator=(const CPrinterSettings&) = delete;

    std::string SetFileName(const std::string& name);
    static bool PrinterExists(const std::string& printerName);
    // 1 when the queue was read, 0 when it cannot be.
    int SetFromPrinter(const std::string& printerName);
    // The destination held, or "printer not set..." without one.
    std::string GetPrinterName();
    void UseDefaultPrinter();
    // The print dialog, preset with the destination held; OK takes its choice.
    std::string Choose(QWidget* parent);
    void SelectAsAppPrinter();
    void RestoreAppPrinter();
    // 0 on success, else the system error code. File names are one plain
    // component inside the settings folder.
    int Save(const std::string& fileName);
    int Load(const std::string& fileName);
    void CopyFrom(const CPrinterSettings& other);

    bool HasPrinter() const { return !destination_.empty(); }
    const std::string& Destination() const { return destination_; }
    const Options& GetOptions() const { return options_; }
    void SetOptions(Options options) { options_ = std::move(options); }
    std::string FolderPath() const;

    // The application's printer: what a print without a named queue uses.
    static std::pair<std::string, Options> AppPrinter();

private:
    std::string destination_;
    Options options_;
    bool selected_ = false;
    std::string previousName_;
    Options previousOptions_;
    std::string currentName_ = "printer not set...";
    std::string fileName_;
    std::string folder_;
};

} // namespace tvx::printers
