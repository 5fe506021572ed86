#include "app/Profile.h"

#include "app/KeyWinApp.h"
#include "app/StationPaths.h"
#include "platform/fs/ConfinedPath.h"

#include <cstdio>
#include <string_view>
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

std::string DefaultUnder(const TextKey& key, const std::string& applicationPath)
{
    using fs::IsSeparator;
    std::string_view folder = applicationPath;
    std::string_view rest = key.def;
    if (folder.empty())
        return std::string(rest);
    // Keep a root of separators only as one separator.
    while (folder.size() > 1 && IsSeparator(folder.back()))
        folder.remove_suffix(1);
    while (!rest.empty() && IsSeparator(rest.front()))
        rest.remove_prefix(1);
    std::string out(folder);
    if (!IsSeparator(out.back()))
        out += '/';
    out += rest;
    return out;
}

std::string DefaultOf(const TextKey& key)
{
    switch (key.kind) {
    case TextDefault::Literal:
    case TextDefault::GivenByReader: return key.def;
    case TextDefault::UnderStationRoot: return app::StationRoot() + key.def;
    case TextDefault::UnderApplicationPath: return DefaultUnder(key, GetText(program::ApplicationPath));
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

std::vector<uint8_t> GetBinary(const BinaryKey& key)
{
    app::CKeyWinApp& a = App();
    const std::string path = a.SectionKeyPath(key.section);
    const auto* d = reinterpret_cast<const uint8_t*>(key.def);
    std::vector<uint8_t> def(d, d + key.defLen);
    std::vector<uint8_t> value = def;
    if (auto v = a.Store().GetValue(path, key.key); v && v->type == registry::ValueType::Binary)
        value = std::move(v->bytes);
    if (value == def) {
        // Only a value still missing (or of another type) takes the default:
        // another process may have stored one since this one last looked.
        registry::Value stored;
        a.Store().SetValueIfMissing(path, key.key, registry::Value::Binary(def), &stored);
        if (stored.type == registry::ValueType::Binary)
            value = std::move(stored.bytes);
    }
    return value;
}

bool SetBinary(const BinaryKey& key, const std::vector<uint8_t>& value)
{
    app::CKeyWinApp& a = App();
    return a.Store().SetValue(a.SectionKeyPath(key.section), key.key, registry::Value::Binary(value));
}

} // namespace tvx::profile
