#include "DbTestEnv.h"

#include "TestEnv.h"
#include "platform/odbc/ConnectionPool.h"
#include "platform/odbc/OdbcConnection.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace tvx::test {
namespace {
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}
} // namespace

std::string DbKindName(DbKind kind) { return kind == DbKind::Sqlite ? "Sqlite" : "Postgres"; }

std::string TestDatabase::PgConnectionString(const std::string& database)
{
    const std::string user = Env("TAVOLUX_TEST_PG_USER").empty() ? "postgres" : Env("TAVOLUX_TEST_PG_USER");
    return "ODBC;DRIVER={PostgreSQL ANSI};Servername=" + Env("TAVOLUX_TEST_PG_SOCKET_DIR")
           + ";Port=" + Env("TAVOLUX_TEST_PG_PORT") + ";Database=" + database + ";Username=" + user;
}

bool TestDatabase::PgAdmin(const std::string& sql, std::string* error)
{
    if (Env("TAVOLUX_TEST_PG_SOCKET_DIR").empty() || Env("TAVOLUX_TEST_PG_PORT").empty()) {
        if (error)
            *error = "TAVOLUX_TEST_PG_SOCKET_DIR and TAVOLUX_TEST_PG_PORT are not set: start the private "
                     "PostgreSQL cluster with scripts/services/postgres.sh (scripts/test does)";
        return false;
    }
    try {
        odbc::OdbcConnection c;
        c.Open(PgConnectionString("postgres"));
        c.Execute(sql);
        return true;
    } catch (const odbc::DbException& e) {
        if (error)
            *error = e.Text();
        return false;
    }
}

TestDatabase::TestDatabase(DbKind kind) : kind_(kind)
{
    static std::atomic<int> counter{0};
    std::random_device rd;
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
    if (kind == DbKind::Sqlite) {
        const auto folder = Sandbox() / ("db_" + tag);
        std::filesystem::create_directories(folder);
        sqliteFile_ = (folder / "Data.db").string();
        connect_ = "ODBC;DRIVER=SQLite3;Database=" + sqliteFile_ + ";Timeout=10000;JournalMode=WAL";
        ok_ = true;
        return;
    }
    pgName_ = "tvx_" + tag;
    if (!PgAdmin("CREATE DATABASE " + pgName_, &error_))
        return;
    connect_ = PgConnectionString(pgName_);
    ok_ = true;
}

TestDatabase::~TestDatabase()
{
    // Pooled connections to this database would keep it open.
    odbc::ConnectionPool::Instance().Clear();
    if (!pgName_.empty() && ok_)
        PgAdmin("DROP DATABASE IF EXISTS " + pgName_ + " WITH (FORCE)");
    if (!sqliteFile_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(sqliteFile_).parent_path(), ec);
    }
}

} // namespace tvx::test
