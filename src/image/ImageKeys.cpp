#include "image/ImageKeys.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"

#include <mutex>

namespace tvx::image {
namespace {
std::mutex g_secondMutex;
std::optional<ImageKey> g_second;
bool g_secondEnabled = false;
} // namespace

std::optional<ImageKey> DefaultImageKey()
{
    if (!app::AfxGetApp())
        return std::nullopt;
    try {
        const std::vector<uint8_t> bytes = profile::GetBinary(profile::program::ProtectedJpegKey);
        if (bytes.size() != ImageKey{}.bytes.size())
            return std::nullopt;
        ImageKey key;
        std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ImageKey> ResolveImageKey(const ImageKey* key)
{
    if (key)
        return *key;
    return DefaultImageKey();
}

void SetSecondImageKey(const ImageKey* key, bool enabled)
{
    std::lock_guard lock(g_secondMutex);
    if (key)
        g_second = *key;
    else
        g_second.reset();
    g_secondEnabled = enabled;
}

std::optional<ImageKey> SecondImageKey()
{
    std::lock_guard lock(g_secondMutex);
    if (!g_secondEnabled)
        return std::nullopt;
    return g_second;
}

} // namespace tvx::image
