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

// Whether a '<' followed by this byte opens an element for TinyXML: a
// letter, '_' or any byte of a multi-byte character. After any other byte
// the parser reads an unknown construct up to its first '>'.
bool StartsElementName(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 127;
}

// Skips to just past the terminator; npos when it is missing.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view terminator)
{
    const std::size_t at = text.find(terminator, from);
    return at == std::string_view::npos ? at : at + terminator.size();
}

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
        } else if (rest.starts_with("<?") || rest.starts_with("<!") ||
                   (!rest.starts_with("</") && (rest.size() < 2 || !StartsElementName(rest[1])))) {
            // Declarations, processing instructions, doctypes and unknown
            // tags end, for the parser, at their first '>' (quotes or "?>"
            // notwithstanding): whatever follows is scanned.
            next = SkipPast(text, lt + 1, ">");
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
