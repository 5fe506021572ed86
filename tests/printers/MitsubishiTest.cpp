// The Mitsubishi CP-series drivers against the fake vendor library built
// under the library's own file name.

#include "FakeVendorLib.h"
#include "TestEnv.h"
#include "TestImages.h"
#include "VendorRig.h"
#include "app/KeyWinApp.h"
#include "app/StationPaths.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/MemPool.h"
#include "printers/Mitsubishi.h"
#include "printers/PrinterMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace tvx::printers;
using tvx::image::CIplImage;
using tvx::registry::RegistryStore;
using tvx::registry::Value;
using tvx::test::FakeVendorLib;
using tvx::threads::VirtualClock;
using tvx::ui::PromptAnswer;
using tvx::ui::ScriptedOperatorPrompt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Set and Get append to this. Settings are looked up under family\paper and family\paper\split,
// and again with the unit's id after the family, where they override the family's.
const std::string kRoot = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Mitsubishi Printers\\";

// Loads the fake library and calls its control functions by exported name. The signature given to
// Fn must match the export, since the compiler can't check a name looked up at run time.
class FakeMitsu : public FakeVendorLib {
public:
    // Reset drops the printers and settings held inside the library, so the indexes a test gets
    // from Add begin at 0.
    FakeMitsu() : FakeVendorLib(TVX_FAKE_VENDOR_DIR, "CPUSBXPK.dll") { Reset(); }
    // Returns the index that the other control calls take. The paper code is read according to the
    // model: 10x15 is code 2 for model 150 but code 0 for model 1.
    int Add(int model, const std::string& id, int paper)
    {
        return Fn<int(int, const char*, int)>("fakectl_add_printer")(model, id.c_str(), paper);
    }
    // The code stays in force until it is set again. 0 means ready, 102 and 103 busy, and 1013 is
    // a door error.
    void SetCheck(int p, int code) { Fn<void(int, int)>("fakectl_set_check")(p, code); }
    void SetPrintEnd(int p, int done) { Fn<void(int, int)>("fakectl_set_print_end")(p, done); }
    int Printed(int p) { return Fn<int(int)>("fakectl_printed")(p); }
    int Cancelled(int p) { return Fn<int(int)>("fakectl_cancelled")(p); }
    // Compared with the full raster height in the tests, so that bands that overlap or leave a gap
    // are noticed.
    int RowsSentOnce(int p) { return Fn<int(int)>("fakectl_rows_sent_once")(p); }
    // The canvas of the last print: top line first, the driver's bytes (BGR).
    const uint8_t* Canvas(int p, int& w, int& h) { return Fn<const uint8_t*(int, int*, int*)>("fakectl_canvas")(p, &w, &h); }
};

// Holds the fake library, the settings store, the clock, the operator prompt and the printer
// manager for one test. Printers are added before Start, which searches for them and returns how
// many units it made. Settings changed later are seen by the next query or print without a new
// search.
class Rig : public tvx::test::VendorRig<FakeMitsu, CMitsu9X> {
public:
    Rig() : VendorRig("CMitsu9X", &CMitsu9X::SetClock) {}
    // Runs even when a failed ASSERT leaves the test early; a switch file left behind would stop
    // the CP9 prints of later tests.
    ~Rig() { std::remove((tvx::app::StationRoot() + kMitsuNoPrintFile).c_str()); }
    CMitsu9X* Unit(int i) { return VendorRig::Get(i); }
    void Set(const std::string& key, const char* name, int value)
    {
        // Numbers are stored as text, which is why Get returns strings and the tests compare with
        // "2792" and the like.
        store.SetValue(kRoot + key, name, Value::Sz(std::to_string(value)));
    }
    std::string Get(const std::string& key, const char* name)
    {
        auto v = store.GetValue(kRoot + key, name);
        // A marker instead of an empty string, so a missing value can't pass for one that is there
        // but empty.
        return v ? v->text : "<none>";
    }
    // A small sheet for the paper of that family: a 40 x 30 print area 4
    // pixels from the left and 3 lines from the top of a 48 x 36 raster.
    void SmallSheet(const std::string& family, const std::string& paper)
    {
        // The margins are equal on opposite sides: 48 - 4 - 40 = 4 on the right and 36 - 3 - 30 =
        // 3 below. A mirrored raster therefore has its picture in the same columns, with the
        // content reversed.
        for (auto [name, value] : {std::pair{"pixelWidth", 40}, {"pixelHeight", 30}, {"totalPixelWidth", 48},
                                   {"totalPixelHeight", 36}, {"totalPixelDW", 4}, {"totalPixelDH", 3}})
            Set(family + "\\" + paper, name, value);
    }
};

// Each channel uses x, y and the seed differently, so a shift, a flip, swapped channels or the
// wrong picture gives other bytes. At (5, 6) seed 1 gives 26, 45, 41 and seed 2 gives 27, 48, 52.
void Pattern(int x, int y, uint8_t* bgr, int seed)
{
    bgr[0] = static_cast<uint8_t>(x * 5 + seed);
    bgr[1] = static_cast<uint8_t>(y * 7 + seed * 3);
    bgr[2] = static_cast<uint8_t>((x * y) + 11 * seed);
}

void MakePhoto(CIplImage& img, int w, int h, int seed = 1)
{
    // A failed ASSERT leaves this helper, not the calling test, which then goes on with an empty
    // picture.
    ASSERT_TRUE(tvx::test::MakePicture(img, w, h, [seed](int x, int y, uint8_t* p) { Pattern(x, y, p, seed); }));
}

bool IsWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// ---- discovery ---------------------------------------------------------------------

TEST(Mitsubishi, FindsEachModelGroupWithItsClassNameFamilyAndInitialisation)
{
    Rig rig;
    rig.fake.Add(150, "A00001", 2);
    rig.fake.Add(121, "B00002", 1);
    rig.fake.Add(151, "C00003", 0); // a CP9550 code the CP9550 group does not take
    rig.fake.Add(1, "D00004", 6);
    rig.fake.Add(5, "E00005", 1);
    // A model code in no group still gets a unit: it is treated as a CP8000D and shows its number
    // in the name.
    rig.fake.Add(999, "F00006", 0);
    ASSERT_EQ(rig.Start(), 6);

    // The paper column shows that codes are read per group: code 1 is 9x13 on the CP9000 and A4 XL
    // on the CP3020. A CP3020 unit also passes the CMitsu8 cast, as its class derives from that
    // one.
    struct Expect {
        const char* name;
        const char* family;
        const char* paper;
        bool isCp9, is8, is3020;
    };
    const Expect expect[] = {
        {"Mitsubishi - CP9550DZK (A00001)", "CP9550D", "10x15", true, false, false},
        {"Mitsubishi - CP9000DD (B00002)", "CP9000D", "9x13", true, false, false},
        {"Mitsubishi - CP9550DZS (C00003)", "CP8000D", "10x15", false, true, false},
        {"Mitsubishi - CP8000D (D00004)", "CP8000D", "15x22", false, true, false},
        {"Mitsubishi - CP3020D (E00005)", "CP3020D", "A4 XL", false, true, true},
        {"Mitsubishi - 999 (F00006)", "CP8000D", "10x15", false, true, false},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        CMitsu9X* u = rig.Unit(i);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->GetName(), expect[i].name);
        EXPECT_EQ(u->GetFamily(), expect[i].family);
        EXPECT_EQ(u->GetPaperName(), expect[i].paper);
        EXPECT_EQ(u->GetTypeMask(), 0x10u);
        EXPECT_EQ(u->GetBrand(), "Mitsubishi Printers");
        EXPECT_EQ(dynamic_cast<CMitsu8*>(u) != nullptr, expect[i].is8);
        EXPECT_EQ(dynamic_cast<CMitsu3020*>(u) != nullptr, expect[i].is3020);
        EXPECT_EQ(u->Index(), i);
    }
    EXPECT_NE(dynamic_cast<CMitsu9*>(rig.Unit(1)), nullptr);
    EXPECT_EQ(rig.Unit(0)->GetUnitId(), "A00001");
    // The library is started once for the whole search, not once per model group or printer.
    EXPECT_EQ(rig.fake.Count("CPUXInit"), 1);
    // Only the CP9550 unit is initialised: printer modes, papers and the
    // second parameter block.
    EXPECT_THAT(rig.fake.CallsStarting("CPU9SetPrintParameter2"),
                ElementsAre("CPU9SetPrintParameter2 05000000000000000100000001000000 A00001"));
    // The test stored none of these values, so what is read back is what the driver wrote as its
    // defaults during the search.
    EXPECT_EQ(rig.Get("CP9550D", "aptMode0"), "4");
    EXPECT_EQ(rig.Get("CP9550D", "colorTableIdx"), "-1");
    EXPECT_EQ(rig.Get("CP9550D\\10x15", "pixelHeight"), "2792");
    EXPECT_EQ(rig.Get("CP9550D\\10x15\\split", "splitPixelDH"), "1466");
    EXPECT_EQ(rig.Unit(0)->Media(), 15);

    // A second search replaces every unit; a printer gone from it is gone.
    rig.fake.Reset();
    rig.fake.Add(5, "E00005", 0);
    // Units are replaced, so a pointer fetched before a rescan must not be used after it; the
    // checks below ask for the unit again.
    ASSERT_EQ(rig.mgr->Rescan(), 1);
    EXPECT_EQ(rig.Unit(0)->GetName(), "Mitsubishi - CP3020D (E00005)");
    EXPECT_EQ(rig.Unit(0)->GetPaperName(), "A4");
}

TEST(Mitsubishi, PaperSettingsComeFromFamilyThenUnitKeys)
{
    Rig rig;
    rig.fake.Add(150, "A00001", 4);
    rig.Set("CP9550D\\13x18", "pixelWidth", 1000);
    rig.Set("CP9550D\\13x18", "mediaSize", 13);
    // The unit's key holds a height and no width. The two levels are merged value by value, not
    // key by key, so the width of 1000 still comes from the family.
    rig.Set("CP9550D\\A00001\\13x18", "pixelHeight", 500);
    ASSERT_EQ(rig.Start(), 1);
    CMitsu9X* u = rig.Unit(0);
    MediaInfo info;
    // Starts at a value the query wouldn't give, so the 0 below proves that the flag was written.
    int flag = 7;
    EXPECT_EQ(u->GetMedia(&info, &flag), 13);
    EXPECT_EQ(flag, 0);
    // A unit key without "pixelWidth" keeps the family value.
    EXPECT_EQ(info.widthPx, 1000);
    EXPECT_EQ(info.heightPx, 500);
    EXPECT_EQ(info.widthMm, 229);
    EXPECT_EQ(u->Media(), 13);
    // A split query reads the family's split key, then the unit's paper key
    // and last the unit's split key; it leaves the unit's paper alone.
    EXPECT_EQ(u->GetSplitMedia(&info, nullptr), 14);
    EXPECT_EQ(info.widthPx, 2076);
    // The unit's own 500 for the whole paper beats the family's split height, because the unit's
    // paper key is read later.
    EXPECT_EQ(info.heightPx, 500);
    // The unit's split key is read last and wins over the 500. The next query sees the change
    // without a new search.
    rig.Set("CP9550D\\A00001\\13x18\\split", "pixelHeight", 1300);
    EXPECT_EQ(u->GetSplitMedia(&info, nullptr), 14);
    EXPECT_EQ(info.heightPx, 1300);
    EXPECT_EQ(u->Media(), 13);
    // Not ready: no paper.
    rig.fake.SetCheck(0, 1013);
    EXPECT_EQ(u->IsReady(), 0);
    EXPECT_EQ(u->GetMedia(&info, nullptr), 0);
    EXPECT_EQ(u->Media(), 0);
}

TEST(Mitsubishi, BusyFollowsThePrintEndOrThePrinterState)
{
    Rig rig;
    rig.fake.Add(150, "A00001", 2);
    rig.fake.Add(1, "D00004", 0);
    ASSERT_EQ(rig.Start(), 2);
    EXPECT_EQ(rig.Unit(0)->IsBusy(), 0);
    // The CP9 unit takes its busy state from the print end flag, which is set here for printer 0;
    // the CPUX unit beside it stays idle.
    rig.fake.SetPrintEnd(0, 0);
    EXPECT_EQ(rig.Unit(0)->IsBusy(), 1);
    EXPECT_EQ(rig.Unit(1)->IsBusy(), 0);
    // The CPUX unit goes by the status code instead. A busy unit also counts as not ready, so
    // callers can't tell busy from failed by IsReady alone.
    for (int code : {102, 103}) {
        rig.fake.SetCheck(1, code);
        EXPECT_EQ(rig.Unit(1)->IsBusy(), 1);
        EXPECT_EQ(rig.Unit(1)->IsReady(), 0);
    }
}

// ---- parameter blocks and sent rasters ----------------------------------------------

struct ClassCase {
    int model;
    int paperCode; // a "10x15" (or "A4") paper of the group
    const char* family;
    const char* paper;
    const char* setCall;
    const char* sendCall;
    const char* printCall; // empty: the send prints
    const char* block;     // the parameter block of a 2-copy mirrored single sheet
    // True for the two CPUX families, whose raster the driver flips itself. The split test also
    // uses it to choose the expected parameter block.
    bool mirrorsItself;
};

const ClassCase kClasses[] = {
    {150, 2, "CP9550D", "10x15", "CPU9SetPrintParameter", "CPU955SendImage2", "CPU9PrintOut",
     "f504000000000000300024000000020000000000000000000000010000000000000000000100010000000000"
     "00000000",
     false},
    {121, 2, "CP9000D", "10x15", "CPU9SetPrintParameter", "CPU9SendImage2", "CPU9PrintOut",
     "f504000000000000300024000000020000000000000000000000010000000000000000000100010000000000"
     "00000000",
     false},
    {1, 0, "CP8000D", "10x15", "CPUXSetPrintParameter", "CPUXSendImage", "CPUXPrintOut",
     "110000000000000030002400000002000000000000000100000000000000000000000000", true},
    {5, 0, "CP3020D", "A4", "CPUXSetPrintParameter", "CPUXSendImagePrint3020Ex", "",
     "110000000000000030002400000002000000000000000100000000000000000000000000", true},
};

// Runs each test below once for each row of kClasses, so a new model group needs just a new row.
class EveryClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(EveryClass, SendsTheComposedSheetWithItsParameterBlock)
{
    const ClassCase& c = GetParam();
    Rig rig;
    const int p = rig.fake.Add(c.model, "U00001", c.paperCode);
    rig.SmallSheet(c.family, c.paper);
    ASSERT_EQ(rig.Start(), 1);
    CMitsu9X* u = rig.Unit(0);
    u->SetJobParams(2, 0, 0, 0, 1, 0);
    CIplImage photo;
    MakePhoto(photo, 40, 30);
    // Drops the calls made by the search, so the counts below belong to this print.
    rig.fake.ClearLog();
    // Two copies are reported, yet the fake counts a single print further down: the number of
    // copies travels in the parameter block, and the raster is sent once.
    ASSERT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 0, 1), 2);

    // The trailing space keeps longer names out: without it CPU9SetPrintParameter would also match
    // CPU9SetPrintParameter2, and CPUXSendImage would match CPUXSendImagePrint3020Ex.
    const auto set = rig.fake.CallsStarting(std::string(c.setCall) + " ");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_THAT(set[0], HasSubstr(c.block));
    ASSERT_EQ(rig.fake.CallsStarting(std::string(c.sendCall) + " ").size(), 1u);
    // The CP3020 send call prints by itself, so its row has no print call to count.
    if (*c.printCall) {
        EXPECT_EQ(rig.fake.Count(c.printCall), 1);
    }
    EXPECT_EQ(rig.fake.Printed(p), 1);
    // All 36 lines of the sheet are sent, white margins included, and not just the 30 of the
    // picture.
    EXPECT_EQ(rig.fake.RowsSentOnce(p), 36);

    // The raster as the printer got it: white, the picture in its area,
    // mirrored left to right by the driver only for the CPUX models (the
    // CP9 models are told by the parameters' mirror word).
    int w = 0, h = 0;
    const uint8_t* canvas = rig.fake.Canvas(p, w, h);
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 36);
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Goes from the canvas column back to the column before mirroring: in a mirrored
            // raster canvas column 43 gives 47 - 43 = 4, the first picture column.
            const int sx = c.mirrorsItself ? w - 1 - x : x;
            const uint8_t* got = canvas + (static_cast<size_t>(y) * w + x) * 3;
            const bool inside = sx >= 4 && sx < 44 && y >= 3 && y < 33;
            uint8_t want[3] = {255, 255, 255};
            if (inside)
                Pattern(sx - 4, y - 3, want, 1);
            // Differences are counted, so a wrong raster gives one failure and not up to 48 x 36 =
            // 1728 of them.
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2])
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(EveryClass, SplitSheetSetsTheSplitWordsAndPlacesBothPictures)
{
    const ClassCase& c = GetParam();
    Rig rig;
    const int p = rig.fake.Add(c.model, "U00001", c.paperCode);
    const std::string key = std::string(c.family) + "\\" + c.paper + "\\split";
    for (auto [name, value] : {std::pair{"pixelWidth", 40}, {"pixelHeight", 20}, {"totalPixelWidth", 48},
                               {"totalPixelHeight", 50}, {"totalPixelDW", 4}, {"totalPixelDH", 2},
                               {"splitPixelDW", 4}, {"splitPixelDH", 27}})
        rig.Set(key, name, value);
    ASSERT_EQ(rig.Start(), 1);
    CMitsu9X* u = rig.Unit(0);
    CIplImage one, two;
    MakePhoto(one, 40, 20, 1);
    MakePhoto(two, 40, 20, 2);
    rig.fake.ClearLog();
    ASSERT_EQ(u->PrintSplit(one, two, kFitKeepAspect, 0, 0, 0), 1);
    const auto set = rig.fake.CallsStarting(std::string(c.setCall) + " ");
    ASSERT_EQ(set.size(), 1u);
    // Here the mirror argument is 0, so the CPUX raster isn't flipped and both kinds of model can
    // share the pixel checks below.
    const char* block = c.mirrorsItself ? "31000000000000003000320000000100000000000000010001000000"
                                        : "f5040000000000003000320000000100000000000000000000000100010000";
    EXPECT_THAT(set[0], HasSubstr(block));
    int w = 0, h = 0;
    const uint8_t* canvas = rig.fake.Canvas(p, w, h);
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(h, 50);
    uint8_t want[3];
    Pattern(5, 6, want, 1);
    EXPECT_EQ(0, std::memcmp(canvas + (static_cast<size_t>(2 + 6) * w + 4 + 5) * 3, want, 3));
    Pattern(5, 6, want, 2);
    EXPECT_EQ(0, std::memcmp(canvas + (static_cast<size_t>(27 + 6) * w + 4 + 5) * 3, want, 3));
    EXPECT_TRUE(IsWhite(canvas + (static_cast<size_t>(24) * w + 10) * 3));
}

// The family names serve as test names. GoogleTest accepts letters, digits and underscores there
// and wants each name once, so a second row for the same family would need another name.
INSTANTIATE_TEST_SUITE_P(Mitsubishi, EveryClass, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return std::string(info.param.family); });

TEST(Mitsubishi, SplitSheetCountsOnlyWithBothPictures)
{
    Rig rig;
    const int p = rig.fake.Add(150, "A00001", 2);
    ASSERT_EQ(rig.Start(), 1);
    CMitsu9X* u = rig.Unit(0);
    // The second picture is left without an image, which must end the split print before anything
    // is sent.
    CIplImage one, none;
    MakePhoto(one, 60, 40);
    rig.fake.ClearLog();
    EXPECT_EQ(u->PrintSplit(one, none, kFitKeepAspect, 0, 0, 0), 0);
    // A second area that does not fit the raster: nothing is printed.
    rig.Set("CP9550D\\10x15\\split", "splitPixelDH", 5000);
    CIplImage two;
    MakePhoto(two, 60, 40, 2);
    EXPECT_EQ(u->PrintSplit(one, two, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_EQ(rig.fake.Printed(p), 0);
    EXPECT_EQ(rig.fake.Count("CPU955SendImage2"), 0);
    // Two calls failed but one message came: a missing picture ends quietly, and an area outside
    // the raster is reported.
    EXPECT_EQ(rig.Questions().size(), 1u); // the notice
}

TEST(Mitsubishi, Cp9550SendsTheRasterInBandsFromTheBottom)
{
    Rig rig;
    const int p = rig.fake.Add(150, "A00001", 2);
    rig.Set("CP9550D", "sendStepSize", 100);
    // This is the 3 in the send calls below. The 4 and the -1 there match the defaults for
    // aptMode0 and colorTableIdx seen in the discovery test.
    rig.Set("CP9550D\\A00001", "aptMode1", 3);
    ASSERT_EQ(rig.Start(), 1);
    CIplImage photo;
    MakePhoto(photo, 120, 90);
    rig.fake.ClearLog();
    ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    // 16 x 100 lines, then the 1192 that remain of the 2792.
    const auto sends = rig.fake.CallsStarting("CPU955SendImage2 ");
    ASSERT_EQ(sends.size(), 2u);
    // Line ranges count from the top of the sheet and leave out their end. The bottom 1600 lines
    // go first, and 2792 - 1600 = 1192 is where that call starts and the next one ends.
    EXPECT_THAT(sends[0], HasSubstr("CPU955SendImage2 1192-2792 0 3 4 -1 "));
    EXPECT_THAT(sends[1], HasSubstr("CPU955SendImage2 0-1192 0 3 4 -1 "));
    EXPECT_EQ(rig.fake.RowsSentOnce(p), 2792);
    int w = 0, h = 0;
    const uint8_t* canvas = rig.fake.Canvas(p, w, h);
    ASSERT_EQ(w, 2152);
    ASSERT_EQ(h, 2792);
    // The landscape picture is turned into the portrait area and fills its
    // width: the centre of the area shows picture, the corners white.
    EXPECT_FALSE(IsWhite(canvas + (static_cast<size_t>(1396) * w + 1080) * 3));
    EXPECT_TRUE(IsWhite(canvas));
    EXPECT_TRUE(IsWhite(canvas + (static_cast<size_t>(h - 1) * w + w - 1) * 3));
}

// ---- bleed -------------------------------------------------------------------------

TEST(Mitsubishi, BleedMirrorsThePicturesEdgesIntoTheWholeMargin)
{
    struct Case {
        int areaW, areaH;
        // Each width is the empty margin plus four pixels of the picture. With 60 - 40 = 20
        // columns free, 10 lie on each side and 14 are overwritten; with 10 lines free, 5 lie at
        // each end and 9 are overwritten.
        int side, vertical; // the bleed widths
    };
    // 40 x 30 in 60 x 30: 20 pixels narrower, 14 bled on each side.
    // 40 x 30 in 40 x 40: 10 lines lower, 9 bled at top and bottom.
    for (const Case c : {Case{60, 30, 14, 0}, Case{40, 40, 0, 9}}) {
        SCOPED_TRACE(c.areaW);
        Rig rig;
        const int p = rig.fake.Add(121, "B00001", 2);
        // The sheet is as large as its print area and has no offset. Any outer margin would stay
        // white and break the count of white pixels below.
        for (auto [name, value] : {std::pair{"pixelWidth", c.areaW}, {"pixelHeight", c.areaH},
                                   {"totalPixelWidth", c.areaW}, {"totalPixelHeight", c.areaH},
                                   {"totalPixelDW", 0}, {"totalPixelDH", 0}})
            rig.Set(std::string("CP9000D\\10x15"), name, value);
        ASSERT_EQ(rig.Start(), 1);
        CIplImage photo;
        MakePhoto(photo, 40, 30);
        ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitBleed, 0, 0, 0), 1);
        int w = 0, h = 0;
        const uint8_t* canvas = rig.fake.Canvas(p, w, h);
        ASSERT_NE(canvas, nullptr);
        auto px = [&](int x, int y) { return canvas + (static_cast<size_t>(y) * w + x) * 3; };
        // A white pixel can only be paper that was left uncovered: blue is x * 5 + 1, at most 196
        // in a picture 40 pixels wide.
        int white = 0, wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                white += IsWhite(px(x, y)) ? 1 : 0;
        EXPECT_EQ(white, 0) << "no white pixel is left, edge lines included";
        const int m = c.side;
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < m; ++k) {
                // The mirror axis lies between two columns, so the column next to it appears
                // twice. For m = 14, k = 0 compares columns 13 and 14, and k = 13 compares 0 with
                // 27.
                wrong += std::memcmp(px(m - 1 - k, y), px(m + k, y), 3) != 0;
                wrong += std::memcmp(px(w - m + k, y), px(w - m - 1 - k, y), 3) != 0;
            }
        // Memory rows are bottom-up: memory row r is canvas line h - 1 - r.
        const int v = c.vertical;
        // Vertically the axis is a line itself, so k = 0 compares line v with itself. For v = 9
        // the last step, k = 8, compares memory row 1 with 17 at the bottom, and 39 with 23 at the
        // top of the 40.
        for (int k = 0; k < v; ++k)
            for (int x = 0; x < w; ++x) {
                wrong += std::memcmp(px(x, h - 1 - (v - k)), px(x, h - 1 - (v + k)), 3) != 0;
                wrong += std::memcmp(px(x, h - 1 - (h - v + k)), px(x, h - 1 - (h - v - k)), 3) != 0;
            }
        // The loop above stops at memory row 1. Row 0 is the mirror of row 2 * v = 18 and is
        // checked here at its first pixel.
        if (v > 0)
            wrong += std::memcmp(px(0, h - 1), px(0, h - 1 - 2 * v), 3) != 0; // the edge line
        EXPECT_EQ(wrong, 0);
    }
}

// ---- the test switch ---------------------------------------------------------------

TEST(Mitsubishi, NoPrintSwitchSendsButNeverPrintsCp9JobsAndSaysSo)
{
    Rig rig;
    const int a = rig.fake.Add(150, "A00001", 2);
    const int b = rig.fake.Add(121, "B00002", 2);
    const int c = rig.fake.Add(1, "D00004", 0);
    for (const char* f : {"CP9550D", "CP9000D", "CP8000D"})
        rig.SmallSheet(f, "10x15");
    ASSERT_EQ(rig.Start(), 3);
    { std::ofstream(tvx::app::StationRoot() + kMitsuNoPrintFile) << ""; }
    // The file is empty and was made after the search, so its presence alone is the switch and it
    // is looked at while the program runs.
    ASSERT_TRUE(CMitsu9X::NoPrintSwitch());
    CIplImage photo;
    MakePhoto(photo, 40, 30);
    rig.fake.ClearLog();
    ::testing::internal::CaptureStderr();
    // The copies are reported as done although nothing is printed. The caller can't see the switch
    // from the result, which is why the driver has to say so on stderr.
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_EQ(rig.Unit(1)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_EQ(rig.Unit(2)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    // This also ends the capture, so output from the last print below goes to the console again.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.fake.Count("CPU9PrintOut"), 0);
    EXPECT_EQ(rig.fake.Printed(a), 0);
    EXPECT_EQ(rig.fake.Printed(b), 0);
    EXPECT_EQ(rig.fake.Cancelled(a), 1); // the CP9550 job is cancelled
    EXPECT_EQ(rig.fake.Cancelled(b), 0); // the CP9000 job is left unprinted
    EXPECT_EQ(rig.fake.Printed(c), 1);   // the CPUX models print as always
    EXPECT_THAT(log, HasSubstr("Mitsubishi - CP9550DZK (A00001)"));
    EXPECT_THAT(log, HasSubstr("Mitsubishi - CP9000DD (B00002)"));
    EXPECT_THAT(log, HasSubstr("NOT printed"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("D00004")));

    std::remove((tvx::app::StationRoot() + kMitsuNoPrintFile).c_str());
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    // Without the file the same unit prints again with no new search. The count is 1 because the
    // suppressed job was not counted.
    EXPECT_EQ(rig.fake.Printed(a), 1);
}

// ---- failures ----------------------------------------------------------------------

TEST(Mitsubishi, StatusFailureRetriesNineTimesSilentlyThenAsksWithTheRealError)
{
    Rig rig;
    rig.fake.Add(150, "A00001", 2);
    rig.SmallSheet("CP9550D", "10x15");
    ASSERT_EQ(rig.Start(), 1);
    rig.fake.SetCheck(0, 1013);
    // Yes once (the next failure asks again at once), then No.
    int asked = 0;
    // After the second failure the answer is No. A fallback that kept saying Yes would never let
    // this print end, because the door error stays set.
    rig.prompt->SetFallback([&](const auto&) { return ++asked == 1 ? PromptAnswer::Yes : PromptAnswer::No; });
    CIplImage photo;
    MakePhoto(photo, 40, 30);
    rig.fake.ClearLog();
    const uint64_t t0 = rig.clock.SteadyMs();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    // Nine silent retries make nine pauses. The attempt after the Yes starts at once and adds no
    // time.
    EXPECT_EQ(rig.clock.SteadyMs() - t0, 9u * kMitsuRetryPauseMs);
    // One first look, nine silent retries and one more after the Yes. That Yes doesn't start a new
    // round of nine.
    EXPECT_EQ(rig.fake.Count("CPU9CheckPrinter"), 11);
    EXPECT_EQ(rig.fake.Count("CPU955SendImage2"), 0);
    // The suffix _1 goes with a failed status check; the tests below get _2 when setting
    // parameters or sending fails.
    EXPECT_THAT(rig.Questions(), ElementsAre("Mitsubishi - CP9550DZK (A00001)\nError_DoorOpenPRINTER_ERROR_1",
                                             "Mitsubishi - CP9550DZK (A00001)\nError_DoorOpenPRINTER_ERROR_1"));
    // The operator's Yes after a cleared door prints.
    rig.prompt->ClearLog();
    asked = 0;
    rig.fake.SetCheck(0, 0);
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_TRUE(rig.Questions().empty());
}

TEST(Mitsubishi, BusyParametersAreWaitedOutForTenSecondsThenTheSendFails)
{
    Rig rig;
    const int p = rig.fake.Add(121, "B00001", 2);
    rig.SmallSheet("CP9000D", "10x15");
    ASSERT_EQ(rig.Start(), 1);
    CIplImage photo;
    MakePhoto(photo, 40, 30);

    // Busy for a second: waited out in 100 ms steps, then printed.
    rig.fake.Fail("CPU9SetPrintParameter", 102, 10);
    // The last argument is how many calls fail. Ten busy answers cost ten waits of 100 ms, and the
    // eleventh call goes through.
    uint64_t t0 = rig.clock.SteadyMs();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_EQ(rig.clock.SteadyMs() - t0, 1000u);
    EXPECT_EQ(rig.fake.Printed(p), 1);

    // Busy for good: each pass gives up after 10 s; nine silent retries,
    // then the question names the busy printer.
    rig.fake.ClearLog();
    // A count of -1 makes the call fail for good.
    rig.fake.Fail("CPU9SetPrintParameter", 102, -1);
    // An empty text is contained in each question, so whatever is asked gets a No.
    rig.prompt->AnswerWhenContains("", PromptAnswer::No);
    t0 = rig.clock.SteadyMs();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    const uint64_t elapsed = rig.clock.SteadyMs() - t0;
    // The first pass and nine retries each use up the full busy limit, with a pause between one
    // pass and the next.
    EXPECT_EQ(elapsed, 10u * kMitsuBusyLimitMs + 9u * kMitsuRetryPauseMs);
    // A pass makes one call at the start and one after each of its hundred 100 ms waits, 101 in
    // all.
    EXPECT_EQ(rig.fake.Count("CPU9SetPrintParameter"), 10 * 101);
    EXPECT_EQ(rig.fake.Count("CPU9SendImage2"), 0);
    EXPECT_THAT(rig.Questions(), ElementsAre("Mitsubishi - CP9000DD (B00001)\nError_Printing_BusyPRINTER_ERROR_2"));
    // Still the 1 from the first half of the test: the job that was given up printed nothing.
    EXPECT_EQ(rig.fake.Printed(p), 1);
}

TEST(Mitsubishi, SendFailureRetriesTheSameRasterAndAsksAfterTheTenth)
{
    Rig rig;
    const int p = rig.fake.Add(1, "D00001", 0);
    rig.SmallSheet("CP8000D", "10x15");
    ASSERT_EQ(rig.Start(), 1);
    CIplImage photo;
    MakePhoto(photo, 40, 30);
    // Ten failures use up the first send and its nine silent retries. The Yes then brings the
    // eleventh send, which succeeds.
    rig.fake.Fail("CPUXSendImage", 1002, 10);
    rig.prompt->AnswerWhenContains("Error_PaperEnd", PromptAnswer::Yes);
    // Clears the record of calls but not the failures set above, as the eleven sends counted below
    // show.
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    // The raster was built once; the status was looked at once.
    EXPECT_EQ(rig.fake.Count("CPUXCheckPrinter"), 2); // the print's and its paper query
    EXPECT_EQ(rig.fake.Count("CPUXSendImage"), 11);
    EXPECT_THAT(rig.Questions(), ElementsAre("Mitsubishi - CP8000D (D00001)\nError_PaperEndPRINTER_ERROR_2"));
    EXPECT_EQ(rig.fake.Printed(p), 1);
}

// ---- the pool ----------------------------------------------------------------------

TEST(MitsuPool, BlocksAreReusedJoinedAndGrownBeyondTheFirstSegment)
{
    // A first segment of 1024 bytes, chunks of 128, growth by at least 256 and a ceiling of 4096.
    MemPool pool(MemPool::Options{1024, 128, 256, 4096});
    void* a = pool.Get(100); // one chunk
    void* b = pool.Get(300); // three
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(pool.Owns(a));
    // Requests are rounded up to whole chunks: 100 takes 128 and 300 takes 384, which leaves 512.
    EXPECT_EQ(pool.FreeBytes(), 1024u - 128 - 384);
    // The size passed back is the one that was asked for, not the rounded one; the pool works out
    // the chunks again.
    pool.Put(a, 100);
    pool.Put(b, 300);
    EXPECT_EQ(pool.FreeBytes(), 1024u);
    void* whole = pool.Get(1024); // only after both were joined again
    // The joined block begins where the first one did, so the segment is whole again and no new
    // one was needed.
    EXPECT_EQ(whole, a);
    void* more = pool.Get(200); // a second segment of the minimum growth
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(pool.SegmentCount(), 2u);
    // Too large a request returns null and doesn't throw, so callers have to check the result.
    EXPECT_EQ(pool.Get(8192), nullptr); // beyond the ceiling
    pool.Put(whole, 1024);
    pool.Put(more, 200);
    // The print pool holds a CP9550 raster.
    void* raster = MemPool::Print().Get(static_cast<size_t>(2152) * 3 * 2792);
    EXPECT_NE(raster, nullptr);
    // This pool is shared by the whole program, so a block kept here would be missing for prints
    // in later tests.
    MemPool::Print().Put(raster, static_cast<size_t>(2152) * 3 * 2792);
}

} // namespace
