#include "app/XmlGuard.h"

#include <cstdint>
#include <fstream>

namespace tvx::app {
namespace {

void SetWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

// Skips to just past the terminator; npos when it is missing.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view terminator)
{
    const std::size_t at = text.find(terminator, from);
    return at == std::string_view::npos ? at : at + terminator.size();
}

bool IsUtf8(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// CP1252 0x80..0x9F; 0xFFFD where the code page defines nothing.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

} // namespace

bool XmlWithinLimits(std::string_view text, const XmlLimits& limits, std::string* why)
{
    if (text.size() > limits.maxBytes) {
        SetWhy(why, "text too long");
        return false;
    }
    int depth = 0;
    std::size_t elements = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos)
            break;
        std::string_view rest = text.substr(lt);
        std::size_t next = std::string_view::npos;
        if (rest.starts_with("<!--")) {
            next = SkipPast(text, lt + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = SkipPast(text, lt + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = SkipPast(text, lt + 2, "?>");
        } else if (rest.starts_with("<!")) {
            next = SkipPast(text, lt + 2, ">");
        } else if (rest.starts_with("</")) {
            next = SkipPast(text, lt + 2, ">");
            if (depth > 0)
                --depth;
        } else {
            // A start tag: walk its attributes, honouring quotes, to its '>'.
            std::size_t j = lt + 1;
            char quote = 0;
            bool closed = false;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    closed = true;
                    break;
                }
            }
            if (!closed)
                break;  // unterminated: the parser refuses it
            ++elements;
            if (elements > limits.maxElements) {
                SetWhy(why, "too many elements");
                return false;
            }
            if (text[j - 1] != '/') {
                ++depth;
                if (depth > limits.maxDepth) {
                    SetWhy(why, "elements nested too deeply");
                    return false;
                }
            }
            next = j + 1;
        }
        if (next == std::string_view::npos)
            break;
        i = next;
    }
    return true;
}

bool ReadTextFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string* why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetWhy(why, "cannot open " + path);
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        SetWhy(why, "cannot read " + path);
        return false;
    }
    if (static_cast<std::uint64_t>(size) > maxBytes) {
        SetWhy(why, "file too long: " + path);
        return false;
    }
    in.seekg(0, std::ios::beg);
    text.assign(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(text.data(), size)) {
        SetWhy(why, "cannot read " + path);
        return false;
    }
    return true;
}

std::string Utf8FromUtf8OrCp1252(std::string_view text)
{
    if (IsUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            AppendUtf8(out, kCp1252High[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string NormalizeLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace tvx::app
