/*
 * Runs the file printer against a real output folder and checks what lands there: file names,
 * return values, the failure message and the decoded pixels. SetUp loads the driver, installs a
 * scripted prompt that records messages, and empties the folder, so what a test finds there comes
 * from its own prints. Tests set job parameters, print, list the folder and decode the JPEG. Pixel
 * checks allow for JPEG loss, except where two files made at the same quality are compared.
 */
#include "FreshStation.h"
#include "TestImages.h"
#include "../platform/cups/JpegDecode.h"
#include "app/KeyWinApp.h"
#include "app/StationPaths.h"
#include "image/ImageFile.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/FilePrt.h"
#include "printers/PrinterMgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace tvx::printers;
namespace fs = std::filesystem;

namespace {

class FilePrtFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPrinterClasses();
        prompt = std::make_shared<tvx::ui::ScriptedOperatorPrompt>();
        // Installed before the driver loads and before a print can fail, so that messages go to
        // the log the tests read.
        tvx::ui::OperatorPrompt::Install(prompt);
        CFilePrt loader;
        loader.LoadDriver();
        // The loader object is only a handle for loading; the unit that prints is reached through
        // the static Unit() and outlives this local variable.
        unit = CFilePrt::Unit();
        ASSERT_NE(unit, nullptr);
        unit->SetSink(&sink);
        fs::remove_all(CFilePrt::OutputFolder());
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the driver is unloaded
        // while the sink whose address the unit was given still exists.
        CFilePrt loader;
        loader.UnloadDriver();
        // A new prompt replaces this test's one, so later messages do not end up in its log.
        tvx::ui::OperatorPrompt::Install(std::make_shared<tvx::ui::ScriptedOperatorPrompt>());
    }
    std::string Read(const std::string& name)
    {
        // Binary mode keeps the JPEG bytes exact. A file that cannot be opened gives an empty
        // string, not an error.
        std::ifstream in(CFilePrt::OutputFolder() + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    tvx::test::FreshStation station;
    tvx::app::CKeyWinApp app{&station.Store()};
    std::shared_ptr<tvx::ui::ScriptedOperatorPrompt> prompt;
    CPrinterMgr sink{std::vector<std::string>{}};
    CFilePrt* unit = nullptr;
};

} // namespace

TEST_F(FilePrtFixture, NamesAndPapersAndNoOverwrite)
{
    MediaInfo info;
    // Starts at a value other than 0, so the check below proves that GetMedia wrote it.
    int mm = 7;
    EXPECT_EQ(unit->GetMedia(&info, &mm), 15);
    EXPECT_EQ(mm, 0);
    EXPECT_EQ(info.widthPx, 2400);
    EXPECT_EQ(info.heightMm, 150);
    EXPECT_EQ(unit->GetSplitMedia(&info, &mm), 14);
    EXPECT_EQ(info.widthPx, 1800);
    EXPECT_EQ(unit->Media(), 0); // the file printer does not store the code

    tvx::image::CIplImage pic, none;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 120, 80, [](int, int, uint8_t* p) { p[2] = 250; }));
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    unit->SetJobParams(2, 0, 0, 0, 1, 9200);
    // An empty second picture yields a single file. The folder therefore holds two pages, one file
    // from this split and two from the next, five together.
    EXPECT_EQ(unit->PrintSplit(pic, none, 1, 2, 1, 0), 2);
    EXPECT_EQ(unit->PrintSplit(pic, pic, 1, 2, 1, 0), 2);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(CFilePrt::OutputFolder()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The number is read from the name, since the counter need not start at a fixed value. "image"
    // takes five characters, so the four digits start at position 5; sorting puts the lowest
    // number first.
    const auto first = names.front().substr(5, 4); // the counter of this run's first file
    EXPECT_EQ(names.size(), 5u);
    auto decoded = tvx::test::DecodeJpeg(Read(names.front()));
    EXPECT_EQ(decoded.width, 120);
    EXPECT_GT(decoded.At(5, 5)[2], 230);

    const int n = std::stoi(first);
    char expected[4][64];
    // The number in brackets follows the first argument of SetJobParams, 1 for the pages and 2 for
    // the splits. If the first file is 0007, the names are 0007 (1), 0008 (1), 0009 pri (2) and
    // 0010 sec (2). The fifth file is counted above but not named here.
    std::snprintf(expected[0], 64, "image%04d (1).jpg", n);
    std::snprintf(expected[1], 64, "image%04d (1).jpg", n + 1);
    std::snprintf(expected[2], 64, "image%04d pri (2).jpg", n + 2);
    std::snprintf(expected[3], 64, "image%04d sec (2).jpg", n + 3);
    for (auto* e : expected)
        EXPECT_TRUE(fs::exists(CFilePrt::OutputFolder() + e)) << e;
    EXPECT_FALSE(fs::exists(CFilePrt::OutputFolder() + expected[2] + std::string("x")));

    // A file already there keeps its content: the next print takes a free number.
    const std::string before = Read(expected[0]);
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_EQ(Read(expected[0]), before);
}

TEST_F(FilePrtFixture, FailedWritePrintsNothingAndSaysSo)
{
    // SetUp removed the folder, so it has to exist again before its write permission can be taken
    // away.
    fs::create_directories(CFilePrt::OutputFolder());
    ::chmod(CFilePrt::OutputFolder().c_str(), 0500);
    // The folder path ends in a separator, so adding "." names the folder itself. Success here
    // means the permission bits do not stop this user.
    if (::access((CFilePrt::OutputFolder() + ".").c_str(), W_OK) == 0) {
        // Root writes anyway: make the folder a file instead.
        ::chmod(CFilePrt::OutputFolder().c_str(), 0700);
        fs::remove_all(CFilePrt::OutputFolder());
        // The last character, the separator, is cut off to name a plain file where the folder was;
        // nothing can then be created beneath it. The temporary stream closes at the end of the
        // statement, so the file is in place before printing.
        std::ofstream(CFilePrt::OutputFolder().substr(0, CFilePrt::OutputFolder().size() - 1)) << "x";
    }
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 20, 20, [](int, int, uint8_t* p) { p[0] = 9; }));
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 0);
    // One message exactly: the failure is neither silent nor reported twice.
    ASSERT_EQ(prompt->Count(), 1u);
    EXPECT_NE(prompt->Log()[0].text.find("Impossibile salvare l'immagine"), std::string::npos);
}

TEST_F(FilePrtFixture, ColourAdjustmentWorksOnACopy)
{
    // Written after SetUp has loaded the driver, so the print has to pick up the value by itself.
    app.Store().SetValue("HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\File Printers\\File\\Colors adjustment",
                         "brightness", tvx::registry::Value::Sz("50"));
    tvx::image::CIplImage pic;
    ASSERT_TRUE(tvx::test::MakePicture(pic, 20, 20, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 100; }));
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_EQ(tvx::test::PixelAt(pic, 3, 3)[1], 100); // the caller's picture is unchanged
    std::string name;
    // The loop keeps the last name it sees, which is enough because this test has printed one file
    // into an emptied folder.
    for (auto& e : fs::directory_iterator(CFilePrt::OutputFolder()))
        name = e.path().filename().string();
    auto decoded = tvx::test::DecodeJpeg(Read(name));
    EXPECT_GT(decoded.At(3, 3)[1], 110); // the file is brighter
}

TEST_F(FilePrtFixture, APictureWithAlphaIsWrittenAsAColourJpeg)
{
    // The print renderer's pages carry alpha: the file holds the colours
    // alone, three components, as any other program reads them.
    tvx::image::CIplImage pic;
    ASSERT_TRUE(pic.Create(40, 30, true));
    ASSERT_EQ(pic.GetChannels(), 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = pic.GetRowPtr(y) + x * 4;
            p[0] = 20;   // blue
            p[1] = 120;  // green
            p[2] = 230;  // red
            // Fully opaque, so the colours expected below are the ones stored here.
            p[3] = 255;
        }
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    ASSERT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    std::string name;
    for (auto& e : fs::directory_iterator(CFilePrt::OutputFolder()))
        name = e.path().filename().string();
    const std::string data = Read(name);
    // The frame header's component count, read from the bytes.
    size_t at = 2;
    int components = -1;
    while (at + 4 < data.size() && static_cast<uint8_t>(data[at]) == 0xFF) {
        const auto marker = static_cast<uint8_t>(data[at + 1]);
        const size_t length = (static_cast<uint8_t>(data[at + 2]) << 8) | static_cast<uint8_t>(data[at + 3]);
        // These markers open a baseline, extended or progressive frame. After marker and length
        // come one byte of precision, two of height and two of width, which puts the component
        // count at offset 9.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            components = static_cast<uint8_t>(data[at + 9]);
            break;
        }
        // The length counts its own two bytes but not the marker's two. A segment at 2 with length
        // 16 is followed by one at 20.
        at += 2 + length;
    }
    // If no frame header is found, components is still -1 and the test stops here.
    ASSERT_EQ(components, 3);
    const auto decoded = tvx::test::DecodeJpeg(data);
    ASSERT_EQ(decoded.width, 40);
    const uint8_t* bgr = decoded.At(20, 15);
    EXPECT_NEAR(bgr[0], 20, 6);
    EXPECT_NEAR(bgr[1], 120, 6);
    EXPECT_NEAR(bgr[2], 230, 6);
}

TEST_F(FilePrtFixture, PageFileHoldsThePixelsOfOnePassAtQuality90)
{
    // A page of the file printer's size with detail in every block: the file
    // it prints (compressed in strips on every processor) decodes to exactly
    // the pixels of the picture saved in one pass at quality 90.
    tvx::image::CIplImage page;
    ASSERT_TRUE(tvx::test::MakePicture(page, 2400, 1800, [](int x, int y, uint8_t* p) {
        // The multiplications wrap in 32 bits and scatter the bits. The top three and the next
        // three each add 0 to 7 to a slow gradient, so neighbouring pixels differ. Blue stays in
        // range, at most 239 + 7 = 246; green wraps near the bottom, where 1799 / 7 = 257.
        const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
        p[0] = uint8_t(x / 10 + (h >> 29));
        p[1] = uint8_t(y / 7 + (h >> 26 & 7));
        p[2] = uint8_t((x ^ y) >> 3);
    }));
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    ASSERT_EQ(unit->PrintPage(page, 1, 2, 1, 0), 1);
    std::string name;
    for (auto& e : fs::directory_iterator(CFilePrt::OutputFolder()))
        name = e.path().filename().string();
    // Saved only after the folder was listed, or the loop above could have picked up this file in
    // place of the printed one.
    const std::string onePass = CFilePrt::OutputFolder() + "one-pass.jpg";
    ASSERT_EQ(page.Save(onePass, tvx::image::ImageTypeJpeg, true, 90), 1);
    const auto printed = tvx::test::DecodeJpeg(Read(name));
    const auto want = tvx::test::DecodeJpeg(Read("one-pass.jpg"));
    ASSERT_EQ(printed.width, 2400);
    ASSERT_EQ(printed.height, 1800);
    // Decoded pixels are compared, not file bytes, so the strips may be stored differently as long
    // as the picture is identical.
    EXPECT_TRUE(printed.bgr == want.bgr);
}
