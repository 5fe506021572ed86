/*
 * Checks how the targets text becomes a table of adapter and target pairs, and how printer
 * families find their units on a fake bus. Enumerate probes the enabled pairs and GetNext then
 * hands out the units whose model fits. The bus logs commands and rescans, and the tests read that
 * log to prove what was, and was not, sent. Devices and targets text are put in place before
 * Enumerate or Rescan runs.
 */
#include "ScsiTestSupport.h"
#include "printers/Kodak8650.h"
#include "printers/SonyUP.h"

using namespace tvx::printers;
using tvx::fakes::FakeKodak8650;
using tvx::fakes::FakeOtherDevice;
using tvx::fakes::FakeSonyUP;

namespace {

// Reads the parsed table back over every adapter 0 to 8 and target 0 to 7, so the result is in
// ascending order whatever the order in the text, and a pair named twice would appear once.
std::vector<std::pair<int, int>> Enabled(const std::string& text)
{
    ScsiTargetTable t;
    ParseScsiTargetsText(text, t);
    std::vector<std::pair<int, int>> out;
    for (int a = 0; a < 9; ++a)
        for (int x = 0; x < 8; ++x)
            if (t.Enabled(a, x))
                out.push_back({a, x});
    return out;
}

// A bracket holding an adapter alone enables its eight targets; this builds that expectation, so
// {2, 7} gives 16 pairs from (2,0) to (7,7).
std::vector<std::pair<int, int>> AllOf(std::initializer_list<int> adapters)
{
    std::vector<std::pair<int, int>> out;
    for (int a : adapters)
        for (int t = 0; t < 8; ++t)
            out.push_back({a, t});
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

} // namespace

TEST(ScsiTargets, ParseTable)
{
    struct Case {
        const char* text;
        Pairs want;
    } cases[] = {
        {"[2][7]", AllOf({2, 7})},
        {"[1,3 5]", {{1, 3}, {1, 5}}},
        {"[3,0 1 6]", {{3, 0}, {3, 1}, {3, 6}}},
        {"[9]", {}},
        {"[3,8]", {}},
        {"x[4]y[5,2]z", [] { auto p = AllOf({4}); p.push_back({5, 2}); return p; }()},
        {"][6]", AllOf({6})},       // a "]" before the first "[" is skipped
        {"[2][3", AllOf({2})},      // no closing bracket: parsing ends
        {"5", {}},                  // a bare number enables nothing
        {"[a][1,x 2]", {{1, 2}}},   // junk is no number
        {"[-1][1,-2 9 7]", {{1, 7}}},
        {"[99999999999999999999]", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Enabled(c.text), c.want) << c.text;
    // Empty text differs from text that names nothing valid: it enables all 9 x 8 = 72 pairs,
    // where "[9]" enables none.
    ScsiTargetTable t;
    ParseScsiTargetsText("", t);
    EXPECT_EQ(t.Count(), 72);
}

using tvx::test::ScsiFixture;

TEST_F(ScsiFixture, DiscoveryProbesEnabledPairsInOrderAndKeepsOnlyItsModel)
{
    auto kodakA = std::make_shared<FakeKodak8650>();
    auto kodakB = std::make_shared<FakeKodak8650>();
    kodakB->notReady = 1; // a check condition still counts as a unit
    bus->Attach({2, 6, 0}, kodakA);
    bus->Attach({0, 3, 0}, kodakB);
    bus->Attach({2, 1, 0}, std::make_shared<FakeSonyUP>());
    bus->Attach({0, 0, 0}, std::make_shared<FakeOtherDevice>());
    bus->Attach({7, 0, 0}, std::make_shared<FakeKodak8650>()); // adapter 7 is never reached
    tvx::profile::SetText(tvx::profile::print::SCSITargets, "[2][7][0,0 3 5]");

    CKodak8650 family;
    family.Enumerate(true);
    std::vector<CPrinter*> units;
    while (CPrinter* p = family.GetNext())
        units.push_back(p);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0]->GetName(), "Kodak DS 8650 PS (0,3)");
    EXPECT_EQ(units[1]->GetName(), "Kodak DS 8650 PS (2,6)");
    // Rescan was asked of the enabled adapters up to 6, then the pairs were
    // probed adapter by adapter, target by target; never adapter 7.
    EXPECT_EQ(bus->rescans, (std::vector<int>{0, 2}));
    std::vector<std::pair<int, int>> probed;
    // One pair may get several commands in a row, so repeats next to each other are folded into
    // one entry.
    for (const auto& a : bus->Probed())
        if (probed.empty() || probed.back() != std::make_pair(a.adapter, a.target))
            probed.push_back({a.adapter, a.target});
    Pairs want = {{0, 0}, {0, 3}, {0, 5}};
    for (int t = 0; t < 8; ++t)
        want.push_back({2, t});
    EXPECT_EQ(probed, want);

    CSonyUP sony;
    // Only the command log is emptied; the rescan list keeps its two entries, and the count below
    // must stay at 2.
    bus->commands.clear();
    sony.Enumerate(false);
    CPrinter* up = sony.GetNext();
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->GetName(), "SONY_UP_DR100 (2,1)");
    EXPECT_EQ(up->GetUnitId(), "(2:1)");
    EXPECT_EQ(sony.GetNext(), nullptr);
    EXPECT_EQ(bus->rescans.size(), 2u); // no rescan without the auto flag
    family.UnloadDriver();
    sony.UnloadDriver();
    EXPECT_EQ(family.GetNext(), nullptr);
}

TEST_F(ScsiFixture, WithoutScsiLayerDiscoveryEndsAtOnce)
{
    CAspi::Instance().SetTransport(nullptr);
    CKodak8650 kodak;
    CSonyUP sony;
    kodak.Enumerate(true);
    sony.Enumerate(true);
    EXPECT_EQ(kodak.GetNext(), nullptr);
    EXPECT_EQ(sony.GetNext(), nullptr);
    EXPECT_EQ(kodak.TestUnitReady(), 0);
    // The fixture still holds the bus after it was taken out of the layer, so its log can show
    // that nothing reached it.
    EXPECT_EQ(bus->commands.size(), 0u);
}

TEST_F(ScsiFixture, TestUnitReadyAndFindDevice)
{
    bus->Attach({3, 4, 0}, std::make_shared<FakeKodak8650>());
    tvx::profile::SetText(tvx::profile::print::SCSITargets, "");
    CKodak8650 unit;
    EXPECT_EQ(unit.SetAddress(3, 4, 0, 1), 1);
    EXPECT_EQ(unit.SetAddress(3, 5, 0, 1), 0);
    EXPECT_EQ(unit.SetAddress(3, 5, 0, 0), 0);
    // The unit was last set to the empty address (3,5); FindDevice has to search the enabled
    // pairs, all 72 here, and move the unit to (3,4).
    EXPECT_EQ(unit.FindDevice(), 1);
    EXPECT_EQ(unit.Adapter(), 3);
    EXPECT_EQ(unit.Target(), 4);
    // Adapters above 6 are refused before anything is sent.
    const size_t before = bus->commands.size();
    unit.SetAddress(7, 0, 0, 0);
    EXPECT_EQ(unit.TestUnitReady(), 0);
    EXPECT_EQ(bus->commands.size(), before);
}

TEST_F(ScsiFixture, ManagerHandsOutScsiUnits)
{
    bus->Attach({0, 1, 0}, std::make_shared<FakeSonyUP>());
    bus->Attach({2, 4, 0}, std::make_shared<FakeKodak8650>());
    CPrinterMgr mgr(std::vector<std::string>{"CKodak8650", "CSonyUP"});
    EXPECT_EQ(mgr.Rescan(), 2);
    // The order follows the class list given to the manager, not the bus: the Kodak on adapter 2
    // comes before the Sony on adapter 0.
    EXPECT_EQ(mgr.DescribePrinter(0)->name, "Kodak DS 8650 PS (2,4)");
    EXPECT_EQ(mgr.DescribePrinter(1)->name, "SONY_UP_DR100 (0,1)");
    CPrinter* unit = mgr.GetFreePrinter();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetMedia(nullptr, nullptr), 6); // the Kodak's paper index 6
    unit->Unlock();
}
