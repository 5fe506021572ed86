// Deleting the archive on both databases, with rows that try to reach
// outside the photo folder or to match other operators' rows.

#include "DbTestEnv.h"
#include "FreshStation.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/SharedDatabase.h"
#include "station/Archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tvx;
namespace fsys = std::filesystem;

namespace {

// Both tests run once per database kind, on a station folder and a database made afresh for each.
// Rows go in and are counted by plain SQL, so the results don't rest on the code under test.
class ArchiveTest : public testing::TestWithParam<test::DbKind> {
protected:
    // The order matters: the app is given the station's settings store before any setting is
    // written, and EnsureSharedTables takes no argument, so the connection string must be set
    // first. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        station_ = std::make_unique<test::FreshStation>();
        app_ = std::make_unique<app::CKeyWinApp>(&station_->Store());
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        db_ = std::make_unique<test::TestDatabase>(GetParam());
        ASSERT_TRUE(db_->Ok()) << db_->Error();
        profile::SetText(profile::database::OdbcDefaultConnection, db_->ConnectionString());
        ASSERT_TRUE(spooler::EnsureSharedTables());
        root_ = station_->Root();
        profile::SetText(profile::program::DatabasePath, root_ + "db/");
    }
    void TearDown() override
    {
        // The app holds a pointer into the station's store, so it goes before the station.
        db_.reset();
        app_.reset();
        station_.reset();
    }
    // A row, and its file when path is given (relative to the station root).
    void Row(const std::string& op, long roll, const std::string& file, const std::string& path = {})
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.Prepare("INSERT INTO \"Fotografie\" ([OPERATORE], [DATA], [RULLINO], [CONTATORE], [NOME_FILE]) "
                   "VALUES (?, ?, ?, ?, ?)");
        st.BindAll({op, odbc::COleDateTime(2026, 6, 1, 12, 0, 0), int32_t(roll), int32_t(1), file});
        st.Execute();
        // The name in the row and the place of the file are given separately, so a row can name
        // something other than its file.
        if (!path.empty()) {
            fsys::create_directories(fsys::path(root_ + path).parent_path());
            std::ofstream(root_ + path) << "jpeg";
        }
    }
    long Rows(const std::string& op)
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.Prepare("SELECT COUNT(*) FROM \"Fotografie\" WHERE [OPERATORE] = ?");
        st.BindAll({op});
        st.Execute();
        // -1 means that no row came back, which keeps a failed fetch apart from a count of 0.
        return st.Fetch() ? st.GetInt(1) : -1;
    }
    bool Exists(const std::string& path) const { return fsys::exists(root_ + path); }

    std::unique_ptr<test::FreshStation> station_;
    std::unique_ptr<app::CKeyWinApp> app_;
    std::unique_ptr<test::TestDatabase> db_;
    std::string root_;
};

TEST_P(ArchiveTest, DeletesOnlyThisStationsPhotosInsideThePhotoFolder)
{
    Row("CAM1", 1, "a.jpg", "db/images/CAM1/1/a.jpg");
    Row("CAM1", 1, "gone.jpg");                                    // its file was never there
    Row("CAM1", 1, "../../../outside.jpg", "outside.jpg");          // leaves the folder
    // Seen from the roll folder db/images/CAM1/1, ".." is the operator's own folder, where
    // keep.txt lies.
    Row("CAM1", 1, "..", "db/images/CAM1/keep.txt");
    Row("CAMX", 1, "b.jpg", "db/images/CAMX/1/b.jpg");              // another operator
    // Read as an SQL pattern, "C%" would also match CAM1, CAMX and C_M1.
    Row("C%", 1, "c.jpg", "db/images/C%/1/c.jpg");                  // a code with a pattern sign
    Row("C_M1", 1, "d.jpg", "db/images/C_M1/1/d.jpg");
    profile::SetText(profile::program::Operator, "CAM1;C%;../db");

    // The three are a.jpg, gone.jpg and c.jpg: a row whose file is already missing counts as
    // deleted. Of the four CAM1 rows two are left.
    EXPECT_EQ(station::DeleteArchivePhotos(), 3);
    EXPECT_FALSE(Exists("db/images/CAM1/1/a.jpg"));
    EXPECT_FALSE(Exists("db/images/C%/1/c.jpg"));
    // The hostile rows stay with everything around them.
    EXPECT_TRUE(Exists("outside.jpg"));
    EXPECT_TRUE(Exists("db/images/CAM1/keep.txt"));
    EXPECT_EQ(Rows("CAM1"), 2);
    // Exact codes: "C%" is no pattern for other operators.
    EXPECT_TRUE(Exists("db/images/CAMX/1/b.jpg"));
    EXPECT_TRUE(Exists("db/images/C_M1/1/d.jpg"));
    EXPECT_EQ(Rows("CAMX"), 1);
    EXPECT_EQ(Rows("C_M1"), 1);
    EXPECT_EQ(Rows("C%"), 0);
    EXPECT_TRUE(Exists("db/images/CAMX"));
}

TEST_P(ArchiveTest, AFileThatCannotBeDeletedKeepsItsRow)
{
    // The row names db/images/CAM1/2/busy, a folder with a file in it, which a plain file delete
    // can't remove. Its row must stay and not be counted.
    Row("CAM1", 2, "busy", "db/images/CAM1/2/busy/inner.jpg");  // a folder where a photo should be
    profile::SetText(profile::program::Operator, "CAM1");
    EXPECT_EQ(station::DeleteArchivePhotos(), 0);
    EXPECT_EQ(Rows("CAM1"), 1);
    EXPECT_TRUE(Exists("db/images/CAM1/2/busy/inner.jpg"));
}

// The suffix puts the database kind in the test name, so a failure tells which one it was.
INSTANTIATE_TEST_SUITE_P(Databases, ArchiveTest, testing::Values(test::DbKind::Sqlite, test::DbKind::Postgres),
                         [](const testing::TestParamInfo<test::DbKind>& info) { return test::DbKindName(info.param); });

} // namespace
