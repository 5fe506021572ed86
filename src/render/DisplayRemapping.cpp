#include "render/DisplayRemapping.h"

#include "app/NumberText.h"
#include "app/StationPaths.h"
#include "app/XmlGuard.h"

#include <tinyxml.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace tvx::render {
namespace {

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<int, int>& Table()
{
    static std::map<int, int> table;
    return table;
}

// A remapping file is a handful of lines; anything larger is not one.
constexpr std::size_t kMaxFileBytes = 1u << 20;

} // namespace

bool LoadDisplayRemapping(const std::string& path)
{
    std::string text, why;
    app::XmlLimits limits;
    limits.maxBytes = kMaxFileBytes;
    if (!app::ReadTextFile(path, kMaxFileBytes, text, &why)) {
        if (!why.empty() && why.rfind("cannot open", 0) != 0)
            std::fprintf(stderr, "Display remapping not loaded: %s\n", why.c_str());
        return false;
    }
    // Checked as the parser reads it: the prepared text, in UTF-8 mode.
    const std::string normalized = app::PrepareXmlText(text);
    if (!app::XmlWithinLimits(normalized, limits, &why)) {
        std::fprintf(stderr, "Display remapping not loaded: %s\n", why.c_str());
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(normalized.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        std::fprintf(stderr, "Display remapping not loaded: %s: %s\n", path.c_str(), doc.ErrorDesc());
        return false;
    }
    std::vector<std::pair<int, int>> ordered;
    if (const TiXmlElement* root = doc.FirstChildElement()) {
        for (const TiXmlElement* e = root->FirstChildElement("Display"); e; e = e->NextSiblingElement())
            ordered.emplace_back(app::AtoiC(e->Attribute("original")), app::AtoiC(e->Attribute("remapped")));
    }
    std::lock_guard guard(TableLock());
    for (const auto& [given, remapped] : ordered)
        Table()[given] = remapped;
    return true;
}

bool LoadDisplayRemapping()
{
    return LoadDisplayRemapping(app::ExecutableFolder() + kDisplayRemappingFile);
}

int RemapDisplay(int display)
{
    std::lock_guard guard(TableLock());
    const auto it = Table().find(display);
    return it == Table().end() ? display : it->second;
}

std::map<int, int> DisplayRemapTable()
{
    std::lock_guard guard(TableLock());
    return Table();
}

void ClearDisplayRemapping()
{
    std::lock_guard guard(TableLock());
    Table().clear();
}

} // namespace tvx::render
