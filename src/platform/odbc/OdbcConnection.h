#pragma once
// One ODBC connection through unixODBC, opened from a connection string
// without any prompt. A leading "ODBC;" (the framework's marker) is stripped.
//
// Our SQL names columns in square brackets ([ID]); every statement text passes
// through TranslateSql, which turns them into the driver's identifier quote
// (SQLGetInfo), leaving string literals alone.
//
// Errors raise DbException. A connection is used by one thread at a time.

#include "platform/odbc/DbException.h"

#include <sql.h>
#include <sqlext.h>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::odbc {

enum class Dialect { Other, Sqlite, Postgres };

class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    void Open(const std::string& connect);
    void Close();
    bool IsOpen() const { return dbc_ != SQL_NULL_HDBC && open_; }

    // The connection string as given to the driver (without "ODBC;").
    static std::string StripOdbcPrefix(const std::string& connect);

    // The identifier quote of the data source (a blank when it has none).
    const std::string& IdentifierQuote() const { return quote_; }
    const std::string& DbmsName() const { return dbmsName_; }
    Dialect GetDialect() const { return dialect_; }
    std::string TranslateSql(std::string_view sql) const;
    static std::string TranslateSql(std::string_view sql, const std::string& quote);

    // Transactions: off means every later statement joins one transaction
    // until Commit or Rollback. Connections start in auto-commit.
    void SetAutoCommit(bool on);
    void Commit();
    void Rollback();

    // Runs a statement without parameters or results (DDL, settings).
    void Execute(std::string_view sql);

    // The column names of a table as the driver's catalogue lists them
    // (SQLColumns), in their order; empty when the table does not exist.
    std::vector<std::string> TableColumns(const std::string& table);

    // True after an error that left the connection unusable.
    bool IsBroken() const { return broken_; }
    // True when the driver knows the link is gone (the server closed it).
    bool IsDead() const;
    void MarkBroken() { broken_ = true; }

    SQLHDBC Handle() const { return dbc_; }

    // Throws the diagnostics of handle when ret is not a success.
    static void Check(SQLRETURN ret, SQLSMALLINT type, SQLHANDLE handle, const char* what);

private:
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool open_ = false;
    bool broken_ = false;
    std::string quote_ = "\"";
    std::string dbmsName_;
    Dialect dialect_ = Dialect::Other;
};

// The process's ODBC environment (ODBC 3), made on first use.
SQLHENV Environment();

} // namespace tvx::odbc
