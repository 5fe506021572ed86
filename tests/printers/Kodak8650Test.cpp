/*
 * Drives the Kodak 8650 driver against a simulated unit on a simulated SCSI bus, and checks the
 * tone table loader on its own. The fixture attaches the fake, lets the driver find it and keeps
 * the unit found. The printing tests set job parameters, print a picture and then read what the
 * fake collected: payload bytes, control block numbers, transfer lengths and the messages sent to
 * the sink. The payload is a text header ending in END_PROLOG with three colour planes behind it,
 * so the header's length is also the offset of the first pixel.
 */
#include "ScsiTestSupport.h"
#include "TestImages.h"
#include "app/StationPaths.h"
#include "printers/Kodak8650.h"
#include "printers/ToneTable.h"
#include "platform/ipl/Ipl.h"

#include <fstream>

using namespace tvx::printers;
using tvx::fakes::FakeKodak8650;
using tvx::test::ScsiFixture;

namespace {

// The fake is held by shared_ptr both here and on the bus, so a test can change its behaviour or
// clear its records after the driver has already found it.
class Kodak : public ScsiFixture {
protected:
    void SetUp() override
    {
        ScsiFixture::SetUp();
        // The media table lives outside the fixture and MediaTableAndFile overwrites rows of it,
        // so it goes back to its defaults before the driver is used.
        ResetKodakMediaTable();
        device = std::make_shared<FakeKodak8650>();
        device->readsPerCopy = 3;
        bus->Attach({2, 0, 0}, device);
        // The search has to follow Attach, since the unit the tests use is the one it finds on the
        // bus.
        family.Enumerate(false);
        unit = dynamic_cast<CKodak8650*>(family.GetNext());
        ASSERT_NE(unit, nullptr);
        unit->SetSink(&sink);
    }
    void TearDown() override
    {
        family.UnloadDriver();
        // SetJobParams reads this file into the media table. Left behind by MediaTableAndFile, it
        // would change the paper sizes of tests that run later.
        std::remove((tvx::app::StationRoot() + "MediaSize.dat").c_str());
        ScsiFixture::TearDown();
    }
    // The job header the unit received (up to END_PROLOG).
    std::string Header() const
    {
        // Text and binary planes are searched together, which works because the first END_PROLOG
        // closes the header. The 11 added below is the marker's ten letters plus its newline;
        // without a marker the result is empty.
        const std::string text(device->payload.begin(), device->payload.end());
        const size_t end = text.find("END_PROLOG\n");
        return end == std::string::npos ? std::string() : text.substr(0, end + 11);
    }
    // Finds a header line by its leading text and returns it without the newline, or an empty
    // string. The search starts at a newline, so the very first header line can't be found this
    // way. With newlines at 10 and 25 it returns the 14 characters from 11.
    std::string Line(const std::string& key) const
    {
        const std::string h = Header();
        const size_t at = h.find("\n" + key);
        if (at == std::string::npos)
            return {};
        return h.substr(at + 1, h.find('\n', at + 1) - at - 1);
    }

    CKodak8650 family;
    CKodak8650* unit = nullptr;
    std::shared_ptr<FakeKodak8650> device;
};

} // namespace

TEST(ToneTable, ResourceCurve)
{
    ToneTable t;
    ASSERT_TRUE(t.LoadResource(9200));
    EXPECT_EQ(t.rows, 4);
    EXPECT_EQ(t.columns, 256);
    // Pairs of input and expected output. The curve keeps both ends and lifts the middle: 64
    // becomes 130.
    const int telling[][2] = {{0, 0},    {3, 1},     {16, 21},   {32, 69},   {48, 104},  {64, 130}, {96, 167},
                              {128, 193}, {160, 213}, {192, 229}, {224, 243}, {254, 255}, {255, 255}};
    for (const auto& p : telling)
        EXPECT_EQ(t.At(0, p[0]), p[1]) << p[0];
    // Read from row 2, not row 0, since the four rows must be equal. The same values appear in
    // hexadecimal in the job header, where 10 and 19 are written A and 13.
    const int low[16] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 7, 8, 10, 12, 14, 16, 19};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t.At(2, i), low[i]);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(t.At(r, i), t.At(0, i));
            if (i > 0)
                EXPECT_GE(t.At(r, i), t.At(r, i - 1));
        }
    // Valid rows are 0 to 3 and columns 0 to 255; one step past either end reads as 0 instead of
    // touching other memory.
    EXPECT_EQ(t.At(4, 0), 0);
    EXPECT_EQ(t.At(0, 256), 0);
    EXPECT_FALSE(t.LoadResource(9201));
    // A little-endian file of the same layout, and one that is cut short.
    std::vector<unsigned char> le(82 + 2 * 3, 0);
    // The layout is 82 leading bytes, then 16-bit values. Rows are at offset 8 and columns at 10,
    // so one row of three values needs 82 + 6 = 88 bytes.
    le[8] = 1;
    le[10] = 3;
    le[82] = 0x34;
    le[83] = 0x12;
    EXPECT_TRUE(t.Parse(le));
    EXPECT_EQ(t.At(0, 0), 0x1234);
    // With 87 bytes the third value is cut in half, and the whole table must be refused.
    le.pop_back();
    EXPECT_FALSE(t.Parse(le));
}

TEST_F(Kodak, SpoolerJobHeaderAndPlanes)
{
    // 1800 x 3600 with fit 1 on paper index 6 (2400 x 3600) and rotation 2.
    tvx::image::CIplImage pic;
    // Each channel carries a different function of the position, so a swapped plane or a flipped
    // row shows up in the byte checks below.
    ASSERT_TRUE(tvx::test::MakePicture(pic, 1800, 3600, [](int x, int y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(x + y);
    }));
    // The fifth argument gives the LAMINATE word and the last names the tone table, here the
    // resource checked in ResourceCurve.
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_TRUE(sink.messages.empty());

    const std::string h = Header();
    // Searching backwards from position 0 can match at the start and nowhere else, so this is a
    // prefix test. Note that the mirror argument 0 gives MIRROR_IMAGE YES. The scale is unchanged
    // because the height already fills the paper: min(2400/1800, 3600/3600) = 1.
    EXPECT_EQ(h.rfind("%KDKRasterImage Version C\nMODE PLANAR_PROCESS\nNUMBER_OF_COPIES 1\nPAPER_SIZE CURRENT\n"
                      "PAPER_TYPE DEFAULT\nPAPER_COLOR DEFAULT\nLAMINATE YES\nFORMAT BGR_PLANAR\n"
                      "DIMENSIONS 1800 3600\nBEGIN_PROLOG VERSION 2.0\nROTATE90 NO\nMIRROR_IMAGE YES\n"
                      "SCALE_X YES 1800\nSCALE_Y YES 3600\nIST YES\nIST0(0,0,0,1,1,2,3,4,5,7,8,A,C,E,10,13,15,",
                      0),
              0u)
        << h.substr(0, 400);
    EXPECT_NE(h.find(",F3,"), std::string::npos);
    EXPECT_NE(h.find("FF,FF)\nIST1(0,0,0,1"), std::string::npos);
    EXPECT_NE(h.find("\nSHARPEN NORMAL\nCENTER YES\nEND_PROLOG\n"), std::string::npos);

    // Three planes of 3600 rows of 1800 bytes, blue first, bottom row first.
    const size_t plane = size_t(1800) * 3600;
    // The size must match exactly, 3 x 6,480,000 bytes after the header, so no padding may stand
    // between rows or planes.
    ASSERT_EQ(device->payload.size(), h.size() + 3 * plane);
    const uint8_t* planes = device->payload.data() + h.size();
    auto at = [&](int p, int row, int x) { return planes[size_t(p) * plane + size_t(row) * 1800 + size_t(x)]; };
    // Row 0 of the planes is the picture's bottom line (y = 3599).
    EXPECT_EQ(at(0, 0, 5), 5);                              // blue = x
    EXPECT_EQ(at(1, 0, 5), static_cast<uint8_t>(3599));     // green = y
    // Row 10 counted from the bottom is y = 3589, and 7 + 3589 = 3596 wraps to 12 in a byte.
    EXPECT_EQ(at(2, 10, 7), static_cast<uint8_t>(7 + 3589)); // red = x + y
    // Every block fits one transfer and was asked for first.
    for (size_t n : device->blockLengths)
        EXPECT_LE(n, 65535u);
    // Block 1 comes first, block 2 once per job, and block 5 as often as there are data transfers.
    // Block 3 belongs to the failing jobs tested further down.
    EXPECT_EQ(device->controls.front(), 1);
    EXPECT_EQ(std::count(device->controls.begin(), device->controls.end(), 2), 1);
    EXPECT_EQ(std::count(device->controls.begin(), device->controls.end(), 5),
              static_cast<long>(device->blockLengths.size()));
}

TEST_F(Kodak, HeaderWordsTable)
{
    // Rotation 2 turns a picture whose orientation differs from the paper's, 1 turns it, and 0 and
    // 7 leave it. Fit 1 keeps the proportions: unturned, 300 x 200 on 2400 x 3600 grows by min(8,
    // 18) = 8 to 2400 x 1600. Fit 3 stretches to the full page; fits 2 and 5 send no scale.
    struct Case {
        int w, h, media, fit, rotation, centre, mirror;
        const char* rotate;
        const char* sx;
        const char* sy;
        const char* mirrorWord;
    } cases[] = {
        {1800, 3600, 6, 1, 2, 0, 1, "ROTATE90 NO", "SCALE_X YES 1800", "SCALE_Y YES 3600", "MIRROR_IMAGE NO"},
        // A landscape picture on portrait paper turns; the scale uses the swapped page.
        {3000, 2000, 6, 1, 2, 0, 0, "ROTATE90 YES", "SCALE_X YES 3600", "SCALE_Y YES 2400", "MIRROR_IMAGE YES"},
        {300, 200, 6, 5, 2, 0, 0, "ROTATE90 YES", "SCALE_X NO", "SCALE_Y NO", "MIRROR_IMAGE YES"},
        {300, 200, 6, 3, 0, 0, 0, "ROTATE90 NO", "SCALE_X YES 2400", "SCALE_Y YES 3600", "MIRROR_IMAGE YES"},
        {300, 200, 6, 2, 1, 0, 0, "ROTATE90 YES", "SCALE_X NO", "SCALE_Y NO", "MIRROR_IMAGE YES"},
        {300, 200, 6, 1, 7, 0, 0, "ROTATE90 NO", "SCALE_X YES 2400", "SCALE_Y YES 1600", "MIRROR_IMAGE YES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " fit " + std::to_string(c.fit));
        // Header() takes the first END_PROLOG it meets, so without this every case would read the
        // header of the first job.
        device->payload.clear();
        device->mediaIndex = c.media;
        tvx::image::CIplImage pic;
        ASSERT_TRUE(pic.Create(c.w, c.h, false, true, 128));
        unit->SetJobParams(1, 0, 0, 0, 0, 0);
        EXPECT_EQ(unit->PrintPage(pic, c.fit, c.rotation, c.centre, c.mirror), 1);
        EXPECT_EQ(Line("ROTATE90"), c.rotate);
        EXPECT_EQ(Line("SCALE_X"), c.sx);
        EXPECT_EQ(Line("SCALE_Y"), c.sy);
        EXPECT_EQ(Line("MIRROR_IMAGE"), c.mirrorWord);
        EXPECT_EQ(Line("LAMINATE"), "LAMINATE NO");
        EXPECT_EQ(Line("IST "), "IST NO"); // tone table 0 does not exist
    }
}

TEST_F(Kodak, FitZeroCropsAndCentres)
{
    device->mediaIndex = 9; // 2400 x 1500 pixels
    tvx::image::CIplImage pic;
    // The value depends on x alone, so the first payload byte tells the crop column whatever row
    // or plane it comes from. The width is cut from 2600 to 2400, while the height of 1000 fits
    // the 1500 and stays.
    ASSERT_TRUE(tvx::test::MakePicture(pic, 2600, 1000, [](int x, int, uint8_t* p) { p[0] = p[1] = p[2] = static_cast<uint8_t>(x); }));
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    EXPECT_EQ(unit->PrintPage(pic, 0, 0, 1, 1), 1);
    EXPECT_EQ(Line("DIMENSIONS"), "DIMENSIONS 2400 1000");
    EXPECT_EQ(Line("CENTER"), "CENTER YES");
    const uint8_t* planes = device->payload.data() + Header().size();
    EXPECT_EQ(planes[0], static_cast<uint8_t>(100)); // starts at x = (2600 - 2400) / 2
}

TEST_F(Kodak, MediaTableAndFile)
{
    MediaInfo info;
    device->mediaIndex = 9;
    ASSERT_TRUE(unit->ReadStatus());
    EXPECT_EQ(unit->GetMedia(&info, nullptr), 9);
    EXPECT_STREQ(MediaName(9), "A5");
    EXPECT_EQ(info.widthPx, 2400);
    EXPECT_EQ(info.heightPx, 1500);
    device->mediaIndex = 12; // past the table: no paper
    unit->ReadStatus();
    EXPECT_EQ(unit->GetMedia(&info, nullptr), 0);

    {
        // The inner block closes the stream, which puts the text on disk before SetJobParams reads
        // it.
        std::ofstream f(tvx::app::StationRoot() + "MediaSize.dat");
        // The columns are width and height in millimetres, then in pixels. The short second line
        // must end at its newline; read on, it would take 100 and 200 as its pixel sizes.
        f << "1 2 3 4\n10 20\n100 200 300 400\n";
    }
    unit->SetJobParams(1, 0, 0, 0, 1, 9200);
    const auto table = KodakMediaTable();
    EXPECT_EQ(table[0].widthMm, 1);
    EXPECT_EQ(table[0].heightPx, 4);
    EXPECT_EQ(table[1].widthMm, 10);
    EXPECT_EQ(table[1].heightMm, 20);
    EXPECT_EQ(table[1].widthPx, 2400); // missing numbers keep their value
    EXPECT_EQ(table[2].heightPx, 400);
    EXPECT_EQ(table[3].widthPx, 2000); // rows 3 to 9 unchanged
    EXPECT_EQ(table[9].heightPx, 1500);
}

TEST_F(Kodak, ToneValuesClampedInHeader)
{
    ToneTable t;
    std::vector<unsigned char> bytes(82 + 2 * 4 * 2, 0);
    bytes[0] = bytes[1] = 0x6D;
    bytes[9] = 4;
    bytes[11] = 2;
    // Values above 0xFFF are limited to it: 0x1000 and 0xFFFF both come out as FFF. They are
    // stored high byte first, four rows of two, behind the same 82 bytes as in ResourceCurve.
    const uint16_t v[8] = {0xFF, 0x1000, 0xFFF, 0xFFFF, 1, 2, 3, 4};
    for (int i = 0; i < 8; ++i) {
        bytes[82 + 2 * i] = static_cast<unsigned char>(v[i] >> 8);
        bytes[83 + 2 * i] = static_cast<unsigned char>(v[i]);
    }
    ASSERT_TRUE(t.Parse(bytes));
    unit->BuildJobHeader(2, 9, 1, 3, 2, &t);
    const std::string& h = unit->JobHeader();
    EXPECT_NE(h.find("IST YES\nIST0(FF,FFF)\nIST1(FFF,FFF)\nIST2(1,2)\nIST3(3,4)\n"), std::string::npos) << h;
    EXPECT_NE(h.find("PAPER_SIZE FIVE_BY_SEVEN\nPAPER_TYPE REFLECTIVE\nPAPER_COLOR STANDARD_WHITE\nLAMINATE CURRENT\n"),
              std::string::npos);
    // The built text keeps a %d for the copies. The header that reaches the unit carries the
    // number, as SpoolerJobHeaderAndPlanes shows.
    EXPECT_NE(h.find("NUMBER_OF_COPIES %d\n"), std::string::npos);
    // Codes without a word leave the key with an empty value; the line itself stays in the header.
    unit->BuildJobHeader(1, 10, 4, -1, 3, nullptr);
    EXPECT_NE(unit->JobHeader().find("PAPER_SIZE \nPAPER_TYPE \nPAPER_COLOR \nLAMINATE \n"), std::string::npos);
}

TEST_F(Kodak, BusyUnitIsWaitedForWithoutRebuildingTheSheet)
{
    tvx::image::CIplImage pic;
    ASSERT_TRUE(pic.Create(400, 300, false, true, 50));
    device->busyAnswers = 3;
    unit->SetJobParams(2, 0, 0, 0, 1, 0);
    const uint64_t start = clock.SteadyMs();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 2);
    EXPECT_GE(clock.SteadyMs() - start, 3u * 5000u); // three 5 s waits for space
    // One header and 360,000 plane bytes, for two copies and three waits: neither of them sends
    // the sheet a second time.
    EXPECT_EQ(device->payload.size(), Header().size() + 3u * 400u * 300u);
    EXPECT_EQ(unit->Copies(), 0); // copies counted down as they came out
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(Kodak, ZeroCopiesRightAfterTheEndCountsOne)
{
    device->readsPerCopy = 1;
    tvx::image::CIplImage pic;
    ASSERT_TRUE(pic.Create(100, 100, false, true, 0));
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    EXPECT_EQ(unit->PrintPage(pic, 5, 2, 1, 0), 1);
}

TEST_F(Kodak, CopiesFollowedFromTheStatusText)
{
    device->countInText = true;
    tvx::image::CIplImage pic;
    ASSERT_TRUE(pic.Create(100, 100, false, true, 0));
    unit->SetJobParams(3, 0, 0, 0, 1, 0);
    EXPECT_EQ(unit->PrintPage(pic, 5, 2, 1, 0), 3);
}

TEST_F(Kodak, FailuresAndMessages)
{
    // The stages below share one unit and one fake, so each clears the messages, and a setting
    // left in place would carry over to the next.
    tvx::image::CIplImage pic;
    ASSERT_TRUE(pic.Create(100, 100, false, true, 0));
    unit->SetJobParams(1, 0, 0, 0, 1, 0);

    // Not ready after 20 tries: the notice, nothing printed, no question.
    device->unreachable = 20;
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Stampante non disponibile o impossibile connettersi");
    EXPECT_EQ(sink.messages[0].code, -2);
    EXPECT_EQ(sink.messages[0].printer, unit->GetName());

    // An error in the status: the question carries the unit's description.
    sink.messages.clear();
    // The question shows the part between "Status: " and ";error".
    device->statusExtra = "Status: Ribbon End;error";
    sink.answers = {true};
    // Clearing the error while the question is open lets the new attempt succeed after the Yes.
    sink.onAsk = [&] { device->statusExtra.clear(); };
    const uint64_t start = clock.SteadyMs();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Ribbon End\nSi vuole ritentare");
    EXPECT_EQ(sink.messages[0].code, -5);
    EXPECT_GE(clock.SteadyMs() - start, 10000u); // the pause before the new attempt
    EXPECT_NE(std::find(device->controls.begin(), device->controls.end(), 3), device->controls.end());

    // A copy count that never moves: after 60 polls the question; No ends it.
    sink.messages.clear();
    sink.onAsk = nullptr;
    device->stuck = true;
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    // The status holds no error text here, so the description before the line break is empty.
    EXPECT_EQ(sink.messages[0].text, "\nSi vuole ritentare");
    device->stuck = false;

    // A transfer that fails: control block 3, the question, No.
    sink.messages.clear();
    device->failSendFrom = 3;
    device->controls.clear();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 0);
    EXPECT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].code, -5);
}

TEST_F(Kodak, UnsupportedPictureAndMissingBuffer)
{
    tvx::image::CIplImage pic;
    // Three 8-bit channels, but with the sequence named YUV: the driver refuses it with a notice
    // and closes the job with block 3.
    ASSERT_TRUE(pic.CreateEx(10, 10, "RGB", "YUV", 3, 0, tvx::ipl::IPL_ORIGIN_BL, tvx::ipl::IPL_DEPTH_8U, true, 0));
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Formato immagine non supportato");
    EXPECT_EQ(device->controls.back(), 3);

    // No data block from the SCSI layer: the print ends quietly.
    sink.messages.clear();
    bus->maxTransfer = 32768;
    tvx::image::CIplImage ok;
    ASSERT_TRUE(ok.Create(10, 10));
    // The caller sees just the 0; unlike the refused picture above, no message reaches the
    // operator.
    EXPECT_EQ(unit->PrintPage(ok, 1, 2, 1, 0), 0);
    EXPECT_TRUE(sink.messages.empty());
}
