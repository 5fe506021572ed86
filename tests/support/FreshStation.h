#pragma once
// A station of one test's own: a settings store in a fresh folder, and
// TAVOLUX_ROOT pointing at a fresh station root beside it for as long as the
// object lives (the previous value comes back afterwards). Tests that share
// one process then see nothing of each other's settings or files.

#include "TestEnv.h"
#include "platform/registry/RegistryStore.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tvx::test {

class FreshStation {
public:
    FreshStation() : store_(dir_.file("registry.reg"))
    {
        if (const char* old = std::getenv("TAVOLUX_ROOT"))
            oldRoot_ = old;
        root_ = dir_.file("root") + "/";
        std::filesystem::create_directories(root_);
        setenv("TAVOLUX_ROOT", root_.c_str(), 1);
    }
    ~FreshStation()
    {
        if (oldRoot_)
            setenv("TAVOLUX_ROOT", oldRoot_->c_str(), 1);
        else
            unsetenv("TAVOLUX_ROOT");
    }
    FreshStation(const FreshStation&) = delete;
    FreshStation& operator=(const FreshStation&) = delete;

    registry::RegistryStore& Store() { return store_; }
    // The station root, ending in '/'.
    const std::string& Root() const { return root_; }

private:
    TempDir dir_;
    registry::RegistryStore store_;
    std::optional<std::string> oldRoot_;
    std::string root_;
};

} // namespace tvx::test
