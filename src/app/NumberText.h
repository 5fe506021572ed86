#pragma once
// Numbers stored as text (templates, print jobs, settings files) read and
// write the same on every machine, whatever the process locale says: '.' is
// always the decimal point.

#include <optional>
#include <string>

namespace tvx::app {

// Scans the leading number of a text as "%lf" does: leading blanks, a sign,
// decimal or hexadecimal digits with an exponent, "inf" and "nan"; letters
// after the number are ignored ("12abc" gives 12). Nothing when the text does
// not start with a number. Out-of-range values come out as +-inf or 0, as
// strtod gives them.
std::optional<double> ScanDouble(const char* text);

// Scans the leading integer as "%d" does ("12abc" gives 12, "abc" nothing);
// values beyond the int range are clamped to it.
std::optional<int> ScanInt(const char* text);

// atoi: the leading integer, 0 when there is none.
int AtoiC(const char* text);

// "%f": fixed notation with six decimals ("0.785375", "-2.000000").
std::string FormatFixed6(double value);

} // namespace tvx::app
