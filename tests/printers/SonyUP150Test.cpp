// The Sony UP150 driver against the fake vendor library, whose own thread
// delivers the end-of-print notifications through the driver's pump.

#include "FakeVendorLib.h"
#include "TestEnv.h"
#include "TestImages.h"
#include "VendorRig.h"
#include "app/KeyWinApp.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/PrinterMgr.h"
#include "printers/SonyUP150.h"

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
using tvx::test::FakeVendorLib;
using tvx::threads::VirtualClock;
using tvx::ui::PromptAnswer;
using tvx::ui::ScriptedOperatorPrompt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kFamilyKey = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Sony Printers\\SonyUP150";

// Steers the fake library through its fakectl_ functions, looked up by name. The signature written
// in each Fn has to agree with the library's function. AddUnit returns the index that
// SetStatusByte and Reserved take, counted from 0.
class FakeUP150 : public FakeVendorLib {
public:
    FakeUP150() : FakeVendorLib(TVX_FAKE_VENDOR_DIR, "ctrl150.dll") { Reset(); }
    ~FakeUP150() { Join(); }
    int AddUnit(const std::string& name, int media, int w, int h)
    {
        return Fn<int(const char*, int, int, int)>("fakectl_add_unit")(name.c_str(), media, w, h);
    }
    // The tests use offset 4 for the copy counter, 0x10 for the door and 0x70 for the paper. The
    // flag goes over as an int because the library's function takes four ints.
    void SetStatusByte(int unit, int offset, int value, bool afterReport = false)
    {
        Fn<void(int, int, int, int)>("fakectl_set_status_byte")(unit, offset, value, afterReport ? 1 : 0);
    }
    // The reports after each PrintData, (message, code) pairs.
    void OnPrint(const std::vector<std::pair<int, int>>& notes, int delayMs = 1)
    {
        // Pairs are laid out flat as message, code, message, code, while the length passed is the
        // number of pairs: two notes make four integers and a count of 2. No notes means that the
        // printer stays silent.
        std::vector<int32_t> flat;
        for (auto [m, c] : notes) {
            flat.push_back(m);
            flat.push_back(c);
        }
        Fn<void(const int32_t*, int, int)>("fakectl_on_print")(flat.data(), static_cast<int>(notes.size()), delayMs);
    }
    void Join() { Fn<void()>("fakectl_join")(); }
    int Reserved(int unit) { return Fn<int(int)>("fakectl_reserved")(unit); }
    // Copies the bytes out of the library's memory, so a result stays as it was when another print
    // follows; a null pointer becomes an empty vector. After a split print, 1 gives the picture
    // sent first and 0 the one sent last.
    std::vector<uint8_t> Data(int which)
    {
        uint32_t size = 0;
        const uint8_t* p = Fn<const uint8_t*(int, uint32_t*)>("fakectl_data")(which, &size);
        return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
    }
};

class Rig : public tvx::test::VendorRig<FakeUP150, CSonyUP150> {
public:
    Rig() : VendorRig("CSonyUP150", &CSonyUP150::SetClock) {}
    // The fake's reporting threads end before the driver goes.
    ~Rig() { fake.Join(); }
    CSonyUP150* Unit(int i) { return Get(i); }
};

// Derives blue, green and red from the position by three different rules, cut to a byte, so a
// swapped channel, a shifted row or the wrong picture shows up. With seed 1, pixel (2, 3) is 2*3+1
// = 7, 3*5+7 = 22 and (2^3)+13 = 14.
void Pattern(int x, int y, uint8_t* bgr, int seed)
{
    bgr[0] = static_cast<uint8_t>(x * 3 + seed);
    bgr[1] = static_cast<uint8_t>(y * 5 + seed * 7);
    bgr[2] = static_cast<uint8_t>((x ^ y) + seed * 13);
}

// An ASSERT leaves only the function it stands in, so a failure here is recorded but the calling
// test goes on.
void MakePhoto(CIplImage& img, int w, int h, int seed = 1)
{
    ASSERT_TRUE(tvx::test::MakePicture(img, w, h, [seed](int x, int y, uint8_t* p) { Pattern(x, y, p, seed); }));
}

// True when the top-down RGB buffer of width w holds the photo's row `row`
// in line `line` from column x0 (mirrored: the photo's columns reversed).
bool LineHolds(const std::vector<uint8_t>& buf, int w, int line, int x0, int n, int row, int seed, bool mirrored = false)
{
    for (int i = 0; i < n; ++i) {
        uint8_t bgr[3];
        Pattern(mirrored ? n - 1 - i : i, row, bgr, seed);
        const size_t at = (static_cast<size_t>(line) * w + x0 + i) * 3;
        // A buffer that is too short counts as a mismatch and is not read past its end. The
        // compare swaps the order, as Pattern writes blue first and the buffer holds red first.
        if (at + 3 > buf.size() || buf[at] != bgr[2] || buf[at + 1] != bgr[1] || buf[at + 2] != bgr[0])
            return false;
    }
    return true;
}

// The 24-byte set-up block in hexadecimal.
std::string Block(int finish, int x, int y, int w, int h, int kind)
{
    // Each field is 16 bits with the low byte first: 1200 is 0x04B0 and comes out as "b004".
    auto w16 = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02x%02x", v & 0xFF, (v >> 8) & 0xFF);
        return std::string(b);
    };
    return w16(2) + w16(finish) + "00000000" + w16(x) + w16(y) + w16(w) + w16(h) + "000000000000" + w16(kind);
}

TEST(SonyUP150, FindsUnitsAndReadsThePaperFromTheStatus)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 6, 1200, 1800);
    const int b = rig.fake.AddUnit("UNIT-B", 7, 1844, 1240);
    ASSERT_EQ(rig.Start(), 2);
    CSonyUP150* u = rig.Unit(0);
    EXPECT_EQ(u->GetName(), "SonyUP150 0");
    EXPECT_EQ(rig.Unit(1)->GetUnitId(), "1");
    EXPECT_EQ(u->GetTypeMask(), 0x20u);
    EXPECT_EQ(u->IsReady(), 1);
    EXPECT_EQ(u->SpareQuery(), 0);
    MediaInfo info;
    rig.fake.ClearLog();
    // The driver learns the paper from the status after setting up a job of one pixel, which is
    // why the log holds a 1 x 1 block although nothing is printed.
    EXPECT_EQ(u->GetMedia(&info, nullptr), 14); // byte 6: "10x15"
    EXPECT_THAT(rig.fake.CallsStarting("InitializePrinter"), ElementsAre("InitializePrinter " + Block(1, 0, 0, 1, 1, 0)));
    EXPECT_EQ(info.widthPx, 1200);
    EXPECT_EQ(info.heightPx, 1800);
    EXPECT_EQ(info.widthMm, 1200 / 127);
    EXPECT_EQ(u->Media(), 14);
    // Split sheets know only bytes 7 and 8.
    EXPECT_EQ(u->GetSplitMedia(&info, nullptr), 0);
    // The same paper byte has two codes: 7 is 12 as a split sheet and 13 as a whole one, 8 is 14
    // and 15.
    EXPECT_EQ(rig.Unit(1)->GetSplitMedia(nullptr, nullptr), 12);
    EXPECT_EQ(rig.Unit(1)->GetMedia(nullptr, nullptr), 13);
    rig.fake.SetStatusByte(b, 0x70, 8);
    EXPECT_EQ(rig.Unit(1)->GetSplitMedia(nullptr, nullptr), 14);
    EXPECT_EQ(rig.Unit(1)->GetMedia(nullptr, nullptr), 15);
    EXPECT_EQ(u->Media(), 14);
}

TEST(SonyUP150, PrintEndsWithTheNotificationAndSendsTheCentredPicture)
{
    Rig rig;
    const int a = rig.fake.AddUnit("UNIT-A", 6, 1200, 1800);
    // One value sits in the family key and one in the key of unit 0; both must arrive in the same
    // ColorAdjust call, 3 as 0300 and -2 as feff, low byte first.
    rig.store.SetValue(kFamilyKey + "\\sdk", "red", Value::Sz("3"));
    rig.store.SetValue(kFamilyKey + "\\0\\sdk", "gamma", Value::Sz("-2"));
    ASSERT_EQ(rig.Start(), 1);
    CSonyUP150* u = rig.Unit(0);
    u->SetJobParams(2, 0, 0, 0, 0, 0);
    CIplImage photo;
    MakePhoto(photo, 1000, 1400);
    rig.fake.ClearLog();
    // The pump is a singleton whose count runs on from test to test, so only the difference is
    // meaningful.
    const uint64_t delivered = CMessagePump::Instance().Delivered();
    ASSERT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 1, 0), 2);
    EXPECT_EQ(CMessagePump::Instance().Delivered(), delivered + 1);
    // 1000 x 1400 fitted into 1200 x 1800 is 1200 x 1680, centred 60 lines down.
    EXPECT_THAT(rig.fake.CallsStarting("PrintData"), ElementsAre("PrintData " + Block(0, 0, 60, 1200, 1680, 0)));
    // Only the fitted picture is sent, 1200 x 1680 pixels of three bytes; the 60 empty lines above
    // it exist solely as the offset in the block.
    EXPECT_EQ(rig.fake.Data(0).size(), 1200u * 1680 * 3);
    EXPECT_THAT(rig.fake.CallsStarting("ColorAdjust"), ElementsAre("ColorAdjust 030000000000000000000000feff 00000"));
    EXPECT_THAT(rig.fake.CallsStarting("SetQuantity"), ElementsAre("SetQuantity 2"));
    EXPECT_EQ(rig.fake.Count("ReservePrinter"), 1);
    EXPECT_EQ(rig.fake.Count("ReleasePrinter"), 1);
    EXPECT_EQ(rig.fake.Reserved(a), 0);
    // The settings are completed in the family key.
    EXPECT_EQ(rig.store.GetValue(kFamilyKey + "\\sdk", "sharpness")->text, "0");
    EXPECT_EQ(u->Sdk().gamma, -2);
}

TEST(SonyUP150, TheBufferIsTopDownRgbMirroredWhenAskedWithBleedForFit5)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    ASSERT_EQ(rig.Start(), 1);
    CSonyUP150* u = rig.Unit(0);
    CIplImage photo;
    MakePhoto(photo, 60, 40);
    ASSERT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    std::vector<uint8_t> buf = rig.fake.Data(0);
    ASSERT_EQ(buf.size(), 60u * 40 * 3);
    for (int y : {0, 1, 20, 39})
        EXPECT_TRUE(LineHolds(buf, 60, y, 0, 60, y, 1)) << y;
    ASSERT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 0, 1), 1);
    buf = rig.fake.Data(0);
    EXPECT_TRUE(LineHolds(buf, 60, 0, 0, 60, 0, 1, true));
    EXPECT_TRUE(LineHolds(buf, 60, 39, 0, 60, 39, 1, true));

    // Fit 5 of a 40 x 40 picture: 10 bleed columns on each side, each a
    // mirror of the picture's edge.
    CIplImage square;
    MakePhoto(square, 40, 40, 2);
    rig.fake.ClearLog();
    ASSERT_EQ(u->PrintPage(square, kFitBleed, 0, 0, 0), 1);
    // For the library the bleed is part of the picture: 40 columns plus 10 on each side fill the
    // 60, so the offset is 0.
    EXPECT_THAT(rig.fake.CallsStarting("PrintData"), ElementsAre("PrintData " + Block(1, 0, 0, 60, 40, 0)));
    buf = rig.fake.Data(0);
    ASSERT_EQ(buf.size(), 60u * 40 * 3);
    for (int y : {0, 39}) {
        EXPECT_TRUE(LineHolds(buf, 60, y, 10, 40, y, 2)) << y;
        // The reflection doubles the edge pixel itself: k = 0 compares column 9 with 10 and 50
        // with 49, k = 9 compares 0 with 19 and 59 with 40.
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(0, std::memcmp(&buf[(y * 60 + 9 - k) * 3], &buf[(y * 60 + 10 + k) * 3], 3));
            EXPECT_EQ(0, std::memcmp(&buf[(y * 60 + 50 + k) * 3], &buf[(y * 60 + 49 - k) * 3], 3));
        }
    }
}

// The picture's colour adjustment is in the sent buffer, pixel for pixel the
// whole-picture adjustment of the same keys, mirrored or not.
TEST(SonyUP150, TheSentBufferHoldsTheColourAdjustedPicture)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    for (auto [name, value] : {std::pair{"saturation", "25"}, {"contrast", "20"}, {"gamma", "120"}})
        rig.store.SetValue(kFamilyKey + "\\Colors adjustment", name, Value::Sz(value));
    ASSERT_EQ(rig.Start(), 1);
    // The bare base class with the driver's brand and family reads the same settings key, which
    // gives an expected result that does not pass through the driver's PrintPage.
    struct Oracle : CPrinter {
        std::string GetBrand() override { return "Sony Printers"; }
        std::string GetFamily() override { return "SonyUP150"; }
    } oracle;
    CIplImage photo, expected;
    MakePhoto(photo, 60, 40);
    MakePhoto(expected, 60, 40);
    oracle.ApplyColorAdjust(expected);
    for (int mirror : {0, 1}) {
        SCOPED_TRACE(mirror);
        ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, mirror), 1);
        const std::vector<uint8_t> buf = rig.fake.Data(0);
        ASSERT_EQ(buf.size(), 60u * 40 * 3);
        int changed = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const uint8_t* want = tvx::test::PixelAt(expected, mirror ? 59 - x : x, y);
                const uint8_t* got = &buf[(static_cast<size_t>(y) * 60 + x) * 3];
                ASSERT_EQ(got[0], want[2]) << x << "," << y;
                ASSERT_EQ(got[1], want[1]) << x << "," << y;
                ASSERT_EQ(got[2], want[0]) << x << "," << y;
                uint8_t raw[3];
                Pattern(mirror ? 59 - x : x, y, raw, 1);
                changed += std::memcmp(raw, want, 3) != 0;
            }
        // Without this the comparison would also pass if neither side adjusted anything; of the
        // 2400 pixels more than 1000 have to differ from the raw pattern.
        EXPECT_GT(changed, 1000);
    }
}

TEST(SonyUP150, ProgressCodesDoNotEndTheWaitAndOtherMessagesAreIgnored)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    ASSERT_EQ(rig.Start(), 1);
    CSonyUP150* u = rig.Unit(0);
    CIplImage photo;
    MakePhoto(photo, 60, 40);
    const uint64_t delivered = CMessagePump::Instance().Delivered();
    // Eight reports, of which only the last, 2025 with 800, ends the wait. Code 505 under message
    // 0x1234 has to be ignored, though the same code under 0x1400 is an error further down.
    rig.fake.OnPrint({{0x1400, 501}, {2025, 502}, {0x1400, 503}, {0x1400, 504}, {0x1234, 505}, {0x1400, 506},
                      {2025, 507}, {2025, 800}});
    EXPECT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    rig.fake.Join();
    EXPECT_EQ(CMessagePump::Instance().Delivered(), delivered + 8);
    EXPECT_TRUE(rig.Questions().empty());
    EXPECT_EQ(u->Window()->LastCode(), 800);

    // 505 ends it: the status tells how far the job got (byte 4 - 1 copies).
    u->SetJobParams(3, 0, 0, 0, 1, 0);
    // Three copies were asked; the counter at 3 means 3 - 1 = 2 are done, and that is what
    // PrintPage returns after the No.
    rig.fake.SetStatusByte(0, 4, 3, true);
    rig.fake.OnPrint({{0x1400, 502}, {0x1400, 505}});
    rig.prompt->AnswerWhenContains("", PromptAnswer::No);
    rig.fake.ClearLog();
    EXPECT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 2);
    EXPECT_THAT(rig.Questions(), ElementsAre("SonyUP150 0\nverificare. Si desidera riprovare ?"));
    EXPECT_EQ(rig.fake.Count("StopPrint"), 1);
    EXPECT_EQ(rig.fake.Count("ReleasePrinter"), 1);
}

TEST(SonyUP150, APrintedCountNeverGoesBelowZero)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    ASSERT_EQ(rig.Start(), 1);
    // A counter of 0 would give 0 - 1 = -1 copies, which has to be cut off at 0.
    rig.fake.SetStatusByte(0, 4, 0, true);
    rig.fake.OnPrint({{0x1400, 616}});
    rig.prompt->AnswerWhenContains("Espulsione carta non riuscita", PromptAnswer::No);
    CIplImage photo;
    MakePhoto(photo, 60, 40);
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_EQ(rig.Questions().size(), 1u);
}

TEST(SonyUP150, SilentPrinterTimesOutOnTheVirtualClockAfterQuantityOverThreeWaits)
{
    // The allowed time-outs are copies / 3 in whole numbers and one more wait follows: 2 copies
    // give 0 + 1 = 1, 6 copies give 2 + 1 = 3.
    for (auto [copies, waits] : {std::pair{2, 1}, {6, 3}}) {
        SCOPED_TRACE(copies);
        Rig rig;
        const int a = rig.fake.AddUnit("UNIT-A", 6, 60, 40);
        ASSERT_EQ(rig.Start(), 1);
        CSonyUP150* u = rig.Unit(0);
        u->SetJobParams(copies, 0, 0, 0, 1, 0);
        rig.fake.OnPrint({});
        rig.prompt->AnswerWhenContains("", PromptAnswer::No);
        CIplImage photo;
        MakePhoto(photo, 60, 40);
        const uint64_t t0 = rig.clock.SteadyMs();
        EXPECT_EQ(u->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
        const uint64_t waited = rig.clock.SteadyMs() - t0;
        // Every wait lasts its five minutes; the one after the last allowed
        // time-out gives up.
        EXPECT_EQ(waited, static_cast<uint64_t>(waits) * kUP150WaitMs);
        EXPECT_THAT(rig.Questions(), ElementsAre("SonyUP150 0\nLa stampante non risponde"));
        EXPECT_EQ(rig.fake.Count("StopPrint"), 1);
        EXPECT_EQ(rig.fake.Reserved(a), 0);
    }
}

TEST(SonyUP150, LibraryFailureIsToldWithTheCallAndReleasesOnce)
{
    Rig rig;
    const int a = rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    ASSERT_EQ(rig.Start(), 1);
    rig.fake.Fail("PrintData", 7, 1);
    CIplImage photo;
    MakePhoto(photo, 60, 40);
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 0);
    EXPECT_THAT(rig.Questions(),
                ElementsAre("SonyUP150 0\nPrintData: 7\nStampante non disponibile o impossibile connettersi"));
    EXPECT_EQ(rig.fake.Count("StopPrint"), 1);
    EXPECT_EQ(rig.fake.Count("ReleasePrinter"), 1);
    EXPECT_EQ(rig.fake.Reserved(a), 0);
}

TEST(SonyUP150, PrinterConditionBeforeThePrintIsAskedAndRetriedFromTheStart)
{
    Rig rig;
    const int a = rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    ASSERT_EQ(rig.Start(), 1);
    rig.fake.SetStatusByte(a, 0x10, 1); // door open
    rig.prompt->SetFallback([&](const auto&) {
        // The condition has to go away before Yes is returned, since the retry checks the status
        // again and would ask once more.
        rig.fake.SetStatusByte(a, 0x10, 0); // the operator closes it
        return PromptAnswer::Yes;
    });
    CIplImage photo;
    MakePhoto(photo, 60, 40);
    rig.fake.ClearLog();
    EXPECT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_THAT(rig.Questions(), ElementsAre("SonyUP150 0\nSportello aperto, "));
    // Each attempt reserves and releases for itself, so one retry makes two of both and leaves
    // nothing reserved.
    EXPECT_EQ(rig.fake.Count("ReservePrinter"), 2);
    EXPECT_EQ(rig.fake.Count("ReleasePrinter"), 2);
    EXPECT_EQ(rig.fake.Reserved(a), 0);
}

TEST(SonyUP150, SplitSheetWithTwoPicturesHalvesThePageAndSendsTheSecondFirst)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 8, 60, 80);
    ASSERT_EQ(rig.Start(), 1);
    CSonyUP150* u = rig.Unit(0);
    CIplImage one, two;
    MakePhoto(one, 60, 40, 1);
    MakePhoto(two, 60, 40, 2);
    rig.fake.ClearLog();
    ASSERT_EQ(u->PrintSplit(one, two, kFitKeepAspect, 0, 0, 0), 1);
    EXPECT_THAT(rig.fake.CallsStarting("InitializePrinter"),
                ElementsAre("InitializePrinter " + Block(1, 0, 0, 1, 1, 2), "InitializePrinter " + Block(1, 0, 40, 60, 40, 2)));
    EXPECT_THAT(rig.fake.CallsStarting("PrintData"), ElementsAre("PrintData " + Block(1, 0, 0, 60, 40, 2)));
    // Unlike PrintPage, a split print neither reserves nor releases the unit.
    EXPECT_EQ(rig.fake.Count("ReservePrinter"), 0);
    EXPECT_EQ(rig.fake.Count("ReleasePrinter"), 0);
    const std::vector<uint8_t> first = rig.fake.Data(1), second = rig.fake.Data(0);
    ASSERT_EQ(first.size(), 60u * 40 * 3);
    ASSERT_EQ(second.size(), 60u * 40 * 3);
    for (int y : {0, 39}) {
        EXPECT_TRUE(LineHolds(first, 60, y, 0, 60, y, 2)) << y;
        EXPECT_TRUE(LineHolds(second, 60, y, 0, 60, y, 1)) << y;
    }
}

TEST(SonyUP150, SplitSheetWithOnePictureKeepsTheWholePageAndCentresIt)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 8, 60, 80);
    ASSERT_EQ(rig.Start(), 1);
    CIplImage one, none;
    MakePhoto(one, 30, 80, 1);
    rig.fake.ClearLog();
    ASSERT_EQ(rig.Unit(0)->PrintSplit(one, none, kFitKeepAspect, 0, 1, 0), 1);
    EXPECT_THAT(rig.fake.CallsStarting("PrintData"), ElementsAre("PrintData " + Block(1, 0, 0, 60, 80, 1)));
    EXPECT_EQ(rig.fake.Count("SetPrintData"), 0);
    const std::vector<uint8_t> buf = rig.fake.Data(0);
    ASSERT_EQ(buf.size(), 60u * 80 * 3);
    // The whole page is the picture's: 30 x 80 centred with white margins.
    for (int y : {0, 40, 79}) {
        // The picture of 30 columns starts at (60 - 30) / 2 = 15 and ends at 44, so 14 and 45 are
        // the margin columns next to it. Here the margins are part of the buffer, whereas
        // PrintPage left them out above.
        EXPECT_TRUE(LineHolds(buf, 60, y, 15, 30, y, 1)) << y;
        for (int x : {0, 14, 45, 59})
            EXPECT_EQ(buf[(static_cast<size_t>(y) * 60 + x) * 3 + 1], 255) << x;
    }
}

TEST(SonyUP150, UnloadJoinsThePumpAndLaterNotificationsGoNowhere)
{
    Rig rig;
    rig.fake.AddUnit("UNIT-A", 6, 60, 40);
    ASSERT_EQ(rig.Start(), 1);
    CMessagePump& pump = CMessagePump::Instance();
    EXPECT_TRUE(pump.Running());
    EXPECT_NE(pump.ThreadId(), std::this_thread::get_id());
    CIplImage photo;
    MakePhoto(photo, 60, 40);
    ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
    // Taken while the unit exists: the manager's reset below destroys it, and the stale handle is
    // needed for the late notification.
    const uint64_t handle = rig.Unit(0)->Window()->Handle();
    EXPECT_NE(handle, 0u);
    // The fake's threads call into the pump, so they have to finish before the driver is unloaded.
    rig.fake.Join();
    rig.mgr.reset();
    EXPECT_FALSE(pump.Running());
    EXPECT_EQ(pump.ThreadId(), std::thread::id()); // joined
    const uint64_t delivered = pump.Delivered();
    // The handle travels as a pointer-sized number. With the pump stopped the call must return
    // without counting a delivery.
    CMessagePump::Notification(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), 0x1400, 0);
    EXPECT_EQ(pump.Delivered(), delivered);
    // Loaded again: a pump again.
    ASSERT_EQ(rig.Start(), 1);
    EXPECT_TRUE(pump.Running());
    ASSERT_EQ(rig.Unit(0)->PrintPage(photo, kFitKeepAspect, 0, 0, 0), 1);
}

} // namespace
