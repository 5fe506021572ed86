/*
 * Drives the Sony SCSI driver's unit against a fake printer on the fake bus, from identification
 * through the raster lines to copy counting and error retries. The fixture attaches the printer at
 * adapter 0, target 5, and readies a unit by SetAddress, Identify, ReadStatus and SetSink. Tests
 * then change the fake's fields and read back what it received: raster bytes, write lengths and
 * opcodes. After changing the raster size a test calls ReadStatus again, and it clears the
 * recordings where a later print must be seen alone.
 */
#include "ScsiTestSupport.h"
#include "TestImages.h"
#include "printers/RasterSheet.h"
#include "printers/SonyUP.h"

using namespace tvx::printers;
using tvx::fakes::FakeSonyUP;
using tvx::test::ScsiFixture;

namespace {

// A unit made directly at an address, which also records the copies it
// reports.
class TestSony : public CSonyUP {
public:
    void OnCopiesPrinted(int count) override { reported.push_back(count); }
    std::vector<int> reported;
};

class Sony : public ScsiFixture {
protected:
    void SetUp() override
    {
        // Must come first, as it creates the bus the printer is attached to.
        ScsiFixture::SetUp();
        device = std::make_shared<FakeSonyUP>();
        bus->Attach({0, 5, 0}, device);
        Attach();
    }
    void Attach()
    {
        unit = std::make_unique<TestSony>();
        unit->SetAddress(0, 5, 0, 0);
        ASSERT_TRUE(unit->Identify());
        ASSERT_TRUE(unit->ReadStatus());
        unit->SetSink(&sink);
    }
    // A picture whose pixel at memory row y, column x is (x, y, 200).
    static void Numbered(tvx::image::CIplImage& pic, int w, int h)
    {
        ASSERT_TRUE(pic.Create(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = pic.GetRowPtr(y) + 3 * x;
                // Values wrap at 256, so in pictures wider or higher than that, several columns or
                // rows share a value.
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 200;
            }
    }

    std::shared_ptr<FakeSonyUP> device;
    std::unique_ptr<TestSony> unit;
};

} // namespace

TEST(SonyRaster, PlanTurnFitAndBleed)
{
    struct Case {
        int pw, ph, W, H, fit;
        bool turn;
        int tw, th;
    } cases[] = {
        {300, 200, 1200, 1800, 1, true, 1800, 1200},  // landscape on a portrait raster turns
        {200, 200, 1200, 1800, 1, true, 1200, 1200},  // a square picture counts as landscape
        {200, 200, 1800, 1200, 5, false, 1200, 1200},
        {200, 300, 1200, 1800, 1, false, 1200, 1800},
        {200, 320, 1200, 1800, 5, false, 1125, 1800},
        {200, 320, 1200, 1800, 3, false, 1200, 1800}, // stretched
    };
    // The target size is in the picture's own orientation, before any turn: the first case plans
    // 1800 x 1200 for a 1200 x 1800 raster. Fitting 200 x 320 to a height of 1800 gives 1800 * 200
    // / 320 = 1125.
    for (const Case& c : cases) {
        const RasterPlan p = PlanRaster(c.pw, c.ph, float(c.pw) / float(c.ph), c.W, c.H, c.fit);
        EXPECT_EQ(p.turn, c.turn) << c.pw << "x" << c.ph;
        EXPECT_EQ(p.targetWidth, c.tw) << c.pw << "x" << c.ph;
        EXPECT_EQ(p.targetHeight, c.th) << c.pw << "x" << c.ph;
    }
    EXPECT_EQ(BleedPad(1200, 1196), 2);
    EXPECT_EQ(BleedPad(1200, 1197), 1);
    // Half the gap is rounded down: 3 / 2 = 1 on each side, so one pixel of the 1200 stays
    // uncovered.
    EXPECT_EQ(1197 + 2 * BleedPad(1200, 1197), 1199);
    EXPECT_EQ(BleedPad(1200, 1300), 0);
}

TEST_F(Sony, IdentifyModelsAndPapers)
{
    struct Model {
        const char* product;
        int kind;
    } models[] = {{"UP-D70XR", 10}, {"UP-D70A", 8}, {"YP-D9000", 7}, {"UP-DR100", 12}, {"UP-5500", 5},
                  {"UP-D5500", 6},  {"UP-X1", 0}};
    for (const Model& m : models) {
        device->product = m.product;
        EXPECT_TRUE(unit->Identify()) << m.product;
        EXPECT_EQ(unit->ModelKind(), m.kind) << m.product;
    }
    struct Paper {
        const char* product;
        uint8_t bits;
        int code;
    } papers[] = {{"UP-DR100", 0x20, 14}, {"UP-D70A", 0x20, 0}, {"UP-D70A", 0x10, 2}, {"UP-D70A", 0x18, 10},
                  {"UP-DR100", 0x00, 12}, {"UP-D70A", 0x00, 11}, {"UP-DR100", 0x28, 15}, {"UP-DR100", 0x38, 0}};
    for (const Paper& p : papers) {
        device->product = p.product;
        // The three low bits are set as noise; the paper code may depend only on the bits above
        // them.
        device->paperBits = p.bits | 0x07;
        // The code depends on the model as well, 0x20 being 14 on a UP-DR100 and 0 on a UP-D70A,
        // so the new product has to be identified before the paper is asked.
        unit->Identify();
        MediaInfo info;
        int mm = 9;
        EXPECT_EQ(unit->GetMedia(&info, &mm), p.code) << p.product << " " << int(p.bits);
        EXPECT_EQ(mm, 0);
        EXPECT_EQ(info.widthPx, 1800); // the raster height
        EXPECT_EQ(info.heightPx, 1200);
    }
    EXPECT_EQ(SonySenseText(0x02, 0x3b, 0x05), "023b05 Paper Jam");
    EXPECT_EQ(SonySenseText(0x0b, 0x4e, 0x00), "0b4e00 Overlapped command attempted");
    EXPECT_EQ(SonySenseText(0x07, 0, 0), "");

    device->product = "UP-D70A";
    // Another device now answers at the unit's address. The old fake still has a known product
    // name, so the refusal can only come from the new one.
    bus->Attach({0, 5, 0}, std::make_shared<tvx::fakes::FakeOtherDevice>());
    EXPECT_FALSE(unit->Identify());
}

TEST_F(Sony, RasterRowsWithMirroredBleed)
{
    // Left and right bleed: a 10 x 8 picture on a 14 x 8 raster, fit 5.
    device->rasterWidth = 14;
    device->rasterHeight = 8;
    unit->ReadStatus();
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    tvx::image::CIplImage pic;
    Numbered(pic, 10, 8);
    EXPECT_EQ(unit->PrintPage(pic, 5, 2, 1, 0), 1);
    EXPECT_EQ(device->modeWidth, 14);
    EXPECT_EQ(device->modeHeight, 8);
    EXPECT_EQ(device->startWidth, 14);
    EXPECT_EQ(device->startHeight, 8);
    std::vector<uint8_t> want;
    // The gap of 14 - 10 = 4 gives a pad of 2 on each side. On the left, column 0 is doubled and
    // then 1 follows outwards; on the right it is 9, then 8.
    const int xs[14] = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8};
    for (int y = 0; y < 8; ++y)
        for (int x : xs) {
            want.push_back(200); // red first
            want.push_back(static_cast<uint8_t>(y));
            want.push_back(static_cast<uint8_t>(x));
        }
    EXPECT_EQ(device->raster, want);
    // In SCSI terms this is reserve, print and release; the WRITE commands that carry the lines
    // are not in this list.
    EXPECT_EQ(device->opcodes, (std::vector<uint8_t>{0x16, 0x0A, 0x17}));

    // Top and bottom bleed: an 8 x 10 picture on an 8 x 14 raster.
    device->raster.clear();
    device->opcodes.clear();
    device->rasterWidth = 8;
    device->rasterHeight = 14;
    unit->ReadStatus();
    tvx::image::CIplImage tall;
    Numbered(tall, 8, 10);
    EXPECT_EQ(unit->PrintPage(tall, 5, 2, 1, 0), 1);
    const int rows[14] = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8};
    ASSERT_EQ(device->raster.size(), 14u * 8u * 3u);
    for (int line = 0; line < 14; ++line)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = &device->raster[size_t(line * 8 + x) * 3];
            EXPECT_EQ(p[1], rows[line]) << line;
            EXPECT_EQ(p[2], x);
        }

    // Fit 1: no bleed, the picture alone at its fitted size.
    device->raster.clear();
    EXPECT_EQ(unit->PrintPage(tall, 1, 2, 1, 0), 1);
    EXPECT_EQ(device->modeWidth, 8);
    // The size sent is that of the picture, 10 lines, not the raster's 14; the fit puts no margin
    // lines in the data.
    EXPECT_EQ(device->modeHeight, 10);
    EXPECT_EQ(device->raster.size(), 10u * 8u * 3u);
}

TEST_F(Sony, TurnedAndMirroredPicture)
{
    device->rasterWidth = 6;
    device->rasterHeight = 9;
    unit->ReadStatus();
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    tvx::image::CIplImage pic;
    Numbered(pic, 9, 6); // landscape on a portrait raster: turned, same size
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_EQ(device->modeWidth, 6);
    EXPECT_EQ(device->modeHeight, 9);
    ASSERT_EQ(device->raster.size(), 6u * 9u * 3u);
    // A quarter turn counter-clockwise: the picture's bottom-right pixel
    // (x 8, memory row 0) becomes the raster's bottom-left... its first line.
    std::vector<uint8_t> firstLine(device->raster.begin(), device->raster.begin() + 18);
    device->raster.clear();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 1), 1);
    std::vector<uint8_t> mirrored(device->raster.begin(), device->raster.begin() + 18);
    // Mirroring applies to the line as sent, after the turn, so pixel x matches 5 - x of the same
    // line.
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(mirrored[size_t(x) * 3 + size_t(c)], firstLine[size_t(5 - x) * 3 + size_t(c)]);
    // Each line of the turned raster runs along one column of the picture.
    std::set<int> columns;
    for (int x = 0; x < 6; ++x)
        columns.insert(firstLine[size_t(x) * 3 + 2]);
    // Blue holds the picture's column, and a single value across six pixels proves that the turn
    // happened.
    EXPECT_EQ(columns.size(), 1u);
}

TEST_F(Sony, BufferHalvesUntilTheLayerGivesOne)
{
    tvx::profile::SetText(tvx::profile::print::ASPIBuffer, "100000");
    bus->maxTransfer = 8000; // 100000, 50000, 25000, 12500 refused; 6250 taken
    device->rasterWidth = 14;
    device->rasterHeight = 300;
    unit->ReadStatus();
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    tvx::image::CIplImage pic;
    Numbered(pic, 14, 300);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    size_t total = 0;
    for (size_t n : device->writeLengths) {
        EXPECT_LE(n, 6250u);
        // A row is 14 * 3 = 42 bytes, so 6250 leaves room for 148 rows, or 6216 bytes, and the
        // 12600 bytes of the picture need more than one transfer.
        EXPECT_EQ(n % 42, 0u); // whole rows
        total += n;
    }
    EXPECT_EQ(total, 14u * 300u * 3u);
    EXPECT_GT(device->writeLengths.size(), 1u);
    // The WRITE command carries its length in bytes 5 to 8.
    const auto writes = bus->WithOpcode(0x2A);
    ASSERT_FALSE(writes.empty());
    const auto& cdb = writes[0].cdb;
    ASSERT_EQ(cdb.size(), 10u);
    EXPECT_EQ((size_t(cdb[5]) << 24) | (size_t(cdb[6]) << 16) | (size_t(cdb[7]) << 8) | cdb[8],
              device->writeLengths[0]);

    // Rows wider than the smallest buffer go out in pieces.
    device->raster.clear();
    device->writeLengths.clear();
    tvx::profile::SetText(tvx::profile::print::ASPIBuffer, "65536");
    // 65536 halves down to 4096, which this limit just allows. A row of 2000 * 3 = 6000 bytes does
    // not fit, so a transfer may hold part of a row.
    bus->maxTransfer = 4096;
    device->rasterWidth = 2000;
    device->rasterHeight = 3;
    unit->ReadStatus();
    tvx::image::CIplImage wide;
    Numbered(wide, 2000, 3);
    EXPECT_EQ(unit->PrintPage(wide, 1, 2, 1, 0), 1);
    EXPECT_EQ(device->raster.size(), 2000u * 3u * 3u);
    for (size_t n : device->writeLengths)
        EXPECT_LE(n, 4096u);

    // No buffer of 4096 bytes: a notice, nothing printed, the unit released.
    sink.messages.clear();
    device->opcodes.clear();
    bus->maxTransfer = 2000;
    EXPECT_EQ(unit->PrintPage(wide, 1, 2, 1, 0), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].code, -2);
    EXPECT_EQ(device->opcodes.back(), 0x17);
}

TEST_F(Sony, CopiesFollowedAndBatched)
{
    unit->SetJobParams(3, 0, 0, 0, 1, 0);
    device->copiesPerStep = 2; // the count reads 3, then 1, then 0
    device->readsPerCopy = 2;
    tvx::image::CIplImage pic;
    Numbered(pic, 60, 40);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 3);
    // Totals come from the copies asked less those left: 3 - 1 = 2, then 3 - 0 = 3.
    EXPECT_EQ(unit->reported, (std::vector<int>{2, 3}));

    // More than 255 copies go in batches of at most 255.
    unit->reported.clear();
    device->copiesPerStep = 50;
    unit->SetJobParams(300, 0, 0, 0, 1, 0);
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 300);
    // 300 splits into 255 and 45. The list still holds the earlier job of 3 copies, so it is read
    // from its end.
    EXPECT_EQ(device->copiesAsked.back(), 45);
    EXPECT_EQ(device->copiesAsked[device->copiesAsked.size() - 2], 255);
}

TEST_F(Sony, ErrorsAskAndRetry)
{
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    tvx::image::CIplImage pic;
    Numbered(pic, 60, 40);

    // Paper jam and door open while printing: the question, then stage 1 again.
    device->errorFromRead = 1;
    device->errorBits = 0x42;
    sink.answers = {true};
    // The fault is cleared as the question is asked, before the answer is returned, so the second
    // attempt finds a working printer.
    sink.onAsk = [&] { device->errorFromRead = 0; };
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Carta inceppata, Sportello aperto, verificare. Si desidera riprovare ?");
    EXPECT_EQ(sink.messages[0].code, -5);
    EXPECT_EQ(std::count(device->opcodes.begin(), device->opcodes.end(), 0x16), 1); // not sent again
    // One stop and a second print command without a second reserve: the picture is already in the
    // printer, and only the printing is repeated.
    EXPECT_EQ(std::count(device->opcodes.begin(), device->opcodes.end(), 0x0A), 2);
    EXPECT_EQ(std::count(device->opcodes.begin(), device->opcodes.end(), 0x1B), 1);

    // A failed transfer sends the whole picture again after Yes.
    sink.messages.clear();
    sink.onAsk = nullptr;
    device->opcodes.clear();
    device->raster.clear();
    device->failWrites = 1;
    sink.answers = {true};
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(std::count(device->opcodes.begin(), device->opcodes.end(), 0x16), 2);
    EXPECT_EQ(device->raster.size(), size_t(device->modeWidth) * device->modeHeight * 3);

    // A printer that never finishes: after the stall limit the question; No.
    sink.messages.clear();
    device->opcodes.clear();
    // The answer queue is empty by now, which the sink takes as No.
    device->stuck = true;
    const uint64_t start = clock.SteadyMs();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 0);
    EXPECT_GT(clock.SteadyMs() - start, CSonyUP::kStallMs);
    // The upper bound allows ten seconds beyond the limit on the virtual clock, so the question
    // has to come promptly once the stall is noticed.
    EXPECT_LT(clock.SteadyMs() - start, CSonyUP::kStallMs + 10000);
    ASSERT_EQ(sink.messages.size(), 1u);
    // The printer reports no error, only no progress, so no cause stands before the general
    // question.
    EXPECT_EQ(sink.messages[0].text, "verificare. Si desidera riprovare ?");
    EXPECT_EQ(device->opcodes.back(), 0x17);
    EXPECT_EQ(device->opcodes[device->opcodes.size() - 2], 0x1B);
}

TEST_F(Sony, ColourAdjustmentReachesTheSentLines)
{
    device->rasterWidth = 20;
    device->rasterHeight = 10;
    unit->ReadStatus();
    unit->SetJobParams(1, 0, 0, 0, 1, 0);
    tvx::image::CIplImage pic;
    ASSERT_TRUE(pic.Create(20, 10, false, true, 100));
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    const std::vector<uint8_t> plain = device->raster;
    ASSERT_EQ(plain.size(), 20u * 10u * 3u);
    EXPECT_EQ(plain[0], 100);

    // Brighter for the family, and this unit's own key makes it brighter still.
    const std::string family = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Sony Printers\\SonyUP";
    // The settings are changed while the unit is in use and must count from the next PrintPage on,
    // without a new Identify.
    store.SetValue(family + "\\Colors adjustment", "brightness", tvx::registry::Value::Sz("20"));
    device->raster.clear();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    const uint8_t family20 = device->raster[0];
    EXPECT_GT(family20, 100);
    // The subkey is the unit's id, adapter 0 and target 5 joined by a colon. Only the order of the
    // results is checked, not an exact value.
    store.SetValue(family + "\\(0:5)\\Colors adjustment", "brightness", tvx::registry::Value::Sz("60"));
    device->raster.clear();
    EXPECT_EQ(unit->PrintPage(pic, 1, 2, 1, 0), 1);
    EXPECT_GT(device->raster[0], family20);
    // The caller's picture is never changed.
    EXPECT_EQ(pic.GetRowPtr(0)[0], 100);
}
