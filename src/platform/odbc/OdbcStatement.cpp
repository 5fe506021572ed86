#include "platform/odbc/OdbcStatement.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvx::odbc {
namespace {
bool ParseTimestamp(const std::string& s, SqlTimestamp& ts)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    const int n = std::sscanf(s.c_str(), "%d-%d-%d%*[ T]%d:%d:%d", &y, &mo, &d, &h, &mi, &se);
    if (n != 3 && n != 6)
        return false;
    ts = SqlTimestamp{y, mo, d, h, mi, se};
    return true;
}

template <typename T> T ParseNumber(const std::string& s)
{
    T v{};
    const char* b = s.data();
    const char* e = s.data() + s.size();
    while (b < e && *b == ' ')
        ++b;
    if (b < e && *b == '+')
        ++b;
    std::from_chars(b, e, v);
    return v;
}
} // namespace

OdbcStatement::OdbcStatement(OdbcConnection& connection) : connection_(connection)
{
    if (!connection.IsOpen())
        throw DbException(SQL_ERROR, "08003", 0, "the connection is not open");
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &stmt_);
    if (!SQL_SUCCEEDED(r)) {
        stmt_ = SQL_NULL_HSTMT;
        OdbcConnection::Check(r, SQL_HANDLE_DBC, connection.Handle(), "SQLAllocHandle");
    }
}

OdbcStatement::~OdbcStatement()
{
    if (stmt_ != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void OdbcStatement::Prepare(std::string_view sql)
{
    CloseCursor();
    params_.clear();
    described_ = false;
    const std::string text = connection_.TranslateSql(sql);
    OdbcConnection::Check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS),
                          SQL_HANDLE_STMT, stmt_, "SQLPrepare");
}

void OdbcStatement::Bind(int index, SqlValue value)
{
    if (index < 1)
        throw DbException(SQL_ERROR, "07009", 0, "parameter numbers start at 1");
    if (params_.size() < static_cast<size_t>(index))
        params_.resize(static_cast<size_t>(index));
    params_[static_cast<size_t>(index) - 1] = std::move(value);
}

void OdbcStatement::BindAll(const std::vector<SqlValue>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        Bind(static_cast<int>(i + 1), values[i]);
}

void OdbcStatement::SetMaxRows(unsigned long rows)
{
    maxRows_ = rows;
    // The SQLite3 driver keeps its read transaction open after closing a
    // result cut short by this attribute, which then blocks the same
    // connection's next write; there the statement stops fetching itself.
    if (connection_.GetDialect() == Dialect::Sqlite)
        return;
    OdbcConnection::Check(SQLSetStmtAttr(stmt_, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(rows), 0),
                          SQL_HANDLE_STMT, stmt_, "SQLSetStmtAttr");
}

void OdbcStatement::Execute()
{
    CloseCursor();
    // Buffers that live until SQLExecute returns.
    std::vector<SQLLEN> ind(params_.size());
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(params_.size());
    for (size_t i = 0; i < params_.size(); ++i) {
        const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN r = SQL_SUCCESS;
        SqlValue& v = params_[i];
        if (auto* p = std::get_if<int32_t>(&v)) {
            ind[i] = 0;
            r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, p, 0, &ind[i]);
        } else if (auto* p64 = std::get_if<int64_t>(&v)) {
            ind[i] = 0;
            r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, p64, 0, &ind[i]);
        } else if (auto* d = std::get_if<double>(&v)) {
            ind[i] = 0;
            r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, d, 0, &ind[i]);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            ind[i] = static_cast<SQLLEN>(s->size());
            const SQLULEN size = s->empty() ? 1 : s->size();
            const SQLSMALLINT type = s->size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
            r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, type, size, 0, s->data(),
                                 static_cast<SQLLEN>(s->size()), &ind[i]);
        } else if (auto* dt = std::get_if<COleDateTime>(&v)) {
            SqlTimestamp t;
            if (dt->ToTimestamp(t)) {
                stamps[i] = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month),
                                                 static_cast<SQLUSMALLINT>(t.day), static_cast<SQLUSMALLINT>(t.hour),
                                                 static_cast<SQLUSMALLINT>(t.minute),
                                                 static_cast<SQLUSMALLINT>(t.second), 0};
                ind[i] = sizeof(SQL_TIMESTAMP_STRUCT);
            } else {
                ind[i] = SQL_NULL_DATA;
            }
            r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                                 &stamps[i], sizeof(SQL_TIMESTAMP_STRUCT), &ind[i]);
        } else {
            ind[i] = SQL_NULL_DATA;
            r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &ind[i]);
        }
        OdbcConnection::Check(r, SQL_HANDLE_STMT, stmt_, "SQLBindParameter");
    }
    SQLRETURN r = SQLExecute(stmt_);
    try {
        OdbcConnection::Check(r, SQL_HANDLE_STMT, stmt_, "SQLExecute");
    } catch (const DbException& e) {
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        if (e.IsConnectionError())
            connection_.MarkBroken();
        throw;
    }
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    cursorOpen_ = true;
    fetched_ = 0;
    described_ = false;
}

void OdbcStatement::ExecuteDirect(std::string_view sql)
{
    Prepare(sql);
    Execute();
}

void OdbcStatement::Describe()
{
    SQLSMALLINT cols = 0;
    OdbcConnection::Check(SQLNumResultCols(stmt_, &cols), SQL_HANDLE_STMT, stmt_, "SQLNumResultCols");
    kinds_.assign(static_cast<size_t>(cols), CellKind::Text);
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        OdbcConnection::Check(SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(c), name, sizeof name, &nameLen, &type,
                                             &size, &digits, &nullable),
                              SQL_HANDLE_STMT, stmt_, "SQLDescribeCol");
        CellKind k = CellKind::Text;
        switch (type) {
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIGINT: case SQL_BIT:
            k = CellKind::Integer;
            break;
        case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
            k = CellKind::Real;
            break;
        case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_DATE:
            k = CellKind::Date;
            break;
        default:
            k = CellKind::Text;
        }
        kinds_[static_cast<size_t>(c) - 1] = k;
    }
    described_ = true;
}

bool OdbcStatement::Fetch()
{
    if (!cursorOpen_)
        return false;
    if (maxRows_ != 0 && fetched_ >= maxRows_) {
        row_.clear();
        return false;
    }
    if (!described_)
        Describe();
    if (kinds_.empty()) {
        // No result set (psqlODBC gives none to an UPDATE ... RETURNING that
        // changed no row): nothing to fetch.
        row_.clear();
        return false;
    }
    SQLRETURN r = SQLFetch(stmt_);
    if (r == SQL_NO_DATA) {
        row_.clear();
        return false;
    }
    OdbcConnection::Check(r, SQL_HANDLE_STMT, stmt_, "SQLFetch");
    ++fetched_;
    row_.assign(kinds_.size(), SqlNull{});
    for (size_t i = 0; i < kinds_.size(); ++i) {
        const SQLUSMALLINT c = static_cast<SQLUSMALLINT>(i + 1);
        SQLLEN ind = 0;
        switch (kinds_[i]) {
        case CellKind::Integer: {
            SQLBIGINT v = 0;
            OdbcConnection::Check(SQLGetData(stmt_, c, SQL_C_SBIGINT, &v, 0, &ind), SQL_HANDLE_STMT, stmt_,
                                  "SQLGetData");
            if (ind != SQL_NULL_DATA)
                row_[i] = static_cast<int64_t>(v);
            break;
        }
        case CellKind::Real: {
            double v = 0;
            OdbcConnection::Check(SQLGetData(stmt_, c, SQL_C_DOUBLE, &v, 0, &ind), SQL_HANDLE_STMT, stmt_,
                                  "SQLGetData");
            if (ind != SQL_NULL_DATA)
                row_[i] = v;
            break;
        }
        case CellKind::Date: {
            SQL_TIMESTAMP_STRUCT ts{};
            OdbcConnection::Check(SQLGetData(stmt_, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT,
                                  stmt_, "SQLGetData");
            if (ind != SQL_NULL_DATA)
                row_[i] = COleDateTime::FromTimestamp(
                    SqlTimestamp{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second});
            break;
        }
        case CellKind::Text: {
            std::string text;
            char buf[8192];
            for (;;) {
                SQLRETURN g = SQLGetData(stmt_, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                if (g == SQL_NO_DATA)
                    break;
                OdbcConnection::Check(g, SQL_HANDLE_STMT, stmt_, "SQLGetData");
                if (ind == SQL_NULL_DATA)
                    break;
                // Each part ends with a NUL the driver adds.
                const size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                                       ? sizeof buf - 1
                                       : static_cast<size_t>(ind);
                text.append(buf, got);
                if (g == SQL_SUCCESS)
                    break;
            }
            if (ind != SQL_NULL_DATA)
                row_[i] = std::move(text);
            break;
        }
        }
    }
    return true;
}

void OdbcStatement::CloseCursor()
{
    if (cursorOpen_) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        cursorOpen_ = false;
    }
    row_.clear();
}

long OdbcStatement::RowCount()
{
    SQLLEN n = 0;
    OdbcConnection::Check(SQLRowCount(stmt_, &n), SQL_HANDLE_STMT, stmt_, "SQLRowCount");
    return static_cast<long>(n);
}

const SqlValue& OdbcStatement::Cell(int column) const
{
    if (column < 1 || static_cast<size_t>(column) > row_.size())
        throw DbException(SQL_ERROR, "07009", 0, "no such column in the current row");
    return row_[static_cast<size_t>(column) - 1];
}

bool OdbcStatement::IsNull(int column) const { return std::holds_alternative<SqlNull>(Cell(column)); }

int64_t OdbcStatement::GetInt64(int column) const
{
    const SqlValue& v = Cell(column);
    if (auto* i = std::get_if<int64_t>(&v))
        return *i;
    if (auto* i32 = std::get_if<int32_t>(&v))
        return *i32;
    if (auto* d = std::get_if<double>(&v))
        return static_cast<int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&v))
        return ParseNumber<int64_t>(*s);
    return 0;
}

int32_t OdbcStatement::GetInt(int column) const { return static_cast<int32_t>(GetInt64(column)); }

double OdbcStatement::GetDouble(int column) const
{
    const SqlValue& v = Cell(column);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    if (auto* i = std::get_if<int64_t>(&v))
        return static_cast<double>(*i);
    if (auto* s = std::get_if<std::string>(&v))
        return ParseNumber<double>(*s);
    return 0.0;
}

std::string OdbcStatement::GetText(int column) const
{
    const SqlValue& v = Cell(column);
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    if (auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, res.ptr);
    }
    if (auto* dt = std::get_if<COleDateTime>(&v))
        return dt->Format();
    return {};
}

COleDateTime OdbcStatement::GetDate(int column) const
{
    const SqlValue& v = Cell(column);
    if (auto* dt = std::get_if<COleDateTime>(&v))
        return *dt;
    if (auto* s = std::get_if<std::string>(&v)) {
        SqlTimestamp ts;
        if (ParseTimestamp(*s, ts))
            return COleDateTime::FromTimestamp(ts);
        return COleDateTime::Invalid();
    }
    return COleDateTime(0.0, COleDateTime::null);
}

} // namespace tvx::odbc
