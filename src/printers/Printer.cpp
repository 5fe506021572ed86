#include "printers/Printer.h"

#include "printers/PrinterMgr.h"
#include "printers/Registry.h"

#include <cstdlib>
#include <limits>

namespace tvx::printers {

const std::array<const char*, kMediaCount> MediaNames = {
    "Undefined", "A", "A4", "A Spec", "A4 Spec", "CID", "A XL", "A4 XL", "CID XL",
    "A5", "A3", "A6", "9x13", "13x18", "10x15", "15x22", "Supporto",
};

const char* MediaName(int code)
{
    return code >= 0 && code < kMediaCount ? MediaNames[static_cast<size_t>(code)] : MediaNames[0];
}

CPrinter::CPrinter() = default;
CPrinter::~CPrinter() = default;

uint32_t CPrinter::GetTypeMask() { return 0; }

void CPrinter::SetJobParams(int copies, int, int, int, int finish, int)
{
    copies_ = copies;
    finish_ = finish;
}

void CPrinter::SetJobParamsFile(int copies, int, int, int, int finish, const std::string&)
{
    copies_ = copies;
    finish_ = finish;
}

int CPrinter::PrintPage(image::CIplImage&, int, int, int, int) { return 0; }
int CPrinter::PrintSplit(image::CIplImage&, image::CIplImage&, int, int, int, int) { return 0; }

int CPrinter::GetMedia(MediaInfo*, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    return 0;
}

int CPrinter::GetSplitMedia(MediaInfo* info, int* mmFlag) { return CPrinter::GetMedia(info, mmFlag); }

void CPrinter::Notify(const std::string& text, int code)
{
    if (sink_)
        sink_->ShowMessage(text, code, GetName());
}

bool CPrinter::Ask(const std::string& text, int code)
{
    if (!sink_)
        return true;
    return sink_->AskYesNo(text, code, GetName());
}

void CPrinter::OnCopiesPrinted(int) {}
std::string CPrinter::GetName() { return {}; }
int CPrinter::IsReady() { return 0; }
void CPrinter::Enumerate(bool) {}
CPrinter* CPrinter::GetNext() { return nullptr; }
int CPrinter::SpareQuery() { return 1; }

int CPrinter::ReadRegInt(CRegistry& key, const std::string& name, int def, bool write)
{
    CRegEntry& e = key[name];
    if (e.Exists()) {
        switch (e.Kind()) {
        case RegKind::String:
        case RegKind::Binary: {
            // Leading decimal digits, as the C library's conversion reads them.
            const std::string text = e.GetString();
            const long long v = std::strtoll(text.c_str(), nullptr, 10);
            if (v > std::numeric_limits<int>::max())
                return std::numeric_limits<int>::max();
            if (v < std::numeric_limits<int>::min())
                return std::numeric_limits<int>::min();
            return static_cast<int>(v);
        }
        case RegKind::Dword: return static_cast<int>(e.DwordValue());
        default: return 0;
        }
    }
    if (write)
        e.SetString(std::to_string(def));
    return def;
}

std::string CPrinter::ReadRegString(CRegistry& key, const std::string& name, const std::string& def, bool write)
{
    CRegEntry& e = key[name];
    if (e.Exists())
        return e.GetString();
    if (write)
        e.SetString(def);
    return def;
}

std::string CPrinter::FamilyKeyPath()
{
    return GetRegistryRoot() + "\\" + EscapeKeyComponent(GetFamily());
}

std::string CPrinter::UnitKeyPath()
{
    const std::string unit = GetUnitId();
    if (unit.empty())
        return {};
    return FamilyKeyPath() + "\\" + EscapeKeyComponent(unit);
}

void CPrinter::LoadColorAdjust()
{
    ReadColorAdjust(FamilyKeyPath() + "\\Colors adjustment", true);
    const std::string unit = UnitKeyPath();
    if (!unit.empty())
        ReadColorAdjust(unit + "\\Colors adjustment", false);
}

void CPrinter::ReadColorAdjust(const std::string& path, bool write)
{
    CRegistry reg(kRegCreate);
    if (!reg.Open(path, kHkeyCurrentUser, kKeyQueryValue | kKeySetValue))
        return;
    colors_.gamma = ReadRegInt(reg, "gamma", colors_.gamma, write);
    colors_.red = ReadRegInt(reg, "red", colors_.red, write);
    colors_.green = ReadRegInt(reg, "green", colors_.green, write);
    colors_.blue = ReadRegInt(reg, "blue", colors_.blue, write);
    colors_.brightness = ReadRegInt(reg, "brightness", colors_.brightness, write);
    colors_.saturation = ReadRegInt(reg, "saturation", colors_.saturation, write);
    colors_.contrast = ReadRegInt(reg, "contrast", colors_.contrast, write);
    reg.Close();
}

std::string CPrinter::GetFamily() { return "CPRINTER_FAMILY"; }
std::string CPrinter::GetCompanyKey() { return "OrvendaPrinters"; }
std::string CPrinter::GetBrand() { return "CPRINTER_BRAND"; }

std::string CPrinter::GetRegistryRoot()
{
    return "Software\\" + EscapeKeyComponent(GetCompanyKey()) + "\\" + EscapeKeyComponent(GetBrand());
}

std::string CPrinter::GetUnitId() { return {}; }
int CPrinter::IsBusy() { return 0; }
int CPrinter::LoadDriver() { return 1; }
void CPrinter::UnloadDriver() {}
void CPrinter::LeaveFamily() {}

void CPrinter::Lock()
{
    while (!semaphore_.Wait(std::numeric_limits<uint32_t>::max())) {
    }
}
bool CPrinter::TryLock() { return semaphore_.Wait(0); }
void CPrinter::Unlock() { semaphore_.Set(); }

} // namespace tvx::printers
