#include "spooler/SqlLiterals.h"

#include "app/Profile.h"
#include "platform/ui/OperatorPrompt.h"

#include <cstdio>

namespace tvx::spooler {

std::string SqlDateLiteral(int day, int month, int year)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %d/%d/%d %c", '\'', day, month, year, '\'');
    return buf;
}

std::string SqlDateLiteral(const odbc::COleDateTime& date)
{
    if (!date.IsValid())
        return SqlDateLiteral(-1, -1, -1);
    return SqlDateLiteral(date.GetDay(), date.GetMonth(), date.GetYear());
}

std::string SqlDateTimeLiteral(const odbc::COleDateTime& date)
{
    odbc::SqlTimestamp t{-1, -1, -1, -1, -1, -1};
    date.ToTimestamp(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%c %d/%d/%d %d:%d:%d %c", '\'', t.day, t.month, t.year, t.hour, t.minute,
                  t.second, '\'');
    return buf;
}

std::string SqlTextLiteral(const std::string& text)
{
    std::string doubled;
    doubled.reserve(text.size() + 4);
    for (char c : text) {
        doubled += c;
        if (c == '\'')
            doubled += '\'';
    }
    return "' " + doubled + " '";
}

std::string FormatDBError(const odbc::DbException& e)
{
    return "ODBC Error:\n\n Error Code: " + std::to_string(e.RetCode()) + "\nDescription: " + e.Text();
}

int GetOdbcSetType() { return profile::GetInt(profile::database::ODBCSetType); }

void ShowDBError(const odbc::DbException& e)
{
    ui::OperatorPrompt::Current().Ask(FormatDBError(e), "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::Warning);
}

} // namespace tvx::spooler
