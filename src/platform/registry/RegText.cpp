#include "platform/registry/RegText.h"

#include "platform/fs/TextEncoding.h"

#include <cstdint>
#include <optional>

namespace tvx::registry::text {
namespace {

constexpr std::string_view kRegedit4 = "REGEDIT4";
constexpr const char* kHexDigits = "0123456789abcdef";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using fs::AppendUtf8;
using fs::IsValidUtf8;
using fs::NextUtf8;
std::string FromCp1252(std::string_view s) { return fs::Cp1252ToUtf8(s); }
std::string FromUtf16(const std::vector<uint16_t>& units) { return fs::Utf16ToUtf8(units); }

std::vector<uint16_t> ToUtf16(std::string_view s)
{
    std::vector<uint16_t> out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        uint32_t cp = 0xFFFD;
        if (auto c = NextUtf8(s, pos)) cp = *c;
        else ++pos;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
    }
    return out;
}

// The code units of a hex(1), hex(2) or hex(7) string: UTF-16LE in version
// 5.00 files, single bytes of the Windows code page in REGEDIT4 files.
std::vector<uint16_t> StringUnits(const std::vector<uint8_t>& bytes, bool ansi)
{
    std::vector<uint16_t> units;
    if (ansi) {
        units.assign(bytes.begin(), bytes.end());
    } else {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return units;
}

std::string UnitsToUtf8(const std::vector<uint16_t>& units, bool ansi)
{
    if (!ansi) return FromUtf16(units);
    std::string raw(units.begin(), units.end());
    return FromCp1252(raw);
}

Value StringFromBytes(const std::vector<uint8_t>& bytes, bool ansi)
{
    auto units = StringUnits(bytes, ansi);
    if (!units.empty() && units.back() == 0) units.pop_back();
    return Value::Sz(UnitsToUtf8(units, ansi));
}

// A list of strings each ended by NUL, the list ended by one more NUL. Data
// that lacks the final terminators (some writers leave them out) still reads.
Value MultiFromBytes(const std::vector<uint8_t>& bytes, bool ansi)
{
    auto units = StringUnits(bytes, ansi);
    if (!units.empty() && units.back() == 0) units.pop_back();
    std::vector<std::string> list;
    std::vector<uint16_t> item;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == 0) {
            list.push_back(UnitsToUtf8(item, ansi));
            item.clear();
        } else {
            item.push_back(units[i]);
        }
    }
    if (!item.empty()) list.push_back(UnitsToUtf8(item, ansi));
    return Value::MultiSz(std::move(list));
}

// Reads a quoted text at s[pos] == '"' with the escapes \\ and \"; any other
// backslash stays as written. pos ends after the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out)
{
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out += s[pos + 1];
            pos += 2;
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
            ++pos;
        }
    }
    return false;
}

std::optional<std::vector<uint8_t>> ReadHexBytes(std::string_view s)
{
    std::vector<uint8_t> bytes;
    s = Trim(s);
    if (s.empty()) return bytes;
    while (true) {
        const size_t comma = s.find(',');
        std::string_view item = Trim(s.substr(0, comma));
        if (item.empty()) {
            // Only a trailing comma may leave an empty item.
            if (comma != std::string_view::npos || bytes.empty()) return std::nullopt;
            break;
        }
        if (item.size() > 2) return std::nullopt;
        int v = 0;
        for (char c : item) {
            const int h = HexValue(c);
            if (h < 0) return std::nullopt;
            v = v * 16 + h;
        }
        bytes.push_back(static_cast<uint8_t>(v));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
        if (Trim(s).empty()) break;
    }
    return bytes;
}

// The data after '=' of a value line; nullopt when malformed or of a type the
// store does not hold. deletion is set for "-".
std::optional<Value> ReadData(std::string_view data, bool ansi, bool& deletion)
{
    deletion = false;
    data = Trim(data);
    if (data == "-") {
        deletion = true;
        return Value{};
    }
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        std::string text;
        if (!ReadQuoted(data, pos, text) || !Trim(data.substr(pos)).empty()) return std::nullopt;
        return Value::Sz(std::move(text));
    }
    if (StartsWithNoCase(data, "dword:")) {
        std::string_view digits = Trim(data.substr(6));
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t v = 0;
        for (char c : digits) {
            const int h = HexValue(c);
            if (h < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(h);
        }
        return Value::Dword(v);
    }
    if (!StartsWithNoCase(data, "hex")) return std::nullopt;
    data.remove_prefix(3);
    int type = 3; // plain "hex:" is binary
    if (!data.empty() && data.front() == '(') {
        const size_t close = data.find(')');
        if (close == std::string_view::npos || close < 2 || close > 9) return std::nullopt;
        type = 0;
        for (char c : data.substr(1, close - 1)) {
            const int h = HexValue(c);
            if (h < 0) return std::nullopt;
            type = type * 16 + h;
        }
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return std::nullopt;
    auto bytes = ReadHexBytes(data.substr(1));
    if (!bytes) return std::nullopt;
    switch (type) {
    case 1: // REG_SZ
    case 2: // REG_EXPAND_SZ, kept as text without expansion
        return StringFromBytes(*bytes, ansi);
    case 3:
        return Value::Binary(std::move(*bytes));
    case 4:
        if (bytes->size() != 4) return std::nullopt;
        return Value::Dword(static_cast<uint32_t>((*bytes)[0]) | (static_cast<uint32_t>((*bytes)[1]) << 8) |
                            (static_cast<uint32_t>((*bytes)[2]) << 16) | (static_cast<uint32_t>((*bytes)[3]) << 24));
    case 7:
        return MultiFromBytes(*bytes, ansi);
    default:
        return std::nullopt;
    }
}

// Splits text into lines at CR LF, LF or CR.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void AppendEscaped(std::string& out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// Writes "hex(type):" data with regedit's wrapping: lines stay within about
// 80 columns, each broken after a comma with a trailing backslash.
void AppendHex(std::string& out, std::string_view prefix, const uint8_t* data, size_t size)
{
    size_t lineStart = out.size();
    out += prefix;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) {
            out += ',';
            if (out.size() - lineStart > 76) {
                out += "\\\n  ";
                lineStart = out.size() - 2;
            }
        }
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 15];
    }
    out += '\n';
}

void AppendUnitsLe(std::vector<uint8_t>& bytes, const std::vector<uint16_t>& units)
{
    for (uint16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
}

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string DecodeFile(std::string_view bytes)
{
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
        const bool little = at(0) == 0xFF;
        std::vector<uint16_t> units;
        units.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<uint16_t>(little ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1)));
        return FromUtf16(units);
    }
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) bytes.remove_prefix(3);
    // A REGEDIT4 file written by Windows holds code-page text; a version 5.00
    // file without BOM is UTF-8 (our own), kept byte for byte.
    const std::string_view head = Trim(bytes.substr(0, bytes.find_first_of("\r\n")));
    if (EqualsNoCase(head, kRegedit4) && !IsValidUtf8(bytes)) return FromCp1252(bytes);
    return std::string(bytes);
}

Parsed Parse(std::string_view utf8)
{
    Parsed result;
    const auto lines = Lines(utf8);
    size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty()) ++i;
    if (i == lines.size()) return result;
    const std::string_view header = Trim(lines[i]);
    const bool ansi = EqualsNoCase(header, kRegedit4);
    if (!ansi && !EqualsNoCase(header, kHeader)) return result;
    result.recognised = true;
    ++i;

    std::string currentKey;
    bool inKey = false;
    std::string joined;
    for (; i < lines.size(); ++i) {
        std::string_view line = Trim(lines[i]);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos || close < 2 || !Trim(line.substr(close + 1)).empty()) {
                ++result.skippedLines;
                inKey = false; // values below an unreadable section have no home
                continue;
            }
            std::string_view path = line.substr(1, close - 1);
            Entry e;
            if (path.front() == '-') {
                e.kind = Entry::Kind::DeleteKey;
                e.key = std::string(path.substr(1));
                inKey = false;
            } else {
                e.kind = Entry::Kind::CreateKey;
                e.key = std::string(path);
                currentKey = e.key;
                inKey = true;
            }
            result.entries.push_back(std::move(e));
            continue;
        }
        // A hex value may go on over several lines, each but the last ending
        // in a backslash after a comma (or right after the "hex:" prefix).
        if (line.size() >= 2 && line.back() == '\\' && (line[line.size() - 2] == ',' || line[line.size() - 2] == ':')) {
            joined.assign(line.substr(0, line.size() - 1));
            while (i + 1 < lines.size()) {
                std::string_view next = Trim(lines[i + 1]);
                ++i;
                if (next.size() >= 1 && next.back() == '\\') {
                    joined.append(next.substr(0, next.size() - 1));
                } else {
                    joined.append(next);
                    break;
                }
            }
            line = joined;
        }
        if (!inKey) {
            ++result.skippedLines;
            continue;
        }
        Entry e;
        e.key = currentKey;
        size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            if (!ReadQuoted(line, pos, e.name)) {
                ++result.skippedLines;
                continue;
            }
        } else {
            ++result.skippedLines;
            continue;
        }
        while (pos < line.size() && IsSpace(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            ++result.skippedLines;
            continue;
        }
        bool deletion = false;
        auto value = ReadData(line.substr(pos + 1), ansi, deletion);
        if (!value) {
            ++result.skippedLines;
            continue;
        }
        e.kind = deletion ? Entry::Kind::DeleteValue : Entry::Kind::SetValue;
        if (!deletion) e.value = std::move(*value);
        result.entries.push_back(std::move(e));
    }
    return result;
}

void AppendHeader(std::string& out)
{
    out += kHeader;
    out += "\n\n";
}

void AppendSection(std::string& out, std::string_view keyPath)
{
    out += '[';
    out += keyPath;
    out += "]\n";
}

void AppendValue(std::string& out, std::string_view name, const Value& value)
{
    std::string prefix;
    if (name.empty()) prefix = "@";
    else AppendEscaped(prefix, name);
    prefix += '=';
    switch (value.type) {
    case ValueType::Sz:
        // A quoted text cannot hold line breaks or NUL: such texts go as hex(1).
        if (value.text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
            out += prefix;
            AppendEscaped(out, value.text);
            out += '\n';
        } else {
            std::vector<uint8_t> bytes;
            auto units = ToUtf16(value.text);
            units.push_back(0);
            AppendUnitsLe(bytes, units);
            AppendHex(out, prefix + "hex(1):", bytes.data(), bytes.size());
        }
        break;
    case ValueType::Dword: {
        char buf[16];
        for (int i = 0; i < 8; ++i) buf[i] = kHexDigits[(value.dword >> (28 - 4 * i)) & 15];
        out += prefix;
        out += "dword:";
        out.append(buf, 8);
        out += '\n';
        break;
    }
    case ValueType::Binary:
        AppendHex(out, prefix + "hex:", value.bytes.data(), value.bytes.size());
        break;
    case ValueType::MultiSz: {
        std::vector<uint8_t> bytes;
        for (const auto& s : value.strings) {
            auto units = ToUtf16(s);
            units.push_back(0);
            AppendUnitsLe(bytes, units);
        }
        AppendUnitsLe(bytes, {0});
        AppendHex(out, prefix + "hex(7):", bytes.data(), bytes.size());
        break;
    }
    }
}

} // namespace tvx::registry::text
