#include "app/XmlGuard.h"

#include "platform/fs/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <unordered_set>
#include <vector>

namespace tvx::app {
namespace {

void SetWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

// Reads a text the way TinyXML's parser (UTF-8 mode) reads it, step for step,
// without building anything: where it starts an element, how deep its
// recursion goes, and where it stops, on success or at its first error. Each
// function answers the position after what it read, kFail where the parser
// fails (which ends its whole parse), or the end of the text. The text ends at
// its first NUL, as the parser's C string does.
class TinyXmlReader {
public:
    static constexpr std::size_t kFail = std::string_view::npos;

    TinyXmlReader(std::string_view text, int maxDepth, std::size_t maxElements, std::size_t maxAttributes)
        : s_(text.substr(0, text.find('\0'))), n_(s_.size()), maxDepth_(maxDepth), maxElements_(maxElements),
          maxAttributes_(maxAttributes)
    {
    }

    XmlShape Run()
    {
        std::size_t p = SkipWhiteSpace(0);
        // Document level: nodes until the end, an error, or anything that is
        // not a node (text after the root stops the parser quietly).
        while (p < n_ && s_[p] == '<' && !stopped_) {
            p = Node(p);
            if (p == kFail) break;
            p = SkipWhiteSpace(p);
        }
        return shape_;
    }

private:
    char At(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }

    static bool IsWhiteSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    // Letters for names: ASCII letters, and every byte from 127 up.
    static bool IsAlpha(char c)
    {
        const auto b = static_cast<unsigned char>(c);
        return b >= 127 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    }
    static bool IsAlphaNum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    bool StartsWith(std::size_t p, std::string_view tag, bool ignoreCase = false) const
    {
        if (p >= n_ || n_ - p < tag.size()) return false;
        for (std::size_t i = 0; i < tag.size(); ++i)
            if (ignoreCase ? Lower(s_[p + i]) != Lower(tag[i]) : s_[p + i] != tag[i]) return false;
        return true;
    }

    // Blanks, and the byte-order marks EF BB BF, EF BF BE and EF BF BF.
    std::size_t SkipWhiteSpace(std::size_t p) const
    {
        while (p < n_) {
            if (static_cast<unsigned char>(s_[p]) == 0xEF && n_ - p >= 3) {
                const auto b1 = static_cast<unsigned char>(s_[p + 1]), b2 = static_cast<unsigned char>(s_[p + 2]);
                if ((b1 == 0xBB && b2 == 0xBF) || (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF))) {
                    p += 3;
                    continue;
                }
            }
            if (!IsWhiteSpace(s_[p])) break;
            ++p;
        }
        return p;
    }

    // A name: a letter or '_', then letters, digits, '_', '-', '.', ':'.
    std::size_t ReadName(std::size_t p, std::string_view* name) const
    {
        if (p >= n_ || !(IsAlpha(s_[p]) || s_[p] == '_')) return kFail;
        const std::size_t start = p;
        while (p < n_ && (IsAlphaNum(s_[p]) || s_[p] == '_' || s_[p] == '-' || s_[p] == '.' || s_[p] == ':')) ++p;
        if (name) *name = s_.substr(start, p - start);
        return p;
    }

    // An entity at '&': a numeric one runs to the first ';' after it and must
    // hold only digits back to its '#' or 'x'; a named one is one of five;
    // anything else is the '&' alone.
    std::size_t Entity(std::size_t p) const
    {
        if (At(p + 1) == '#' && At(p + 2) != '\0') {
            const bool hex = At(p + 2) == 'x';
            if (hex && At(p + 3) == '\0') return kFail;
            const std::size_t semicolon = s_.find(';', p + (hex ? 3 : 2));
            if (semicolon == std::string_view::npos) return kFail;
            for (std::size_t q = semicolon - 1; s_[q] != (hex ? 'x' : '#'); --q) {
                const char c = s_[q];
                const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
                if (!digit) return kFail;
            }
            return semicolon + 1;
        }
        for (std::string_view named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (StartsWith(p, named)) return p + named.size();
        return p + 1;
    }

    // One character of text or of a quoted value: an entity, or a UTF-8
    // sequence as long as its lead byte says.
    std::size_t Char(std::size_t p) const
    {
        const auto b = static_cast<unsigned char>(s_[p]);
        const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        if (length == 1) return s_[p] == '&' ? Entity(p) : p + 1;
        // The parser steps over the whole sequence; past the end it would
        // read beyond the text: a failure here.
        return n_ - p >= length ? p + length : kFail;
    }

    // Text up to end (kept or condensed alike: the same characters are read).
    // Past the end, or where a character fails, the parser fails.
    std::size_t Text(std::size_t p, char end, bool skipBlanks) const
    {
        if (skipBlanks) p = SkipWhiteSpace(p);
        while (p != kFail && p < n_ && s_[p] != end) p = skipBlanks && IsWhiteSpace(s_[p]) ? p + 1 : Char(p);
        if (p == kFail || p >= n_) return kFail;
        return p;
    }

    // name = "value", 'value' or value (unquoted: up to a blank, '/' or '>';
    // a quote inside fails).
    std::size_t Attribute(std::size_t p, std::string_view* name) const
    {
        p = ReadName(p, name);
        if (p == kFail || p >= n_) return kFail;
        p = SkipWhiteSpace(p);
        if (p >= n_ || s_[p] != '=') return kFail;
        p = SkipWhiteSpace(p + 1);
        if (p >= n_) return kFail;
        if (s_[p] == '\'' || s_[p] == '"') {
            p = Text(p + 1, s_[p], false);
            if (p == kFail) return kFail;
            ++p;
            return p < n_ ? p : kFail;
        }
        while (p < n_ && !IsWhiteSpace(s_[p]) && s_[p] != '/' && s_[p] != '>') {
            if (s_[p] == '\'' || s_[p] == '"') return kFail;
            ++p;
        }
        return p;
    }

    // "<?xml" up to its '>': the version, encoding and standalone values are
    // read as attributes (quotes honoured); other words up to a blank or '>'.
    std::size_t Declaration(std::size_t p) const
    {
        p += 5;
        while (p < n_) {
            if (s_[p] == '>') return p + 1;
            p = SkipWhiteSpace(p);
            if (StartsWith(p, "version", true) || StartsWith(p, "encoding", true) ||
                StartsWith(p, "standalone", true)) {
                p = Attribute(p, nullptr);
                if (p == kFail) return kFail;
            } else {
                while (p < n_ && s_[p] != '>' && !IsWhiteSpace(s_[p])) ++p;
            }
        }
        return kFail;
    }

    // Up to just past the terminator, else the end of the text.
    std::size_t Through(std::size_t from, std::string_view terminator) const
    {
        const std::size_t at = s_.find(terminator, from);
        return at == std::string_view::npos ? n_ : at + terminator.size();
    }

    // One node at '<', as the parser identifies it. An element is read whole,
    // its content included (elements open on an explicit stack, so a deep
    // text costs no stack here).
    std::size_t Node(std::size_t p)
    {
        if (StartsWith(p, "<?xml", true)) return Declaration(p);
        if (StartsWith(p, "<!--")) return Through(p + 4, "-->");
        if (StartsWith(p, "<![CDATA[")) {
            const std::size_t end = s_.find("]]>", p + 9);
            if (end == std::string_view::npos || end + 3 >= n_) return kFail;
            return end + 3;
        }
        if (StartsWith(p, "<!") || !(IsAlpha(At(p + 1)) || At(p + 1) == '_')) return Through(p + 1, ">");
        return Element(p);
    }

    // Counts an element the parser starts; false once a limit is passed.
    bool Start(std::size_t depth)
    {
        ++shape_.elements;
        shape_.depth = std::max(shape_.depth, static_cast<int>(depth));
        if (static_cast<int>(depth) > maxDepth_ || shape_.elements > maxElements_) stopped_ = true;
        return !stopped_;
    }

    // A start tag at p+1: its name, its attributes (no name twice), then "/>"
    // or '>'. Sets *empty for "/>".
    std::size_t StartTag(std::size_t p, std::string_view* name, bool* empty)
    {
        // The parser skips blanks (a byte-order mark too) before the name.
        p = ReadName(SkipWhiteSpace(p + 1), name);
        if (p == kFail || p >= n_) return kFail;
        // Emptied as a fresh set after a tag of many attributes, so that
        // clearing never costs more than the tag that filled it.
        if (seen_.bucket_count() > 64)
            seen_ = {};
        else
            seen_.clear();
        while (p < n_) {
            p = SkipWhiteSpace(p);
            if (p >= n_) return kFail;
            if (s_[p] == '/') {
                if (At(p + 1) != '>') return kFail;
                *empty = true;
                return p + 2;
            }
            if (s_[p] == '>') {
                *empty = false;
                return p + 1;
            }
            std::string_view attribute;
            p = Attribute(p, &attribute);
            if (p == kFail || p >= n_ || !seen_.insert(attribute).second) return kFail;
            shape_.attributes = std::max(shape_.attributes, seen_.size());
            if (shape_.attributes > maxAttributes_) {
                stopped_ = true;
                return kFail;
            }
        }
        return kFail;
    }

    std::size_t Element(std::size_t p)
    {
        std::vector<std::string_view> open;
        std::string_view name;
        bool empty = false;
        if (!Start(1)) return kFail;
        p = StartTag(p, &name, &empty);
        if (p == kFail || empty) return p;
        open.push_back(name);
        // The content of the innermost open element.
        p = SkipWhiteSpace(p);
        while (!open.empty()) {
            if (p >= n_) return kFail; // no end tag
            if (s_[p] != '<') {
                p = Text(p, '<', true);
            } else if (StartsWith(p, "</")) {
                const std::string_view current = open.back();
                if (!StartsWith(p + 2, current)) return kFail;
                p = SkipWhiteSpace(p + 2 + current.size());
                if (At(p) != '>') return kFail;
                ++p;
                open.pop_back();
            } else if (StartsWith(p, "<?xml", true) || StartsWith(p, "<!") ||
                       !(IsAlpha(At(p + 1)) || At(p + 1) == '_')) {
                p = Node(p);
            } else {
                if (!Start(open.size() + 1)) return kFail;
                p = StartTag(p, &name, &empty);
                if (p != kFail && !empty) open.push_back(name);
            }
            if (p == kFail) return kFail;
            p = SkipWhiteSpace(p);
        }
        return p;
    }

    std::string_view s_;
    std::size_t n_;
    int maxDepth_;
    std::size_t maxElements_;
    std::size_t maxAttributes_;
    bool stopped_ = false;
    XmlShape shape_;
    std::unordered_set<std::string_view> seen_;
};

} // namespace

XmlShape MeasureXml(std::string_view text, int maxDepth, std::size_t maxElements, std::size_t maxAttributes)
{
    return TinyXmlReader(text, maxDepth, maxElements, maxAttributes).Run();
}

bool XmlWithinLimits(std::string_view text, const XmlLimits& limits, std::string* why)
{
    if (text.size() > limits.maxBytes) {
        SetWhy(why, "text too long");
        return false;
    }
    const XmlShape shape = MeasureXml(text, limits.maxDepth, limits.maxElements, limits.maxAttributes);
    if (shape.depth > limits.maxDepth) {
        SetWhy(why, "elements nested too deeply");
        return false;
    }
    if (shape.elements > limits.maxElements) {
        SetWhy(why, "too many elements");
        return false;
    }
    if (shape.attributes > limits.maxAttributes) {
        SetWhy(why, "too many attributes");
        return false;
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

std::string PrepareXmlText(std::string_view raw)
{
    std::string text = fs::DecodeWindowsText(raw);
    if (!fs::IsValidUtf8(text)) {
        std::string valid;
        valid.reserve(text.size() + text.size() / 2);
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t start = pos;
            if (fs::NextUtf8(text, pos)) {
                valid.append(text, start, pos - start);
            } else {
                fs::AppendUtf8(valid, 0xFFFD);
                pos = start + 1;
            }
        }
        text = std::move(valid);
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return NormalizeLineEnds(text);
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
