#include "platform/dynlib/DynamicLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace tvx::dynlib {
namespace {

// dlerror's text is per thread but the loader's state is not: one loader call
// at a time keeps the message with the call that caused it.
std::mutex g_loaderLock;

bool PlainComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

std::string VendorLibraryFolder(const std::string& setting)
{
    const char* env = std::getenv(kVendorLibsEnv);
    std::string folder = env && *env ? std::string(env) : setting;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

Library::~Library()
{
    if (handle_) {
        std::lock_guard lock(g_loaderLock);
        dlclose(handle_);
    }
}

std::unique_ptr<Library> Library::Open(const std::string& folder, const std::string& fileName, std::string* error)
{
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos) {
        SetError(error, "the vendor-library folder \"" + folder + "\" is not an absolute path");
        return nullptr;
    }
    if (!PlainComponent(fileName)) {
        SetError(error, "\"" + fileName + "\" is not a plain file name");
        return nullptr;
    }
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += fileName;
    std::lock_guard lock(g_loaderLock);
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        SetError(error, "cannot load " + path + (why ? std::string(": ") + why : std::string()));
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle, std::move(path)));
}

void* Library::Find(const std::string& name) const
{
    std::lock_guard lock(g_loaderLock);
    dlerror();
    void* address = dlsym(handle_, name.c_str());
    dlerror();
    return address;
}

bool Library::Bind(const std::string& prefix, std::span<const EntryPoint> table, std::string* error) const
{
    std::string missing;
    for (const EntryPoint& e : table) {
        void* address = Find(prefix + e.name);
        *e.slot = address;
        if (!address && e.required)
            missing += (missing.empty() ? "" : ", ") + prefix + e.name;
    }
    if (missing.empty())
        return true;
    for (const EntryPoint& e : table)
        *e.slot = nullptr;
    SetError(error, path_ + " lacks " + missing);
    return false;
}

} // namespace tvx::dynlib
