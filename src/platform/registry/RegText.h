#pragma once
// The text of regedit exports, read and written for the settings store.
//
// Reading accepts UTF-16LE or UTF-16BE with BOM and UTF-8 with or without BOM,
// under the headers "Windows Registry Editor Version 5.00" and "REGEDIT4".
// REGEDIT4 files come from the Windows code page: when such a file is not
// valid UTF-8 it is read as Windows-1252, and so are its hex(1), hex(2) and
// hex(7) strings (version 5.00 keeps those in UTF-16LE).
//
// Lines: ";" comments, "[key]" sections, "[-key]" key deletions,
// "name"=value lines with "@" for the default value, "name"=- value deletions,
// and continuation lines after a trailing backslash. A line that does not fit
// is counted and skipped.

#include "platform/registry/RegistryStore.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::registry::text {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

struct Entry {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    std::string key;  // as written in the section line
    std::string name; // value name; empty for the default value "@"
    Value value;      // SetValue only
};

struct Parsed {
    bool recognised = false;  // a known header opens the text
    size_t skippedLines = 0;  // malformed or unsupported lines left out
    std::vector<Entry> entries;
};

// ASCII letters compared without case, as headers and key names are.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The bytes of an export file as UTF-8 text (BOM removed).
std::string DecodeFile(std::string_view bytes);

// Reads an export held as UTF-8 text.
Parsed Parse(std::string_view utf8);

// Writing, in the form regedit itself exports (UTF-8 here).
void AppendHeader(std::string& out);
void AppendSection(std::string& out, std::string_view keyPath);
void AppendValue(std::string& out, std::string_view name, const Value& value);

} // namespace tvx::registry::text
