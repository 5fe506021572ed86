#include "TestEnv.h"

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

// Widget tests run without a display; a test program may set its own
// QT_QPA_PLATFORM (for several offscreen screens) before this runs.
int main(int argc, char** argv)
{
    tvx::test::SetUpSandbox();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(tvx::test::Sandbox(), ec);
    return rc;
}
