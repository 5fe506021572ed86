#include "TestEnv.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tvx::test {
namespace {
std::filesystem::path g_sandbox;

std::filesystem::path MakeTemp(const char* prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return tmpl;
}
} // namespace

const std::filesystem::path& Sandbox() { return g_sandbox; }

void SetUpSandbox()
{
    g_sandbox = MakeTemp("tavolux-test-");
    auto sub = [](const char* name) {
        auto p = g_sandbox / name;
        std::filesystem::create_directories(p);
        return p.string();
    };
    setenv("HOME", sub("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", sub("home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", sub("home/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", sub("home/.local/share").c_str(), 1);
    const std::string runtime = sub("runtime");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TAVOLUX_ROOT", (sub("root") + "/").c_str(), 1);
    setenv("TAVOLUX_REGISTRY", (g_sandbox / "registry.reg").c_str(), 1);
}

TempDir::TempDir() : path_(MakeTemp("tavolux-tmp-")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string SiblingProgram(const std::string& name)
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

} // namespace tvx::test
