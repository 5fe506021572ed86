#pragma once
// Text written on Windows stations: UTF-8 (with or without a byte-order
// mark), UTF-16 with a byte-order mark, or the Windows code page 1252. All
// text inside the station is UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::fs {

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, uint32_t cp);
// Decodes one UTF-8 sequence at s[pos] and moves pos past it; nothing (pos
// unchanged) for an invalid, overlong or surrogate sequence.
std::optional<uint32_t> NextUtf8(std::string_view s, size_t& pos);
bool IsValidUtf8(std::string_view s);

// Every byte one CP1252 character; the five unassigned bytes keep their C1
// code points, as Windows converts them.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units);

// A text file's bytes as UTF-8: a UTF-8 or UTF-16LE byte-order mark decides
// (and is removed), else valid UTF-8 stays as it is and anything else is
// read as CP1252.
std::string DecodeWindowsText(std::string_view bytes);

// Letter case folded for comparisons that ignore it: ASCII and the Latin-1
// letters (U+00C0 to U+00DE) of UTF-8 text become lower case.
std::string FoldCase(std::string_view text);

} // namespace tvx::fs
