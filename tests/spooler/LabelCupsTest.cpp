// A label on a CUPS queue of the private cupsd (scripts/services/cups.sh):
// the page arrives as the queue's job, and rasterised with pdftoppm it shows
// the label text and a QR code that zbarimg reads back to the address.

#include "ImageChecks.h"
#include "TestEnv.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "spooler/PhotoExport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Jobs(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".pdf")
            names.insert(e.path().string());
    return names;
}

TEST(LabelCupsTest, TheLabelPrintsOnTheQueueWithItsQrCode)
{
    const char* server = std::getenv("CUPS_SERVER");
    const char* out = std::getenv("TAVOLUX_TEST_CUPS_OUT");
    if (!server || !*server || !out || !*out)
        GTEST_FAIL() << "CUPS_SERVER and TAVOLUX_TEST_CUPS_OUT are not set: run scripts/test";
#if !defined(TVX_PDFTOPPM) || !defined(TVX_ZBARIMG)
    GTEST_FAIL() << "pdftoppm (poppler-utils) and zbarimg (zbar-tools) are needed";
#else
    app::CKeyWinApp app;
    profile::SetInt(profile::program::QRX, 200);
    profile::SetInt(profile::program::QRY, 500);
    profile::SetInt(profile::program::QRW, 500);
    profile::SetInt(profile::program::QRH, 500);
    const std::string folder = std::string(out) + "/Label_NOSS";
    const std::set<std::string> before = Jobs(folder);
    const std::string address = "https://foto.example/d/S0120240131442A7E7413";
    spooler::PrintLabelGdi("Label_NOSS", "ORVENDA\nCodice 442A7E7413\n", address);

    std::string job;
    for (int i = 0; i < 600 && job.empty(); ++i) {
        for (const std::string& name : Jobs(folder))
            if (!before.count(name))
                job = name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(job.empty()) << "no job arrived in " << folder;
    TempDir dir;
    QProcess raster;
    // The top left corner of the page at 600 dpi (the printer draws at 1200).
    raster.start(TVX_PDFTOPPM, QStringList{"-r", "600", "-x", "0", "-y", "0", "-W", "1000", "-H", "1000", "-png",
                                           "-singlefile", QString::fromStdString(job),
                                           QString::fromStdString(dir.file("label"))});
    ASSERT_TRUE(raster.waitForFinished(60000));
    ASSERT_EQ(raster.exitCode(), 0) << raster.readAllStandardError().toStdString();
    QImage page(QString::fromStdString(dir.file("label.png")));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(ZbarRead(dir.file("label.png")), address);
    // Two lines of text at the top left of the printable area (its margin is
    // under 5 mm), well above the code: 18 points converted at the screen's
    // 96 dpi are 24 printer pixels a line, 12 here.
    long dark = 0, below = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 600; ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    for (int y = 150; y < 330; ++y)
        for (int x = 0; x < 1000; ++x)
            below += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(dark, 100);
    EXPECT_EQ(below, 0);
    // A queue that does not exist prints nothing and says so.
    testing::internal::CaptureStderr();
    spooler::PrintLabelGdi("No_Such_Queue", "x\n", address);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("there is no printer"), std::string::npos);
#endif
}

} // namespace
} // namespace tvx::test
