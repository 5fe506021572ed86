// First cut: the tree in memory only. Persistence, locking and import follow.
#include "platform/registry/RegistryStore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tvx::registry {

Value Value::Sz(std::string s) { Value v; v.type = ValueType::Sz; v.text = std::move(s); return v; }
Value Value::Dword(uint32_t d) { Value v; v.type = ValueType::Dword; v.dword = d; return v; }
Value Value::Binary(std::vector<uint8_t> b) { Value v; v.type = ValueType::Binary; v.bytes = std::move(b); return v; }
Value Value::MultiSz(std::vector<std::string> l) { Value v; v.type = ValueType::MultiSz; v.strings = std::move(l); return v; }

bool Value::operator==(const Value& o) const
{
    if (type != o.type) return false;
    switch (type) {
    case ValueType::Sz: return text == o.text;
    case ValueType::Dword: return dword == o.dword;
    case ValueType::Binary: return bytes == o.bytes;
    case ValueType::MultiSz: return strings == o.strings;
    }
    return false;
}

namespace {
std::string Lower(std::string_view s)
{
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}
} // namespace

struct RegistryStore::Impl {
    std::string path;
    mutable std::mutex mutex;
    std::map<std::string, std::map<std::string, std::pair<std::string, Value>>> keys; // lower path -> values
    std::map<std::string, std::string> keyNames;                                     // lower path -> as written
    uint64_t saves = 0;
};

RegistryStore::RegistryStore(std::string filePath) : impl_(std::make_unique<Impl>()) { impl_->path = std::move(filePath); }
RegistryStore::~RegistryStore() = default;

std::string RegistryStore::DefaultPath()
{
    if (const char* p = std::getenv("TAVOLUX_REGISTRY"); p && *p) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
    return base + "/Orvenda/registry.reg";
}

RegistryStore& RegistryStore::Default()
{
    static RegistryStore store(DefaultPath());
    return store;
}

const std::string& RegistryStore::FilePath() const { return impl_->path; }

bool RegistryStore::KeyExists(std::string_view key) const
{
    std::lock_guard l(impl_->mutex);
    return impl_->keys.count(Lower(key)) != 0;
}

bool RegistryStore::CreateKey(std::string_view key)
{
    std::lock_guard l(impl_->mutex);
    impl_->keys[Lower(key)];
    impl_->keyNames.emplace(Lower(key), std::string(key));
    return true;
}

bool RegistryStore::DeleteKey(std::string_view key)
{
    std::lock_guard l(impl_->mutex);
    const std::string k = Lower(key);
    bool found = false;
    for (auto it = impl_->keys.begin(); it != impl_->keys.end();) {
        if (it->first == k || it->first.rfind(k + "\\", 0) == 0) {
            impl_->keyNames.erase(it->first);
            it = impl_->keys.erase(it);
            found = true;
        } else ++it;
    }
    return found;
}

std::optional<Value> RegistryStore::GetValue(std::string_view key, std::string_view name) const
{
    std::lock_guard l(impl_->mutex);
    auto k = impl_->keys.find(Lower(key));
    if (k == impl_->keys.end()) return std::nullopt;
    auto v = k->second.find(Lower(name));
    if (v == k->second.end()) return std::nullopt;
    return v->second.second;
}

bool RegistryStore::ValueExists(std::string_view key, std::string_view name) const { return GetValue(key, name).has_value(); }

bool RegistryStore::SetValue(std::string_view key, std::string_view name, const Value& value)
{
    std::lock_guard l(impl_->mutex);
    impl_->keyNames.emplace(Lower(key), std::string(key));
    auto& slot = impl_->keys[Lower(key)][Lower(name)];
    if (slot.first.empty()) slot.first = std::string(name);
    slot.second = value;
    return true;
}

bool RegistryStore::DeleteValue(std::string_view key, std::string_view name)
{
    std::lock_guard l(impl_->mutex);
    auto k = impl_->keys.find(Lower(key));
    return k != impl_->keys.end() && k->second.erase(Lower(name)) != 0;
}

std::vector<std::string> RegistryStore::ListValues(std::string_view key) const
{
    std::lock_guard l(impl_->mutex);
    std::vector<std::string> r;
    auto k = impl_->keys.find(Lower(key));
    if (k != impl_->keys.end())
        for (auto& [lk, v] : k->second) r.push_back(v.first);
    return r;
}

std::vector<std::string> RegistryStore::ListSubkeys(std::string_view key) const
{
    std::lock_guard l(impl_->mutex);
    std::vector<std::string> r;
    const std::string prefix = Lower(key) + "\\";
    for (auto& [lk, name] : impl_->keyNames)
        if (lk.rfind(prefix, 0) == 0 && lk.find('\\', prefix.size()) == std::string::npos)
            r.push_back(name.substr(prefix.size()));
    return r;
}

bool RegistryStore::ImportFile(const std::string&) { return false; }
bool RegistryStore::ImportText(std::string_view) { return false; }
std::string RegistryStore::ExportText() const { return {}; }
uint64_t RegistryStore::SaveCount() const { return impl_->saves; }

} // namespace tvx::registry
