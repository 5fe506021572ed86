#pragma once
// The shape of what TinyXML built: its deepest element nesting, its element
// count and the most attributes of one element, walked without recursion (a deep tree must not overflow the
// stack of the walk). Shared by the fuzz target and the unit tests that
// compare it with app::MeasureXml.

#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tvx::test {

struct TinyXmlShape {
    int depth = 0;
    std::size_t elements = 0;
    std::size_t attributes = 0; // the most of one element
};

inline TinyXmlShape ShapeOf(const TiXmlNode& root)
{
    TinyXmlShape shape;
    std::vector<std::pair<const TiXmlNode*, int>> pending;
    for (const TiXmlNode* c = root.FirstChild(); c; c = c->NextSibling()) pending.emplace_back(c, 1);
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->Type() != TiXmlNode::TINYXML_ELEMENT) continue;
        ++shape.elements;
        shape.depth = std::max(shape.depth, depth);
        std::size_t attributes = 0;
        for (const TiXmlAttribute* a = node->ToElement()->FirstAttribute(); a; a = a->Next()) ++attributes;
        shape.attributes = std::max(shape.attributes, attributes);
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) pending.emplace_back(c, depth + 1);
    }
    return shape;
}

} // namespace tvx::test
