// Fuzz target: the XML check reads a text exactly as TinyXML does. Any input
// goes through the preparation every template and page text gets
// (app::PrepareXmlText), then both the check and TinyXML measure it: the
// deepest element nesting, the number of elements and the most attributes of
// one element must agree, whether the
// parse succeeds or stops at an error (TinyXML keeps what it started).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TinyXmlShape.h"
#include "app/XmlGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string text = tvx::app::PrepareXmlText(raw);
    const tvx::app::XmlShape checked = tvx::app::MeasureXml(text);
    // Deep texts are not handed to TinyXML's recursion (that is what the
    // check is for); inputs of the fuzzer's sizes stay far below this.
    if (checked.depth > 2000) return 0;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const tvx::test::TinyXmlShape parsed = tvx::test::ShapeOf(doc);
    if (parsed.depth != checked.depth || parsed.elements != checked.elements ||
        parsed.attributes != checked.attributes) {
        std::fprintf(stderr, "check depth %d elements %zu attributes %zu, TinyXML depth %d elements %zu attributes %zu\n",
                     checked.depth, checked.elements, checked.attributes, parsed.depth, parsed.elements,
                     parsed.attributes);
        std::abort();
    }
    return 0;
}
