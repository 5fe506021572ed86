#include "TestEnv.h"

#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

int main(int argc, char** argv)
{
    tvx::test::SetUpSandbox();
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(tvx::test::Sandbox(), ec);
    return rc;
}
