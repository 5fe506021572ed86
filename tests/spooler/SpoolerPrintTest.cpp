// The whole print path with the real print renderer and the JPEG-file
// printer: three queued jobs of a real template become three files under
// PrintOut/ that match the render of the same page and the template's golden
// picture; "Story" holds the counts; a coded job carries a QR code that a
// real decoder reads from the printed file. The two exports of the print
// command and the barcode export render the same page, the first turned.

#include "ImageChecks.h"
#include "PrintRendererAccess.h"
#include "SpoolerTestApp.h"
#include "SpoolerTestSupport.h"
#include "TestEnv.h"

#include "app/Profile.h"
#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "printers/FilePrt.h"
#include "spooler/PhotoCode.h"
#include "spooler/PhotoExport.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolerSet.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tvx::test {
namespace {

namespace fs = std::filesystem;
using image::CIplImage;

// Paints four vertical colour bands and a darker upper half, so that a turned or mirrored copy
// differs from the original. An ASSERT that fails in here returns from this helper alone; SetUp
// goes on with the next photo.
void WritePhoto(const std::string& path, int width, int height, uint8_t r0, uint8_t g0, uint8_t b0)
{
    fs::create_directories(fs::path(path).parent_path());
    CIplImage img;
    ASSERT_TRUE(img.Create(width, height, false));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = img.GetRowPtr(y) + 3 * x;
            const int band = 4 * x / width;
            const int dark = y < height / 2 ? 60 : 0;
            // Pixels lie in the order blue, green, red. For a.jpg (200, 80, 40) the top left pixel
            // gets blue 40 - 60, clamped to 0, green 20 and red 140; without the clamp the cast
            // would wrap -20 to 236.
            p[0] = static_cast<uint8_t>(std::clamp(b0 - dark + 20 * band, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g0 - dark + 10 * band, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(r0 - dark, 0, 255));
        }
    ASSERT_TRUE(img.Save(path, 2, false, 95));
}

// The template of the print renderer's golden picture.
std::string Template()
{
    // One set of colour settings for both pictures and the frame. The names below are relative:
    // SetUp writes the photos under DatabasePath and the frame under FramePath.
    const char* c = R"( red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1")";
    return std::string(R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)") +
           R"(<sfondo red="0.9" green="0.8" blue="0.6"/>)" +
           R"(<immagine name="images/OP/1/a.jpg" pos_x="-0.35" pos_y="0.1" scale_x="0.5" scale_y="0.5" rotation="0.2")" +
           c + R"( alpha="1"/>)" +
           R"(<cornice name="frame.jpg" masked="1" pos_x="0.35" pos_y="-0.05" scale_x="0.35" scale_y="0.35")" + c +
           R"( alpha="0">)" + R"(<immagine name="images/OP/1/b.jpg" scale_x="1.2" scale_y="1.2")" + c +
           R"( alpha="1"/>)" + R"(</cornice></pagina></matrimonio>)";
}

// A failed load is noted with EXPECT, since ASSERT cannot stand in a function that returns a
// value; the caller still gets a picture to compare.
QImage LoadFile(const std::string& path)
{
    CIplImage img;
    EXPECT_EQ(img.Load(path, 0), 1) << path;
    return ToQImage(img);
}

class SpoolerPrintTest : public SharedDbTest {
protected:
    void SetUp() override
    {
        SharedDbTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it must be asked
        // for here before tables are made on a database that may not be there.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(spooler::EnsureSharedTables());
        printers::RegisterPrinterClasses();
        RegisterPrintDocuments();
        const fs::path root = Sandbox() / "print";
        profile::SetText(profile::program::DatabasePath, (root / "db").string() + "/");
        profile::SetText(profile::program::FramePath, (root / "frames").string() + "/");
        profile::SetInt(profile::program::MaxTextureSize, 4096);
        WritePhoto((root / "db/images/OP/1/a.jpg").string(), 600, 400, 200, 80, 40);
        WritePhoto((root / "db/images/OP/1/b.jpg").string(), 400, 600, 40, 120, 200);
        WritePhoto((root / "frames/frame.jpg").string(), 300, 300, 250, 250, 250);
        // Files left by an earlier run would break the exact list of names that the print test
        // expects.
        fs::remove_all(printers::CFilePrt::OutputFolder());
        std::ofstream(spooler::PhotoCodeSaltPath()) << "k3Yp9QzR7vLm2XwB\n";
        profile::SetText(profile::program::ShopName, "Orvenda");
        profile::SetText(profile::program::ShopCode, "S01");
        profile::SetText(profile::program::PreURL, "https://foto.example/d/");
    }
    void TearDown() override
    {
        ShutdownPrintRenderer();
        SharedDbTest::TearDown();
    }
    long Queue(long codeLayout)
    {
        spooler::CSpoolFoto job;
        job.m_page = Template();
        job.m_operator = "OP1";
        job.m_counter = 17;
        job.m_copies = 1;
        job.m_paperMask = 1 << 15;  // the file printer's paper
        job.m_priority = 200;
        job.m_spoolerId = -1;
        job.m_codeLayout = codeLayout;
        long id = -1;
        EXPECT_TRUE(spooler::CSpoolerSet().AddJob(job, false, &id));
        return id;
    }
    std::vector<std::string> PrintedFiles()
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception.
        // Directory order is unspecified, hence the sort.
        for (auto& e : fs::directory_iterator(printers::CFilePrt::OutputFolder(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(SpoolerPrintTest, ThreeQueuedJobsPrintThreeFilesThatMatchTheRender)
{
    // The coded job is queued last, so its print is expected as files[2] below.
    for (int i = 0; i < 3; ++i)
        Queue(i == 2 ? 1 : 0);
    // The spooler gets pointers to clock and frame. Declared before it, they outlive it even when
    // an ASSERT leaves the test early.
    StepClock clock;
    RecordingFrame frame;
    spooler::SpoolerOptions options;
    options.classTable = {"CFilePrt"};
    options.clock = &clock;
    auto sp = std::make_unique<spooler::CSpooler>(options);
    sp->SetFrame(&frame);
    ASSERT_TRUE(sp->StartSpooler(0xC001));
    // The limit counts real time, as StepClock jumps ahead by the full length of each sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // Three messages alone are not enough, since a print thread may still be running when they are
    // in.
    while ((frame.Messages().size() < 3 || sp->PrintThreadCount() > 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The spooler goes before the checks, so that it no longer works on the queue or the files
    // while they are read.
    sp.reset();
    EXPECT_EQ(frame.Messages().size(), 3u);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\""), 0);
    EXPECT_EQ(QueryInt("SELECT SUM([STAMPATE]) FROM \"Story\" WHERE [FORMATO_CARTA] = 15 AND [OPERATORE] = 'OP1'"), 3);
    EXPECT_EQ(QueryInt("SELECT SUM([STAMPATE]) FROM \"Story\" WHERE [FORMATO_CARTA] = 1004"), 1);

    const std::vector<std::string> files = PrintedFiles();
    ASSERT_EQ(files, (std::vector<std::string>{"image0000 (1).jpg", "image0001 (1).jpg", "image0002 (1).jpg"}));

    // The same page rendered alone at the printer's long side.
    CIplImage alone;
    ASSERT_TRUE(CreatePrintDevice());
    // The template's page is 150 by 100, so a long side of 2400 gives 2400 * 100 / 150 = 1600
    // rows.
    ASSERT_TRUE(RenderPrintPage(Template(), alone, 2400));
    const QImage want = ToQImage(alone);
    ASSERT_EQ(want.size(), QSize(2400, 1600));
    // The top left area with the code marks, handed to Mismatch for the coded file alone; the
    // other two prints carry no marks and get an empty rectangle.
    const QRect marks(0, 0, 900, 400);
    for (int i = 0; i < 3; ++i) {
        const QImage got = LoadFile(printers::CFilePrt::OutputFolder() + files[i]);
        EXPECT_LT(Mismatch(got, want, 20, i == 2 ? marks : QRect()), 0.003) << files[i];
    }
    // The golden picture of the template (made at 600 pixels).
    QImage golden(QString::fromStdString(std::string(TVX_RENDER_TEST_DATA) + "/print_golden.png"));
    ASSERT_FALSE(golden.isNull());
    // 2400 by 1600 to 600 by 400 is a quarter on both sides, so nothing is distorted. The limits
    // are wider than above because a reduced print only comes close to a picture made at 600.
    const QImage small = LoadFile(printers::CFilePrt::OutputFolder() + files[0])
                             .scaled(600, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(Mismatch(small, golden.convertToFormat(QImage::Format_RGB888), 24), 0.03);

    // The coded job: its QR code read back from the printed file, and its
    // export without marks.
    const QImage coded = LoadFile(printers::CFilePrt::OutputFolder() + files[2]);
    if (const char* keep = std::getenv("TAVOLUX_KEEP_PRINT"))
        coded.save(keep);
    const std::string qr = DecodeQr(coded.copy(0, 0, 400, 400));
    const std::string prefix = "https://foto.example/d/S01" + spooler::TodayTexts().ymd;
    // The QR text is PreURL, ShopCode, the day and then the photo code. This has to be an ASSERT:
    // with a shorter text, such as an empty one, the substr below would throw.
    ASSERT_EQ(qr.substr(0, prefix.size()), prefix) << qr;
    const std::string code = qr.substr(prefix.size());
    ASSERT_EQ(code.size(), 10u);
    const std::string exported =
        app::StationRoot() + "Email/ORVENDA/" + spooler::TodayTexts().ymd + "/" + code + ".jpg";
    // No rectangle is given here, so the marks area has to match the plain render too.
    EXPECT_LT(Mismatch(LoadFile(exported), want, 20), 0.003);
}

TEST_P(SpoolerPrintTest, LabelExportIsTheBarcodeExportTurnedHalfRound)
{
    ASSERT_TRUE(CreatePrintDevice());
    TempDir dir;
    profile::SetText(profile::program::ExeFolderLocation, dir.str() + "/");
    std::ofstream(dir.file("label.txt")) << "{code}\n";
    // The device path points into the temporary folder, which keeps the label away from a real
    // port, and the scripted answer stands in for an operator.
    profile::SetText(profile::print::LabelRawDevice, dir.file("no-port"));
    prompt_->AnswerWhenContains("Scontrino", ui::PromptAnswer::Yes);
    profile::SetText(profile::program::CartoviaPath, dir.str());
    fs::create_directories(dir.file("card7"));

    spooler::CSpoolFoto job;
    job.m_page = Template();
    job.m_operator = "OP1";
    job.m_counter = 5;
    ASSERT_TRUE(spooler::ExportAndPrintLabel(job, 99));
    ASSERT_TRUE(spooler::ExportCartoviaPhoto(job, 99, "card7"));
    const spooler::DayTexts day = spooler::TodayTexts();
    // Both exports name their file by this code, so the counter 5, the number 99 and the shop name
    // in capitals must agree with the job and the calls above.
    const std::string code = spooler::MakePhotoCode(spooler::PhotoCodeText(day.ymd, 5, 99, "ORVENDA"));
    const QImage label = LoadFile(app::StationRoot() + "Email/ORVENDA/" + day.ymd + "/" + code + ".jpg");
    const QImage card = LoadFile(dir.file("card7/" + code + ".jpg"));
    ASSERT_EQ(card.size(), QSize(2000, 1333));
    // Mirroring on both axes equals a half turn.
    EXPECT_LT(Mismatch(label.mirrored(true, true), card, 20), 0.003);
    // The unturned label must differ clearly; otherwise the check above would also pass for a
    // picture that looks the same both ways round.
    EXPECT_GT(Mismatch(label, card, 10), 0.2);
    EXPECT_EQ(QueryInt("SELECT SUM([STAMPATE]) FROM \"Story\" WHERE [FORMATO_CARTA] = 1003"), 1);
    EXPECT_EQ(QueryInt("SELECT SUM([STAMPATE]) FROM \"Story\" WHERE [FORMATO_CARTA] = 1006"), 1);
}

INSTANTIATE_TEST_SUITE_P(Db, SpoolerPrintTest, testing::Values(DbKind::Sqlite), DbParamName);

} // namespace
} // namespace tvx::test
