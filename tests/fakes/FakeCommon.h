/*
 * Keeps an ordered text log, a call counter and a table of scripted results, and generates the
 * exported functions through which a test drives them. A fake entry point first records its call,
 * then may ask the log for a scripted result. The log does no locking of its own, so the mutex
 * from `M()` must be held around it. `fakectl_call` hands out a pointer into the log, to be copied
 * before the log changes again.
 */
#pragma once
// Call log and scripted failures shared by the fake vendor libraries (each
// library built from its own source keeps its own copy of this state).

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the plain name that dlsym looks up, and default visibility keeps the symbol
// exported even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace fake {

struct Script {
    int code = 0;
    int times = 0; // -1: always
};

struct Log {
    std::vector<std::string> calls;
    std::map<std::string, int> counts;
    std::map<std::string, Script> scripts;

    // The text and the counter use different keys: "CPU9CheckPrintEnd 100" goes into the list,
    // while the count is kept under the bare "CPU9CheckPrintEnd".
    void Record(const std::string& name, const std::string& args = {})
    {
        calls.push_back(args.empty() ? name : name + " " + args);
        ++counts[name];
    }
    // The scripted result of a call, 0 when it is not scripted to fail now.
    int Scripted(const std::string& name)
    {
        auto it = scripts.find(name);
        if (it == scripts.end() || it->second.times == 0)
            return 0;
        // A positive count is used up by one per call and -1 is left alone. With code 5 and times
        // 2, three calls return 5, 5 and 0.
        if (it->second.times > 0)
            --it->second.times;
        return it->second.code;
    }
    // Scripts survive on purpose of the split: a failure set up before clearing the log still
    // applies afterwards.
    void Clear()
    {
        calls.clear();
        counts.clear();
    }
};

inline std::string Hex(const void* data, size_t size)
{
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        // Two digits and the terminator fit the buffer. The leading zero keeps two characters per
        // byte, so bytes 0x0A 0xFF become "0aff" and offsets can be counted in the text.
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

} // namespace fake

// The control functions every fake offers, over its log `L()` under `M()`.
#define FAKE_LOG_CONTROLS                                                                        \
    EXPORT void fakectl_clear_log()                                                              \
    {                                                                                            \
        std::lock_guard lock(M());                                                               \
        L().Clear();                                                                             \
    }                                                                                            \
    EXPORT void fakectl_fail(const char* call, int code, int times)                              \
    {                                                                                            \
        std::lock_guard lock(M());                                                               \
        L().scripts[call] = fake::Script{code, times};                                           \
    }                                                                                            \
    EXPORT int fakectl_call_count()                                                              \
    {                                                                                            \
        std::lock_guard lock(M());                                                               \
        return static_cast<int>(L().calls.size());                                               \
    }                                                                                            \
    EXPORT const char* fakectl_call(int i)                                                       \
    {                                                                                            \
        std::lock_guard lock(M());                                                               \
        return i >= 0 && i < static_cast<int>(L().calls.size()) ? L().calls[static_cast<size_t>(i)].c_str() : ""; \
    }                                                                                            \
    EXPORT int fakectl_count(const char* call)                                                   \
    {                                                                                            \
        std::lock_guard lock(M());                                                               \
        auto it = L().counts.find(call);                                                         \
        return it == L().counts.end() ? 0 : it->second;                                          \
    }
