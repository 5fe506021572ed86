#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ResolvePath.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <string>

namespace {
using namespace tvx;
namespace p = tvx::profile::program;

class ResolvePathTest : public testing::Test {
protected:
    test::TempDir dir;
    registry::RegistryStore store{dir.file("registry.reg")};
    app::CKeyWinApp app{&store};
};

struct Case {
    int kind;
    std::string name;
    std::string expected;
};

TEST_F(ResolvePathTest, ResolvesEachKindAndRejectsNamesThatLeaveTheirFolder)
{
    profile::SetText(p::ApplicationPath, "/srv/kiosk/");
    profile::SetText(p::DatabasePath, "/data/");
    profile::SetText(p::FramePath, "/tpl/Frame/");
    profile::SetText(p::EffectPath, "/tpl/Effect"); // no trailing separator: one is added
    profile::SetText(p::ImagePath, "/tpl/Image/");
    const std::string nul("x:\\a\\99\\12\\fo\0to.jpg", 19);
    const Case cases[] = {
        // Photos keep their last three components, under this station's database folder.
        {app::ResolvePhoto, "x:\\archivio\\images\\99\\12\\foto001.jpg", "/data/images/99/12/foto001.jpg"},
        {app::ResolvePhoto, "/mnt/other/images/99/12/foto001.jpg", "/data/images/99/12/foto001.jpg"},
        {app::ResolvePhoto, "x:/arch\\images/99\\12/foto001.jpg", "/data/images/99/12/foto001.jpg"},
        {app::ResolvePhoto, "\\99\\12\\foto001.jpg", "/data/images/99/12/foto001.jpg"},
        {app::ResolvePhoto, "99\\12\\foto001.jpg", "/data/images/99/12/foto001.jpg"}, // the row's own form
        // Fewer than three components: a picture of the station's own folder.
        {app::ResolvePhoto, "sfondi\\fiori.jpg", "/srv/kiosk/sfondi/fiori.jpg"},
        {app::ResolvePhoto, "logo.png", "/srv/kiosk/logo.png"},
        {app::ResolvePhoto, "..\\logo.png", ""},
        {app::ResolvePhoto, "\\logo.png", ""},
        {app::ResolvePhoto, "c:logo.png", ""},
        {app::ResolvePhoto, "", ""},
        {app::ResolvePhoto, "x:\\a\\..\\12\\foto.jpg", ""}, // ".." among the kept components
        {app::ResolvePhoto, "x:\\a\\99\\\\foto.jpg", ""},   // an empty component
        {app::ResolvePhoto, "x:\\a\\99\\12\\c:foto.jpg", ""},
        {app::ResolvePhoto, nul, ""},
        // Frames, effects and images are relative to their folders.
        {app::ResolveFrame, "gold.png", "/tpl/Frame/gold.png"},
        {app::ResolveFrame, "wedding\\gold.png", "/tpl/Frame/wedding/gold.png"},
        {app::ResolveFrame, "./wedding//gold.png", "/tpl/Frame/wedding/gold.png"},
        {app::ResolveEffect, "smoke.png", "/tpl/Effect/smoke.png"},
        {app::ResolveImage, "logo.png", "/tpl/Image/logo.png"},
        {app::ResolveFrame, "..\\..\\etc\\passwd", ""},
        {app::ResolveFrame, "wedding/../../gold.png", ""},
        {app::ResolveEffect, "/etc/passwd", ""},
        {app::ResolveImage, "\\\\server\\share\\logo.png", ""},
        {app::ResolveImage, "c:\\logo.png", ""},
        {app::ResolveImage, "", ""},
        {app::ResolveImage, ".", ""},
        // Group pictures and other kinds: the station's own folder, confined.
        {app::ResolveGroup, "any\\name", "/srv/kiosk/any/name"},
        {app::ResolveGroup, "/data/images/99/12/foto001.jpg", ""},
        {app::ResolveGroup, "..\\..\\etc\\passwd", ""},
        {app::ResolveGroup, "", ""},
        {-1, "../x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::ResolvePath(c.kind, c.name), c.expected) << "kind " << c.kind << " name " << c.name;
}

// Previews are appended only to files below "Database Path" + "images/".
TEST_F(ResolvePathTest, OnlyPhotosOfThePhotoFolderTakeAPreview)
{
    profile::SetText(p::DatabasePath, "/data/");
    EXPECT_TRUE(app::IsInPhotoFolder("/data/images/99/12/foto001.jpg"));
    EXPECT_TRUE(app::IsInPhotoFolder(app::ResolvePath(app::ResolvePhoto, "x:\\a\\99\\12\\foto001.jpg")));
    for (const char* path : {"/data/images", "/data/images/", "/data/imagesx/a.jpg", "/data/images/../a.jpg",
                             "/data/a.jpg", "/etc/passwd", "images/99/12/a.jpg", ""})
        EXPECT_FALSE(app::IsInPhotoFolder(path)) << path;
}

TEST_F(ResolvePathTest, MissingFolderSettingsFollowApplicationPathAndAreWrittenBack)
{
    profile::SetText(p::ApplicationPath, "/srv/strandino/");
    EXPECT_EQ(app::ResolvePath(app::ResolveFrame, "gold.png"), "/srv/strandino/Pagimo/Frame/gold.png");
    const auto key = app.SectionKeyPath(p::Section);
    auto stored = store.GetValue(key, "Frame Path");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "/srv/strandino/Pagimo/Frame/");
    // Every folder is read at each call, so all exist after the first one.
    for (const char* name : {"Database Path", "Effect Path", "Image Path"})
        EXPECT_TRUE(store.ValueExists(key, name)) << name;
}

TEST_F(ResolvePathTest, DefaultDatabasePathIsTheStationRoot)
{
    const std::string root = std::getenv("TAVOLUX_ROOT");
    EXPECT_EQ(app::ResolvePath(app::ResolvePhoto, "c:\\strandino\\images\\99\\1\\a.jpg"), root + "images/99/1/a.jpg");
}

} // namespace

TEST_F(ResolvePathTest, FolderDefaultsJoinAnApplicationPathWithoutItsSeparator)
{
    // Frame, effect and image folders follow "Application Path" with exactly
    // one separator, also when the setting lacks its trailing '/'.
    profile::SetText(p::ApplicationPath, "/srv/kiosk");
    EXPECT_EQ(app::ResolvePath(app::ResolveFrame, "cornice.png"), "/srv/kiosk/Pagimo/Frame/cornice.png");
    EXPECT_EQ(app::ResolvePath(app::ResolveEffect, "fx.png"), "/srv/kiosk/Pagimo/Effect/fx.png");
    EXPECT_EQ(app::ResolvePath(app::ResolveImage, "logo.png"), "/srv/kiosk/Pagimo/Image/logo.png");
}
