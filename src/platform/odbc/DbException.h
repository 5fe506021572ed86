#pragma once
// The database layer's error, the stand-in for the framework's database
// exception: the ODBC return code, the first diagnostic's SQLSTATE and native
// code, and the driver's texts. Raised inside the database layer and by its
// connection and statement classes; the recordset code that calls them
// catches it and turns it into its own result.

#include <exception>
#include <string>

namespace tvx::odbc {

class DbException : public std::exception {
public:
    DbException(int retCode, std::string sqlState, int nativeError, std::string text, bool connectFailed = false)
        : retCode_(retCode), sqlState_(std::move(sqlState)), nativeError_(nativeError), text_(std::move(text)),
          connectFailed_(connectFailed)
    {}
    const char* what() const noexcept override { return text_.c_str(); }
    // The ODBC return code of the failing call (SQL_ERROR is -1).
    int RetCode() const { return retCode_; }
    const std::string& SqlState() const { return sqlState_; }
    int NativeError() const { return nativeError_; }
    const std::string& Text() const { return text_; }
    // The connection itself failed (SQLSTATE class 08) or never opened.
    bool IsConnectionError() const { return connectFailed_ || sqlState_.rfind("08", 0) == 0; }

private:
    int retCode_;
    std::string sqlState_;
    int nativeError_;
    std::string text_;
    bool connectFailed_;
};

} // namespace tvx::odbc
