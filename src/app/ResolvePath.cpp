#include "app/ResolvePath.h"

#include "app/Helpers.h"
#include "app/Profile.h"
#include "platform/fs/ConfinedPath.h"

namespace tvx::app {

std::string ResolvePath(int kind, const std::string& name)
{
    namespace p = profile::program;
    // All five are read at every call, in this order, so each is written back
    // when missing whatever kind is asked for. The folder defaults follow
    // "Application Path", read once here rather than once per folder.
    const std::string applicationPath = profile::GetText(p::ApplicationPath);
    const std::string databasePath = profile::GetText(p::DatabasePath);
    const auto underApplication = [&](const profile::TextKey& key) {
        return profile::GetText(key, applicationPath + key.def);
    };
    const std::string framePath = underApplication(p::FramePath);
    const std::string effectPath = underApplication(p::EffectPath);
    const std::string imagePath = underApplication(p::ImagePath);

    switch (kind) {
    case ResolvePhoto: {
        const size_t cut = FindNthLastOf(name, "\\/", 3);
        if (cut == std::string::npos)
            return {};
        const std::string tail = name.substr(cut + 1);
        const auto parts = fs::SplitPathComponents(tail);
        // Exactly three plain pieces: an empty piece or a ".." is no photo name.
        if (parts.size() != 3)
            return {};
        for (auto part : parts)
            if (!fs::IsPlainComponent(part))
                return {};
        std::string out = fs::WithTrailingSlash(databasePath) + "images/";
        out.append(parts[0]).append("/").append(parts[1]).append("/").append(parts[2]);
        return out;
    }
    case ResolveFrame: return fs::JoinConfined(framePath, name).value_or(std::string());
    case ResolveEffect: return fs::JoinConfined(effectPath, name).value_or(std::string());
    case ResolveImage: return fs::JoinConfined(imagePath, name).value_or(std::string());
    default: return name;
    }
}

} // namespace tvx::app
