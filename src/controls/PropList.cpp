/*
 * Binds rows of a property grid to variables of the program and keeps those rows in pages. A row
 * holds a raw pointer to its variable, so the variable must outlive the row. Text flows out
 * through GetTextValue; an edit comes back through ApplyEdit, which parses and checks it before
 * the new value is offered for storing. BeginEdit has to run before ApplyEdit on numeric rows,
 * because they compare against the text it recorded. The list owns the rows, gives new ones to the
 * current page, and stamps them with the level and notified host in force at that moment.
 */
#include "controls/PropList.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <locale.h>

namespace tvx::controls {

namespace {

// Made on first use and kept until the process ends. Numbers are read and written through it so
// that the decimal separator is a point whatever locale the user runs.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// "%lf" at p: the number and where it ended, nothing when no number starts there.
std::optional<double> ReadDouble(const char*& p)
{
    // strtod_l leaves end at p when it finds no number, which is how a missing number is told
    // apart from a real 0. On success p moves on, so the caller can look at the character that
    // stopped the number.
    char* end = nullptr;
    const double v = strtod_l(p, &end, CLocale());
    if (end == p)
        return std::nullopt;
    p = end;
    return v;
}

// Formats like snprintf with the C locale's decimal point.
template <typename... Args>
std::string FormatC(const char* format, Args... args)
{
    // snprintf takes no locale argument, so the calling thread is switched for the duration and
    // put back before returning. Other threads keep their locale.
    const locale_t old = uselocale(CLocale());
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    std::string out;
    // snprintf returns the full length without the terminator, even when it had to cut. A result
    // of 512 or more characters is therefore formatted a second time into a string of n + 1, and
    // the terminator's place is then dropped. A negative n, an encoding error, leaves the result
    // empty.
    if (n >= static_cast<int>(sizeof buffer)) {
        out.resize(static_cast<size_t>(n) + 1);
        std::snprintf(out.data(), out.size(), format, args...);
        out.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        out.assign(buffer, static_cast<size_t>(n));
    }
    uselocale(old);
    return out;
}

// One of the three numbers of a colour: an optional sign and digits.
bool ReadColorPart(const char*& p, int& out)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p)
        return false;
    p = end;
    // Narrowing a huge long to int could land inside 0..255 by accident, so values below -1 or
    // above 256 become 256. The caller's range check then refuses them: 70000 turns into 256, not
    // into some valid part.
    out = v < -1 || v > 256 ? 256 : static_cast<int>(v); // anything outside 0..255 stays outside
    return true;
}

// Reads exactly three numbers and accepts nothing after them but blanks. "255, 128,0" passes with
// a comma as separator, "255 128 0" with a space. On failure rgb may be partly filled, so it is
// only meaningful when this returns true.
bool ReadColor(const std::string& text, char separator, int rgb[3])
{
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (separator != ' ') {
                while (*p == ' ' || *p == '\t')
                    ++p;
                if (*p != separator)
                    return false;
                ++p;
            } else if (*p != ' ' && *p != '\t') {
                // With a blank as separator at least one space or tab must follow the number;
                // ReadColorPart skips the rest, so several in a row count as one.
                return false;
            }
        }
        if (!ReadColorPart(p, rgb[i]))
            return false;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\0';
}

} // namespace

// ---------------------------------------------------------------- EProperty

EProperty::EProperty(IPropertyHost* host, std::string name, void* value, bool enabled)
    : name_(std::move(name)), enabled_(enabled), host_(host), value_(value)
{
}

// The row's own flag and a null variable decide first; only then is the host asked. A row without
// a host counts as enabled.
bool EProperty::IsEnabled() const
{
    if (!value_ || !enabled_)
        return false;
    return host_ ? host_->IsPropertyEnabled(value_) : true;
}

void EProperty::BeginEdit()
{
    // Kept so that ENumericProperty::ApplyEdit can recognise text the user left alone.
    editStartText_ = GetTextValue();
    editing_ = true;
}

// Only clears the flag. Applying the text is a separate step through ApplyEdit.
void EProperty::EndEdit()
{
    editing_ = false;
}

// Strict order for sorting: equal rows give false both ways. Numbers are compared only when both
// rows have one, so 9 sorts before 10; otherwise the sort texts are compared byte by byte. A null
// row counts as smaller than any other.
bool EProperty::IsGreaterThan(const EProperty* other) const
{
    if (!other)
        return true;
    double mine = 0, theirs = 0;
    if (GetNumericValue(mine) && other->GetNumericValue(theirs))
        return theirs < mine;
    return GetSortText().compare(other->GetSortText()) > 0;
}

// Tells the host that AddHostProperties had on top when the row was added, which need not be the
// row's own host_. The null second argument marks this call as a notice without a new value,
// unlike the call in OfferFont.
void EProperty::NotifyApplied() const
{
    if (notifiedHost_)
        notifiedHost_->PropertyChanging(value_, nullptr);
}

// ---------------------------------------------------------------- text rows

EPropertyString::EPropertyString(IPropertyHost* host, std::string name, std::string* value, bool enabled, Kind kind)
    : EProperty(host, std::move(name), value, enabled), kind_(kind)
{
}

std::string EPropertyString::GetTextValue() const
{
    return value_ ? *Value() : std::string();
}

bool EPropertyString::ApplyEdit(const std::string& editText)
{
    return OfferText(editText);
}

// Text equal to the stored one stops here, so the host is not bothered with an edit that changes
// nothing.
bool EPropertyString::OfferText(const std::string& text)
{
    if (!value_ || text == *Value())
        return false;
    return Offer(*Value(), text);
}

// The const is cast away only to fit the base class. The row is created disabled and its text is
// only read.
EPropertyCharString::EPropertyCharString(IPropertyHost* host, std::string name, const char* value, int length)
    : EProperty(host, std::move(name), const_cast<char*>(value), false), length_(length)
{
}

std::string EPropertyCharString::GetTextValue() const
{
    const char* text = static_cast<const char*>(value_);
    if (!text)
        return {};
    // A positive length bounds the read, for a buffer that may be filled to the end without a
    // terminator. With 0 or less the text must be terminated.
    if (length_ > 0)
        return std::string(text, strnlen(text, static_cast<size_t>(length_)));
    return text;
}

EPropertyTextblock::EPropertyTextblock(IPropertyHost* host, std::string name, std::string* value, bool enabled)
    : EProperty(host, std::move(name), value, enabled)
{
}

// Squeezes the block into one line for the grid. Carriage return and line feed each give their own
// mark, so "a\nb" shows as "a<>b" and "a\r\nb" as "a<><>b".
std::string EPropertyTextblock::GetTextValue() const
{
    std::string out;
    if (!value_)
        return out;
    for (char c : *Value()) {
        if (c == '\r' || c == '\n')
            out += "<>";
        else
            out += c;
    }
    return out;
}

// Drops the carriage returns first and then writes each line feed as a pair, so text that already
// has "\r\n" does not end up with doubled returns. CommitEditorText undoes this.
std::string EPropertyTextblock::EditorText() const
{
    std::string out;
    if (!value_)
        return out;
    for (char c : *Value()) {
        if (c == '\r')
            continue;
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// Stores line feeds only, whatever line ends the editor hands back.
bool EPropertyTextblock::CommitEditorText(const std::string& text)
{
    if (!value_)
        return false;
    std::string clean;
    for (char c : text)
        if (c != '\r')
            clean += c;
    return Offer(*Value(), clean);
}

// ---------------------------------------------------------------- numbers

std::string FormatNumeric(double value, double displayFactor, int digits, int precision, int flags,
                          const std::string& unit)
{
    // From here on everything is in displayed units; a stored 50 with a factor of 0.1 is formatted
    // as 5.
    const double v = value * displayFactor;
    std::string text;
    const bool exponent = (flags & 2) != 0;
    if (exponent) {
        // The format is itself formatted: a precision of 3 makes "%1.3e". Exponent output skips
        // the trimming and grouping below.
        text = precision == -1 ? FormatC("%e", v) : FormatC(FormatC("%%1.%ie", precision).c_str(), v);
    } else {
        if (precision == -1) {
            // n digits in all, counted as the digits of "%.15lf" are, but
            // rounded rather than cut (25.4 is 25.399999999999999 there) and
            // never fewer than the integer part's.
            const std::string full = FormatC("%.15lf", v);
            int integerDigits = 0;
            for (char ch : full) {
                if (ch == '.')
                    break;
                if (ch >= '0' && ch <= '9')
                    ++integerDigits;
            }
            // With 6 digits, 25.4 has two before the point and gets four after it, "25.4000",
            // which the trimming turns into "25.4". For 1234567.8 the difference is negative and
            // is held at 0, giving "1234568".
            text = FormatC("%.*lf", std::max(0, digits - integerDigits), v);
        } else {
            text = FormatC(FormatC("%%.%ilf", precision).c_str(), v);
        }
        const size_t point = text.find('.');
        // Zeros are cut only behind a decimal point, or 100 would shrink to 1. The precision is
        // thus an upper limit: "2.500" becomes "2.5" and "3.000" becomes "3".
        if (point != std::string::npos && point > 0) {
            while (!text.empty() && text.back() == '0')
                text.pop_back();
            if (!text.empty() && text.back() == '.')
                text.pop_back();
        }
        if (flags & 1) {
            size_t end = text.find('.');
            if (end == std::string::npos)
                end = text.size();
            size_t begin = 0;
            // Steps over a sign, so that "-123" is not written as "-,123".
            while (begin < end && (text[begin] < '0' || text[begin] > '9'))
                ++begin;
            // Works from the right, so an inserted comma never shifts the places still to come:
            // "1234567" becomes "1234,567" and then "1,234,567".
            for (size_t i = end; i > begin + 3; i -= 3)
                text.insert(i - 3, ",");
        }
    }
    if (!unit.empty())
        text += " " + unit;
    return text;
}

ENumericProperty::ENumericProperty(IPropertyHost* host, std::string name, void* value, std::string unit, double min,
                                   double max, bool enabled)
    : EProperty(host, std::move(name), value, enabled), minimum(min), maximum(max), unit_(std::move(unit))
{
}

// Stored value times this gives the shown value. A unit provider replaces the row's own factor
// altogether, while multiplier and divider are read through their pointers at each call, so the
// display follows them when they change. A divider of 0 gives a factor that is not finite, which
// ParseInput refuses.
double ENumericProperty::GetDisplayFactor() const
{
    double f = factor;
    if (unitProvider) {
        std::string unit;
        f = unitProvider->GetFactor(unit);
    }
    if (multiplier)
        f *= *multiplier;
    if (divider)
        f /= *divider;
    return f;
}

std::string ENumericProperty::GetTextValue() const
{
    const double v = value_ ? GetValue() : 1;
    // Named values are matched exactly against the stored value, before any factor, and shown
    // without a unit.
    for (const NamedValue& named : namedValues)
        if (named.value == v)
            return named.text;
    std::string unit = unit_;
    // Called for the unit text it writes into the local copy; the factor it returns is picked up
    // in GetDisplayFactor.
    if (unitProvider)
        unitProvider->GetFactor(unit);
    return FormatNumeric(v, GetDisplayFactor(), GetDigits(), precision, flags, unit);
}

bool ENumericProperty::GetNumericValue(double& value) const
{
    if (!value_)
        return false;
    value = GetValue();
    return true;
}

// Turns typed text into a value in stored units without changing the variable. Numbers in the text
// count as displayed units, and the division by the factor comes last: with a factor of 0.1,
// typing 7 gives 70. Nothing is returned for text that cannot be read to its end or a result that
// is not finite.
std::optional<double> ENumericProperty::ParseInput(const std::string& editText) const
{
    const double displayFactor = GetDisplayFactor();
    if (displayFactor == 0 || !std::isfinite(displayFactor))
        return std::nullopt;
    const double current = (value_ ? GetValue() : 1) * displayFactor;
    std::string text;
    // Commas go because FormatNumeric may have put them in as thousands marks: "1,234" reads as
    // 1234. A comma is therefore never a decimal separator.
    for (char c : editText)
        if (c != ' ' && c != ',')
            text += c;
    const char* const s = text.c_str();

    std::optional<double> result;
    // "0x" and hexadecimal digits, at most 32 bits.
    if (!result && text.size() > 2 && s[0] == '0' && (s[1] == 'x')) {
        const char* p = s + 2;
        // strtoull would accept a sign here and wrap a negative number around, so the first
        // character must be a digit. errno is cleared beforehand because strtoull sets it on
        // overflow but does not reset it on success.
        if (std::isxdigit(static_cast<unsigned char>(*p))) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long v = std::strtoull(p, &end, 16);
            if (*end == '\0' && errno == 0 && v <= 0xFFFFFFFFull)
                result = static_cast<double>(v);
        }
    }
    // Two numbers with an operator between them.
    for (char op : {'/', '*', '+', '-'}) {
        if (result)
            break;
        const char* p = s;
        const auto a = ReadDouble(p);
        // The first number takes its own sign and exponent with it, so p rests on a true operator.
        // In "5--3" it stops at the first minus, the second number is -3, and the result is 8.
        if (!a || *p != op)
            continue;
        ++p;
        const auto b = ReadDouble(p);
        if (!b || *p != '\0')
            continue;
        switch (op) {
        case '/': result = *a / *b; break;
        case '*': result = *a * *b; break;
        case '+': result = *a + *b; break;
        default: result = *a - *b; break;
        }
    }
    // This has to come before the operators on the current value: "-3" means minus three here, not
    // three less than now.
    if (!result) {
        const char* p = s;
        const auto a = ReadDouble(p);
        if (a && *p == '\0')
            result = a;
    }
    // An operator applied to the current number.
    for (char op : {'/', '*', '+', '-'}) {
        if (result)
            break;
        // With 10 shown, "*2" gives 20 and "/4" gives 2.5. "+5" and "-5" were already taken as
        // signed numbers, so adding to the current value needs "++5", and "--5" adds as well.
        if (s[0] != op)
            continue;
        const char* p = s + 1;
        const auto b = ReadDouble(p);
        if (!b || *p != '\0')
            continue;
        switch (op) {
        case '/': result = current / *b; break;
        case '*': result = current * *b; break;
        case '+': result = current + *b; break;
        default: result = current - *b; break;
        }
    }
    // Also catches a division by zero, which yields an infinity or a NaN.
    if (!result || !std::isfinite(*result))
        return std::nullopt;
    const double stored = *result / displayFactor;
    if (!std::isfinite(stored))
        return std::nullopt;
    return stored;
}

bool ENumericProperty::ApplyEdit(const std::string& editText)
{
    // Untouched text must not be parsed back: a third shown as 0.333333 would otherwise overwrite
    // the exact value with the rounded one.
    if (!value_ || editText == editStartText_)
        return false;
    const auto v = ParseInput(editText);
    if (!v)
        return false;
    // Limits of 0 and 0 mean no limits. They are in stored units, which is why the check follows
    // ParseInput, and a value outside is refused, not moved to the nearest limit.
    if (!(minimum == 0 && maximum == 0) && !(*v >= minimum && *v <= maximum))
        return false;
    return SetValue(*v);
}

EPropertyDouble::EPropertyDouble(IPropertyHost* host, std::string name, double* value, std::string unit, double min,
                                 double max, bool enabled)
    : ENumericProperty(host, std::move(name), value, std::move(unit), min, max, enabled)
{
}

// value_ must not be null here or in SetValue; the base class tests it before calling either.
double EPropertyDouble::GetValue() const
{
    return *static_cast<double*>(value_);
}

bool EPropertyDouble::SetValue(double value)
{
    return std::isfinite(value) && Offer(*static_cast<double*>(value_), value);
}

EPropertyFloat::EPropertyFloat(IPropertyHost* host, std::string name, float* value, std::string unit, double min,
                               double max, bool enabled)
    : ENumericProperty(host, std::move(name), value, std::move(unit), min, max, enabled)
{
}

double EPropertyFloat::GetValue() const
{
    return *static_cast<float*>(value_);
}

bool EPropertyFloat::SetValue(double value)
{
    const float f = static_cast<float>(value);
    // A double beyond the range of float becomes infinite in the conversion, so the check is made
    // on the float.
    return std::isfinite(f) && Offer(*static_cast<float*>(value_), f);
}

EPropertyInt::EPropertyInt(IPropertyHost* host, std::string name, int* value, std::string unit, bool enabled, int min,
                           int max)
    : ENumericProperty(host, std::move(name), value, std::move(unit), min, max, enabled)
{
}

double EPropertyInt::GetValue() const
{
    return *static_cast<int*>(value_);
}

bool EPropertyInt::SetValue(double value)
{
    // Cut toward zero; a number the variable cannot hold is refused instead
    // of wrapping around.
    const double cut = std::trunc(value);
    if (!(cut >= std::numeric_limits<int>::min() && cut <= std::numeric_limits<int>::max()))
        return false;
    return Offer(*static_cast<int*>(value_), static_cast<int>(cut));
}

// Moves the stored number by delta, regardless of the display factor. The sum is made in double,
// so a step past the largest int does not overflow and is refused in SetValue.
bool EPropertyInt::Step(int delta)
{
    if (!value_)
        return false;
    const double next = GetValue() + delta;
    if (!(minimum == 0 && maximum == 0) && !(next >= minimum && next <= maximum))
        return false;
    return SetValue(next);
}

// ---------------------------------------------------------------- other kinds

EPropertyFont::EPropertyFont(IPropertyHost* host, std::string name, QFont* value)
    : EProperty(host, std::move(name), value, true)
{
}

std::string EPropertyFont::GetTextValue() const
{
    return value_ ? Value()->family().toStdString() : std::string();
}

// Asks the host first and changes the font only on its consent. Without a host the font stays as
// it is, and the same font chosen again is offered again.
bool EPropertyFont::OfferFont(const QFont& font)
{
    if (!value_)
        return false;
    // The host sees the description; the font is made again from it.
    const QString description = font.toString();
    if (!host_ || !host_->PropertyChanging(value_, &description))
        return false;
    QFont made;
    made.fromString(description);
    *Value() = made;
    return true;
}

EPropertyColor::EPropertyColor(IPropertyHost* host, std::string name, PropColor* value, bool enabled)
    : EProperty(host, std::move(name), value, enabled)
{
}

std::string EPropertyColor::GetTextValue() const
{
    if (!value_)
        return {};
    const PropColor c = *Value();
    return FormatC("%d,%d,%d", PropRed(c), PropGreen(c), PropBlue(c));
}

bool EPropertyColor::ApplyEdit(const std::string& editText)
{
    if (!value_)
        return false;
    int rgb[3];
    // Commas are tried first, then blanks. The second attempt starts from the beginning and
    // overwrites whatever the first left in rgb.
    if (!ReadColor(editText, ',', rgb) && !ReadColor(editText, ' ', rgb))
        return false;
    for (int c : rgb)
        if (c < 0 || c > 255)
            return false;
    return OfferColor(MakePropColor(rgb[0], rgb[1], rgb[2]));
}

bool EPropertyColor::OfferColor(PropColor color)
{
    if (!value_ || color == *Value())
        return false;
    return Offer(*Value(), color);
}

EPropertyCheck::EPropertyCheck(IPropertyHost* host, std::string name, uint8_t* value)
    : EProperty(host, std::move(name), value, true)
{
}

// Any value other than 0 counts as checked and turns to 0; 0 turns to 1. IsEnabled also covers the
// null variable.
bool EPropertyCheck::Toggle()
{
    if (!IsEnabled())
        return false;
    uint8_t& var = *static_cast<uint8_t*>(value_);
    return Offer(var, static_cast<uint8_t>(var ? 0 : 1));
}

bool EPropertyCheck::GetNumericValue(double& value) const
{
    if (!value_)
        return false;
    value = IsChecked() ? 1 : 0;
    return true;
}

EPropertyCombo::EPropertyCombo(IPropertyHost* host, std::string name, int* value)
    : EProperty(host, std::move(name), value, true)
{
}

// The first choice with the stored value wins if two share it. A value that matches no choice
// shows as empty text.
std::string EPropertyCombo::GetTextValue() const
{
    if (!value_)
        return {};
    for (const Choice& c : choices_)
        if (c.value == *Value())
            return c.text;
    return {};
}

// The value is the position in the list: the third string added gets 2. Returning the row allows
// calls to be chained.
EPropertyCombo* EPropertyCombo::AddString(std::string text)
{
    const int value = static_cast<int>(choices_.size());
    return AddString(std::move(text), value);
}

EPropertyCombo* EPropertyCombo::AddString(std::string text, int value)
{
    choices_.push_back({std::move(text), value});
    return this;
}

// Takes the position among the choices, not the value stored for it. Picking the choice already in
// force returns false without an offer.
bool EPropertyCombo::Choose(int index)
{
    if (!value_ || index < 0 || index >= static_cast<int>(choices_.size()))
        return false;
    const int v = choices_[static_cast<size_t>(index)].value;
    if (v == *Value())
        return false;
    return Offer(*Value(), v);
}

// Has no variable, so IsEnabled is false whatever the host says.
EPropertySeparator::EPropertySeparator(IPropertyHost* host, std::string name)
    : EProperty(host, std::move(name), nullptr, false)
{
}

// ---------------------------------------------------------------- the list

EProperty* EPropList::AddProperty(std::unique_ptr<EProperty> property)
{
    if (!property)
        return nullptr;
    // The first row added without a page gets one made for it. explicitPages_ stays false, which
    // sets this page apart from those of AddPage.
    if (pages_.empty()) {
        auto page = std::make_unique<Page>();
        page->name = "Default";
        pages_.push_back(std::move(page));
        current_ = 0;
        explicitPages_ = false;
    }
    if (current_ < 0)
        current_ = 0;
    property->level = level_;
    // Only the innermost host of nested AddHostProperties calls is recorded.
    if (!notifiedHosts_.empty())
        property->notifiedHost_ = notifiedHosts_.back();
    EProperty* raw = property.get();
    pages_[static_cast<size_t>(current_)]->properties.push_back(std::move(property));
    return raw;
}

EPropertyString* EPropList::AddString(IPropertyHost* host, const std::string& name, std::string* value, bool enabled)
{
    return Add(std::make_unique<EPropertyString>(host, name, value, enabled));
}

EPropertyCharString* EPropList::AddCharString(IPropertyHost* host, const std::string& name, const char* value,
                                              int length)
{
    return Add(std::make_unique<EPropertyCharString>(host, name, value, length));
}

EPropertyDouble* EPropList::AddDouble(IPropertyHost* host, const std::string& name, double* value,
                                      const std::string& unit, double min, double max, bool enabled)
{
    return Add(std::make_unique<EPropertyDouble>(host, name, value, unit, min, max, enabled));
}

EPropertyFloat* EPropList::AddFloat(IPropertyHost* host, const std::string& name, float* value,
                                    const std::string& unit, double min, double max, bool enabled)
{
    return Add(std::make_unique<EPropertyFloat>(host, name, value, unit, min, max, enabled));
}

EPropertyInt* EPropList::AddInt(IPropertyHost* host, const std::string& name, int* value, const std::string& unit,
                                bool enabled, int min, int max)
{
    return Add(std::make_unique<EPropertyInt>(host, name, value, unit, enabled, min, max));
}

EPropertySpin* EPropList::AddSpin(IPropertyHost* host, const std::string& name, int* value, const std::string& unit,
                                  bool enabled, int min, int max)
{
    return Add(std::make_unique<EPropertySpin>(host, name, value, unit, enabled, min, max));
}

EPropertyFont* EPropList::AddFont(IPropertyHost* host, const std::string& name, QFont* value)
{
    return Add(std::make_unique<EPropertyFont>(host, name, value));
}

EPropertyColor* EPropList::AddColor(IPropertyHost* host, const std::string& name, PropColor* value, bool enabled)
{
    return Add(std::make_unique<EPropertyColor>(host, name, value, enabled));
}

EPropertyCheck* EPropList::AddCheck(IPropertyHost* host, const std::string& name, uint8_t* value)
{
    return Add(std::make_unique<EPropertyCheck>(host, name, value));
}

EPropertyTextblock* EPropList::AddTextblock(IPropertyHost* host, const std::string& name, std::string* value,
                                            bool enabled)
{
    return Add(std::make_unique<EPropertyTextblock>(host, name, value, enabled));
}

EPropertyCombo* EPropList::AddCombo(IPropertyHost* host, const std::string& name, int* value)
{
    return Add(std::make_unique<EPropertyCombo>(host, name, value));
}

EPropertyString* EPropList::AddFile(IPropertyHost* host, const std::string& name, std::string* value,
                                    const std::string& filter)
{
    auto row = std::make_unique<EPropertyString>(host, name, value, true, EProperty::Kind::File);
    // The filter is set while this function still owns the row, as Add takes it over.
    row->filter = filter;
    return Add(std::move(row));
}

EPropertySeparator* EPropList::AddSeparator(IPropertyHost* host, const std::string& name)
{
    return Add(std::make_unique<EPropertySeparator>(host, name));
}

EPropertyString* EPropList::AddDir(IPropertyHost* host, const std::string& name, std::string* value)
{
    return Add(std::make_unique<EPropertyString>(host, name, value, true, EProperty::Kind::Dir));
}

// Lets the supplier fill this list while notified is on top of the stack, so each row added
// meanwhile reports to it in NotifyApplied. Taking it off again gives later rows the outer host,
// or none. A null on either side adds nothing.
void EPropList::AddHostProperties(IPropertyHost* notified, IPropertyHost* supplier)
{
    if (!notified || !supplier)
        return;
    notifiedHosts_.push_back(notified);
    supplier->GetProperties(*this);
    notifiedHosts_.pop_back();
}

void EPropList::AddPage(const std::string& name, int image)
{
    auto page = std::make_unique<Page>();
    page->name = name;
    page->image = image;
    pages_.push_back(std::move(page));
    explicitPages_ = true;
    // Rows added from now on go to the new page.
    current_ = static_cast<int>(pages_.size()) - 1;
}

// Destroys the rows, so pointers from AddProperty or GetProperty must be dropped before this.
void EPropList::Clear()
{
    pages_.clear();
    current_ = -1;
    explicitPages_ = false;
    level_ = 0;
    text_.clear();
}

// Wraps around in both directions: with three pages, 3 selects page 0 and -1 selects page 2. The
// remainder of a negative number is negative in C++, hence the correction by n. Without pages the
// index becomes -1.
void EPropList::SetCurrentPage(int index)
{
    const int n = PageCount();
    if (n == 0) {
        current_ = -1;
        return;
    }
    int i = index % n;
    if (i < 0)
        i += n;
    current_ = i;
}

// Does not wrap, unlike SetCurrentPage; an index out of range gives null.
const EPropList::Page* EPropList::GetPage(int index) const
{
    if (index < 0 || index >= PageCount())
        return nullptr;
    return pages_[static_cast<size_t>(index)].get();
}

// Looks in the current page and wraps: among five rows, -1 is the last and 5 the first. Null comes
// back only when there is no page or no row, so a loop has to stop at PropertyCount and not wait
// for null.
EProperty* EPropList::GetProperty(int index) const
{
    const Page* page = GetPage(current_);
    if (!page || page->properties.empty())
        return nullptr;
    const int n = static_cast<int>(page->properties.size());
    int i = index % n;
    if (i < 0)
        i += n;
    return page->properties[static_cast<size_t>(i)].get();
}

int EPropList::PropertyCount() const
{
    const Page* page = GetPage(current_);
    return page ? static_cast<int>(page->properties.size()) : 0;
}

} // namespace tvx::controls
