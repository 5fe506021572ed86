#include "platform/odbc/OdbcConnection.h"

#include "platform/odbc/OdbcStatement.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tvx::odbc {

SQLHENV Environment()
{
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            throw DbException(SQL_ERROR, "HY001", 0, "cannot allocate the ODBC environment");
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

void OdbcConnection::Check(SQLRETURN ret, SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    if (SQL_SUCCEEDED(ret) || ret == SQL_NO_DATA)
        return;
    std::string state, text;
    SQLINTEGER firstNative = 0;
    if (handle != SQL_NULL_HANDLE) {
        for (SQLSMALLINT i = 1; i <= 8; ++i) {
            SQLCHAR st[8] = {0};
            SQLINTEGER native = 0;
            std::vector<SQLCHAR> msg(1024);
            SQLSMALLINT len = 0;
            SQLRETURN r = SQLGetDiagRec(type, handle, i, st, &native, msg.data(),
                                        static_cast<SQLSMALLINT>(msg.size()), &len);
            if (r == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
                msg.resize(static_cast<size_t>(len) + 1);
                r = SQLGetDiagRec(type, handle, i, st, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()),
                                  &len);
            }
            if (!SQL_SUCCEEDED(r))
                break;
            if (i == 1) {
                state = reinterpret_cast<const char*>(st);
                firstNative = native;
            }
            if (!text.empty())
                text += "\n";
            text += reinterpret_cast<const char*>(msg.data());
        }
    }
    if (text.empty())
        text = std::string(what) + " failed";
    throw DbException(ret, state, firstNative, text);
}

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection() { Close(); }

std::string OdbcConnection::StripOdbcPrefix(const std::string& connect)
{
    if (connect.size() >= 5) {
        std::string head = connect.substr(0, 5);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
        if (head == "ODBC;")
            return connect.substr(5);
    }
    return connect;
}

void OdbcConnection::Open(const std::string& connect)
{
    Close();
    broken_ = false;
    Check(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc_), SQL_HANDLE_ENV, Environment(), "SQLAllocHandle");
    const std::string cs = StripOdbcPrefix(connect);
    std::vector<SQLCHAR> in(cs.begin(), cs.end());
    in.push_back(0);
    SQLCHAR out[2048];
    SQLSMALLINT outLen = 0;
    SQLRETURN ret = SQLDriverConnect(dbc_, nullptr, in.data(), SQL_NTS, out, sizeof out, &outLen,
                                     SQL_DRIVER_NOPROMPT);
    try {
        Check(ret, SQL_HANDLE_DBC, dbc_, "SQLDriverConnect");
    } catch (const DbException& e) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        // Every open failure counts as a connection error, whatever its state.
        throw DbException(e.RetCode(), e.SqlState(), e.NativeError(), e.Text(), true);
    }
    open_ = true;

    char buf[256] = {0};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, buf, sizeof buf, &len)))
        quote_ = buf;
    if (quote_.empty())
        quote_ = " ";
    buf[0] = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DBMS_NAME, buf, sizeof buf, &len)))
        dbmsName_ = buf;
    std::string lower = dbmsName_;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("sqlite") != std::string::npos)
        dialect_ = Dialect::Sqlite;
    else if (lower.find("postgres") != std::string::npos)
        dialect_ = Dialect::Postgres;
    else
        dialect_ = Dialect::Other;

    // The SQLite3 driver waits for a locked database itself, for the
    // connection string's "Timeout", retrying the statement; SQLite's own busy
    // handler, which the driver installs with the same time, would wait as
    // long again inside each try. Without it the wait is the configured one.
    if (dialect_ == Dialect::Sqlite) {
        try {
            Execute("PRAGMA busy_timeout = 0");
        } catch (const DbException&) {
            // An older library without the pragma keeps the driver's handler.
        }
    }
}

void OdbcConnection::Close()
{
    if (dbc_ == SQL_NULL_HDBC)
        return;
    if (open_)
        SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    open_ = false;
}

std::string OdbcConnection::TranslateSql(std::string_view sql) const { return TranslateSql(sql, quote_); }

std::string OdbcConnection::TranslateSql(std::string_view sql, const std::string& quote)
{
    // Brackets outside string literals and quoted names become the quote;
    // '' inside a literal is an escaped apostrophe and keeps the literal open.
    const std::string q = quote == " " ? std::string() : quote;
    std::string out;
    out.reserve(sql.size() + 8);
    bool inLiteral = false, inQuoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (inLiteral) {
            out += c;
            if (c == '\'')
                inLiteral = false; // a doubled '' reopens at the next character
            continue;
        }
        if (inQuoted) {
            out += c;
            if (c == '"')
                inQuoted = false;
            continue;
        }
        if (c == '\'') {
            inLiteral = true;
            out += c;
        } else if (c == '"') {
            inQuoted = true;
            out += c;
        } else if (c == '[') {
            const size_t end = sql.find(']', i + 1);
            if (end == std::string_view::npos)
                throw DbException(SQL_ERROR, "42000", 0, "unterminated [ in SQL text");
            out += q;
            out.append(sql.substr(i + 1, end - i - 1));
            out += q;
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

bool OdbcConnection::IsDead() const
{
    if (!IsOpen())
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN r = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(r) && dead == SQL_CD_TRUE;
}

void OdbcConnection::SetAutoCommit(bool on)
{
    Check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                            SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr");
}

void OdbcConnection::Commit() { Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "SQLEndTran"); }

void OdbcConnection::Rollback()
{
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc_, "SQLEndTran");
}

void OdbcConnection::Execute(std::string_view sql)
{
    OdbcStatement st(*this);
    st.ExecuteDirect(sql);
}

std::vector<std::string> OdbcConnection::TableColumns(const std::string& table)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
    struct Free {
        SQLHSTMT h;
        ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    } free{st};
    // The table name is a search pattern: its '_' and '%' match any
    // character, so rows of other tables are skipped by their name below.
    std::vector<SQLCHAR> name(table.begin(), table.end());
    name.push_back(0);
    const SQLRETURN r = SQLColumns(st, nullptr, 0, nullptr, 0, name.data(), SQL_NTS, nullptr, 0);
    try {
        Check(r, SQL_HANDLE_STMT, st, "SQLColumns");
    } catch (const DbException& e) {
        if (e.IsConnectionError())
            broken_ = true;
        throw;
    }
    std::vector<std::string> columns;
    for (;;) {
        const SQLRETURN f = SQLFetch(st);
        if (f == SQL_NO_DATA)
            break;
        Check(f, SQL_HANDLE_STMT, st, "SQLFetch");
        char tableName[512] = {0}, columnName[512] = {0};
        SQLLEN ind = 0;
        Check(SQLGetData(st, 3, SQL_C_CHAR, tableName, sizeof tableName, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
        if (ind == SQL_NULL_DATA || table != tableName)
            continue;
        Check(SQLGetData(st, 4, SQL_C_CHAR, columnName, sizeof columnName, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
        if (ind != SQL_NULL_DATA)
            columns.emplace_back(columnName);
    }
    return columns;
}

} // namespace tvx::odbc
