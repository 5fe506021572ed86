#pragma once
// Vendor libraries loaded at run time. A library is opened by its absolute
// path in the vendor-library folder, with every symbol resolved at once and
// kept local (RTLD_NOW | RTLD_LOCAL), so that two vendors' libraries that
// export the same names never see each other's symbols. Binding a table of
// entry points fails when a required one is missing: a library that lacks a
// function its driver calls is refused instead of crashing at the first call.

#include <memory>
#include <span>
#include <string>

namespace tvx::dynlib {

// Environment variable naming the vendor-library folder; it wins over the
// station's setting (tests point it at their fake libraries).
inline constexpr const char* kVendorLibsEnv = "TAVOLUX_VENDOR_LIBS";

// The vendor-library folder: TAVOLUX_VENDOR_LIBS when set and not empty,
// else the given setting. The result ends in '/' unless it is empty.
std::string VendorLibraryFolder(const std::string& setting);

// One entry point of a table: its name (without the table's prefix), where
// its address goes, and whether the library is refused without it.
struct EntryPoint {
    const char* name;
    void** slot;
    bool required;
};

class Library {
public:
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Opens folder + fileName. The folder must be absolute and the file name
    // one plain component; null with the reason in *error otherwise, or when
    // the loader refuses the file.
    static std::unique_ptr<Library> Open(const std::string& folder, const std::string& fileName,
                                         std::string* error = nullptr);

    // The address of a symbol, null when the library has none.
    void* Find(const std::string& name) const;

    // Fills every slot with the address of prefix + name (null when missing).
    // False, with the missing required names in *error, when a required
    // entry point is absent; every slot is then cleared.
    bool Bind(const std::string& prefix, std::span<const EntryPoint> table, std::string* error = nullptr) const;

    const std::string& Path() const { return path_; }

private:
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

} // namespace tvx::dynlib
