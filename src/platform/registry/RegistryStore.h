#pragma once
// Typed settings store in the shape of the Windows registry: a tree of keys
// holding named values of four types. Key and value names compare without
// regard to letter case and keep the case they were created with.
//
// The whole tree lives in memory under a lock and is saved to one text file in
// the format of regedit exports ("Windows Registry Editor Version 5.00"). Every
// real change is written atomically (a temporary file under a random name,
// created exclusively and never through a link; fsync, rename, fsync of the
// folder) under an advisory lock of the file, after merging what another
// process saved meanwhile, so that two processes never lose each other's
// writes. (RegistryEdit::SetDwordInPlace is the one write that is not
// durable at once: it overwrites a DWORD's digits in the file in place.)
// A save waits a bounded time for the lock, then fails and says so;
// readers in the process never wait for a save's disk work. The file is mode
// 0600 in a 0700 folder (missing folders are created 0700). A write that
// stores what the file already holds writes nothing. A change of the
// file by another process is seen within about 150 ms (reads look at the file
// at most that often) and always before a change is saved.
//
// Our own file is written as UTF-8 without BOM, with LF line ends; a text that
// holds a line break is written as hex(1). Reading also accepts UTF-16 with BOM
// (as Windows regedit exports) and "REGEDIT4" files. A line that cannot be read
// is left out; the file as it was is then kept as "<file>.bad", and a file that
// is not an export at all is kept there too before the store starts empty.
// The advisory lock is flock() on "<file>.lock" beside the file.
//
// Key paths are written with '\' between components and start at a root key,
// for example "HKEY_CURRENT_USER\Software\Orvenda\Tavolux\Program Settings".
// "HKCU" is accepted for "HKEY_CURRENT_USER".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::registry {

enum class ValueType { Sz, Dword, Binary, MultiSz };

struct Value {
    ValueType type = ValueType::Sz;
    std::string text;                 // Sz (UTF-8)
    uint32_t dword = 0;               // Dword
    std::vector<uint8_t> bytes;       // Binary
    std::vector<std::string> strings; // MultiSz (UTF-8)

    static Value Sz(std::string s);
    static Value Dword(uint32_t v);
    static Value Binary(std::vector<uint8_t> b);
    static Value MultiSz(std::vector<std::string> list);
    bool operator==(const Value& other) const; // same type and same contents
};

// What RegistryStore::Edit hands to its body: the values as the file holds
// them under its lock, and their changes.
class RegistryEdit {
public:
    virtual ~RegistryEdit() = default;
    // The value (null when missing); valid until the next change.
    virtual const Value* Get(std::string_view key, std::string_view name) const = 0;
    // Stores a value (creating its key); saved whole and durably, as every
    // change of the store is. False for a name or key that cannot hold it.
    virtual bool Set(std::string_view key, std::string_view name, const Value& value) = 0;
    // Stores a DWORD over a DWORD that the file holds by writing its eight
    // digits in place, without a new file and without waiting for the disk:
    // the change survives the end of the process (it is in the system's
    // cache), not necessarily a power cut, and the rest of the file is not
    // touched. Where that cannot be done (a missing value, a file not in our
    // own form, another change of the same edit made with Set) it is saved
    // as Set saves.
    virtual bool SetDwordInPlace(std::string_view key, std::string_view name, uint32_t value) = 0;
};

class RegistryStore {
public:
    // A store saved to file; the file is read at once when it exists.
    explicit RegistryStore(std::string filePath);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The process's store: the file named by TAVOLUX_REGISTRY, else
    // $XDG_CONFIG_HOME/Orvenda/registry.reg (XDG_CONFIG_HOME defaulting to
    // $HOME/.config). Created on first use.
    static RegistryStore& Default();
    // The file path Default() uses, from the environment as it is now.
    static std::string DefaultPath();

    const std::string& FilePath() const;

    bool KeyExists(std::string_view key) const;
    // Creates the key and every missing parent; true when it exists afterwards.
    bool CreateKey(std::string_view key);
    // Deletes the key with all its subkeys and values; false when it was missing.
    bool DeleteKey(std::string_view key);

    std::optional<Value> GetValue(std::string_view key, std::string_view name) const;
    // The same, copying into out (reusing its buffers); false when missing.
    bool ReadValue(std::string_view key, std::string_view name, Value& out) const;
    bool ValueExists(std::string_view key, std::string_view name) const;
    // Creates the key when missing. The value is compared with the file as
    // it is at the moment of the write (under its lock), so a write equal to
    // what this process last saw is still saved over another process's
    // newer value. False only when the change could not be saved.
    bool SetValue(std::string_view key, std::string_view name, const Value& value);
    // Stores value only when the name holds no value of value's type, checked
    // under the file's lock after reading it again, so a default never
    // replaces what another process has just saved. stored (optional) gets
    // what the name holds afterwards. False only when a save failed.
    bool SetValueIfMissing(std::string_view key, std::string_view name, const Value& value,
                           Value* stored = nullptr);
    // Reads a value and writes what update makes of it in one step, holding
    // the file's advisory lock from the read of the saved file to the save, so
    // that no other process changes the value in between. update gets the
    // value as saved (null when missing) and returns the value to store, or
    // nothing to leave it. False when the change could not be saved.
    bool UpdateValue(std::string_view key, std::string_view name,
                     const std::function<std::optional<Value>(const Value* current)>& update);
    // Runs body once under the file's advisory lock, on the values as the
    // file holds them (read again under the lock), so that several values
    // are read and changed in one step that no other process comes between.
    // body must use only the edit it gets, never the store. Its changes are
    // saved before Edit returns. False when they could not be saved (they
    // stay in memory then).
    bool Edit(const std::function<void(RegistryEdit&)>& body);
    // False when the value was missing.
    bool DeleteValue(std::string_view key, std::string_view name);

    // Names as stored, in the order they were created.
    std::vector<std::string> ListValues(std::string_view key) const;
    std::vector<std::string> ListSubkeys(std::string_view key) const;

    // Merges a regedit export (UTF-16LE with BOM, or UTF-8 with or without
    // BOM; "REGEDIT4" and version 5.00 headers) into the store and saves.
    // Supports [-key] deletions and "name"=- value deletions.
    bool ImportFile(const std::string& path);
    // Parses a regedit export held in memory (same rules as ImportFile).
    bool ImportText(std::string_view utf8Text);
    // The whole tree in regedit 5.00 text form (UTF-8).
    std::string ExportText() const;

    // The longest a save waits for another process's lock on the file
    // (default 5000 ms); after it the save fails and says so.
    void SetSaveLockTimeout(int ms);

    // Number of times the store wrote its file whole (for tests of the
    // no-I/O rule), and of changes it wrote in place.
    uint64_t SaveCount() const;
    uint64_t InPlaceWriteCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tvx::registry
