// The profile readers write their default back whenever the value read equals
// it; a value of the other type reads as missing.

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "platform/registry/RegistryStore.h"

#include "FreshStation.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <string>

using tvx::registry::RegistryStore;
using tvx::registry::Value;
using tvx::registry::ValueType;

namespace {

const std::string kSection = "Program Settings";
const std::string kKeyPath = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Program Settings";

// Counts the write-backs that reach the virtual writers.
class CountingApp : public tvx::app::CKeyWinApp {
public:
    using CKeyWinApp::CKeyWinApp;
    bool WriteProfileInt(const std::string& s, const std::string& k, int v) override
    {
        ++writes;
        return CKeyWinApp::WriteProfileInt(s, k, v);
    }
    bool WriteProfileString(const std::string& s, const std::string& k, const std::string& v) override
    {
        ++writes;
        return CKeyWinApp::WriteProfileString(s, k, v);
    }
    int writes = 0;
};

struct StoredCase {
    const char* name;
    std::optional<Value> stored;  // what the profile holds before the read
    bool readsInt;                // GetProfileInt (default 0) or GetProfileString (default "ITA")
    std::string expectedText;     // string reads
    int expectedInt;              // integer reads
    bool expectWriteBack;
    Value expectedAfter;          // what the profile holds after the read
};

} // namespace

TEST(ProfileReaders, WriteBackFollowsTheStoredState)
{
    const StoredCase cases[] = {
        {"text missing", std::nullopt, false, "ITA", 0, true, Value::Sz("ITA")},
        {"text equal", Value::Sz("ITA"), false, "ITA", 0, true, Value::Sz("ITA")},
        {"text different", Value::Sz("ENG"), false, "ENG", 0, false, Value::Sz("ENG")},
        {"text differs in case only", Value::Sz("ita"), false, "ita", 0, false, Value::Sz("ita")},
        {"text stored as integer", Value::Dword(7), false, "ITA", 0, true, Value::Sz("ITA")},
        {"integer missing", std::nullopt, true, "", 0, true, Value::Dword(0)},
        {"integer equal", Value::Dword(0), true, "", 0, true, Value::Dword(0)},
        {"integer different", Value::Dword(5), true, "", 5, false, Value::Dword(5)},
        {"integer negative", Value::Dword(0xFFFFFFFFu), true, "", -1, false, Value::Dword(0xFFFFFFFFu)},
        {"integer stored as text", Value::Sz("5"), true, "", 0, true, Value::Dword(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tvx::test::TempDir dir;
        RegistryStore store(dir.file("registry.reg"));
        if (c.stored) {
            ASSERT_TRUE(store.SetValue(kKeyPath, "Language", *c.stored));
        }
        CountingApp app(&store);
        if (c.readsInt) {
            const unsigned int v = app.GetProfileInt(kSection, "Language", 0);
            EXPECT_EQ(static_cast<int>(v), c.expectedInt);
        } else {
            EXPECT_EQ(app.GetProfileString(kSection, "Language", "ITA"), c.expectedText);
        }
        EXPECT_EQ(app.writes, c.expectWriteBack ? 1 : 0);
        const auto after = store.GetValue(kKeyPath, "language");
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE(*after == c.expectedAfter);
    }
}

TEST(ProfileReaders, EmptyDefaultCreatesAnEmptyString)
{
    tvx::test::FreshStation station;
    CountingApp app(&station.Store());
    EXPECT_EQ(tvx::profile::GetText(tvx::profile::program::CartoviaPath), "");
    const auto v = app.Store().GetValue(kKeyPath, "Cartovia Path");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, ValueType::Sz);
    EXPECT_EQ(v->text, "");
}

TEST(ProfileReaders, FramePathFollowsApplicationPathOnlyUntilItIsStored)
{
    tvx::test::FreshStation station;
    CountingApp app(&station.Store());
    namespace program = tvx::profile::program;
    ASSERT_TRUE(tvx::profile::SetText(program::ApplicationPath, "/srv/kiosk/"));
    EXPECT_EQ(tvx::profile::GetText(program::FramePath), "/srv/kiosk/Pagimo/Frame/");
    // Once stored, a later change of "Application Path" no longer moves it.
    ASSERT_TRUE(tvx::profile::SetText(program::ApplicationPath, "/srv/other/"));
    EXPECT_EQ(tvx::profile::GetText(program::FramePath), "/srv/kiosk/Pagimo/Frame/");
    EXPECT_EQ(tvx::profile::GetText(program::ImagePath), "/srv/other/Pagimo/Image/");
}

TEST(ProfileReaders, FolderDefaultsJoinApplicationPathWithOneSeparator)
{
    namespace program = tvx::profile::program;
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/kiosk", "/srv/kiosk/"},
        {"/srv/kiosk/", "/srv/kiosk/"},
        {"/srv/kiosk//", "/srv/kiosk/"},
        {"/", "/"},
    };
    for (const auto& [application, folder] : cases) {
        SCOPED_TRACE(application);
        tvx::test::TempDir dir;
        RegistryStore store(dir.file("registry.reg"));
        CountingApp app(&store);
        ASSERT_TRUE(tvx::profile::SetText(program::ApplicationPath, application));
        EXPECT_EQ(tvx::profile::GetText(program::FramePath), std::string(folder) + "Pagimo/Frame/");
        EXPECT_EQ(tvx::profile::GetText(program::EffectPath), std::string(folder) + "Pagimo/Effect/");
        EXPECT_EQ(tvx::profile::DefaultUnder(program::ImagePath, application), std::string(folder) + "Pagimo/Image/");
    }
}

TEST(ProfileReaders, FixedWindowsFoldersBecomeFoldersUnderTheStationRoot)
{
    tvx::test::FreshStation station;
    CountingApp app(&station.Store());
    const std::string root = tvx::app::StationRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back(), '/');
    EXPECT_EQ(tvx::profile::GetText(tvx::profile::program::ApplicationPath), root);
    EXPECT_EQ(tvx::profile::GetText(tvx::profile::program::TemplateName), root + "preview.mtt");
    EXPECT_EQ(tvx::profile::GetText(tvx::profile::general::Pagimo), root + "Pagimo/Pagimo");
    EXPECT_EQ(tvx::profile::GetText(tvx::profile::program::PageTemplatePath), root + "Pagimo/PageTemplate/");
}

TEST(ProfileReaders, FirstReaderOfAKeyWithTwoDefaultsDecides)
{
    tvx::test::FreshStation station;
    CountingApp app(&station.Store());
    namespace print = tvx::profile::print;
    EXPECT_EQ(tvx::profile::GetInt(print::MediaSize, 1), 15);         // the print request reads first
    EXPECT_EQ(tvx::profile::GetInt(print::MediaSizeSettings, 1), 15); // the dialog then finds 15
    EXPECT_EQ(tvx::profile::GetInt(print::MediaSizeSettings, 0), 0);  // button 0 was still missing
    EXPECT_EQ(tvx::profile::GetInt(print::MediaSize, 0), 0);
}

// Every value of the catalogue, read once against an empty profile, exists
// afterwards with its reader's type and default.
TEST(ProfileReaders, CatalogueSweepAgainstAnEmptyStore)
{
    tvx::test::FreshStation station;
    CountingApp app(&station.Store());
    auto& store = app.Store();
    auto path = [&](const char* section) { return app.SectionKeyPath(section); };
    std::map<std::string, bool> seen; // section\key -> first reader decided
    auto first = [&](const char* section, const std::string& key) {
        return seen.emplace(std::string(section) + "\\" + key, true).second;
    };

    for (const auto& k : tvx::profile::kAllIntKeys) {
        const bool isFirst = first(k.section, k.key);
        const int v = tvx::profile::GetInt(k);
        if (isFirst) {
            EXPECT_EQ(v, k.def) << k.key;
        }
        const auto stored = store.GetValue(path(k.section), k.key);
        ASSERT_TRUE(stored && stored->type == ValueType::Dword) << k.key;
        EXPECT_EQ(static_cast<int>(stored->dword), v) << k.key;
    }
    for (const auto& k : tvx::profile::kAllIndexedIntKeys) {
        for (int button = 0; button < 2; ++button) {
            const std::string name = tvx::profile::KeyName(k.key, button);
            const bool isFirst = first(k.section, name);
            const int v = tvx::profile::GetInt(k, button);
            if (isFirst) {
                EXPECT_EQ(v, k.def) << name;
            }
            const auto stored = store.GetValue(path(k.section), name);
            ASSERT_TRUE(stored && stored->type == ValueType::Dword) << name;
        }
    }
    for (const auto& k : tvx::profile::kAllTextKeys) {
        const bool isFirst = first(k.section, k.key);
        const std::string expected = tvx::profile::DefaultOf(k);
        const std::string v = tvx::profile::GetText(k);
        if (isFirst) {
            EXPECT_EQ(v, expected) << k.key;
        }
        const auto stored = store.GetValue(path(k.section), k.key);
        ASSERT_TRUE(stored && stored->type == ValueType::Sz) << k.key;
        EXPECT_EQ(stored->text, v) << k.key;
    }
    for (const auto& k : tvx::profile::kAllIndexedTextKeys) {
        for (int button = 0; button < 2; ++button) {
            EXPECT_EQ(tvx::profile::GetText(k, button), k.def);
            EXPECT_TRUE(store.ValueExists(path(k.section), tvx::profile::KeyName(k.key, button)));
        }
    }
    EXPECT_EQ(tvx::profile::GetText(tvx::profile::print::SpoolerID), "-1");
}

// Another station process stores "Spooler ID" while this one's copy of the
// settings is still the one from before: the first read here, within the
// store's re-check interval, must not write its default over that value.
TEST(ProfileReaders, WriteBackNeverOverwritesAnotherProcesssFreshWrite)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tvx::test::TempDir dir;
        const std::string file = dir.file("registry.reg");
        RegistryStore store(file);
        CountingApp app(&store);
        EXPECT_EQ(app.GetProfileString("Print Settings", "Spooler ID Min", "0"), "0");
        const pid_t child = ::fork();
        if (child == 0) {
            RegistryStore other(file);
            tvx::app::CKeyWinApp otherApp(&other);
            const bool ok = otherApp.WriteProfileString("Print Settings", "Spooler ID", "5") &&
                            otherApp.WriteProfileInt("Print Settings", "Count", 9);
            ::_exit(ok ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        EXPECT_EQ(app.GetProfileString("Print Settings", "Spooler ID", "-1"), "5");
        EXPECT_EQ(static_cast<int>(app.GetProfileInt("Print Settings", "Count", 0)), 9);
        RegistryStore reopened(file);
        const std::string print = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Print Settings";
        EXPECT_EQ(reopened.GetValue(print, "Spooler ID")->text, "5");
        EXPECT_EQ(reopened.GetValue(print, "Count")->dword, 9u);
    }
}
