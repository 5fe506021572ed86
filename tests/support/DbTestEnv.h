#pragma once
// Fresh databases for the database tests, on both kinds of server the station
// supports: an SQLite file through the SQLite3 ODBC driver, and a new
// database in the private PostgreSQL cluster that scripts/test starts
// (TAVOLUX_TEST_PG_SOCKET_DIR, TAVOLUX_TEST_PG_PORT), dropped at the end.

#include <string>

namespace tvx::test {

enum class DbKind { Sqlite, Postgres };

// "Sqlite" / "Postgres", for test names.
std::string DbKindName(DbKind kind);

class TestDatabase {
public:
    explicit TestDatabase(DbKind kind);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // False with Error() set when the database could not be made (for
    // PostgreSQL: the service variables missing or the server unreachable).
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    DbKind Kind() const { return kind_; }
    // A DSN-less ODBC connection string, with the "ODBC;" prefix.
    const std::string& ConnectionString() const { return connect_; }
    // Runs administrative SQL on the PostgreSQL server (postgres database).
    static bool PgAdmin(const std::string& sql, std::string* error = nullptr);
    // The connection string of a PostgreSQL database of the test cluster.
    static std::string PgConnectionString(const std::string& database);

private:
    DbKind kind_;
    bool ok_ = false;
    std::string error_;
    std::string connect_;
    std::string pgName_;
    std::string sqliteFile_;
};

} // namespace tvx::test
