#include "SpoolerTestApp.h"
#include "spooler/FrameCollector.h"
#include "spooler/SharedDatabase.h"

#include <chrono>
#include <thread>

using namespace tvx;
using namespace tvx::spooler;
using odbc::COleDateTime;
using test::DbKind;

namespace {
class FrameCollectorDb : public test::SharedDbTest {
protected:
    void InsertPhoto(odbc::OdbcConnection& c, const std::string& op, long counter, const std::string& file)
    {
        odbc::OdbcStatement st(c);
        st.Prepare("INSERT INTO \"Fotografie\" ([OPERATORE], [DATA], [RULLINO], [CONTATORE], [NOME_FILE]) "
                   "VALUES (?, ?, ?, ?, ?)");
        st.BindAll({op, COleDateTime(2026, 3, 5, 12, 0, 0), int32_t(4), int32_t(counter), file});
        st.Execute();
    }
    bool WaitForFrames(CFrameCollector& fc, long n)
    {
        for (int i = 0; i < 500; ++i) {
            if (fc.GetFrameCount() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};
} // namespace

TEST_P(FrameCollectorDb, CollectsRowsInsertedWhileItPolls)
{
    ASSERT_TRUE(EnsureSharedTables());
    profile::SetText(profile::program::DatabasePath, "/photos/");
    CFrameCollector fc;
    fc.SetChannelCount(2);
    fc.SetChannelOperator(0, "a_1");
    fc.SetChannelOperator(1, "O'K");
    fc.SetPollInterval(10);
    std::atomic<long> notified{0};
    fc.Start(true, nullptr, [&](long records) { notified = records; });

    odbc::OdbcConnection c;
    c.Open(db_->ConnectionString());
    for (long counter = 1; counter <= 5; ++counter) {
        InsertPhoto(c, "a_1", counter, "x" + std::to_string(counter) + ".jpg");
        InsertPhoto(c, "ab1", counter, "decoy.jpg"); // "_" must not match "b"
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        InsertPhoto(c, "O'K", counter, "y" + std::to_string(counter) + ".jpg");
    }
    InsertPhoto(c, "a_1", 6, "../../escape.jpg");
    InsertPhoto(c, "O'K", 6, "ok.jpg");
    ASSERT_TRUE(WaitForFrames(fc, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fc.Stop();
    EXPECT_EQ(fc.GetFrameCount(), 5);
    EXPECT_EQ(notified.load(), 10);
    std::vector<std::string> paths;
    EXPECT_EQ(fc.GetFramePaths(paths, 4), 5);
    EXPECT_EQ(paths, (std::vector<std::string>{"/photos/images/a_1/4/x5.jpg", "/photos/images/O'K/4/y5.jpg"}));
}

// SQLite commits its writers one at a time in id order; PostgreSQL takes ids
// from a sequence before the commit.
class FrameCollectorLateRows : public FrameCollectorDb {};

TEST_P(FrameCollectorLateRows, LateCommittedRowIsCollectedOnce)
{
    ASSERT_TRUE(EnsureSharedTables());
    threads::VirtualClock clock;
    CFrameCollector fc(clock);
    fc.SetChannelCount(1);
    fc.SetChannelOperator(0, "99");

    odbc::OdbcConnection slow, fast;
    slow.Open(db_->ConnectionString());
    fast.Open(db_->ConnectionString());
    slow.SetAutoCommit(false);
    InsertPhoto(slow, "99", 1, "late.jpg"); // takes the lower id, commits last
    InsertPhoto(fast, "99", 2, "early.jpg");
    fc.PollOnce();
    EXPECT_EQ(fc.GetFrameCount(), 1);
    slow.Commit();
    clock.Advance(5000);
    fc.PollOnce();
    clock.Advance(5000);
    fc.PollOnce();
    ASSERT_EQ(fc.GetFrameCount(), 2);
    EXPECT_EQ(fc.GetFrameNumber(0), 2);
    EXPECT_EQ(fc.GetFrameNumber(1), 1);
    // Past the look-back window nothing is read twice either.
    clock.Advance(120000);
    fc.PollOnce();
    fc.PollOnce();
    EXPECT_EQ(fc.GetFrameCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Db, FrameCollectorDb, test::DbKinds(), test::DbParamName);
INSTANTIATE_TEST_SUITE_P(Pg, FrameCollectorLateRows, testing::Values(DbKind::Postgres), test::DbParamName);
