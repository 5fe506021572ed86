#pragma once
// A private settings store and a language file in a temporary program folder.

#include "app/IniFile.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "TestEnv.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace tvx::test {

class LanguageFixture : public testing::Test {
protected:
    void SetUp() override
    {
        app::SetIniRecheckInterval(std::chrono::milliseconds(0)); // see every rewrite at once
        profile::SetText(profile::program::ExeFolderLocation, dir.str() + "/");
    }
    void TearDown() override { app::SetIniRecheckInterval(std::chrono::milliseconds(1000)); }
    void WriteLanguageFile(const std::string& bytes)
    {
        std::ofstream(dir.file("Tavolux.txt"), std::ios::binary | std::ios::trunc) << bytes;
    }
    void SetLanguage(const std::string& language) { profile::SetText(profile::program::Language, language); }

    TempDir dir;
    registry::RegistryStore store{dir.file("registry.reg")};
    app::CKeyWinApp app{&store};
};

} // namespace tvx::test
