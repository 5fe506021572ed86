#include "platform/fs/ConfinedPath.h"

namespace tvx::fs {

std::vector<std::string_view> SplitPathComponents(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            if (i > start)
                parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool IsPlainComponent(std::string_view c)
{
    if (c.empty() || c == "." || c == "..")
        return false;
    for (char ch : c)
        if (ch == '\0' || IsSeparator(ch))
            return false;
    const bool letter = (c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z');
    if (c.size() >= 2 && letter && c[1] == ':')
        return false;
    return true;
}

std::string WithTrailingSlash(std::string folder)
{
    if (folder.empty() || !IsSeparator(folder.back()))
        folder += '/';
    return folder;
}

std::optional<std::string> JoinConfined(std::string_view root, std::string_view relative)
{
    if (root.empty() || relative.empty() || IsSeparator(relative.front()))
        return std::nullopt;
    if (relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string out = WithTrailingSlash(std::string(root));
    const size_t rootLength = out.size();
    for (std::string_view part : SplitPathComponents(relative)) {
        if (part == ".")
            continue;
        if (!IsPlainComponent(part))
            return std::nullopt;
        if (out.size() > rootLength)
            out += '/';
        out.append(part);
    }
    if (out.size() == rootLength)
        return std::nullopt; // nothing but separators and "."
    return out;
}

} // namespace tvx::fs
