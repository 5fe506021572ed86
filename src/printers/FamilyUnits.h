#pragma once
// What the driver families share: the class-wide list of a family's units
// with its read position, the opening of a vendor library from the
// vendor-library folder with its table of entry points, and the reading of
// a settings key of integers.

#include "platform/dynlib/DynamicLibrary.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tvx::printers {

class CPrinter;

// The class-wide list of one family's units and its read position.
struct FamilyUnits {
    std::vector<CPrinter*> units;
    size_t next = 0;

    CPrinter* Next() { return next < units.size() ? units[next++] : nullptr; }
    // Deletes every unit and empties the list.
    void DeleteAll();
    // Takes a unit out of the list without deleting it.
    void Leave(CPrinter* unit);
};

// Opens the vendor library `file` from the vendor-library folder (the
// environment or the station's setting) and binds its entry points (each
// name after `prefix`). Null when it is missing or lacks a required entry
// point; the reason is then in *error and told on the log, naming the
// printers that are not available.
std::unique_ptr<dynlib::Library> OpenVendorLibrary(const char* file, const char* prefix,
                                                   std::span<const dynlib::EntryPoint> table, const char* printers,
                                                   std::string* error = nullptr);

// One integer setting: its value name and the field it is read into (the
// field's value is the default).
struct RegInt {
    const char* name;
    int* value;
};

// Reads the values of the key (under HKEY_CURRENT_USER) with the printer's
// ReadRegInt. With write the key is created and missing values are written;
// without, a missing key leaves every field as it is.
void ReadSettingInts(CPrinter& printer, const std::string& path, bool write, std::initializer_list<RegInt> values);

} // namespace tvx::printers
