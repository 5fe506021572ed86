#pragma once
// A prepared statement with bound parameters and typed, NULL-aware fetch.
//
// Parameters are numbered from 1 and keep their values inside the statement
// until it is executed, so callers may bind temporaries. Text of any length
// is bound as long text. Fetch reads the whole row into typed cells, so the
// getters may be called in any order and more than once.

#include "platform/odbc/OdbcConnection.h"
#include "platform/odbc/OleDateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvx::odbc {

// A parameter value of the typed kinds the tables use.
struct SqlNull {};
using SqlValue = std::variant<SqlNull, int32_t, int64_t, double, std::string, COleDateTime>;

class OdbcStatement {
public:
    explicit OdbcStatement(OdbcConnection& connection);
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    // [name] becomes the driver's quoted identifier.
    void Prepare(std::string_view sql);
    void Bind(int index, SqlValue value);
    void BindText(int index, std::string value) { Bind(index, std::move(value)); }
    void BindInt(int index, int32_t value) { Bind(index, value); }
    void BindDouble(int index, double value) { Bind(index, value); }
    // An invalid or null date binds as NULL.
    void BindDate(int index, const COleDateTime& value) { Bind(index, value); }
    void BindNull(int index) { Bind(index, SqlNull{}); }
    // Binds values to 1..n in order.
    void BindAll(const std::vector<SqlValue>& values);
    void ClearParameters() { params_.clear(); }

    // The most rows a query returns (0: no limit); kept for later executions.
    void SetMaxRows(unsigned long rows);

    void Execute();
    // Prepare, Execute with the values given, in one go.
    void ExecuteDirect(std::string_view sql);

    // Moves to the next row; false at the end.
    bool Fetch();
    // Ends the current result so the statement can run again.
    void CloseCursor();
    // Rows changed by the last INSERT, UPDATE or DELETE.
    long RowCount();

    int ColumnCount() const { return static_cast<int>(row_.size()); }
    // Columns are numbered from 1. A NULL cell reads as 0, "" or an invalid
    // date with its status null; isNull tells which.
    bool IsNull(int column) const;
    int32_t GetInt(int column) const;
    int64_t GetInt64(int column) const;
    double GetDouble(int column) const;
    std::string GetText(int column) const;
    COleDateTime GetDate(int column) const;

private:
    enum class CellKind { Integer, Real, Date, Text };
    void Describe();
    const SqlValue& Cell(int column) const;

    OdbcConnection& connection_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::vector<SqlValue> params_;
    std::vector<CellKind> kinds_;
    std::vector<SqlValue> row_;
    unsigned long maxRows_ = 0;
    unsigned long fetched_ = 0;
    bool cursorOpen_ = false;
    bool described_ = false;
};

} // namespace tvx::odbc
