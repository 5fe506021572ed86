#pragma once
// Small SQL texts shared by the photo intake, spooler and reports: date and
// text literals (for what is shown to people or mailed; the queries bind
// their values), the database error text and the recordset open type.

#include "platform/odbc/DbException.h"
#include "platform/odbc/OleDateTime.h"

#include <string>

namespace tvx::spooler {

// "' d/m/yyyy '": an apostrophe, a blank, day/month/year without leading
// zeros, a blank and an apostrophe; -1/-1/-1 for an invalid date.
std::string SqlDateLiteral(const odbc::COleDateTime& date);
std::string SqlDateLiteral(int day, int month, int year);
// The same with the time: "' d/m/yyyy h:m:s '".
std::string SqlDateTimeLiteral(const odbc::COleDateTime& date);
// "' text '" with every apostrophe doubled.
std::string SqlTextLiteral(const std::string& text);
// "ODBC Error:\n\n Error Code: <code>\nDescription: <text>".
std::string FormatDBError(const odbc::DbException& e);
// "ODBC Set Type" of "Database Settings" (0 dynaset, 1 snapshot, 2 forward-only, 3 dynamic).
int GetOdbcSetType();

// Shows a database error to the operator (warning box).
void ShowDBError(const odbc::DbException& e);
// Shows another failure of a table operation the same way.
void ShowDBMessage(const std::string& text);

// Text as the tables hold it: UTF-8. Bytes that are not valid UTF-8 come
// from older Windows stations and are read as CP1252.
std::string DatabaseText(const std::string& text);
// The number of characters of UTF-8 text (what a VARCHAR(n) counts).
size_t CharacterCount(const std::string& text);

} // namespace tvx::spooler
