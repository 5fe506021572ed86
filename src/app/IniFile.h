#pragma once
// Read-only INI files in the manner of the Windows profile reader that the
// language files were written for: section and key names match without regard
// to letter case, the first match wins, names and values are trimmed, a value
// in matching quotes loses them, lines starting with ';' are comments, and a
// value is cut to its first 255 characters. Files may be UTF-8, UTF-16LE with
// a byte-order mark or CP1252; values come out as UTF-8.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tvx::app {

class IniFile {
public:
    // Parses the bytes of a file.
    static std::shared_ptr<const IniFile> Parse(std::string_view bytes);

    // The value of key in section; null when either is missing.
    const std::string* Find(std::string_view section, std::string_view key) const;

    // Longest value kept, in characters.
    static constexpr size_t MaxValueLength = 255;

private:
    using Section = std::unordered_map<std::string, std::string>; // folded key -> value
    std::unordered_map<std::string, Section> sections_;          // folded name -> keys
};

// The parsed file at path, read once and kept in memory until the file
// changes (checked at most once per recheck interval); null when the file
// does not exist or cannot be read. Safe from any thread.
std::shared_ptr<const IniFile> CachedIniFile(const std::string& path);

// How long a cached file is trusted before its size and time are compared
// again (default one second). Zero compares at every lookup.
void SetIniRecheckInterval(std::chrono::milliseconds interval);

} // namespace tvx::app
