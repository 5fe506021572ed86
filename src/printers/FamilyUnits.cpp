#include "printers/FamilyUnits.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "printers/Printer.h"
#include "printers/Registry.h"

#include <algorithm>
#include <cstdio>

namespace tvx::printers {

void FamilyUnits::DeleteAll()
{
    std::vector<CPrinter*> old;
    old.swap(units);
    next = 0;
    for (CPrinter* p : old)
        delete p;
}

void FamilyUnits::Leave(CPrinter* unit)
{
    auto it = std::find(units.begin(), units.end(), unit);
    if (it == units.end())
        return;
    const size_t index = static_cast<size_t>(it - units.begin());
    units.erase(it);
    if (next > index)
        --next;
}

std::unique_ptr<dynlib::Library> OpenVendorLibrary(const char* file, const char* prefix,
                                                   std::span<const dynlib::EntryPoint> table, const char* printers,
                                                   std::string* error)
{
    const std::string setting = app::AfxGetApp() ? profile::GetText(profile::print::VendorLibraryPath) : std::string();
    std::string reason;
    auto library = dynlib::Library::Open(dynlib::VendorLibraryFolder(setting), file, &reason);
    if (library && !library->Bind(prefix, table, &reason))
        library.reset();
    if (!library)
        // The station goes on without this family.
        std::fprintf(stderr, "tavolux: %s printers are not available: %s\n", printers, reason.c_str());
    if (error)
        *error = reason;
    return library;
}

void ReadSettingInts(CPrinter& printer, const std::string& path, bool write, std::initializer_list<RegInt> values)
{
    if (!write && !CRegistry::KeyExists(path))
        return;
    CRegistry reg(write ? kRegCreate : 0);
    if (!reg.Open(path, kHkeyCurrentUser, kKeyQueryValue | kKeySetValue))
        return;
    for (const RegInt& v : values)
        *v.value = printer.ReadRegInt(reg, v.name, *v.value, write);
    reg.Close();
}

} // namespace tvx::printers
