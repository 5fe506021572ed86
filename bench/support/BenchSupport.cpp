#include "BenchSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tvx::bench {

std::string IsolateEnvironment()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavolux-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    const std::string root = tmpl + "/";
    std::filesystem::create_directories(root + "home");
    std::filesystem::create_directories(root + "root");
    setenv("HOME", (root + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "home/.config").c_str(), 1);
    setenv("TAVOLUX_ROOT", (root + "root/").c_str(), 1);
    setenv("TAVOLUX_REGISTRY", (root + "registry.reg").c_str(), 1);
    return root;
}

} // namespace tvx::bench
