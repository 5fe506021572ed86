#include "spooler/SqlLiterals.h"

#include "app/Profile.h"
#include "platform/fs/TextEncoding.h"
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

void ShowDBError(const odbc::DbException& e) { ShowDBMessage(FormatDBError(e)); }

void ShowDBMessage(const std::string& text)
{
    ui::OperatorPrompt::Current().Ask(text, "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::Warning);
}

std::string DatabaseText(const std::string& text)
{
    return fs::IsValidUtf8(text) ? text : fs::Cp1252ToUtf8(text);
}

size_t CharacterCount(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace tvx::spooler
