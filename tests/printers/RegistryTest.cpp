#include "app/KeyWinApp.h"
#include "printers/Printer.h"
#include "printers/Registry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tvx::printers;
using tvx::registry::RegistryStore;
using tvx::registry::Value;

namespace {

class RegistryFixture : public ::testing::Test {
protected:
    tvx::app::CKeyWinApp app;
    RegistryStore& store = app.Store();
    const std::string key = "Software\\OrvendaPrinters\\Test Brand\\Test Family";
    const std::string full = "HKEY_CURRENT_USER\\" + key;
};

// A driver with a fixed brand, family and unit id.
class UnitPrinter : public CPrinter {
public:
    explicit UnitPrinter(std::string unit) : unit_(std::move(unit)) {}
    std::string GetBrand() override { return "Test Brand"; }
    std::string GetFamily() override { return "Test Family"; }
    std::string GetUnitId() override { return unit_; }

private:
    std::string unit_;
};

} // namespace

TEST_F(RegistryFixture, OpenCreatesKeyAndReadsCreateTextValues)
{
    CRegistry reg(kRegCreate);
    ASSERT_TRUE(reg.Open(key));
    EXPECT_TRUE(store.KeyExists(full));
    UnitPrinter p("");
    EXPECT_EQ(p.ReadRegInt(reg, "Speed", 42, true), 42);
    EXPECT_EQ(p.ReadRegString(reg, "Mode", "fast", true), "fast");
    EXPECT_EQ(p.ReadRegInt(reg, "NotWritten", 5, false), 5);
    ASSERT_TRUE(store.GetValue(full, "Speed"));
    EXPECT_EQ(*store.GetValue(full, "Speed"), Value::Sz("42"));
    EXPECT_EQ(*store.GetValue(full, "Mode"), Value::Sz("fast"));
    EXPECT_FALSE(store.ValueExists(full, "NotWritten"));
    // Without the create flag a missing key is not opened.
    CRegistry plain(0);
    EXPECT_FALSE(plain.Open(key + "\\Missing"));
    EXPECT_FALSE(store.KeyExists(full + "\\Missing"));
}

TEST_F(RegistryFixture, NumbersReadAlikeFromTextBinaryAndDword)
{
    store.SetValue(full, "AsText", Value::Sz("7"));
    store.SetValue(full, "AsDword", Value::Dword(7));
    store.SetValue(full, "AsBinary", Value::Binary({'7'}));
    store.SetValue(full, "Digits", Value::Sz("12abc"));
    store.SetValue(full, "Hex", Value::Sz("0x1F"));
    store.SetValue(full, "List", Value::MultiSz({"3", "4"}));
    CRegistry reg;
    ASSERT_TRUE(reg.Open(key));
    UnitPrinter p("");
    EXPECT_EQ(p.ReadRegInt(reg, "AsText", 0, true), 7);
    EXPECT_EQ(p.ReadRegInt(reg, "AsDword", 0, true), 7);
    EXPECT_EQ(p.ReadRegInt(reg, "AsBinary", 0, true), 7);
    EXPECT_EQ(p.ReadRegInt(reg, "Digits", 0, true), 12);
    EXPECT_EQ(p.ReadRegInt(reg, "Hex", 9, true), 0);   // decimal conversion for the drivers
    EXPECT_EQ(reg["Hex"].GetDword(), 31u);              // automatic base through the entry
    EXPECT_EQ(p.ReadRegInt(reg, "List", 9, true), 0);  // other kinds read 0
    EXPECT_EQ(reg["AsDword"].GetString(), "7");
    EXPECT_EQ(reg["List"].GetMultiCount(), 2u);
    EXPECT_EQ(reg["List"].GetMultiAt(1), "4");
}

TEST_F(RegistryFixture, LookupIgnoresCaseAndLimitsAreErrorResults)
{
    CRegistry reg;
    ASSERT_TRUE(reg.Open(key));
    CRegEntry& a = reg["Gamma"];
    CRegEntry& b = reg["gamma"];
    EXPECT_EQ(&a, &b);

    const std::string longest(kMaxRegValue - 1, 'x');
    EXPECT_TRUE(reg["Long"].SetString(longest));
    CRegistry again;
    ASSERT_TRUE(again.Open(key));
    EXPECT_EQ(again["Long"].GetString(), longest);

    EXPECT_FALSE(reg["TooLong"].SetString(longest + "y"));
    EXPECT_FALSE(reg["TooLong"].Exists());
    EXPECT_FALSE(store.ValueExists(full, "TooLong"));
    EXPECT_FALSE(reg["Bin"].SetBinary(nullptr, 0));
    EXPECT_EQ(reg["Long"].GetBinaryLength(), 0u); // wrong kind: nothing, no abort
    EXPECT_FALSE(reg["Long"].RemoveMultiAt(0));
    EXPECT_FALSE(reg["L"].SetMultiAt(1, "a")); // index past the end
    EXPECT_TRUE(reg["L"].SetMultiAt(0, "a"));
    EXPECT_TRUE(reg["L"].SetMultiAt(1, "b"));
    EXPECT_EQ(*store.GetValue(full, "L"), Value::MultiSz({"a", "b"}));
    EXPECT_TRUE(reg["L"].Delete());
    EXPECT_FALSE(store.ValueExists(full, "L"));
}

TEST_F(RegistryFixture, OpenOnDemandAndNoCacheSeeOtherWriters)
{
    CRegistry reg(kRegCreate | kRegOpenOnDemand | kRegNoCache);
    ASSERT_TRUE(reg.Open(key));
    EXPECT_FALSE(reg.IsOpen()); // opened for each access only
    EXPECT_TRUE(reg["Speed"].SetString("1"));
    EXPECT_EQ(*store.GetValue(full, "Speed"), Value::Sz("1"));
    store.SetValue(full, "Speed", Value::Sz("2"));
    EXPECT_EQ(reg["Speed"].GetString(), "2");
}

TEST(KeyEscape, EveryIdNamesOneKeyBelowItsParent)
{
    EXPECT_EQ(EscapeKeyComponent("Photo_A4"), "Photo_A4");
    EXPECT_EQ(EscapeKeyComponent("..\\..\\Orvenda"), "..%5C..%5COrvenda");
    EXPECT_EQ(EscapeKeyComponent(".."), "%2E%2E");
    EXPECT_EQ(EscapeKeyComponent("a/b%[c]\n"), "a%2Fb%25%5Bc%5D%0A");
    // Escaping is one to one: the escape character itself is escaped.
    EXPECT_NE(EscapeKeyComponent("%5C"), EscapeKeyComponent("\\"));
}

TEST_F(RegistryFixture, ColourAdjustFamilyCreatesUnitOverridesUnitNeverGains)
{
    UnitPrinter unit("Unit 1");
    const std::string family = full + "\\Colors adjustment";
    const std::string unitKey = full + "\\Unit 1\\Colors adjustment";
    unit.LoadColorAdjust();
    for (const char* name : {"gamma", "red", "green", "blue", "brightness", "saturation", "contrast"})
        EXPECT_TRUE(store.ValueExists(family, name)) << name;
    EXPECT_EQ(*store.GetValue(family, "gamma"), Value::Sz("100"));
    EXPECT_TRUE(store.KeyExists(unitKey));
    EXPECT_TRUE(store.ListValues(unitKey).empty());

    store.SetValue(family, "red", Value::Sz("10"));
    store.SetValue(unitKey, "gamma", Value::Dword(120));
    unit.LoadColorAdjust();
    EXPECT_EQ(unit.Colors().gamma, 120);
    EXPECT_EQ(unit.Colors().red, 10);
    EXPECT_EQ(store.ListValues(unitKey).size(), 1u);

    // A hostile unit id stays one key below the family.
    UnitPrinter hostile("..\\..\\Other Family");
    hostile.LoadColorAdjust();
    EXPECT_FALSE(store.KeyExists("HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Other Family"));
    EXPECT_TRUE(store.KeyExists(full + "\\..%5C..%5COther Family\\Colors adjustment"));
}

TEST_F(RegistryFixture, ConcurrentThreadsReadAndCreateWithoutLoss)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                CRegistry reg;
                ASSERT_TRUE(reg.Open(key + "\\T" + std::to_string(t)));
                UnitPrinter p("");
                EXPECT_EQ(p.ReadRegInt(reg, "V" + std::to_string(i), i, true), i);
                reg.Close();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(store.ListValues(full + "\\T" + std::to_string(t)).size(), 50u);
}
