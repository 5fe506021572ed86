#include "app/ResolvePath.h"

#include "app/Helpers.h"
#include "app/Profile.h"
#include "platform/fs/ConfinedPath.h"

#include <filesystem>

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
        return profile::GetText(key, profile::DefaultUnder(key, applicationPath));
    };
    const std::string framePath = underApplication(p::FramePath);
    const std::string effectPath = underApplication(p::EffectPath);
    const std::string imagePath = underApplication(p::ImagePath);

    switch (kind) {
    case ResolvePhoto: {
        // The last three components (operator code, roll, file name), each a
        // plain name, under this station's photo folder: a name recorded by
        // another station under its own database folder resolves here. A
        // name of fewer components, or with "..", a drive or an empty piece
        // among the three, resolves to nothing.
        const auto parts = fs::SplitPathComponents(name);
        if (name.find('\0') != std::string::npos)
            return {};
        // A shorter name (a background "sfondi\fiori.jpg", a logo
        // "logo.png") is a picture of the station's own folder.
        if (parts.size() < 3)
            return fs::JoinConfined(applicationPath, name).value_or(std::string());
        const size_t cut = FindNthLastOf(name, "\\/", 3);
        if (cut != std::string::npos && fs::SplitPathComponents(std::string_view(name).substr(cut + 1)).size() != 3)
            return {}; // an empty piece among the last three
        std::string out = fs::WithTrailingSlash(databasePath) + "images/";
        for (size_t i = parts.size() - 3; i < parts.size(); ++i) {
            if (!fs::IsPlainComponent(parts[i]))
                return {};
            out.append(parts[i]);
            if (i + 1 < parts.size())
                out += '/';
        }
        return out;
    }
    case ResolveFrame: return fs::JoinConfined(framePath, name).value_or(std::string());
    case ResolveEffect: return fs::JoinConfined(effectPath, name).value_or(std::string());
    case ResolveImage: return fs::JoinConfined(imagePath, name).value_or(std::string());
    default:
        // Group pictures and any other kind: the station's own folder.
        return fs::JoinConfined(applicationPath, name).value_or(std::string());
    }
}

bool IsInPhotoFolder(const std::string& path)
{
    if (path.empty())
        return false;
    const std::filesystem::path folder =
        (std::filesystem::path(fs::WithTrailingSlash(profile::GetText(profile::program::DatabasePath))) / "images")
            .lexically_normal();
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    if (!file.is_absolute() || !folder.is_absolute())
        return false;
    auto f = folder.begin(), p = file.begin();
    for (; f != folder.end() && !f->empty(); ++f, ++p)
        if (p == file.end() || *p != *f)
            return false;
    // Something below the folder, not the folder itself.
    return p != file.end() && !p->empty();
}

} // namespace tvx::app
