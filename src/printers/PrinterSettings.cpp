#include "printers/PrinterSettings.h"

#include "app/StationPaths.h"
#include "platform/cups/CupsDestinations.h"

#include <QPrintDialog>
#include <QPrinter>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tvx::printers {
namespace {

constexpr const char* kNotSet = "printer not set...";
constexpr const char* kHeader = "Tavolux printer settings 1";

std::mutex g_appLock;
std::string g_appName;
CPrinterSettings::Options g_appOptions;

// Option texts are kept on one line: '%', CR and LF are escaped.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '%') out += "%25";
        else if (c == '\n') out += "%0A";
        else if (c == '\r') out += "%0D";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const std::string hex = s.substr(i + 1, 2);
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

CPrinterSettings::CPrinterSettings(std::string folder) : folder_(std::move(folder)) {}

CPrinterSettings::~CPrinterSettings() { RestoreAppPrinter(); }

std::string CPrinterSettings::FolderPath() const
{
    std::filesystem::path p(folder_);
    if (p.is_absolute())
        return folder_;
    return app::StationRoot() + folder_;
}

std::string CPrinterSettings::SetFileName(const std::string& name)
{
    std::string previous = std::move(fileName_);
    fileName_ = name;
    return previous;
}

bool CPrinterSettings::PrinterExists(const std::string& printerName)
{
    return !printerName.empty() && cups::QueryQueue(printerName).has_value();
}

int CPrinterSettings::SetFromPrinter(const std::string& printerName)
{
    if (!PrinterExists(printerName))
        return 0;
    auto dest = cups::GetDestination(printerName);
    if (!dest)
        return 0;
    destination_ = dest->name;
    options_ = dest->options;
    GetPrinterName();
    return 1;
}

std::string CPrinterSettings::GetPrinterName()
{
    currentName_ = destination_.empty() ? std::string(kNotSet) : destination_;
    return currentName_;
}

void CPrinterSettings::UseDefaultPrinter()
{
    if (auto dest = cups::DefaultDestination()) {
        destination_ = dest->name;
        options_ = dest->options;
    }
}

std::string CPrinterSettings::Choose(QWidget* parent)
{
    QPrinter printer;
    if (!destination_.empty())
        printer.setPrinterName(QString::fromStdString(destination_));
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    if (dialog.exec() == QDialog::Accepted && !printer.printerName().isEmpty()) {
        const std::string chosen = printer.printerName().toStdString();
        if (chosen != destination_) {
            auto dest = cups::GetDestination(chosen);
            options_ = dest ? dest->options : Options{};
        }
        destination_ = chosen;
        bool found = false;
        for (auto& [k, v] : options_)
            if (k == "copies") {
                v = std::to_string(printer.copyCount());
                found = true;
            }
        if (!found && printer.copyCount() > 1)
            options_.emplace_back("copies", std::to_string(printer.copyCount()));
    }
    return GetPrinterName();
}

void CPrinterSettings::SelectAsAppPrinter()
{
    std::lock_guard lock(g_appLock);
    if (!selected_) {
        previousName_ = g_appName;
        previousOptions_ = g_appOptions;
        selected_ = true;
    }
    g_appName = destination_;
    g_appOptions = options_;
}

void CPrinterSettings::RestoreAppPrinter()
{
    std::lock_guard lock(g_appLock);
    if (!selected_)
        return;
    g_appName = previousName_;
    g_appOptions = previousOptions_;
    previousName_.clear();
    previousOptions_.clear();
    selected_ = false;
}

std::pair<std::string, CPrinterSettings::Options> CPrinterSettings::AppPrinter()
{
    std::lock_guard lock(g_appLock);
    return {g_appName, g_appOptions};
}

int CPrinterSettings::Save(const std::string& fileName)
{
    SetFileName(fileName);
    if (!PlainName(fileName))
        return EINVAL;
    std::error_code ec;
    std::filesystem::create_directories(FolderPath(), ec);
    if (ec)
        return ec.value();
    const std::filesystem::path path = std::filesystem::path(FolderPath()) / fileName;
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return errno ? errno : EIO;
        out << kHeader << "\n";
        out << "printer=" << Escape(destination_) << "\n";
        for (const auto& [k, v] : options_)
            out << "option." << Escape(k) << "=" << Escape(v) << "\n";
        out.flush();
        if (!out)
            return EIO;
    }
    std::filesystem::rename(tmp, path, ec);
    return ec ? ec.value() : 0;
}

int CPrinterSettings::Load(const std::string& fileName)
{
    SetFileName(fileName);
    destination_.clear();
    options_.clear();
    if (!PlainName(fileName)) {
        UseDefaultPrinter();
        GetPrinterName();
        return EINVAL;
    }
    std::error_code ec;
    std::filesystem::create_directories(FolderPath(), ec);
    std::ifstream in(std::filesystem::path(FolderPath()) / fileName, std::ios::binary);
    if (!in) {
        const int err = errno ? errno : ENOENT;
        UseDefaultPrinter();
        GetPrinterName();
        return err;
    }
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        UseDefaultPrinter();
        GetPrinterName();
        return EINVAL;
    }
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = Unescape(line.substr(eq + 1));
        if (key == "printer")
            destination_ = value;
        else if (key.rfind("option.", 0) == 0)
            options_.emplace_back(Unescape(key.substr(7)), value);
    }
    GetPrinterName();
    return 0;
}

void CPrinterSettings::CopyFrom(const CPrinterSettings& other)
{
    if (&other == this)
        return;
    destination_ = other.destination_;
    options_ = other.options_;
    currentName_ = other.currentName_;
    fileName_ = other.fileName_;
    folder_ = other.folder_;
}

} // namespace tvx::printers
