#include "app/Language.h"
#include "app/StringTable.h"
#include "LanguageFixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
using namespace tvx;

using LanguageTest = test::LanguageFixture;

TEST_F(LanguageTest, LanguageFileIsTheAppNameInTheProgramFolder)
{
    EXPECT_EQ(app::LanguageFilePath(), dir.str() + "/Tavolux.txt");
}

TEST_F(LanguageTest, MissingLanguageIsCreatedAsItaAndUsedAsTheSection)
{
    WriteLanguageFile("[ITA]\nCopie=Copie stampate\n");
    EXPECT_EQ(app::TranslateText("Copie"), "Copie stampate");
    const auto stored = store.GetValue(app.SectionKeyPath(profile::program::Section), "Language");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "ITA");
}

TEST_F(LanguageTest, LooksTextsUpLikeTheWindowsProfileReader)
{
    const std::string longValue(300, 'x');
    WriteLanguageFile("; translations\n"
                      "Orphan=before any section\n"
                      "[ENG]\r\n"
                      "  Copie  =  Copies\\nprinted  \r\n"
                      "Annulla=\n"
                      "   ; Stampa=commented out\n"
                      "Lungo=" + longValue + "\n"
                      "Quoted=\"  spaced  \"\n"
                      "Chiudi=Close\n"
                      "Chiudi=Shut\n"
                      "[eng]\n"
                      "Copie=Second section\n"
                      "Extra=from the repeated section\n"
                      "[ITA]\n"
                      "Stampa=Stampa ora\n");
    struct Case {
        const char* language;
        const char* text;
        std::string expected;
    } cases[] = {
        {"ENG", "Copie", "Copies\nprinted"},           // trimmed, "\n" expanded
        {"eng", "COPIE", "Copies\nprinted"},           // letter case of section and key
        {"ENG", "Chiudi", "Close"},                    // the first match wins
        {"ENG", "Extra", "from the repeated section"}, // a repeated section adds its keys
        {"ENG", "Annulla", "Annulla"},                 // an empty value counts as missing
        {"ENG", "Stampa", "Stampa"},                   // comment lines are not read
        {"ENG", "Orphan", "Orphan"},
        {"ENG", "Lungo", std::string(255, 'x')},       // values are cut at 255 characters
        {"ENG", "Quoted", "  spaced  "},
        {"ENG", "Manca\\nqui", "Manca\nqui"},          // untranslated texts are expanded too
        {"DEU", "Copie", "Copie"},                     // no such section
        {"", "Stampa", "Stampa ora"},                  // an empty language means "ITA"
        {"ITA", "Stampa", "Stampa ora"},
    };
    for (const auto& c : cases) {
        SetLanguage(c.language);
        EXPECT_EQ(app::TranslateText(c.text), c.expected) << c.language << ": " << c.text;
    }
}

TEST_F(LanguageTest, MissingFileLeavesTextsAsTheyAre)
{
    SetLanguage("ENG");
    EXPECT_EQ(app::TranslateText("Copie"), "Copie");
    std::string result = "untouched";
    EXPECT_TRUE(app::TranslateControlText("Impostazioni", "Annulla", result));
    EXPECT_EQ(result, "Annulla");
}

TEST_F(LanguageTest, ReadsCp1252AndUtf8FilesAlike)
{
    SetLanguage("ENG");
    // "Più" and "Città" in CP1252 as a Windows editor saves them, with a euro sign.
    WriteLanguageFile("[ENG]\r\nPi\xF9=More\r\nCitt\xE0=City \x80\r\n");
    EXPECT_EQ(app::TranslateText("Più"), "More");
    EXPECT_EQ(app::TranslateText("CITTÀ"), "City €"); // accented letters ignore case too
    WriteLanguageFile("\xEF\xBB\xBF[ENG]\nPiù=More (UTF-8)\n");
    EXPECT_EQ(app::TranslateText("Più"), "More (UTF-8)");
    WriteLanguageFile(std::string("\xFF\xFE[\0E\0N\0G\0]\0\n\0A\0=\0\xF9\0", 20));
    EXPECT_EQ(app::TranslateText("A"), "ù");
}

TEST_F(LanguageTest, ChangedFileIsReadAgain)
{
    SetLanguage("ENG");
    WriteLanguageFile("[ENG]\nCopie=Copies\n");
    EXPECT_EQ(app::TranslateText("Copie"), "Copies");
    WriteLanguageFile("[ENG]\nCopie=Prints made\n");
    EXPECT_EQ(app::TranslateText("Copie"), "Prints made");
    std::remove(dir.file("Tavolux.txt").c_str());
    EXPECT_EQ(app::TranslateText("Copie"), "Copie");
}

TEST_F(LanguageTest, StringResourcesPassThroughTheLanguageFile)
{
    EXPECT_EQ(app::LoadTranslatedString(app::AFX_IDS_APP_TITLE), "Tavolux");
    EXPECT_EQ(app::LoadTranslatedString(app::IDS_OLE_INIT_FAILED), "");
    EXPECT_EQ(app::LoadTranslatedString(2), "");
    bool found = true;
    app::FindStringResource(2, &found);
    EXPECT_FALSE(found);
    SetLanguage("ENG");
    WriteLanguageFile("[ENG]\nTavolux=Tavolux (EN)\n");
    EXPECT_EQ(app::LoadTranslatedString(app::AFX_IDS_APP_TITLE), "Tavolux (EN)");
}

TEST_F(LanguageTest, ControlTextsAreTranslatedOnlyForAnotherLanguage)
{
    WriteLanguageFile("[ENG]\nImpostazioni_Annulla=Cancel\\nnow\n[ITA]\nImpostazioni_Annulla=Lascia\n");
    std::string result = "untouched";
    for (const char* language : {"ITA", ""}) {
        SetLanguage(language);
        EXPECT_FALSE(app::TranslateControlText("Impostazioni", "Annulla", result)) << language;
        EXPECT_EQ(result, "untouched");
    }
    SetLanguage("ita"); // the comparison with "ITA" is exact
    EXPECT_TRUE(app::TranslateControlText("Impostazioni", "Annulla", result));
    EXPECT_EQ(result, "Lascia");
    SetLanguage("ENG");
    EXPECT_TRUE(app::TranslateControlText("Impostazioni", "Annulla", result));
    EXPECT_EQ(result, "Cancel\nnow");
    EXPECT_TRUE(app::TranslateControlText("Impostazioni", "OK", result));
    EXPECT_EQ(result, "OK");
}

TEST_F(LanguageTest, WorkerThreadsTranslateWhileTheFileChanges)
{
    SetLanguage("ENG");
    WriteLanguageFile("[ENG]\nCopie=One\n");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop) {
                const std::string s = app::TranslateText("Copie");
                if (s != "One" && s != "Two" && s != "Copie")
                    ++bad;
            }
        });
    for (int i = 0; i < 50; ++i)
        WriteLanguageFile(i % 2 ? "[ENG]\nCopie=One\n" : "[ENG]\nCopie=Two\n");
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
