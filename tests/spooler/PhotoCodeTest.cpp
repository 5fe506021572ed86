// Photo codes against an independent MD5 (the table in data/, made with
// Python's hashlib), the installation's salt file, the download address and
// code line, the coded export with its marks read back by a real QR
// decoder, refused names, the label text and the raw label port.

#include "ImageChecks.h"
#include "SpoolerTestApp.h"
#include "TestEnv.h"

#include "app/Profile.h"
#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "spooler/PhotoCode.h"
#include "spooler/PhotoExport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace tvx::test {
namespace {

namespace fs = std::filesystem;
using image::CIplImage;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PhotoCodeTest, DigestLettersFollowTheAlphabet)
{
    const uint8_t digest[16] = {0x0d, 0x8b, 0x01, 0x23, 0x45, 0xff, 0xff};
    EXPECT_EQ(spooler::PhotoCodeFromDigest(digest), "WPHXW12345");
    const uint8_t other[16] = {0x67, 0x9a, 0xce, 0xf0, 0xbd};
    EXPECT_EQ(spooler::PhotoCodeFromDigest(other), "679ACEFWXP");
}

TEST(PhotoCodeTest, CodesMatchAnIndependentMd5)
{
    std::ifstream in(std::string(TVX_SPOOLER_TEST_DATA) + "/photo_codes.txt");
    ASSERT_TRUE(in);
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        ASSERT_NE(b, std::string::npos) << line;
        EXPECT_EQ(spooler::MakePhotoCode(line.substr(0, a), line.substr(a + 1, b - a - 1)), line.substr(b + 1))
            << line;
        ++cases;
    }
    EXPECT_GE(cases, 7);
}

TEST(PhotoCodeTest, CodeTextAddressAndCodeLine)
{
    app::CKeyWinApp app;
    EXPECT_EQ(spooler::PhotoCodeText("20240131", 17, 4242, "ORVENDA"), "20240131-17-4242-ORVENDA");
    EXPECT_EQ(spooler::PhotoCodeText("20240131", 17, 4242, ""), "20240131-17-4242-");
    EXPECT_EQ(spooler::UpperShopName("Foto Sposi 2"), "FOTO SPOSI 2");
    // Defaults: "_" + shop code + day + code.
    EXPECT_EQ(spooler::PhotoDownloadAddress("S01", "20240131", "442A7E7413"), "_S0120240131442A7E7413");
    profile::SetText(profile::program::PreURL, "https://foto.example/d/");
    EXPECT_EQ(spooler::PhotoDownloadAddress("S01", "20240131", "442A7E7413"),
              "https://foto.example/d/S0120240131442A7E7413");
    // No "Pre URL": every photo gets the "Default URL" alone.
    profile::SetText(profile::program::PreURL, "");
    profile::SetText(profile::program::DefaultURL, "https://foto.example/");
    EXPECT_EQ(spooler::PhotoDownloadAddress("S01", "20240131", "A"), "https://foto.example/");
    EXPECT_EQ(spooler::PhotoDownloadAddress("S02", "20250101", "B"), "https://foto.example/");
    EXPECT_EQ(spooler::PhotoCodeLine("S01", "20240131", "442A7E7413"), " S0120240131442A7E7413 ");
    const spooler::DayTexts day = spooler::DayTextsOf(1706700000);  // 31 January 2024, midday UTC
    EXPECT_EQ(day.ymd.size(), 8u);
    EXPECT_EQ(day.dmy.substr(2, 1), "/");
    EXPECT_EQ(day.dmy.substr(6), day.ymd.substr(0, 4));
}

TEST(PhotoCodeTest, TheSaltIsMadeOnceKeptPrivateAndNeverLogged)
{
    app::CKeyWinApp app;
    const std::string path = spooler::PhotoCodeSaltPath();
    EXPECT_EQ(path, app::StationRoot() + "photocode.salt");
    fs::remove(path);
    testing::internal::CaptureStderr();
    std::string salt;
    ASSERT_TRUE(spooler::ReadPhotoCodeSalt(salt));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("every station of the installation needs the same file"), std::string::npos) << log;
    EXPECT_EQ(log.find(salt), std::string::npos);
    ASSERT_EQ(salt.size(), 16u);
    for (char c : salt)
        EXPECT_TRUE(c > 0x20 && c < 0x7f);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string again;
    ASSERT_TRUE(spooler::ReadPhotoCodeSalt(again));
    EXPECT_EQ(again, salt);
    const std::string text = "20240131-17-4242-ORVENDA";
    EXPECT_EQ(spooler::MakePhotoCode(text), spooler::MakePhotoCode(text, salt));

    // The copy from another station is what counts.
    WriteFile(path, "k3Yp9QzR7vLm2XwB\n");
    EXPECT_EQ(spooler::MakePhotoCode(text), "442A7E7413");
    // A damaged file is refused, not replaced: no code.
    WriteFile(path, "short");
    testing::internal::CaptureStderr();
    EXPECT_EQ(spooler::MakePhotoCode(text), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not usable"), std::string::npos);
    EXPECT_EQ(ReadAll(path), "short");
    fs::remove(path);
}

TEST(PhotoCodeTest, RandomNumbersDiffer)
{
    std::set<long> seen;
    for (int i = 0; i < 20; ++i) {
        const long n = spooler::RandomPhotoNumber();
        EXPECT_GE(n, 0);
        seen.insert(n);
    }
    EXPECT_GT(seen.size(), 15u);
}

TEST(PhotoCodeTest, ShopNamesAndCardIdsThatCouldLeaveTheirFolderAreRefused)
{
    for (const char* ok : {"", "ORVENDA", "FOTO SPOSI", "A.B"})
        EXPECT_TRUE(spooler::IsSafeShopName(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"..", ".", "../X", "A/B", "A\\B", std::string("A\0B", 3), "C:"})
        EXPECT_FALSE(spooler::IsSafeShopName(bad)) << bad;
    for (const char* ok : {"card_01", "AB-12", "x"})
        EXPECT_TRUE(spooler::IsValidCardId(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"", "..", "a/b", "a b", "a.b", std::string(65, 'a'), std::string("a\0", 2)})
        EXPECT_FALSE(spooler::IsValidCardId(bad)) << bad;
    EXPECT_TRUE(spooler::IsValidCardId(std::string(64, 'a')));
}

TEST(PhotoCodeTest, LabelPlaceholdersAreReplacedOnce)
{
    app::CKeyWinApp app;
    TempDir dir;
    WriteFile(dir.file("label.txt"),
              "Negozio {shop} ({shopCode})\r\n{id}\n{date} {rdate}\nCodice {code} {code} {unknown}\n");
    std::string text;
    ASSERT_TRUE(spooler::BuildLabelText(
        dir.file("label.txt"), {"20240131-1-2-ORVENDA", "ORVENDA", "{code}", "31/01/2024", "442A7E7413", "20240131"},
        text));
    EXPECT_EQ(text, "Negozio ORVENDA ({code})\n20240131-1-2-ORVENDA\n31/01/2024 20240131\n"
                    "Codice 442A7E7413 442A7E7413 {unknown}\n");
    EXPECT_FALSE(spooler::BuildLabelText(dir.file("missing.txt"), {}, text));
    EXPECT_EQ(text, "");
}

// A reader on a named pipe stands in for the label printer's port.
class PipeReader {
public:
    explicit PipeReader(const std::string& path) : path_(path)
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        thread_ = std::thread([this] {
            for (int round = 0; round < 2; ++round) {
                std::ifstream in(path_, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                std::lock_guard l(m_);
                got_ += ss.str();
                if (stop_)
                    return;
            }
        });
        // The port opens only once somebody reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PipeReader()
    {
        {
            std::lock_guard l(m_);
            stop_ = true;
        }
        // Wake the reader if it still waits for a writer.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        thread_.join();
    }
    std::string Got()
    {
        std::lock_guard l(m_);
        return got_;
    }

private:
    std::string path_;
    std::thread thread_;
    std::mutex m_;
    std::string got_;
    bool stop_ = false;
};

TEST(LabelTest, RawPortWritesTheLabelAndIsNeverCreated)
{
    app::CKeyWinApp app;
    auto prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
    ui::OperatorPrompt::Install(prompt);
    TempDir dir;
    profile::SetText(profile::program::ExeFolderLocation, dir.str() + "/");
    WriteFile(dir.file("label.txt"), "{shop}\n{code}\n");
    EXPECT_EQ(profile::GetText(profile::print::LabelPrinter), "lpt2:");
    EXPECT_EQ(profile::GetText(profile::print::LabelRawDevice), "/dev/lp1");

    // Nobody at the port: nothing written, nothing made, and still asked.
    profile::SetText(profile::print::LabelRawDevice, dir.file("lp-missing"));
    prompt->AnswerWhenContains("Scontrino stampato correttamente?", ui::PromptAnswer::No);
    prompt->AnswerWhenContains("Riprovare ?", ui::PromptAnswer::Cancel);
    EXPECT_FALSE(spooler::PrintLabel("t", "ORVENDA", "S01", "31/01/2024", "442A7E7413"));
    EXPECT_FALSE(fs::exists(dir.file("lp-missing")));
    ASSERT_EQ(prompt->Count(), 2u);
    EXPECT_EQ(prompt->Log()[1].buttons, ui::PromptButtons::RetryCancel);

    {
        PipeReader port(dir.file("lp"));
        profile::SetText(profile::print::LabelRawDevice, dir.file("lp"));
        auto yes = std::make_shared<ui::ScriptedOperatorPrompt>();
        yes->AnswerWhenContains("Scontrino", ui::PromptAnswer::Yes);
        ui::OperatorPrompt::Install(yes);
        EXPECT_TRUE(spooler::PrintLabel("t", "ORVENDA", "S01", "31/01/2024", "442A7E7413"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(port.Got(), "ORVENDA\n442A7E7413\n");

        // A different spelling of the port is a printer name: nothing reaches the port.
        profile::SetText(profile::print::LabelPrinter, "LPT2:");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(spooler::PrintLabel("t", "ORVENDA", "S01", "31/01/2024", "442A7E7413"));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("there is no printer \"LPT2:\""), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(port.Got(), "ORVENDA\n442A7E7413\n");
    }
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
}

TEST(LabelTest, LabelPageCarriesTheTextAndADecodableQrCode)
{
    app::CKeyWinApp app;
    profile::SetInt(profile::program::QRX, 40);
    profile::SetInt(profile::program::QRY, 300);
    profile::SetInt(profile::program::QRW, 240);
    profile::SetInt(profile::program::QRH, 240);
    QImage page(600, 700, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        spooler::DrawLabel(p, page.width(), page.height(), "ORVENDA\nCodice 442A7E7413\n",
                           "https://foto.example/d/S0120240131442A7E7413", 96);
    }
    EXPECT_EQ(DecodeQr(page), "https://foto.example/d/S0120240131442A7E7413");
    // Two lines of text from ("Label OffsetX", 5), 18 points at 96 dpi (24 pixels).
    EXPECT_GT(DarkShare(page, QRect(16, 5, 300, 24)), 0.03);
    EXPECT_GT(DarkShare(page, QRect(16, 29, 300, 30)), 0.03);
    EXPECT_EQ(DarkShare(page, QRect(0, 0, 14, 300)), 0.0);
    // " ZK " sits on a white box in the middle of the code.
    EXPECT_GT(DarkShare(page, QRect(150, 410, 20, 20)), 0.0);
}

class PhotoExportTest : public SharedDbTest {
protected:
    void SetUp() override
    {
        SharedDbTest::SetUp();
        if (HasFatalFailure())
            return;
        fs::remove_all(app::StationRoot() + "Email");
        WriteFile(spooler::PhotoCodeSaltPath(), "k3Yp9QzR7vLm2XwB\n");
        ::chmod(spooler::PhotoCodeSaltPath().c_str(), 0600);
        profile::SetText(profile::program::EmailPath, "");
        profile::SetText(profile::program::CartoviaPath, "");
        profile::SetText(profile::program::ShopName, "Orvenda");
        profile::SetText(profile::program::ShopCode, "S01");
        profile::SetText(profile::program::PreURL, "https://foto.example/d/");
        profile::SetInt(profile::print::QRX, 20);
        profile::SetInt(profile::print::QRY, 20);
        profile::SetInt(profile::print::QRW, 240);
        profile::SetInt(profile::print::QRH, 240);
        profile::SetInt(profile::print::CodeX, 300);
        profile::SetInt(profile::print::CodeY, 40);
        job_.m_operator = "OP1;OP2";
        job_.m_counter = 17;
    }
    void TearDown() override
    {
        fs::remove(spooler::PhotoCodeSaltPath());
        SharedDbTest::TearDown();
    }
    static void Grey(CIplImage& img) { ASSERT_EQ(img.Create(800, 600, false, true, 160), 1); }
    std::string Expected(long number, const std::string& shop = "ORVENDA")
    {
        const spooler::DayTexts day = spooler::TodayTexts();
        return spooler::MakePhotoCode(spooler::PhotoCodeText(day.ymd, 17, number, shop), "k3Yp9QzR7vLm2XwB");
    }
    long Counted(long format)
    {
        return QueryInt("SELECT COALESCE(SUM([STAMPATE]), 0) FROM \"Story\" WHERE [FORMATO_CARTA] = ?", {int32_t(format)});
    }
    spooler::CSpoolFoto job_;
};

TEST_P(PhotoExportTest, SavesThePlainPhotoAndMarksThePrint)
{
    CIplImage print;
    Grey(print);
    ASSERT_TRUE(spooler::ExportPhotoWithCode(print, job_, 4242));
    const spooler::DayTexts day = spooler::TodayTexts();
    const std::string code = Expected(4242);
    const std::string file = app::StationRoot() + "Email/ORVENDA/" + day.ymd + "/" + code + ".jpg";
    ASSERT_TRUE(fs::exists(file)) << file;
    // The saved photo has no marks, the print has both.
    CIplImage saved;
    ASSERT_EQ(saved.Load(file, 0), 1);
    EXPECT_EQ(DarkShare(ToQImage(saved), QRect(0, 0, 800, 600)), 0.0);
    const QImage marked = ToQImage(print);
    EXPECT_EQ(DecodeQr(marked.copy(0, 0, 290, 290)), "https://foto.example/d/S01" + day.ymd + code);
    EXPECT_GT(DarkShare(marked, QRect(300, 40, 200, 14)), 0.02);
    EXPECT_EQ(marked.pixel(302, 41), qRgb(255, 255, 255));  // the line's white cell
    EXPECT_EQ(DarkShare(marked, QRect(300, 100, 400, 400)), 0.0);
    // Each operator counted once under "QR".
    EXPECT_EQ(Counted(1004), 2);

    // The same code again: the file stays, the print stays unmarked.
    CIplImage second;
    Grey(second);
    const auto before = fs::last_write_time(file);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(spooler::ExportPhotoWithCode(second, job_, 4242));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("exists already"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_EQ(DarkShare(ToQImage(second), QRect(0, 0, 800, 600)), 0.0);
    EXPECT_EQ(Counted(1004), 2);
    // Nothing but the photo in the folder (no temporary left behind).
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator()), 1);
}

TEST_P(PhotoExportTest, NegativePositionsLeaveOutTheirMark)
{
    profile::SetInt(profile::print::QRX, -1);
    CIplImage print;
    Grey(print);
    ASSERT_TRUE(spooler::ExportPhotoWithCode(print, job_, 1));
    const QImage marked = ToQImage(print);
    EXPECT_EQ(DarkShare(marked, QRect(0, 0, 290, 290)), 0.0);
    EXPECT_GT(DarkShare(marked, QRect(300, 40, 200, 14)), 0.02);

    profile::SetInt(profile::print::QRX, 20);
    profile::SetInt(profile::print::CodeY, -5);
    CIplImage other;
    Grey(other);
    ASSERT_TRUE(spooler::ExportPhotoWithCode(other, job_, 2));
    const QImage qrOnly = ToQImage(other);
    EXPECT_GT(DarkShare(qrOnly, QRect(20, 20, 240, 240)), 0.2);
    EXPECT_EQ(DarkShare(qrOnly, QRect(300, 0, 500, 600)), 0.0);
}

TEST_P(PhotoExportTest, EmptyShopNameAndHostileNames)
{
    profile::SetText(profile::program::ShopName, "");
    CIplImage print;
    Grey(print);
    ASSERT_TRUE(spooler::ExportPhotoWithCode(print, job_, 7));
    const spooler::DayTexts day = spooler::TodayTexts();
    EXPECT_TRUE(fs::exists(app::StationRoot() + "Email/" + day.ymd + "/" + Expected(7, "") + ".jpg"));

    // A configured root is used as it stands.
    TempDir root;
    profile::SetText(profile::program::EmailPath, root.str() + "/exports/");
    ASSERT_TRUE(spooler::ExportPhotoWithCode(print, job_, 8));
    EXPECT_TRUE(fs::exists(root.str() + "/exports/" + day.ymd + "/" + Expected(8, "") + ".jpg"));

    for (const char* hostile : {"../../escape", "A/B", "..", "X\\..\\Y"}) {
        profile::SetText(profile::program::ShopName, hostile);
        CIplImage p;
        Grey(p);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(spooler::ExportPhotoWithCode(p, job_, 9)) << hostile;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("export refused"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(root.str() + "/escape"));
    EXPECT_FALSE(fs::exists(root.str() + "/exports/A"));
    EXPECT_EQ(Counted(1004), 4);  // two exports, two operators each

    // Photo-pass exports: off without a root, refused for hostile card ids.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(spooler::ExportCartoviaPhoto(job_, 1, "card1"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("off"), std::string::npos);
    profile::SetText(profile::program::CartoviaPath, root.str());
    fs::create_directories(root.str() + "/card1");
    for (const char* hostile : {"../card1", "card1/..", "", "card 1"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(spooler::ExportCartoviaPhoto(job_, 1, hostile)) << hostile;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
    }
    // A card without its folder: nothing is made.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(spooler::ExportCartoviaPhoto(job_, 1, "card2"));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(root.str() + "/card2"));
}

INSTANTIATE_TEST_SUITE_P(Db, PhotoExportTest, DbKinds(), DbParamName);

} // namespace
} // namespace tvx::test
