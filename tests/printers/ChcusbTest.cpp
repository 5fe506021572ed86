// The chcusb family drivers (Kodak 6800, Shinko 1245, Shinko 2145) against
// fake vendor libraries built under the libraries' own file names.

#include "FakeChcusb.h"
#include "TestEnv.h"
#include "TestImages.h"
#include "app/KeyWinApp.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Kodak6800.h"
#include "printers/PrinterMgr.h"
#include "printers/Shinko.h"
#include "printers/Shinko2145.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace tvx::printers;
using tvx::image::CIplImage;
using tvx::registry::RegistryStore;
using tvx::registry::Value;
using tvx::test::FakeChcusb;
using tvx::threads::VirtualClock;
using tvx::ui::PromptAnswer;
using tvx::ui::ScriptedOperatorPrompt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct FamilyCase {
    const char* className;
    const char* file;
    bool serial;
    void (*setClock)(tvx::threads::Clock*);
    const char* root; // registry path of the family
    const char* name0; // display names of the first two units
    const char* name1;
    const char* key0;
};

const FamilyCase kKodak{"CKodak6800", "CHCUSB_KODAK.DLL", true, &CKodak6800::SetClock,
                        "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Kodak Printers\\Kodak 6800",
                        "Kodak 6800 (SN000001)", "Kodak 6800 (SN000002)", "SN000001"};
const FamilyCase kShinko{"CShinko", "chcusb.dll", false, &CShinko::SetClock,
                         "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Shinko Printers\\SHINKO",
                         "Shinko1245 (LEFT)", "Shinko1245 (RIGHT)", "LEFT"};
const FamilyCase kShinko2145{"CShinko2145", "S2145usb.dll", false, &CShinko2145::SetClock,
                             "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Shinko Printers\\SHINKO2145",
                             "Shinko2145 (LEFT)", "Shinko2145 (RIGHT)", "LEFT"};

// Pixel (x, y) of the test photos; `seed` tells two photos apart.
void Pattern(int x, int y, uint8_t* bgr, int seed)
{
    bgr[0] = static_cast<uint8_t>(x * 3 + seed);
    bgr[1] = static_cast<uint8_t>(y * 5 + seed * 7);
    bgr[2] = static_cast<uint8_t>((x ^ y) + seed * 13);
}

void MakePhoto(CIplImage& img, int w, int h, int seed = 0)
{
    ASSERT_TRUE(tvx::test::MakePicture(img, w, h, [seed](int x, int y, uint8_t* p) { Pattern(x, y, p, seed); }));
}

// The sent pixel (x, y) of a sheet of `width` that starts at line `first`.
struct Sent {
    FakeChcusb& fake;
    int first = 0;
    const uint8_t* At(int x, int y, std::vector<uint8_t>& keep) const
    {
        keep = fake.Line(first + y);
        return keep.size() >= static_cast<size_t>(x * 3 + 3) ? keep.data() + x * 3 : nullptr;
    }
};

// True when line `line` of the record holds, from column x0, the photo's
// row `row` (columns c0 .. c0 + n - 1) as RGB.
bool LineHoldsPhotoRow(FakeChcusb& fake, int line, int x0, int seed, int row, int c0, int n)
{
    const std::vector<uint8_t> l = fake.Line(line);
    if (l.size() < static_cast<size_t>((x0 + n) * 3))
        return false;
    for (int i = 0; i < n; ++i) {
        uint8_t bgr[3];
        Pattern(c0 + i, row, bgr, seed);
        const uint8_t* p = l.data() + (x0 + i) * 3;
        if (p[0] != bgr[2] || p[1] != bgr[1] || p[2] != bgr[0])
            return false;
    }
    return true;
}

bool LineIsWhite(FakeChcusb& fake, int line, int x0, int n)
{
    const std::vector<uint8_t> l = fake.Line(line);
    for (int i = x0 * 3; i < (x0 + n) * 3; ++i)
        if (i >= static_cast<int>(l.size()) || l[static_cast<size_t>(i)] != 255)
            return false;
    return true;
}

std::vector<uint8_t> Bytes(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> set)
{
    std::vector<uint8_t> b(size, 0);
    for (auto [i, v] : set)
        b[i] = v;
    return b;
}

// A Shinko 1245 paper list: entries (length, kind).
std::vector<uint8_t> ShinkoPapers(std::initializer_list<std::pair<int, int>> entries)
{
    std::vector<uint8_t> b(151, 0);
    b[0] = static_cast<uint8_t>(entries.size());
    size_t at = 4;
    for (auto [length, kind] : entries) {
        b[at] = static_cast<uint8_t>(length & 0xFF);
        b[at + 1] = static_cast<uint8_t>(length >> 8);
        b[at + 3] = static_cast<uint8_t>(kind);
        at += 10;
    }
    return b;
}

// A Shinko 2145 paper list: the paper numbers of its entries.
std::vector<uint8_t> PaperNumbers(std::initializer_list<int> papers)
{
    std::vector<uint8_t> b(101, 0);
    b[0] = static_cast<uint8_t>(papers.size());
    size_t at = 1;
    for (int p : papers) {
        b[at] = static_cast<uint8_t>(p);
        at += 10;
    }
    return b;
}

class ChcusbRig {
public:
    explicit ChcusbRig(const FamilyCase& c, const char* folder = TVX_FAKE_VENDOR_DIR)
        : family(c), store(dir.file("registry.reg")), app(&store), fake(TVX_FAKE_VENDOR_DIR, c.file)
    {
        setenv("TAVOLUX_VENDOR_LIBS", folder, 1);
        RegisterPrinterClasses();
        prompt = std::make_shared<ScriptedOperatorPrompt>();
        tvx::ui::OperatorPrompt::Install(prompt);
        c.setClock(&clock);
    }
    ~ChcusbRig()
    {
        mgr.reset();
        family.setClock(nullptr);
        tvx::ui::OperatorPrompt::Install(std::make_shared<ScriptedOperatorPrompt>());
        unsetenv("TAVOLUX_VENDOR_LIBS");
    }

    // Two printers with good paper; the manager finds them.
    void AddTwo()
    {
        a = fake.AddPrinter(family.serial ? "SN000001" : "LEFT");
        b = fake.AddPrinter(family.serial ? "SN000002" : "RIGHT");
    }
    void SetPaper(int printer, const std::vector<uint8_t>& list) { fake.SetInfo(printer, 0, list); }
    int Start()
    {
        mgr = std::make_unique<CPrinterMgr>(std::vector<std::string>{family.className}, &clock);
        return mgr->Rescan();
    }
    CChcusbPrinter* Unit(int i) { return dynamic_cast<CChcusbPrinter*>(mgr->GetPrinter(i)); }
    void SetReg(const std::string& sub, const char* name, int value)
    {
        store.SetValue(std::string(family.root) + sub, name, Value::Sz(std::to_string(value)));
    }
    void SetRegText(const std::string& sub, const char* name, const std::string& value)
    {
        store.SetValue(std::string(family.root) + sub, name, Value::Sz(value));
    }
    std::vector<std::string> Questions()
    {
        std::vector<std::string> out;
        for (const auto& r : prompt->Log())
            out.push_back(r.text);
        return out;
    }

    const FamilyCase& family;
    tvx::test::TempDir dir;
    RegistryStore store;
    tvx::app::CKeyWinApp app;
    FakeChcusb fake;
    VirtualClock clock;
    std::shared_ptr<ScriptedOperatorPrompt> prompt;
    std::unique_ptr<CPrinterMgr> mgr;
    int a = -1, b = -1;
};

void DefaultPapers(ChcusbRig& rig)
{
    for (int p : {rig.a, rig.b}) {
        if (rig.family.className == std::string("CKodak6800"))
            rig.SetPaper(p, Bytes(51, {{1, 6}}));
        else if (rig.family.className == std::string("CShinko"))
            rig.SetPaper(p, ShinkoPapers({{3636, 0}, {3672, 1}}));
        else
            rig.SetPaper(p, PaperNumbers({6, 6}));
    }
}

class EveryFamily : public ::testing::TestWithParam<FamilyCase> {};

// ---- discovery -------------------------------------------------------------------

TEST_P(EveryFamily, FindsTwoUnitsWithNamesAndKeysOneConnectionAtATime)
{
    ChcusbRig rig(GetParam());
    rig.AddTwo();
    DefaultPapers(rig);
    ASSERT_EQ(rig.Start(), 2);
    EXPECT_EQ(rig.Unit(0)->GetName(), GetParam().name0);
    EXPECT_EQ(rig.Unit(1)->GetName(), GetParam().name1);
    EXPECT_EQ(rig.Unit(0)->GetUnitId(), GetParam().key0);
    EXPECT_EQ(rig.Unit(0)->GetTypeMask(), GetParam().serial ? 0x80u : 0x40u);
    EXPECT_EQ(rig.fake.CallsStarting("MakeThread"), std::vector<std::string>{"MakeThread 3"});
    // A rescan starts no second set of library threads.
    ASSERT_EQ(rig.mgr->Rescan(), 2);
    EXPECT_EQ(rig.fake.Count("MakeThread"), 1);
    EXPECT_EQ(rig.fake.MaxOpen(), 1);
    EXPECT_EQ(rig.fake.OpenNow(), 0);
    // The paper of the unit, as the spooler window lists it.
    EXPECT_EQ(rig.mgr->DescribePrinter(0)->media, 15 - (GetParam().className == std::string("CShinko") ? 13 : 0));
    rig.mgr.reset();
    EXPECT_EQ(rig.fake.Count("ReleaseThread"), 1);
}

TEST_P(EveryFamily, AVanishedPrinterIsNotReadyAndToldOnce)
{
    ChcusbRig rig(GetParam());
    rig.AddTwo();
    DefaultPapers(rig);
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    rig.fake.SetPresent(rig.a, false);
    MediaInfo info{1, 1, 1, 1};
    EXPECT_EQ(unit->IsReady(), 0);
    EXPECT_EQ(unit->GetMedia(&info, nullptr), 0); // no paper, never -1
    EXPECT_EQ(unit->GetSplitMedia(nullptr, nullptr), 0);
    EXPECT_EQ(info.widthPx, 0);
    EXPECT_EQ(unit->IsReady(), 0);
    ASSERT_EQ(rig.Questions().size(), 1u);
    EXPECT_EQ(rig.Questions()[0], std::string(GetParam().name0) + "\nPrinter with selected number is not found");
    // Back again: ready, and a later failure is told again.
    rig.fake.SetPresent(rig.a, true);
    EXPECT_EQ(unit->IsReady(), 1);
    rig.fake.SetPresent(rig.a, false);
    EXPECT_EQ(unit->IsReady(), 0);
    EXPECT_EQ(rig.Questions().size(), 2u);
    // The hand-out passes it by and gives the other unit.
    CPrinter* free = rig.mgr->GetFreePrinter();
    EXPECT_EQ(free, rig.Unit(1));
    free->Unlock();
}

TEST_P(EveryFamily, ALibraryWithoutAnEntryPointItCallsIsRefused)
{
    // The folder of libraries that lack chcusb_write holds only a Kodak 6800
    // library; the other families find no library at all there.
    ChcusbRig rig(GetParam(), TVX_FAKE_VENDOR_MISSING_DIR);
    rig.AddTwo();
    EXPECT_EQ(rig.Start(), 0);
    EXPECT_EQ(rig.fake.Count("open"), 0);
}

TEST(ChcusbLoad, TheVendorFolderSettingIsUsedWithoutTheEnvironment)
{
    ChcusbRig rig(kKodak);
    unsetenv("TAVOLUX_VENDOR_LIBS");
    rig.store.SetValue("HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Print Settings", "Vendor Library Path",
                       Value::Sz(TVX_FAKE_VENDOR_MISSING_DIR));
    rig.AddTwo();
    EXPECT_EQ(rig.Start(), 0);
    EXPECT_THAT(CKodak6800::State().loadError, HasSubstr("chcusb_write"));
    rig.mgr.reset();
    rig.store.SetValue("HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Print Settings", "Vendor Library Path",
                       Value::Sz(TVX_FAKE_VENDOR_DIR));
    EXPECT_EQ(rig.Start(), 2);
}

// ---- job set-up ---------------------------------------------------------------------

struct SetupCase {
    const FamilyCase* family;
    std::vector<uint8_t> papers;
    bool split;
    int finish;
    const char* block;
    const char* finishBlock;
    const char* format;
    int lines;
};

class JobSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(JobSetup, SendsTheSetupBlockAndTheImageFormatOfThePaper)
{
    const SetupCase& c = GetParam();
    ChcusbRig rig(*c.family);
    rig.AddTwo();
    rig.SetPaper(rig.a, c.papers);
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    unit->SetJobParams(2, 0, 0, 0, c.finish, 0);
    CIplImage p1, p2;
    MakePhoto(p1, 300, 200, 1);
    MakePhoto(p2, 300, 200, 2);
    rig.fake.ClearLog();
    const int copies = c.split ? unit->PrintSplit(p1, p2, kFitKeepAspect, 0, 0, 0)
                               : unit->PrintPage(p1, kFitKeepAspect, 0, 0, 0);
    EXPECT_EQ(copies, 2);
    EXPECT_THAT(rig.fake.CallsStarting("setPrinterInfo"),
                ElementsAre(std::string("setPrinterInfo 0 10 ") + c.block,
                            std::string("setPrinterInfo 20 2 ") + c.finishBlock));
    EXPECT_THAT(rig.fake.CallsStarting("imageformat"), ElementsAre(std::string("imageformat ") + c.format));
    EXPECT_THAT(rig.fake.CallsStarting("copies"), ElementsAre("copies 2"));
    EXPECT_EQ(rig.fake.LineCount(), c.lines);
    EXPECT_EQ(rig.fake.Count("startpage"), 1);
    EXPECT_EQ(rig.fake.Count("endpage"), 1);
    EXPECT_TRUE(rig.Questions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Papers, JobSetup,
    ::testing::Values(
        SetupCase{&kKodak, Bytes(51, {{1, 6}}), false, 1, "06340782090100000000", "0100", "3 3 8 1844 2434", 2434},
        SetupCase{&kKodak, Bytes(51, {{1, 0}}), true, 0, "063407d8040102000000", "0000", "3 3 8 1844 1240", 2480},
        SetupCase{&kShinko, ShinkoPapers({{3636, 0}}), false, 1, "108e09340e0100000000", "0100",
                  "3 3 8 2446 3636", 3636},
        SetupCase{&kShinko, ShinkoPapers({{3636, 0}, {3672, 1}}), true, 1, "108e0927070107000000", "0100",
                  "3 3 8 2446 1831", 3672},
        SetupCase{&kShinko, ShinkoPapers({{3036, 0}, {3070, 7}}), true, 1, "108e09fa050101000000", "0100",
                  "3 3 8 2446 1530", 3070},
        SetupCase{&kShinko2145, PaperNumbers({6}), false, 0, "06340782090100000000", "0200", "3 3 8 1844 2434",
                  2434},
        SetupCase{&kShinko2145, PaperNumbers({1}), false, 1, "010c0640040100000000", "0100", "3 3 8 1548 1088",
                  1088},
        SetupCase{&kShinko2145, PaperNumbers({6, 6}), true, 1, "063407d8040102000000", "0100", "3 3 8 1844 1240",
                  2480}));

// ---- placement --------------------------------------------------------------------------

// A sheet made white only outside the rectangles the placements write must
// come out byte for byte like a sheet made white all over, for copies,
// scaling both ways, turns with and without scaling, bleed, and two
// overlapping areas placed one after the other.
TEST(ChcusbPlacement, WhiteOnlyOutsideThePlacedRectanglesGivesTheSameSheet)
{
    struct Case {
        const char* name;
        int fit;
        int w1, h1, w2, h2; // second photo 0 x 0: a single placement
    };
    const Case cases[] = {
        {"copy", kFitKeepAspect, 300, 200, 0, 0},
        {"scaled up", kFitKeepAspect, 150, 60, 0, 0},
        {"scaled down", kFitStretch, 900, 500, 0, 0},
        {"turned", kFitKeepAspect, 200, 300, 0, 0},
        {"turned and scaled", kFitKeepAspect, 120, 260, 0, 0},
        {"bleed", kFitBleed, 280, 150, 0, 0},
        {"overlapping areas", kFitKeepAspect, 300, 150, 170, 260},
    };
    const ChcusbArea first{10, 20, 300, 200}, second{150, 90, 300, 200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIplImage p1, p2, whole, outside;
        MakePhoto(p1, c.w1, c.h1, 3);
        const bool two = c.w2 > 0;
        if (two)
            MakePhoto(p2, c.w2, c.h2, 4);
        ASSERT_TRUE(whole.Create(480, 320, false, true, 255));
        const ChcusbArea r1 = PlacedRect(c.w1, c.h1, c.fit, first);
        const ChcusbArea r2 = two ? PlacedRect(c.w2, c.h2, c.fit, second) : ChcusbArea{};
        ASSERT_TRUE(MakeWhiteSheet(outside, 480, 320, {r1, r2}));
        // Leftovers of earlier use where the placements write.
        for (const ChcusbArea& r : {r1, r2})
            for (int y = r.y; y < r.y + r.height; ++y)
                std::memset(outside.GetRowPtr(y) + r.x * 3, 0x5A, static_cast<size_t>(r.width) * 3);
        for (CIplImage* sheet : {&whole, &outside}) {
            ASSERT_TRUE(FitPhotoIntoArea(p1, *sheet, c.fit, first));
            if (two) {
                ASSERT_TRUE(FitPhotoIntoArea(p2, *sheet, c.fit, second));
            }
        }
        for (int y = 0; y < 320; ++y)
            ASSERT_EQ(std::memcmp(whole.GetRowPtr(y), outside.GetRowPtr(y), 480 * 3), 0) << "row " << y;
    }
    // A turned placement covers no rectangle, so its area is made white.
    EXPECT_EQ(PlacedRect(200, 300, kFitKeepAspect, first).width, 0);
    const ChcusbArea copy = PlacedRect(300, 150, kFitKeepAspect, first);
    EXPECT_EQ(copy.x, 10);
    EXPECT_EQ(copy.y, 45);
    EXPECT_EQ(copy.width, 300);
    EXPECT_EQ(copy.height, 150);
}

TEST(ChcusbPlacement, APhotoOfTheAreaIsCopiedAndATurnedOneRotatedWithoutScaling)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    rig.SetPaper(rig.a, Bytes(51, {{1, 6}}));
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    CIplImage upright, wide;
    MakePhoto(upright, 1844, 2434, 3);
    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintPage(upright, kFitKeepAspect, 0, 0, 0), 1);
    ASSERT_EQ(rig.fake.LineCount(), 2434);
    for (int y : {0, 1, 1217, 2433})
        EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, y, 0, 3, y, 0, 1844)) << y;

    MakePhoto(wide, 2434, 1844, 4);
    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintPage(wide, kFitKeepAspect, 0, 0, 0), 1);
    // Turned a quarter counter-clockwise: the photo's top row runs up the
    // sheet's left column, its left column along the sheet's bottom line.
    std::vector<uint8_t> keep;
    for (auto [px, py] : {std::pair{0, 0}, {2433, 0}, {0, 1843}, {2433, 1843}, {1000, 700}}) {
        const std::vector<uint8_t> line = rig.fake.Line(2433 - px);
        uint8_t bgr[3];
        Pattern(px, py, bgr, 4);
        ASSERT_EQ(line.size(), 1844u * 3);
        EXPECT_EQ(line[static_cast<size_t>(py) * 3], bgr[2]) << px << "," << py;
        EXPECT_EQ(line[static_cast<size_t>(py) * 3 + 2], bgr[0]) << px << "," << py;
    }
}

TEST(ChcusbPlacement, BleedFillsTheMarginsWithTheMirroredEdgeAndKeepAspectLeavesThemWhite)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    rig.SetPaper(rig.a, Bytes(51, {{1, 6}}));
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    // 1600 x 2434 in an 1844 x 2434 area: 122 white columns each side.
    CIplImage photo;
    MakePhoto(photo, 1600, 2434, 5);
    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_TRUE(LineIsWhite(rig.fake, 1000, 0, 122));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 1000, 122, 5, 1000, 0, 1600));
    EXPECT_TRUE(LineIsWhite(rig.fake, 1000, 1722, 122));

    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintPage(photo, kFitBleed, 0, 0, 0), 1);
    // H = 244 / 2 + 4 = 126: column 125 - k takes column 126 + k, so the
    // margin holds the photo's columns 4 + k mirrored outward.
    const std::vector<uint8_t> line = rig.fake.Line(1000);
    ASSERT_EQ(line.size(), 1844u * 3);
    for (int k : {0, 50, 125}) {
        const int col = 125 - k;
        const int photoCol = 126 + k - 122;
        uint8_t bgr[3];
        Pattern(photoCol, 1000, bgr, 5);
        EXPECT_EQ(line[static_cast<size_t>(col) * 3], bgr[2]) << k;
        EXPECT_EQ(line[static_cast<size_t>(col) * 3 + 1], bgr[1]) << k;
        const int right = 1844 - 126 + k;    // x + A - H + k
        const int rightFrom = 1844 - 127 - k; // x + A - H - 1 - k
        Pattern(rightFrom - 122, 1000, bgr, 5);
        EXPECT_EQ(line[static_cast<size_t>(right) * 3], bgr[2]) << k;
    }
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 1000, 126, 5, 1000, 4, 1592));
}

TEST(ChcusbPlacement, KodakSplitSheetPutsThePicturesInTheUpperAndLowerHalves)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    rig.SetPaper(rig.a, Bytes(51, {{1, 0}}));
    ASSERT_EQ(rig.Start(), 2);
    CIplImage p1, p2;
    MakePhoto(p1, 1844, 1240, 1);
    MakePhoto(p2, 1844, 1240, 2);
    rig.fake.ClearLog();
    ASSERT_EQ(rig.Unit(0)->PrintSplit(p1, p2, kFitKeepAspect, 0, 0, 0), 1);
    ASSERT_EQ(rig.fake.LineCount(), 2480);
    for (int y : {0, 619, 1239}) {
        EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, y, 0, 1, y, 0, 1844)) << y;
        EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 1240 + y, 0, 2, y, 0, 1844)) << y;
    }
}

TEST(ChcusbPlacement, ASplitSheetWithoutItsSecondPictureIsNotPrinted)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    ASSERT_EQ(rig.Start(), 2);
    CIplImage p1, sliver;
    MakePhoto(p1, 1844, 1240, 1);
    MakePhoto(sliver, 1, 30000, 2); // too thin to place anywhere
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->PrintSplit(p1, sliver, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_EQ(rig.fake.LineCount(), 0);
    EXPECT_EQ(rig.fake.Count("cancelCopies"), 1);
    EXPECT_THAT(rig.Questions(), ElementsAre(std::string(kKodak.name0) + "\n"));
}

TEST(ChcusbPlacement, TheColourAdjustmentIsAppliedToTheSentLines)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    rig.SetPaper(rig.a, Bytes(51, {{1, 6}}));
    rig.SetReg("\\Colors adjustment", "saturation", 25);
    rig.SetReg("\\Colors adjustment", "gamma", 130);
    rig.SetReg("\\SN000001\\Colors adjustment", "contrast", 20);
    ASSERT_EQ(rig.Start(), 2);

    // The same adjustment through the printer base of the same unit key.
    struct Oracle : CPrinter {
        std::string GetBrand() override { return "Kodak Printers"; }
        std::string GetFamily() override { return "Kodak 6800"; }
        std::string GetUnitId() override { return "SN000001"; }
    } oracle;
    // A photo that fills the 1844 x 2434 sheet, and one placed unscaled
    // between white margins of 217 lines, which are adjusted as well.
    for (int height : {2434, 2000}) {
        SCOPED_TRACE(height);
        CIplImage photo;
        MakePhoto(photo, 1844, height, 6);
        rig.fake.ClearLog();
        ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
        ASSERT_EQ(rig.fake.LineCount(), 2434);
        const int margin = (2434 - height) / 2;
        CIplImage expected;
        ASSERT_TRUE(tvx::test::MakePicture(expected, 1844, 2434, [&](int x, int y, uint8_t* p) {
            if (y >= margin && y < margin + height)
                Pattern(x, y - margin, p, 6);
            else
                p[0] = p[1] = p[2] = 255;
        }));
        oracle.ApplyColorAdjust(expected);
        int differing = 0;
        for (int y = 0; y < 2434; ++y) {
            const std::vector<uint8_t> line = rig.fake.Line(y);
            ASSERT_EQ(line.size(), 1844u * 3);
            const uint8_t* want = tvx::test::PixelAt(expected, 0, y);
            for (int x = 0; x < 1844; ++x) {
                ASSERT_EQ(line[x * 3], want[x * 3 + 2]) << x << "," << y;
                ASSERT_EQ(line[x * 3 + 1], want[x * 3 + 1]) << x << "," << y;
                ASSERT_EQ(line[x * 3 + 2], want[x * 3]) << x << "," << y;
                uint8_t raw[3];
                if (y >= margin && y < margin + height)
                    Pattern(x, y - margin, raw, 6);
                else
                    raw[0] = raw[1] = raw[2] = 255;
                differing += raw[2] != line[x * 3];
            }
        }
        EXPECT_GT(differing, 1000); // the adjustment did change the picture
    }
}

// ---- staged print, busy retry, status texts ---------------------------------------------------

TEST(ChcusbPrint, ASendingErrorAskedYesResendsTheSameSheetWithoutRebuildingIt)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    rig.SetPaper(rig.a, Bytes(51, {{1, 6}}));
    ASSERT_EQ(rig.Start(), 2);
    CIplImage photo;
    MakePhoto(photo, 1844, 2434, 7);
    rig.fake.Busy("write", 3);       // retried on the virtual clock
    rig.fake.Fail("endpage", 2600, 1); // then asked
    rig.prompt->AnswerWhenContains("USBcommunication error", PromptAnswer::Yes);
    rig.fake.ClearLog();
    const uint64_t before = rig.clock.SteadyMs();
    ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_EQ(rig.clock.SteadyMs() - before, 3000u);
    EXPECT_THAT(rig.Questions(), ElementsAre(std::string(kKodak.name0) + "\nUSBcommunication error"));
    // The whole sheet twice, the status and the paper read once.
    ASSERT_EQ(rig.fake.LineCount(), 2 * 2434);
    EXPECT_EQ(rig.fake.Count("write"), 2 * 2434 + 3);
    EXPECT_EQ(rig.fake.Count("startpage"), 2);
    EXPECT_EQ(rig.fake.Count("status"), 1);
    EXPECT_EQ(rig.fake.Count("imageformat"), 2);
    for (int y : {0, 2433})
        EXPECT_EQ(rig.fake.Line(y), rig.fake.Line(2434 + y));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 2434 + 10, 0, 7, 10, 0, 1844));
}

TEST(ChcusbPrint, AStatusQuestionAnsweredNoCancelsAndPrintsNothing)
{
    ChcusbRig rig(kShinko2145);
    rig.AddTwo();
    rig.SetPaper(rig.a, PaperNumbers({6}));
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    rig.fake.SetStatus(rig.a, 2306);
    // Without ribbon the 2145 is still handed out ...
    EXPECT_EQ(unit->IsReady(), 1);
    EXPECT_EQ(unit->GetMedia(nullptr, nullptr), 0);
    CIplImage photo;
    MakePhoto(photo, 400, 300);
    rig.fake.ClearLog();
    // ... and its print asks, retries once and gives up.
    int asked = 0;
    rig.prompt->SetFallback([&](const tvx::ui::PromptRequest&) { return ++asked == 1 ? PromptAnswer::Yes : PromptAnswer::No; });
    EXPECT_EQ(unit->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_THAT(rig.Questions(), ElementsAre("Shinko2145 (LEFT)\nUncorrespondence ribbon, no ribbon etc",
                                             "Shinko2145 (LEFT)\nUncorrespondence ribbon, no ribbon etc"));
    EXPECT_EQ(rig.fake.LineCount(), 0);
    EXPECT_EQ(rig.fake.Count("cancelCopies"), 3); // before each question, and after No
    rig.fake.SetStatus(rig.a, 0);
    rig.prompt->ClearLog();
    EXPECT_EQ(unit->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
}

TEST_P(EveryFamily, TheBusyRetryGivesUpAfterThirtyCalls)
{
    ChcusbRig rig(GetParam());
    rig.AddTwo();
    DefaultPapers(rig);
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    rig.fake.ClearLog();
    rig.fake.Busy("open", 1000);
    const uint64_t before = rig.clock.SteadyMs();
    EXPECT_EQ(unit->IsReady(), 0);
    EXPECT_EQ(rig.fake.Count("open"), 30);
    EXPECT_EQ(rig.clock.SteadyMs() - before, 29u * 1000u);
    ASSERT_EQ(rig.Questions().size(), 1u);
    EXPECT_THAT(rig.Questions()[0], HasSubstr(GetParam().serial ? "The printer is busy" : "Memory Full"));
    // Busy a little while only: the request goes through.
    rig.fake.Busy("open", 5);
    rig.fake.ClearLog();
    EXPECT_EQ(unit->IsReady(), 1);
    EXPECT_EQ(rig.fake.Count("open"), 6);
}

TEST(ChcusbPrint, OnlyTheNamedCallsAreRetriedWhileBusy)
{
    // The Shinko libraries retry open, ICC table and image format only: a
    // busy line is a sending error at once.
    ChcusbRig rig(kShinko);
    rig.AddTwo();
    rig.SetPaper(rig.a, ShinkoPapers({{3636, 0}}));
    ASSERT_EQ(rig.Start(), 2);
    CIplImage photo;
    MakePhoto(photo, 400, 300);
    rig.fake.Busy("imageformat", 2);
    rig.fake.Busy("write", 1);
    rig.fake.ClearLog();
    const uint64_t before = rig.clock.SteadyMs();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_EQ(rig.clock.SteadyMs() - before, 2000u);
    EXPECT_EQ(rig.fake.Count("imageformat"), 3);
    EXPECT_EQ(rig.fake.Count("write"), 1);
    EXPECT_THAT(rig.Questions(), ElementsAre("Shinko1245 (LEFT)\nMemory Full"));
}

struct TextTable {
    const FamilyCase* family;
    std::vector<std::pair<int, const char*>> texts;
};

const std::vector<std::pair<int, const char*>> kSharedTexts = {
    {1000, "Memory Full"},
    {1002, "Cannot load SDKUsbCtrl DLL"},
    {1003, "Cannot load SDKColorMatch DLL"},
    {1004, "Cannot open USBport"},
    {1005, "Cannot accessthe specified profile"},
    {1006, "Specified parameter error"},
    {1008, "Printer with selected number is not found"},
    {1500, "Printer is used another process."},
    {2000, "The printer cannot be recognized"},
    {2100, "The printer is busy"},
    {2202, "The ink ribbon is being taken up"},
    {2204, "The operator panel is being used"},
    {2205, "The printer is initializing at the power-on time."},
    {2301, "The specified paper information is not available to the currently"},
    {2305, "No Paper"},
    {2306, "No ink ribbon"},
    {2307, "Paper Jam"},
    {2309, "Cover Open"},
    {2500, "Serviceman Call"},
    {2504, "Undefined error"},
    {2600, "USBcommunication error"},
};

const std::vector<std::pair<int, const char*>> k2145Texts = {
    {1000, "Memory Full"},
    {1002, "Cannot load SDKUsbCtrl DLL"},
    {1003, "Cannot load SDKColorMatch DLL"},
    {1004, "Cannot open USBport"},
    {1005, "Cannot accessthe specified profile"},
    {1006, "Specified parameter error"},
    {1008, "Printer with selected number is not found"},
    {1500, "Printer is used another process."},
    {1501, "Cannot generate new thread."},
    {1502, "Now thread is loading."},
    {2000, "The printer cannot be recognized"},
    {2100, "The printer is busy (Buffer full)"},
    {2101, "Initializing MAIN CPU"},
    {2102, "Initializing Ribbon"},
    {2103, "loading Paper Process"},
    {2104, "Thermal protect"},
    {2105, "Using Operation panel"},
    {2106, "Processing Self-Diagnostics"},
    {2107, "Processing download"},
    {2200, "Feeding paper (at print start position)"},
    {2201, "Processing pre-heat"},
    {2202, "Printing Yellow"},
    {2203, "Paper back feeding after printing Yellow"},
    {2204, "Printing Magenta"},
    {2205, "Paper back feeding after printing Magenta"},
    {2206, "printing Cyan"},
    {2207, "Paper back feeding after printing Cyan"},
    {2208, "Printing OP"},
    {2209, "Feeding paper (at paper cut position)"},
    {2210, "Processing paper ejection"},
    {2211, "Paper back feeding (at ready position)"},
    {2212, "Finish printing"},
    {2301, "The specified paper information is not available to the currently selected printer"},
    {2305, "Uncorrespondence paper, no paper etc"},
    {2306, "Uncorrespondence ribbon, no ribbon etc"},
    {2307, "Paper Jam"},
    {2309, "Cover open"},
    {2500, "Serviceman Call"},
    {2504, "Undefined error"},
    {2600, "USB communication error"},
};

class StatusTexts : public ::testing::TestWithParam<TextTable> {};

TEST_P(StatusTexts, EveryPrinterStatusIsAskedWithItsText)
{
    const TextTable& t = GetParam();
    ChcusbRig rig(*t.family);
    rig.AddTwo();
    DefaultPapers(rig);
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    EXPECT_EQ(unit->StatusText(0), "The printer is ready");
    EXPECT_EQ(unit->StatusText(2101 + (t.family == &kShinko2145 ? 10000 : 0)), "");
    CIplImage photo;
    MakePhoto(photo, 64, 48);
    for (auto [code, text] : t.texts) {
        rig.fake.SetStatus(rig.a, code);
        rig.prompt->ClearLog();
        EXPECT_EQ(unit->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0) << code;
        ASSERT_FALSE(rig.Questions().empty()) << code;
        EXPECT_EQ(rig.Questions().back(), unit->GetName() + "\n" + text) << code;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, StatusTexts,
                         ::testing::Values(TextTable{&kKodak, kSharedTexts}, TextTable{&kShinko, kSharedTexts},
                                           TextTable{&kShinko2145, k2145Texts}));

// ---- papers ---------------------------------------------------------------------------------

TEST(ChcusbPapers, KodakPaperKindNamesTheSettingsKey)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    for (auto [kind, name] : {std::pair{0, "10x15"}, {1, "9x13"}, {6, "15x22"}, {3, "A4"}}) {
        rig.SetPaper(rig.a, Bytes(51, {{1, static_cast<uint8_t>(kind)}}));
        MediaInfo info;
        EXPECT_EQ(unit->GetMedia(&info, nullptr), 15) << name;
        EXPECT_EQ(info.widthMm, 229);
        EXPECT_EQ(info.heightPx, 2434);
        EXPECT_TRUE(rig.store.GetValue(std::string(kKodak.root) + "\\" + name, "totalPixelHeight").has_value()) << name;
        EXPECT_TRUE(rig.store.GetValue(std::string(kKodak.root) + "\\" + name + "\\split", "splitPixelDH").has_value() ||
                    kind != 3);
    }
    EXPECT_EQ(unit->GetSplitMedia(nullptr, nullptr), 14);
    EXPECT_TRUE(rig.store.GetValue(std::string(kKodak.root) + "\\A4\\split", "splitPixelDH").has_value());
    // A unit override of the paper wins over the family's.
    rig.SetReg("\\SN000001\\A4", "mediaSize", 2);
    EXPECT_EQ(unit->GetMedia(nullptr, nullptr), 2);
    EXPECT_EQ(rig.Unit(1)->GetMedia(nullptr, nullptr), 15);
}

TEST(ChcusbPapers, ShinkoPaperListLengthsAndUnknownPapers)
{
    ChcusbRig rig(kShinko);
    rig.AddTwo();
    rig.SetPaper(rig.a, ShinkoPapers({{3636, 0}, {3672, 1}}));
    rig.SetPaper(rig.b, ShinkoPapers({{4000, 0}}));
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* a4 = rig.Unit(0);
    EXPECT_EQ(a4->GetMedia(nullptr, nullptr), 2);
    EXPECT_EQ(a4->GetSplitMedia(nullptr, nullptr), 15);
    EXPECT_TRUE(rig.store.GetValue(std::string(kShinko.root) + "\\A4\\split", "totalPixelHeight").has_value());
    EXPECT_EQ(a4->MediaSettings().totalPixelHeight, 3672);
    // A length not in the table: every size 0, and a print gives a notice.
    CChcusbPrinter* odd = rig.Unit(1);
    EXPECT_EQ(odd->GetMedia(nullptr, nullptr), 0);
    CIplImage photo;
    MakePhoto(photo, 64, 48);
    rig.fake.ClearLog();
    EXPECT_EQ(odd->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_THAT(rig.Questions(), ElementsAre("Shinko1245 (RIGHT)\n"));
    EXPECT_EQ(rig.fake.LineCount(), 0);
    // A count beyond the block is cut to what the block holds.
    std::vector<uint8_t> crafted = ShinkoPapers({{3636, 0}});
    crafted[0] = 255;
    rig.fake.SetInfo(rig.b, 0, crafted);
    EXPECT_EQ(odd->GetMedia(nullptr, nullptr), 0); // the zeros entries that follow count last
}

TEST(ChcusbPapers, Shinko2145PaperNumbersAndDoublePaper)
{
    ChcusbRig rig(kShinko2145);
    rig.AddTwo();
    rig.SetPaper(rig.a, PaperNumbers({2}));
    rig.SetPaper(rig.b, PaperNumbers({6}));
    ASSERT_EQ(rig.Start(), 2);
    EXPECT_EQ(rig.Unit(0)->GetMedia(nullptr, nullptr), 0);
    EXPECT_EQ(rig.Unit(0)->GetMediaName(), "Undefined");
    EXPECT_EQ(rig.Unit(1)->GetMediaName(), "15x22");
    EXPECT_FALSE(rig.Unit(1)->DoublePaper());
    rig.SetPaper(rig.b, PaperNumbers({6, 6}));
    EXPECT_EQ(rig.Unit(1)->GetSplitMedia(nullptr, nullptr), 14);
    EXPECT_TRUE(rig.Unit(1)->DoublePaper());
}

TEST(ChcusbPapers, Shinko2145SplitJobIsTwoWholeSheetsOnASinglePaperPrinter)
{
    ChcusbRig rig(kShinko2145);
    rig.AddTwo();
    rig.SetPaper(rig.a, PaperNumbers({6}));
    ASSERT_EQ(rig.Start(), 2);
    CIplImage p1, p2;
    MakePhoto(p1, 1844, 1240, 1);
    MakePhoto(p2, 1844, 1240, 2);
    rig.fake.ClearLog();
    ASSERT_EQ(rig.Unit(0)->PrintSplit(p1, p2, kFitKeepAspect, 0, 0, 0), 1);
    // Two 1844 x 2480 sheets in one page; each picture in its sheet's area
    // at the top, the rest white.
    EXPECT_EQ(rig.fake.Count("startpage"), 1);
    EXPECT_THAT(rig.fake.CallsStarting("imageformat"), ElementsAre("imageformat 3 3 8 1844 2480"));
    ASSERT_EQ(rig.fake.LineCount(), 2 * 2480);
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 0, 0, 1, 0, 0, 1844));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 1239, 0, 1, 1239, 0, 1844));
    EXPECT_TRUE(LineIsWhite(rig.fake, 1240, 0, 1844));
    EXPECT_TRUE(LineIsWhite(rig.fake, 2479, 0, 1844));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 2480, 0, 2, 0, 0, 1844));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 2480 + 1239, 0, 2, 1239, 0, 1844));
    EXPECT_TRUE(LineIsWhite(rig.fake, 2480 + 1240, 0, 1844));
}

TEST(ChcusbPapers, Shinko2145Paper5SplitNeedsItsRegistryOffsetToPlaceBothPictures)
{
    ChcusbRig rig(kShinko2145);
    rig.AddTwo();
    rig.SetPaper(rig.a, PaperNumbers({5, 5}));
    ASSERT_EQ(rig.Start(), 2);
    CChcusbPrinter* unit = rig.Unit(0);
    CIplImage p1, p2;
    MakePhoto(p1, 1844, 1240, 1);
    MakePhoto(p2, 1844, 1240, 2);
    // The built-in record puts the second area over the first.
    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintSplit(p1, p2, kFitKeepAspect, 0, 0, 0), 1);
    ASSERT_EQ(rig.fake.LineCount(), 2740);
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 0, 0, 2, 0, 0, 1844));
    EXPECT_TRUE(LineIsWhite(rig.fake, 1240, 0, 1844));
    // The split key's offset places both.
    rig.SetReg("\\15x22\\split", "splitPixelDH", 1500);
    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintSplit(p1, p2, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 0, 0, 1, 0, 0, 1844));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 1500, 0, 2, 0, 0, 1844));
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 2739, 0, 2, 1239, 0, 1844));
    EXPECT_TRUE(LineIsWhite(rig.fake, 1300, 0, 1844));
    // The unit's own split key wins over the family's.
    rig.SetReg("\\LEFT\\15x22\\split", "splitPixelDH", 1240);
    rig.fake.ClearLog();
    ASSERT_EQ(unit->PrintSplit(p1, p2, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_TRUE(LineHoldsPhotoRow(rig.fake, 1240, 0, 2, 0, 0, 1844));
    EXPECT_TRUE(LineIsWhite(rig.fake, 2480, 0, 1844));
}

TEST(ChcusbPapers, RegistrySizesOutsideTheSheetAreRefusedWithANotice)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    rig.SetReg("\\15x22", "pixelWidth", 5000);
    rig.SetPaper(rig.a, Bytes(51, {{1, 6}}));
    ASSERT_EQ(rig.Start(), 2);
    CIplImage photo;
    MakePhoto(photo, 64, 48);
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_EQ(rig.fake.LineCount(), 0);
    EXPECT_THAT(rig.Questions(), ElementsAre(std::string(kKodak.name0) + "\n"));
}

// ---- colour files -------------------------------------------------------------------------------

TEST(ChcusbColourFiles, KodakPassesIccAndMtfAtEveryConnection)
{
    ChcusbRig rig(kKodak);
    rig.SetRegText("", "inICCFile", "in.icc");
    rig.SetRegText("", "outICCFile", "out.icc");
    rig.SetReg("", "iccRenderIntent", 3);
    rig.SetRegText("\\SN000001", "mtfFile", "unit.mtf");
    rig.AddTwo();
    ASSERT_EQ(rig.Start(), 2);
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->IsReady(), 1);
    EXPECT_THAT(rig.fake.CallsStarting("setIcctable"), ElementsAre("setIcctable in.icc out.icc 3"));
    EXPECT_THAT(rig.fake.CallsStarting("getMtf"), ElementsAre("getMtf unit.mtf"));
    EXPECT_THAT(rig.fake.CallsStarting("setmtf"), ElementsAre("setmtf 01020304"));
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(1)->IsReady(), 1);
    EXPECT_EQ(rig.fake.Count("getMtf"), 0);
    // An MTF file the library cannot read fails the connection.
    rig.fake.Fail("getMtf", 1005, -1);
    EXPECT_EQ(rig.Unit(0)->IsReady(), 0);
    EXPECT_THAT(rig.Questions(), ElementsAre(std::string(kKodak.name0) + "\nCannot accessthe specified profile"));
}

TEST(ChcusbColourFiles, Shinko2145PassesThemAroundAWholeSheetOnly)
{
    ChcusbRig rig(kShinko2145);
    rig.SetRegText("", "inICCFile", "in.icc");
    rig.SetRegText("", "outICCFile", "out.icc");
    rig.SetRegText("", "mtfFile", "sheet.mtf");
    rig.AddTwo();
    rig.SetPaper(rig.a, PaperNumbers({6, 6}));
    ASSERT_EQ(rig.Start(), 2);
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->IsReady(), 1);
    EXPECT_EQ(rig.fake.Count("setIcctable") + rig.fake.Count("getMtf"), 0);
    CIplImage photo;
    MakePhoto(photo, 64, 48);
    ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    std::vector<std::string> order;
    for (const std::string& c : rig.fake.Calls())
        if (c.rfind("setIcctable", 0) == 0 || c.rfind("setmtf", 0) == 0 || c.rfind("getMtf", 0) == 0 ||
            c == "startpage" || c == "endpage" || c.rfind("imageformat", 0) == 0)
            order.push_back(c);
    EXPECT_THAT(order, ElementsAre("imageformat 3 3 8 1844 2434", "setIcctable in.icc out.icc 0", "getMtf sheet.mtf",
                                   "setmtf 01020304", "startpage", "endpage", "setIcctable (null) (null) 0",
                                   "setmtf (null)"));
    rig.fake.ClearLog();
    CIplImage p2;
    MakePhoto(p2, 64, 48, 1);
    ASSERT_EQ(rig.Unit(0)->PrintSplit(photo, p2, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_EQ(rig.fake.Count("setIcctable") + rig.fake.Count("getMtf"), 0);
}

// ---- labels ---------------------------------------------------------------------------------------

class LabelFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(LabelFamily, APrinterWithoutLabelGetsANumberItKeeps)
{
    ChcusbRig rig(GetParam());
    rig.a = rig.fake.AddPrinter("");
    rig.b = rig.fake.AddPrinter("   "); // blanks only count as no label
    ASSERT_EQ(rig.Start(), 2);
    const std::string first = rig.fake.Label(rig.a);
    const std::string second = rig.fake.Label(rig.b);
    for (const std::string& l : {first, second}) {
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.find_first_not_of("0123456789"), std::string::npos) << l;
        EXPECT_LE(std::stoi(l), 32767);
    }
    EXPECT_EQ(rig.Unit(0)->GetUnitId(), first);
    EXPECT_EQ(rig.fake.Count("setPrinterInfo"), 2);
    rig.fake.ClearLog();
    ASSERT_EQ(rig.mgr->Rescan(), 2);
    EXPECT_EQ(rig.fake.Count("setPrinterInfo"), 0);
    EXPECT_EQ(rig.fake.Label(rig.a), first);
    EXPECT_EQ(rig.Unit(0)->GetUnitId(), first);
}

TEST_P(LabelFamily, ALabelWithoutTerminatorIsCutAtItsRecord)
{
    ChcusbRig rig(GetParam());
    rig.a = rig.fake.AddPrinter("X");
    rig.fake.SetLabelBlock(rig.a, std::vector<uint8_t>(24, 'A'));
    ASSERT_EQ(rig.Start(), 1);
    const size_t longest = GetParam().className == std::string("CShinko") ? 23 : 22;
    EXPECT_EQ(rig.Unit(0)->GetUnitId(), std::string(longest, 'A'));
    EXPECT_EQ(rig.Unit(0)->GetName(), std::string(GetParam().name0).substr(0, 12) + std::string(longest, 'A') + ")");
}

INSTANTIATE_TEST_SUITE_P(Families, EveryFamily, ::testing::Values(kKodak, kShinko, kShinko2145),
                         [](const auto& info) { return std::string(info.param.className + 1); });
INSTANTIATE_TEST_SUITE_P(Families, LabelFamily, ::testing::Values(kShinko, kShinko2145),
                         [](const auto& info) { return std::string(info.param.className + 1); });

// ---- the spooler's way through the manager -----------------------------------------------------

TEST(ChcusbSpooler, QueuedJobsPrintThroughTheHandOutAndAreCounted)
{
    ChcusbRig rig(kKodak);
    rig.AddTwo();
    DefaultPapers(rig);
    ASSERT_EQ(rig.Start(), 2);
    struct Job {
        std::string file;
        int copies;
        int printed = 0;
    };
    std::vector<Job> queue;
    for (int i = 0; i < 3; ++i) {
        CIplImage photo;
        MakePhoto(photo, 1844, 2434, 10 + i);
        queue.push_back({rig.dir.file("job" + std::to_string(i) + ".jpg"), i + 1});
        ASSERT_TRUE(photo.Save(queue.back().file, 2, false, 95));
    }
    rig.fake.ClearLog();
    int total = 0;
    std::vector<std::string> units;
    // The loop runs on its own thread, as the spooler's does.
    std::thread loop([&] {
        for (Job& job : queue) {
            CIplImage picture;
            if (!picture.Load(job.file, 0))
                continue;
            CPrinter* unit = rig.mgr->GetFreePrinter();
            if (!unit)
                continue;
            unit->SetJobParams(job.copies, 15, 0, 0, 1, 0);
            const int n = unit->PrintPage(picture, kFitKeepAspect, kRotateByOrientation, 1, 0);
            unit->Unlock();
            units.push_back(unit->GetName());
            if (n > 0) {
                job.printed = n;
                total += n;
            }
        }
    });
    loop.join();
    EXPECT_EQ(total, 1 + 2 + 3);
    EXPECT_THAT(units, ElementsAre(kKodak.name0, kKodak.name1, kKodak.name0));
    EXPECT_THAT(rig.fake.CallsStarting("copies"), ElementsAre("copies 1", "copies 2", "copies 3"));
    ASSERT_EQ(rig.fake.LineCount(), 3 * 2434);
    // The lines are the decoded pictures, top line first, as RGB.
    for (int i = 0; i < 3; ++i) {
        CIplImage decoded;
        ASSERT_TRUE(decoded.Load(queue[static_cast<size_t>(i)].file, 0));
        for (int y : {0, 1200, 2433}) {
            const std::vector<uint8_t> line = rig.fake.Line(i * 2434 + y);
            const uint8_t* want = tvx::test::PixelAt(decoded, 0, y);
            ASSERT_EQ(line.size(), 1844u * 3);
            int wrong = 0;
            for (int x = 0; x < 1844; ++x)
                wrong += line[x * 3] != want[x * 3 + 2] || line[x * 3 + 1] != want[x * 3 + 1] ||
                         line[x * 3 + 2] != want[x * 3];
            EXPECT_EQ(wrong, 0) << i << " " << y;
        }
    }
    EXPECT_EQ(rig.fake.MaxOpen(), 1);
}

} // namespace
