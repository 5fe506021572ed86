/*
 * Tests built on the fixture run once for each DbKind they are given. SetUp makes the database and
 * then stores its connection string as the profile's default, so that spooler code and the query
 * helpers reach the same data. Each helper call opens a connection of its own and shares none with
 * the code under test. Prompts go to a scripted object that a test can load with answers through
 * prompt_; TearDown installs a fresh one, so no answers carry over.
 */
#pragma once
// An application object whose spooler identity a test sets, and a shared
// database made fresh for each test on the kind of server under test.

#include "DbTestEnv.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/PrintClaims.h"

#include <gtest/gtest.h>
#include <memory>

namespace tvx::test {

class SpoolerTestApp : public app::CKeyWinApp {
public:
    int id = -1;
    std::string min = "0", max = "0";
    int SpoolerId() const override { return id; }
    std::string SpoolerIdMin() const override { return min; }
    std::string SpoolerIdMax() const override { return max; }
};

class SharedDbTest : public testing::TestWithParam<DbKind> {
protected:
    void SetUp() override
    {
        db_ = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(db_->Ok()) << db_->Error();
        profile::SetText(profile::database::OdbcDefaultConnection, db_->ConnectionString());
        prompt_ = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt_);
    }
    void TearDown() override { ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>()); }

    // Runs SQL on a connection of its own.
    void Exec(const std::string& sql, const std::vector<odbc::SqlValue>& params = {})
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.Prepare(sql);
        st.BindAll(params);
        st.Execute();
    }
    // Gives the first column of the first row, or -999 when the query returns no row, which no
    // count can be mistaken for.
    long QueryInt(const std::string& sql, const std::vector<odbc::SqlValue>& params = {})
    {
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        odbc::OdbcStatement st(c);
        st.Prepare(sql);
        st.BindAll(params);
        st.Execute();
        return st.Fetch() ? st.GetInt(1) : -999;
    }

    // The database's clock in seconds, as SQL.
    std::string DatabaseNow()
    {
        // The connection serves only to learn the dialect.
        odbc::OdbcConnection c;
        c.Open(db_->ConnectionString());
        return spooler::DatabaseNowSql(c.GetDialect());
    }

    // Declared first, so it is built before the database and destroyed after it.
    SpoolerTestApp app_;
    std::unique_ptr<TestDatabase> db_;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt_;
};

inline auto DbKinds() { return testing::Values(DbKind::Sqlite, DbKind::Postgres); }
inline std::string DbParamName(const testing::TestParamInfo<DbKind>& info) { return DbKindName(info.param); }

} // namespace tvx::test
