#pragma once
// Checks an XML text before a recursive parser sees it: templates and page
// texts come from files and from rows written by other machines, and a deeply
// nested or enormous text must fail cleanly instead of exhausting the stack or
// the memory of the station.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx::app {

struct XmlLimits {
    std::size_t maxBytes = 16u << 20;  // longest text accepted
    int maxDepth = 32;                 // deepest element nesting
    std::size_t maxElements = 200000;  // elements in the whole text
    // Attributes of one element: the parser looks each new name up in a
    // list of the ones before it, so one element of many attributes would
    // cost it time quadratic in their number (40000 took 16 s).
    std::size_t maxAttributes = 1024;
};

// What TinyXML's parser (UTF-8 mode, the text given as it parses it) would
// build of a text: the deepest nesting of elements it reaches and how many
// elements it starts, before it succeeds or stops at its first error. The
// text is read exactly as the parser reads it (declarations with their quoted
// values, comments, CDATA, unknown tags, quoted and unquoted attribute
// values, entities, end tags that must match), without recursion, in time
// linear in the text. The count stops once it passes a limit.
struct XmlShape {
    int depth = 0;
    std::size_t elements = 0;
    std::size_t attributes = 0; // the most of one element
};
XmlShape MeasureXml(std::string_view text, int maxDepth = 1 << 30, std::size_t maxElements = SIZE_MAX,
                    std::size_t maxAttributes = SIZE_MAX);

// True when the parser would stay within the limits on the text. On false,
// *why (when given) says which limit was passed.
bool XmlWithinLimits(std::string_view text, const XmlLimits& limits, std::string* why = nullptr);

// Reads a whole file into text, refusing one longer than maxBytes. False when
// it cannot be read or is too long (*why says which).
bool ReadTextFile(const std::string& path, std::size_t maxBytes, std::string& text,
                  std::string* why = nullptr);

// Line ends as a file loader gives them to the parser: CR LF and lone CR
// become LF.
std::string NormalizeLineEnds(std::string_view text);

// A template, page or settings text as the parser gets it: decoded to UTF-8
// (UTF-8 with or without a byte-order mark, UTF-16 with one, else CP1252),
// every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD
// (the parser would step over the bytes a broken lead byte announces, past
// the text's end even), cut at its first NUL (where the parser stops), line
// ends normalised.
std::string PrepareXmlText(std::string_view raw);

} // namespace tvx::app
