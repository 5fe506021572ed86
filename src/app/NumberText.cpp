#include "app/NumberText.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <locale.h>

namespace tvx::app {
namespace {

// The "C" locale object, made once; strtod_l and strtol_l take it so that no
// thread's locale (nor the global one) changes how numbers read.
locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

std::optional<double> ScanDouble(const char* text)
{
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text, &end, CLocale());
    if (end == text)
        return std::nullopt;
    return value;
}

std::optional<int> ScanInt(const char* text)
{
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll_l(text, &end, 10, CLocale());
    if (end == text)
        return std::nullopt;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int AtoiC(const char* text) { return ScanInt(text).value_or(0); }

std::string FormatFixed6(double value)
{
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (res.ec != std::errc())
        return "0.000000";
    return std::string(buf, res.ptr);
}

} // namespace tvx::app
