#include "app/StationPaths.h"
#include "printers/PrinterSettings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace tvx::printers;

TEST(PrinterSettings, SaveLoadRoundTripAndFallbacks)
{
    CPrinterSettings held;
    EXPECT_EQ(held.GetPrinterName(), "printer not set...");
    EXPECT_EQ(held.SetFileName("a.txt"), "");
    EXPECT_EQ(held.SetFileName("b.txt"), "a.txt");

    // Option values keep '=', '%' and line breaks.
    held.SetOptions({{"media", "w288h432"}, {"note", "a=b%c\nd"}});
    CPrinterSettings source;
    source.SetOptions(held.GetOptions());
    EXPECT_EQ(source.Save("photo.cfg"), 0);
    EXPECT_TRUE(std::filesystem::exists(tvx::app::StationRoot() + "printer settings/photo.cfg"));
    CPrinterSettings loaded;
    EXPECT_EQ(loaded.Load("photo.cfg"), 0);
    EXPECT_EQ(loaded.GetOptions(), held.GetOptions());
    EXPECT_EQ(loaded.GetPrinterName(), "printer not set...");

    // A missing file gives the open's error; a name that leaves the folder is refused.
    CPrinterSettings missing;
    EXPECT_EQ(missing.Load("none.cfg"), ENOENT);
    EXPECT_EQ(missing.Save("../escape.cfg"), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(tvx::app::StationRoot() + "escape.cfg"));

    // Selecting as the application's printer is undone by the destructor.
    {
        CPrinterSettings chosen;
        chosen.CopyFrom(loaded);
        chosen.SelectAsAppPrinter();
        EXPECT_EQ(CPrinterSettings::AppPrinter().second, held.GetOptions());
    }
    EXPECT_TRUE(CPrinterSettings::AppPrinter().second.empty());
}
