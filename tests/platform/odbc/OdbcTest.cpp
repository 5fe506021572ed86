#include "DbTestEnv.h"
#include "platform/odbc/ConnectionPool.h"
#include "platform/odbc/OdbcStatement.h"

#include <gtest/gtest.h>

using namespace tvx::odbc;
using tvx::test::DbKind;
using tvx::test::TestDatabase;

TEST(OleDateTime, ConvertsToAndFromTimestamps)
{
    struct Case { int y, mo, d, h, mi, s; double days; };
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {2026, 3, 5, 0, 0, 0, 46086.0},
        {2026, 3, 5, 12, 0, 0, 46086.5},
        {2024, 2, 29, 23, 59, 59, 45351.0 + 86399.0 / 86400.0},
        {1899, 12, 29, 6, 0, 0, -1.25},
    };
    for (const Case& c : cases) {
        COleDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_TRUE(d.IsValid()) << c.y;
        EXPECT_NEAR(d.Days(), c.days, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
        SqlTimestamp t;
        ASSERT_TRUE(d.ToTimestamp(t));
        EXPECT_EQ((std::array<int, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  (std::array<int, 6>{c.y, c.mo, c.d, c.h, c.mi, c.s}));
    }
    EXPECT_FALSE(COleDateTime(2025, 2, 29).IsValid());
    EXPECT_FALSE(COleDateTime(2025, 13, 1).IsValid());
    EXPECT_EQ(COleDateTime(2025, 2, 29).GetDay(), -1);
    EXPECT_EQ(COleDateTime(2025, 12, 31, 23, 59, 59).NextDay().Format(), "2026-01-01 00:00:00");
    EXPECT_EQ(COleDateTime(2025, 12, 31, 23, 59, 59).StartOfDay().Format(), "2025-12-31 00:00:00");
}

TEST(OdbcSql, BracketsBecomeTheIdentifierQuoteOutsideLiterals)
{
    EXPECT_EQ(OdbcConnection::TranslateSql("SELECT [ID] FROM \"Spooler\" WHERE [OPERATORE] = 'a[b]''c' AND [X]>1", "\""),
              "SELECT \"ID\" FROM \"Spooler\" WHERE \"OPERATORE\" = 'a[b]''c' AND \"X\">1");
    EXPECT_EQ(OdbcConnection::TranslateSql("[A]", "`"), "`A`");
    EXPECT_EQ(OdbcConnection::StripOdbcPrefix("odbc;DSN=Data"), "DSN=Data");
    EXPECT_EQ(OdbcConnection::StripOdbcPrefix("DSN=Data"), "DSN=Data");
    EXPECT_THROW(OdbcConnection::TranslateSql("SELECT [ID", "\""), DbException);
}

class OdbcDb : public testing::TestWithParam<DbKind> {};

TEST_P(OdbcDb, RoundTripsEveryParameterKindAndNull)
{
    TestDatabase db(GetParam());
    ASSERT_TRUE(db.Ok()) << db.Error();
    OdbcConnection c;
    c.Open(db.ConnectionString());
    EXPECT_EQ(c.IdentifierQuote(), "\"");
    EXPECT_EQ(c.GetDialect(), GetParam() == DbKind::Sqlite ? Dialect::Sqlite : Dialect::Postgres);
    c.Execute("CREATE TABLE \"T\" ([I] integer, [F] real, [S] varchar(255), [D] timestamp, [L] text)");

    std::string big(1 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = static_cast<char>('a' + i % 26);
    OdbcStatement ins(c);
    ins.Prepare("INSERT INTO \"T\" ([I],[F],[S],[D],[L]) VALUES (?,?,?,?,?)");
    ins.BindAll({int32_t(-2147483647 - 1), 1.5, std::string("Ciò l'\"x\" [y] %_"), COleDateTime(2026, 3, 5, 23, 59, 59), big});
    ins.Execute();
    EXPECT_EQ(ins.RowCount(), 1);
    ins.BindAll({SqlNull{}, SqlNull{}, SqlNull{}, COleDateTime::Invalid(), std::string()});
    ins.Execute();

    OdbcStatement q(c);
    q.Prepare("SELECT [I],[F],[S],[D],[L] FROM \"T\" ORDER BY [I]");
    q.Execute();
    std::vector<std::tuple<bool, int, double, std::string, std::string, size_t>> rows;
    while (q.Fetch())
        rows.emplace_back(q.IsNull(1), q.GetInt(1), q.GetDouble(2), q.GetText(3), q.GetDate(4).Format(),
                          q.GetText(5).size());
    ASSERT_EQ(rows.size(), 2u);
    // NULLs sort last on PostgreSQL and first on SQLite.
    auto& full = std::get<0>(rows[0]) ? rows[1] : rows[0];
    auto& empty = std::get<0>(rows[0]) ? rows[0] : rows[1];
    EXPECT_EQ(std::get<1>(full), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(std::get<2>(full), 1.5);
    EXPECT_EQ(std::get<3>(full), "Ciò l'\"x\" [y] %_");
    EXPECT_EQ(std::get<4>(full), "2026-03-05 23:59:59");
    EXPECT_EQ(std::get<5>(full), big.size());
    EXPECT_TRUE(std::get<0>(empty));
    EXPECT_EQ(std::get<3>(empty), "");
    EXPECT_EQ(std::get<4>(empty), "");

    q.Prepare("SELECT [L] FROM \"T\" WHERE [L] = ?");
    q.BindText(1, big);
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.GetText(1), big);
}

TEST_P(OdbcDb, TimestampsCompareAsHalfOpenDayRanges)
{
    TestDatabase db(GetParam());
    ASSERT_TRUE(db.Ok()) << db.Error();
    OdbcConnection c;
    c.Open(db.ConnectionString());
    c.Execute("CREATE TABLE \"T\" ([N] integer, [D] timestamp)");
    OdbcStatement ins(c);
    ins.Prepare("INSERT INTO \"T\" ([N],[D]) VALUES (?,?)");
    const COleDateTime stamps[] = {COleDateTime(2026, 3, 4, 23, 59, 59), COleDateTime(2026, 3, 5, 0, 0, 0),
                                   COleDateTime(2026, 3, 5, 23, 59, 59), COleDateTime(2026, 3, 6, 0, 0, 0)};
    for (int i = 0; i < 4; ++i) {
        ins.BindAll({int32_t(i), stamps[i]});
        ins.Execute();
    }
    OdbcStatement q(c);
    q.Prepare("SELECT [N] FROM \"T\" WHERE [D] >= ? AND [D] < ? ORDER BY [N]");
    const COleDateTime day(2026, 3, 5, 14, 0, 0);
    q.BindAll({day.StartOfDay(), day.NextDay()});
    q.Execute();
    std::vector<int> got;
    while (q.Fetch())
        got.push_back(q.GetInt(1));
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST_P(OdbcDb, RowLimitErrorsAndPooling)
{
    TestDatabase db(GetParam());
    ASSERT_TRUE(db.Ok()) << db.Error();
    OdbcConnection* first = nullptr;
    {
        ConnectionLease lease = ConnectionPool::Instance().Acquire(db.ConnectionString());
        first = &*lease;
        lease->Execute("CREATE TABLE \"T\" ([N] integer)");
        for (int i = 0; i < 5; ++i)
            lease->Execute("INSERT INTO \"T\" ([N]) VALUES (" + std::to_string(i) + ")");
        OdbcStatement q(*lease);
        q.SetMaxRows(1);
        q.ExecuteDirect("SELECT [N] FROM \"T\" ORDER BY [N] DESC");
        int n = 0;
        while (q.Fetch())
            ++n;
        EXPECT_EQ(n, 1);
        q.CloseCursor();
        // A result cut short must not keep this connection from writing
        // after another one did.
        OdbcConnection other;
        other.Open(db.ConnectionString());
        other.Execute("UPDATE \"T\" SET [N] = [N] + 10");
        lease->Execute("UPDATE \"T\" SET [N] = [N] + 100");
        try {
            lease->Execute("SELECT [N] FROM \"NoSuchTable\"");
            FAIL() << "no error";
        } catch (const DbException& e) {
            EXPECT_EQ(e.RetCode(), SQL_ERROR);
            EXPECT_FALSE(e.Text().empty());
            EXPECT_FALSE(e.IsConnectionError());
        }
    }
    {
        ConnectionLease again = ConnectionPool::Instance().Acquire(db.ConnectionString());
        EXPECT_EQ(&*again, first); // reused after a normal end
        try {
            OdbcStatement bad(*again);
            bad.ExecuteDirect("SELECT 1 FROM \"missing\"");
        } catch (const DbException&) {
        }
    }
    try {
        ConnectionLease broken = ConnectionPool::Instance().Acquire(db.ConnectionString());
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    ConnectionLease fresh = ConnectionPool::Instance().Acquire(db.ConnectionString());
    EXPECT_TRUE(fresh->IsOpen());

    OdbcConnection none;
    try {
        none.Open(GetParam() == DbKind::Sqlite ? "ODBC;DRIVER=SQLite3;Database=/nonexistent/dir/x.db;NoCreat=1"
                                               : TestDatabase::PgConnectionString("no_such_database"));
        FAIL() << "opened";
    } catch (const DbException& e) {
        EXPECT_TRUE(e.IsConnectionError()) << e.SqlState() << " " << e.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Db, OdbcDb, testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& info) { return tvx::test::DbKindName(info.param); });
