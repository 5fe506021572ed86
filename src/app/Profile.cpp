#include "app/Profile.h"

#include "app/KeyWinApp.h"
#include "app/StationPaths.h"

#include <cstdio>
#include <stdexcept>

namespace tvx::profile {
namespace {
app::CKeyWinApp& App()
{
    app::CKeyWinApp* a = app::AfxGetApp();
    if (!a)
        throw std::logic_error("profile read before the application object exists");
    return *a;
}
} // namespace

std::string KeyName(const char* pattern, int index)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, index);
    return buf;
}

std::string DefaultOf(const TextKey& key)
{
    switch (key.kind) {
    case TextDefault::Literal:
    case TextDefault::GivenByReader: return key.def;
    case TextDefault::UnderStationRoot: return app::StationRoot() + key.def;
    case TextDefault::UnderApplicationPath: return GetText(program::ApplicationPath) + key.def;
    case TextDefault::ExeFolder: return app::ExecutableFolder();
    }
    return key.def;
}

int GetInt(const IntKey& key)
{
    return static_cast<int>(App().GetProfileInt(key.section, key.key, key.def));
}

int GetInt(const IndexedIntKey& key, int index)
{
    return static_cast<int>(App().GetProfileInt(key.section, KeyName(key.key, index), key.def));
}

std::string GetText(const TextKey& key) { return App().GetProfileString(key.section, key.key, DefaultOf(key)); }

std::string GetText(const TextKey& key, const std::string& def)
{
    return App().GetProfileString(key.section, key.key, def);
}

std::string GetText(const IndexedTextKey& key, int index)
{
    return App().GetProfileString(key.section, KeyName(key.key, index), key.def);
}

bool SetInt(const IntKey& key, int value) { return App().WriteProfileInt(key.section, key.key, value); }

bool SetInt(const IndexedIntKey& key, int index, int value)
{
    return App().WriteProfileInt(key.section, KeyName(key.key, index), value);
}

bool SetText(const TextKey& key, const std::string& value)
{
    return App().WriteProfileString(key.section, key.key, value);
}

bool SetText(const IndexedTextKey& key, int index, const std::string& value)
{
    return App().WriteProfileString(key.section, KeyName(key.key, index), value);
}

} // namespace tvx::profile
