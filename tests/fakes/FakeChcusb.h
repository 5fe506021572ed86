#pragma once
// The test side of the fake chcusb libraries: opens the same file the driver
// loads (so both see one library and one state) and reaches its fakectl_*
// control functions.

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvx::test {

class FakeChcusb {
public:
    FakeChcusb(const std::string& folder, const std::string& file)
    {
        handle_ = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error("cannot open fake library " + file);
        Reset();
    }
    ~FakeChcusb()
    {
        if (handle_)
            dlclose(handle_);
    }
    FakeChcusb(const FakeChcusb&) = delete;
    FakeChcusb& operator=(const FakeChcusb&) = delete;

    void Reset() { Fn<void()>("fakectl_reset")(); }
    int AddPrinter(const std::string& identity) { return Fn<int(const char*)>("fakectl_add_printer")(identity.c_str()); }
    void SetLabelBlock(int printer, const std::vector<uint8_t>& block)
    {
        Fn<void(int, const uint8_t*, uint32_t)>("fakectl_set_label_block")(printer, block.data(),
                                                                          static_cast<uint32_t>(block.size()));
    }
    std::string Label(int printer) { return Fn<const char*(int)>("fakectl_label")(printer); }
    void SetPresent(int printer, bool present) { Fn<void(int, int)>("fakectl_set_present")(printer, present ? 1 : 0); }
    void SetInfo(int printer, int number, const std::vector<uint8_t>& data)
    {
        Fn<void(int, int, const uint8_t*, uint32_t)>("fakectl_set_info")(printer, number, data.data(),
                                                                        static_cast<uint32_t>(data.size()));
    }
    void SetStatus(int printer, int code) { Fn<void(int, int)>("fakectl_set_status")(printer, code); }
    void Busy(const std::string& call, int times) { Fn<void(const char*, int)>("fakectl_busy")(call.c_str(), times); }
    void Fail(const std::string& call, int code, int times)
    {
        Fn<void(const char*, int, int)>("fakectl_fail")(call.c_str(), code, times);
    }
    void KeepLines(bool keep) { Fn<void(int)>("fakectl_keep_lines")(keep ? 1 : 0); }
    void ClearLog() { Fn<void()>("fakectl_clear_log")(); }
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
    int Count(const std::string& call) { return Fn<int(const char*)>("fakectl_count")(call.c_str()); }
    int LineCount() { return Fn<int()>("fakectl_line_count")(); }
    std::vector<uint8_t> Line(int index)
    {
        uint32_t size = 0;
        const uint8_t* p = Fn<const uint8_t*(int, uint32_t*)>("fakectl_line")(index, &size);
        return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
    }
    int MaxOpen() { return Fn<int()>("fakectl_max_open")(); }
    int OpenNow() { return Fn<int()>("fakectl_open_now")(); }

private:
    template <class Sig>
    Sig* Fn(const char* name)
    {
        void* p = dlsym(handle_, name);
        if (!p)
            throw std::runtime_error(std::string("fake library lacks ") + name);
        return reinterpret_cast<Sig*>(p);
    }
    void* handle_ = nullptr;
};

} // namespace tvx::test
