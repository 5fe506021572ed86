#pragma once
// Checks an XML text before a recursive parser sees it: templates and page
// texts come from files and from rows written by other machines, and a deeply
// nested or enormous text must fail cleanly instead of exhausting the stack or
// the memory of the station.

#include <cstddef>
#include <string>
#include <string_view>

namespace tvx::app {

struct XmlLimits {
    std::size_t maxBytes = 16u << 20;  // longest text accepted
    int maxDepth = 32;                 // deepest element nesting
    std::size_t maxElements = 200000;  // elements in the whole text
};

// True when the text stays within the limits. On false, *why (when given)
// says which limit was passed. The scan reads comments, CDATA sections,
// processing instructions, declarations, unknown tags and quoted attribute
// values where TinyXML ends them, so that no element the parser would nest is
// hidden from it; it does not validate: malformed text that passes is left to
// the parser to refuse.
bool XmlWithinLimits(std::string_view text, const XmlLimits& limits, std::string* why = nullptr);

// Reads a whole file into text, refusing one longer than maxBytes. False when
// it cannot be read or is too long (*why says which).
bool ReadTextFile(const std::string& path, std::size_t maxBytes, std::string& text,
                  std::string* why = nullptr);

// Line ends as a file loader gives them to the parser: CR LF and lone CR
// become LF.
std::string NormalizeLineEnds(std::string_view text);

} // namespace tvx::app
