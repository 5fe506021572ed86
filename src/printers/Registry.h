#pragma once
// The printer drivers' registry key wrapper: a CRegistry opens one key of the
// settings store, caches its values as CRegEntry objects looked up by name
// (without regard to case) and writes every change straight through.
//
// Limits (names and texts at most 2047 characters) are checked: a violation
// is an error result (false, nothing stored), never an abort.

#include "platform/registry/RegistryStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvx::printers {

inline constexpr size_t kMaxRegValue = 2048;     // text buffer, terminating zero included
inline constexpr size_t kMaxRegValueName = 260;  // longest value name read when loading

// CRegistry flags.
inline constexpr unsigned kRegCreate = 1;        // create the key when opening it
inline constexpr unsigned kRegOpenOnDemand = 2;  // open the key for each access only
inline constexpr unsigned kRegNoCache = 4;       // reload all values before every read
inline constexpr unsigned kRegLoading = 8;       // set while loading: no write-back

// Access rights of CRegistry::Open.
inline constexpr unsigned kKeyQueryValue = 0x1;
inline constexpr unsigned kKeySetValue = 0x2;
inline constexpr unsigned kKeyCreateSubKey = 0x4;
inline constexpr unsigned kKeyAllAccess = kKeyQueryValue | kKeySetValue | kKeyCreateSubKey;

inline constexpr const char* kHkeyCurrentUser = "HKEY_CURRENT_USER";

// Value kinds, numbered as the registry's types.
enum class RegKind { None = 0, String = 1, Binary = 3, Dword = 4, MultiString = 7 };

// One key component made safe: '\', '/', '%', '[', ']', control characters
// and the names "." and ".." are percent-encoded, so that an id taken from a
// device or a printer name always names exactly one key below its parent.
std::string EscapeKeyComponent(const std::string& component);

class CRegistry;

class CRegEntry {
public:
    CRegEntry(CRegistry* owner, std::string name);
    virtual ~CRegEntry() = default;
    CRegEntry(const CRegEntry&) = delete;
    CRegEntry& operator=(const CRegEntry&) = delete;

    const std::string& Name() const { return name_; }
    RegKind Kind() const { return kind_; }
    bool Exists() const { return exists_; }
    bool IsString() const { return kind_ == RegKind::String; }
    bool IsBinary() const { return kind_ == RegKind::Binary; }
    bool IsDword() const { return kind_ == RegKind::Dword; }
    bool IsMultiString() const { return kind_ == RegKind::MultiString; }
    bool IsConvertible() const { return convertible_; }
    // The number as stored (valid for a number value).
    uint32_t DwordValue() const { return dword_; }

    // Setters store the value and write it through; false when a limit is
    // broken (nothing changes then). A value that cannot be written is still
    // marked existing in the cache.
    bool SetString(const std::string& text);
    bool SetDword(uint32_t value);
    bool SetBinary(const uint8_t* bytes, size_t count);
    // Zero-separated texts, `size` bytes in all (a final zero optional).
    bool SetMulti(const char* texts, size_t size);
    bool SetMultiAt(size_t index, const std::string& text);
    bool RemoveMultiAt(size_t index);

    // The value as text: a text as is, a binary value's bytes up to the first
    // zero, a number in decimal, a list of texts its first text.
    std::string GetString();
    // The value as a number: texts and binary values by the C library's
    // unsigned conversion in automatic base, a number as is; 0 otherwise.
    uint32_t GetDword();
    // Binary getters: 0 when the value is not binary.
    size_t GetBinary(uint8_t* buffer, size_t length);
    size_t GetBinaryLength();
    // List getters: 0 or empty when the value is not a list.
    size_t GetMulti(char* buffer, size_t length);
    size_t GetMultiLength();
    size_t GetMultiCount();
    std::string GetMultiAt(size_t index);

    // Removes the value from the key; true on success.
    bool Delete();
    // Takes the other's name when this has none, then its kind and value.
    bool Assign(CRegEntry& other);

private:
    friend class CRegistry;
    void Load(const registry::Value& value);
    void WriteThrough();
    void BeforeRead();

    CRegistry* owner_;
    std::string name_;
    RegKind kind_ = RegKind::None;
    bool convertible_ = true;
    bool exists_ = false;
    uint32_t dword_ = 0;
    std::string text_;
    std::vector<uint8_t> binary_;
    std::vector<std::string> multi_;
};

class CRegistry {
public:
    // store: null is the current application's store (or the process's default).
    explicit CRegistry(unsigned flags = kRegCreate, registry::RegistryStore* store = nullptr);
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Opens the key `path` below `root`; a non-internal open loads all values.
    bool Open(const std::string& path, const std::string& root = kHkeyCurrentUser,
              unsigned access = kKeyQueryValue | kKeySetValue, bool internal = false);
    void Close();
    bool IsOpen() const { return open_; }
    bool Refresh();
    // The entry of that name; created (not existing) when missing.
    CRegEntry& operator[](const std::string& name);
    bool AutoOpen(unsigned access);
    // Deletes the key with all its subkeys, then closes.
    bool DeleteKey();
    static bool KeyExists(const std::string& path, const std::string& root = kHkeyCurrentUser,
                          registry::RegistryStore* store = nullptr);
    bool SubKeyExists(const std::string& name) const;

    unsigned Flags() const { return flags_; }
    const std::string& Path() const { return path_; }
    size_t Count() const { return entries_.size(); }
    CRegEntry* At(size_t index) const { return index < entries_.size() ? entries_[index].get() : nullptr; }
    // root\path as the store names it.
    std::string FullKey() const;

private:
    friend class CRegEntry;
    bool CanWrite();
    void AfterWrite();
    registry::RegistryStore& Store() const { return *store_; }

    registry::RegistryStore* store_;
    unsigned flags_;
    bool open_ = false;
    unsigned access_ = 0;
    std::string root_ = kHkeyCurrentUser;
    std::string path_;
    std::vector<std::unique_ptr<CRegEntry>> entries_;
};

} // namespace tvx::printers
