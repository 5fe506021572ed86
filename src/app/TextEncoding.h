#pragma once
// Text files written on Windows stations: UTF-8 (with or without a byte-order
// mark), UTF-16LE with a byte-order mark, or the Windows code page 1252.

#include <string>
#include <string_view>

namespace tvx::app {

bool IsValidUtf8(std::string_view bytes);
// Every byte a CP1252 character (the five unassigned bytes keep their code
// point, as Windows converts them).
std::string Cp1252ToUtf8(std::string_view bytes);
// The file's text as UTF-8: a UTF-8 or UTF-16LE byte-order mark decides,
// else valid UTF-8 stays as it is and anything else is read as CP1252.
std::string DecodeWindowsText(std::string_view bytes);

// Letter case folded for comparisons that ignore it: ASCII and the Latin-1
// letters (À to Þ) of UTF-8 text become lower case; other bytes stay.
std::string FoldCase(std::string_view text);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace tvx::app
