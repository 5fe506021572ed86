#include "printers/Registry.h"

#include "app/KeyWinApp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvx::printers {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

registry::RegistryStore& DefaultStore()
{
    if (app::CKeyWinApp* a = app::AfxGetApp())
        return a->Store();
    return registry::RegistryStore::Default();
}

std::string Join(const std::string& root, const std::string& path)
{
    if (path.empty())
        return root;
    return root + "\\" + path;
}

} // namespace

std::string EscapeKeyComponent(const std::string& component)
{
    if (component == "." || component == "..") {
        std::string out;
        for (size_t i = 0; i < component.size(); ++i)
            out += "%2E";
        return out;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(component.size());
    for (unsigned char c : component) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == '%' || c == '[' || c == ']') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---- CRegEntry -------------------------------------------------------------

CRegEntry::CRegEntry(CRegistry* owner, std::string name) : owner_(owner), name_(std::move(name)) {}

void CRegEntry::Load(const registry::Value& value)
{
    switch (value.type) {
    case registry::ValueType::Sz: kind_ = RegKind::String; text_ = value.text; break;
    case registry::ValueType::Dword: kind_ = RegKind::Dword; dword_ = value.dword; break;
    case registry::ValueType::Binary: kind_ = RegKind::Binary; binary_ = value.bytes; break;
    case registry::ValueType::MultiSz: kind_ = RegKind::MultiString; multi_ = value.strings; break;
    }
    exists_ = true;
}

void CRegEntry::WriteThrough()
{
    exists_ = true;
    if (!owner_ || (owner_->flags_ & kRegLoading) || name_.empty() || !owner_->CanWrite())
        return;
    registry::Value v;
    switch (kind_) {
    case RegKind::String: v = registry::Value::Sz(text_); break;
    case RegKind::Dword: v = registry::Value::Dword(dword_); break;
    case RegKind::Binary: v = registry::Value::Binary(binary_); break;
    case RegKind::MultiString: v = registry::Value::MultiSz(multi_); break;
    case RegKind::None: owner_->AfterWrite(); return;
    }
    owner_->Store().SetValue(owner_->FullKey(), name_, v);
    owner_->AfterWrite();
}

void CRegEntry::BeforeRead()
{
    if (owner_ && (owner_->flags_ & kRegNoCache) && !(owner_->flags_ & kRegLoading) && !name_.empty())
        owner_->Refresh();
}

bool CRegEntry::SetString(const std::string& text)
{
    if (text.size() >= kMaxRegValue || text.find('\0') != std::string::npos)
        return false;
    kind_ = RegKind::String;
    text_ = text;
    convertible_ = true;
    WriteThrough();
    return true;
}

bool CRegEntry::SetDword(uint32_t value)
{
    kind_ = RegKind::Dword;
    dword_ = value;
    convertible_ = true;
    WriteThrough();
    return true;
}

bool CRegEntry::SetBinary(const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0 || count > kMaxRegValue)
        return false;
    kind_ = RegKind::Binary;
    binary_.assign(bytes, bytes + count);
    WriteThrough();
    return true;
}

bool CRegEntry::SetMulti(const char* texts, size_t size)
{
    if (!texts && size)
        return false;
    if (size > kMaxRegValue)
        return false;
    std::vector<std::string> list;
    size_t i = 0;
    while (i < size) {
        const size_t len = strnlen(texts + i, size - i);
        if (len == 0)
            break; // the empty text ends the list
        list.emplace_back(texts + i, len);
        i += len + 1;
    }
    kind_ = RegKind::MultiString;
    multi_ = std::move(list);
    WriteThrough();
    return true;
}

bool CRegEntry::SetMultiAt(size_t index, const std::string& text)
{
    if (kind_ != RegKind::None && kind_ != RegKind::MultiString)
        return false;
    if (index > multi_.size() || text.empty() || text.size() >= kMaxRegValue)
        return false;
    size_t total = 1;
    for (size_t i = 0; i < multi_.size(); ++i)
        if (i != index)
            total += multi_[i].size() + 1;
    if (total + text.size() + 1 > kMaxRegValue)
        return false;
    if (index == multi_.size())
        multi_.push_back(text);
    else
        multi_[index] = text;
    kind_ = RegKind::MultiString;
    WriteThrough();
    return true;
}

bool CRegEntry::RemoveMultiAt(size_t index)
{
    if (kind_ != RegKind::MultiString || index >= multi_.size())
        return false;
    multi_.erase(multi_.begin() + static_cast<std::ptrdiff_t>(index));
    WriteThrough();
    return true;
}

std::string CRegEntry::GetString()
{
    BeforeRead();
    switch (kind_) {
    case RegKind::String: return text_;
    case RegKind::Binary: {
        size_t n = 0;
        while (n < binary_.size() && binary_[n] != 0)
            ++n;
        return std::string(binary_.begin(), binary_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    case RegKind::Dword: return std::to_string(dword_);
    case RegKind::MultiString: return multi_.empty() ? std::string() : multi_.front();
    case RegKind::None: break;
    }
    return {};
}

uint32_t CRegEntry::GetDword()
{
    BeforeRead();
    if (kind_ == RegKind::Dword)
        return dword_;
    if (kind_ == RegKind::String || kind_ == RegKind::Binary) {
        const std::string s = GetString();
        return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0));
    }
    return 0;
}

size_t CRegEntry::GetBinary(uint8_t* buffer, size_t length)
{
    BeforeRead();
    if (kind_ != RegKind::Binary || !buffer)
        return 0;
    const size_t n = std::min(length, binary_.size());
    std::memcpy(buffer, binary_.data(), n);
    return n;
}

size_t CRegEntry::GetBinaryLength()
{
    BeforeRead();
    return kind_ == RegKind::Binary ? binary_.size() : 0;
}

size_t CRegEntry::GetMultiLength()
{
    BeforeRead();
    if (kind_ != RegKind::MultiString || multi_.empty())
        return 0;
    size_t total = 1;
    for (const auto& s : multi_)
        total += s.size() + 1;
    return total;
}

size_t CRegEntry::GetMulti(char* buffer, size_t length)
{
    BeforeRead();
    if (kind_ != RegKind::MultiString || !buffer || length == 0)
        return 0;
    std::string joined;
    for (const auto& s : multi_) {
        joined += s;
        joined += '\0';
    }
    joined += '\0';
    const size_t n = std::min(length, joined.size());
    std::memcpy(buffer, joined.data(), n);
    return n;
}

size_t CRegEntry::GetMultiCount()
{
    BeforeRead();
    return kind_ == RegKind::MultiString ? multi_.size() : 0;
}

std::string CRegEntry::GetMultiAt(size_t index)
{
    BeforeRead();
    if (kind_ != RegKind::MultiString || index >= multi_.size())
        return {};
    return multi_[index];
}

bool CRegEntry::Delete()
{
    if (!owner_ || name_.empty() || !owner_->CanWrite())
        return false;
    const bool ok = owner_->Store().DeleteValue(owner_->FullKey(), name_);
    owner_->AfterWrite();
    if (ok) {
        exists_ = false;
        kind_ = RegKind::None;
    }
    return ok;
}

bool CRegEntry::Assign(CRegEntry& other)
{
    if (&other == this)
        return true;
    if (name_.empty())
        name_ = other.name_;
    switch (other.kind_) {
    case RegKind::String: return SetString(other.text_);
    case RegKind::Dword: return SetDword(other.dword_);
    case RegKind::Binary:
        return other.binary_.empty() ? false : SetBinary(other.binary_.data(), other.binary_.size());
    case RegKind::MultiString:
        kind_ = RegKind::MultiString;
        multi_ = other.multi_;
        WriteThrough();
        return true;
    case RegKind::None: return false;
    }
    return false;
}

// ---- CRegistry -------------------------------------------------------------

CRegistry::CRegistry(unsigned flags, registry::RegistryStore* store)
    : store_(store ? store : &DefaultStore()), flags_(flags & ~kRegLoading)
{
}

CRegistry::~CRegistry() { Close(); }

std::string CRegistry::FullKey() const { return Join(root_, path_); }

bool CRegistry::Open(const std::string& path, const std::string& root, unsigned access, bool internal)
{
    if (!internal && !EqualNoCase(path, path_)) {
        entries_.clear();
        path_ = path;
    }
    root_ = root.empty() ? std::string(kHkeyCurrentUser) : root;
    Close();
    if (path_.empty())
        return false;
    unsigned rights = access;
    if ((flags_ & kRegOpenOnDemand) && !internal)
        rights = kKeyQueryValue | kKeyCreateSubKey;
    if (flags_ & kRegCreate)
        rights |= kKeyCreateSubKey;
    const std::string key = FullKey();
    if (flags_ & kRegCreate) {
        if (!Store().KeyExists(key) && !Store().CreateKey(key))
            return false;
    } else if (!Store().KeyExists(key)) {
        return false;
    }
    open_ = true;
    access_ = rights;
    if (!internal)
        return Refresh();
    return true;
}

void CRegistry::Close()
{
    open_ = false;
    access_ = 0;
}

bool CRegistry::Refresh()
{
    if (flags_ & kRegOpenOnDemand) {
        if (!Open(path_, root_, kKeyQueryValue, true))
            return false;
    }
    if (!open_)
        return false;
    const unsigned saved = flags_;
    flags_ = (flags_ & ~kRegOpenOnDemand) | kRegLoading;
    const std::string key = FullKey();
    for (const std::string& name : Store().ListValues(key)) {
        if (name.size() >= kMaxRegValueName)
            continue;
        std::optional<registry::Value> v = Store().GetValue(key, name);
        if (!v)
            continue;
        // Values larger than the read buffer are not loaded.
        if ((v->type == registry::ValueType::Sz && v->text.size() >= kMaxRegValue) ||
            (v->type == registry::ValueType::Binary && v->bytes.size() > kMaxRegValue))
            continue;
        (*this)[name].Load(*v);
    }
    flags_ = saved;
    if (flags_ & kRegOpenOnDemand)
        Close();
    return true;
}

CRegEntry& CRegistry::operator[](const std::string& name)
{
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (EqualNoCase((*it)->Name(), name))
            return **it;
    entries_.push_back(std::make_unique<CRegEntry>(this, name));
    return *entries_.back();
}

bool CRegistry::AutoOpen(unsigned access)
{
    if (path_.empty())
        return false;
    if ((flags_ & kRegOpenOnDemand) && !open_)
        return Open(path_, root_, access, true);
    return true;
}

bool CRegistry::CanWrite()
{
    if (flags_ & kRegOpenOnDemand)
        return AutoOpen(kKeySetValue | kKeyQueryValue) && open_;
    return open_ && (access_ & kKeySetValue);
}

void CRegistry::AfterWrite()
{
    if (flags_ & kRegOpenOnDemand)
        Close();
}

bool CRegistry::DeleteKey()
{
    if (path_.empty())
        return false;
    const bool ok = Store().DeleteKey(FullKey());
    Close();
    return ok;
}

bool CRegistry::KeyExists(const std::string& path, const std::string& root, registry::RegistryStore* store)
{
    registry::RegistryStore& s = store ? *store : DefaultStore();
    return s.KeyExists(Join(root.empty() ? std::string(kHkeyCurrentUser) : root, path));
}

bool CRegistry::SubKeyExists(const std::string& name) const
{
    if (!open_ || name.empty())
        return false;
    return store_->KeyExists(FullKey() + "\\" + name);
}

} // namespace tvx::printers
