#pragma once
#include <filesystem>
#include <string>

namespace tvx::test {

// The process's private sandbox, made by the test main before any test runs.
// HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, TAVOLUX_ROOT (ending in '/') and
// TAVOLUX_REGISTRY all point into it.
const std::filesystem::path& Sandbox();

// Creates the sandbox and sets the variables above. Called by the test mains.
void SetUpSandbox();

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path() joined with name.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Path of a helper program built next to the running test program.
std::string SiblingProgram(const std::string& name);

} // namespace tvx::test
