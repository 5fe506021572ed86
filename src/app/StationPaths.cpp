#include "app/StationPaths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tvx::app {

std::string StationRoot()
{
    std::string root;
    if (const char* env = std::getenv("TAVOLUX_ROOT"); env && *env) {
        root = env;
    } else {
        const char* home = std::getenv("HOME");
        root = std::string(home && *home ? home : "/tmp") + "/strandino/";
    }
    if (!root.empty() && root.front() != '/') {
        std::error_code ec;
        root = std::filesystem::absolute(root, ec).string();
    }
    if (root.empty() || root.back() != '/')
        root += '/';
    return root;
}

namespace {
std::string ReadExecutableFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path())
        return "./";
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}
} // namespace

std::string ExecutableFolder()
{
    // The executable does not move while it runs: read the link once, so that
    // settings readers whose default is this folder stay in memory.
    static const std::string folder = ReadExecutableFolder();
    return folder;
}

} // namespace tvx::app
