#include "platform/odbc/OleDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tvx::odbc {
namespace {
// Days from 1970-01-01 of a proleptic Gregorian civil date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kOleEpoch = -25569;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}
} // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

bool COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        days_ = 0.0;
        status_ = invalid;
        return false;
    }
    const int64_t d = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpoch;
    const double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before the epoch the fraction counts away from zero, as OLE dates do.
    days_ = d >= 0 ? static_cast<double>(d) + frac : static_cast<double>(d) - frac;
    status_ = valid;
    return true;
}

COleDateTime COleDateTime::FromTimeT(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

COleDateTime COleDateTime::GetCurrentTime() { return FromTimeT(std::time(nullptr)); }

COleDateTime COleDateTime::FromTimestamp(const SqlTimestamp& ts)
{
    return COleDateTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
}

bool COleDateTime::Split(SqlTimestamp& out) const
{
    if (status_ != valid || !std::isfinite(days_))
        return false;
    double whole = std::trunc(days_);
    double frac = std::fabs(days_ - whole);
    int64_t secs = std::llround(frac * 86400.0);
    int64_t day = static_cast<int64_t>(whole);
    if (secs >= 86400) { // rounding reached midnight
        secs -= 86400;
        day += days_ >= 0 ? 1 : -1;
    }
    CivilFromDays(day + kOleEpoch, out.year, out.month, out.day);
    out.hour = static_cast<int>(secs / 3600);
    out.minute = static_cast<int>(secs / 60 % 60);
    out.second = static_cast<int>(secs % 60);
    return true;
}

bool COleDateTime::ToTimestamp(SqlTimestamp& out) const { return Split(out); }

int COleDateTime::GetYear() const { SqlTimestamp t; return Split(t) ? t.year : -1; }
int COleDateTime::GetMonth() const { SqlTimestamp t; return Split(t) ? t.month : -1; }
int COleDateTime::GetDay() const { SqlTimestamp t; return Split(t) ? t.day : -1; }
int COleDateTime::GetHour() const { SqlTimestamp t; return Split(t) ? t.hour : -1; }
int COleDateTime::GetMinute() const { SqlTimestamp t; return Split(t) ? t.minute : -1; }
int COleDateTime::GetSecond() const { SqlTimestamp t; return Split(t) ? t.second : -1; }

COleDateTime COleDateTime::StartOfDay() const
{
    SqlTimestamp t;
    if (!Split(t))
        return *this;
    return COleDateTime(t.year, t.month, t.day);
}

COleDateTime COleDateTime::NextDay() const
{
    SqlTimestamp t;
    if (!Split(t))
        return *this;
    int y, m, d;
    CivilFromDays(DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) + 1, y, m, d);
    return COleDateTime(y, m, d);
}

std::string COleDateTime::Format() const
{
    SqlTimestamp t;
    if (!Split(t))
        return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

} // namespace tvx::odbc
