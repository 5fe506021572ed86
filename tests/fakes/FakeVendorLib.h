#pragma once
// The test side of a fake vendor library: opens the same file the driver
// loads (so both see one library and one state) and reaches its fakectl_*
// control functions by name.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tvx::test {

class FakeVendorLib {
public:
    FakeVendorLib(const std::string& folder, const std::string& file)
    {
        handle_ = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error("cannot open fake library " + file);
    }
    ~FakeVendorLib()
    {
        if (handle_)
            dlclose(handle_);
    }
    FakeVendorLib(const FakeVendorLib&) = delete;
    FakeVendorLib& operator=(const FakeVendorLib&) = delete;

    template <class Sig>
    Sig* Fn(const char* name)
    {
        void* p = dlsym(handle_, name);
        if (!p)
            throw std::runtime_error(std::string("fake library lacks ") + name);
        return reinterpret_cast<Sig*>(p);
    }

    void Reset() { Fn<void()>("fakectl_reset")(); }
    void ClearLog() { Fn<void()>("fakectl_clear_log")(); }
    void Fail(const std::string& call, int code, int times)
    {
        Fn<void(const char*, int, int)>("fakectl_fail")(call.c_str(), code, times);
    }
    int Count(const std::string& call) { return Fn<int(const char*)>("fakectl_count")(call.c_str()); }
    std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        const int n = Fn<int()>("fakectl_call_count")();
        for (int i = 0; i < n; ++i)
            out.emplace_back(Fn<const char*(int)>("fakectl_call")(i));
        return out;
    }
    // The recorded calls whose text starts with that prefix.
    std::vector<std::string> CallsStarting(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (std::string& c : Calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(std::move(c));
        return out;
    }

private:
    void* handle_ = nullptr;
};

} // namespace tvx::test
