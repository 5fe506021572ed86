#pragma once
// The framework's OLE date: a count of days since 30 December 1899 (the
// fraction is the time of day) together with a status. Dates travel to and
// from the database as SQL timestamps, whole seconds, in local time as the
// stations wrote them.

#include <ctime>
#include <string>

namespace tvx::odbc {

struct SqlTimestamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // Day 0, valid, like the framework's default.
    COleDateTime() = default;
    explicit COleDateTime(double days, DateTimeStatus status = valid) : days_(days), status_(status) {}
    // Invalid when the fields are out of range (year 100..9999).
    COleDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

    static COleDateTime GetCurrentTime();             // local time, whole seconds
    static COleDateTime FromTimeT(std::time_t t);     // as local time
    static COleDateTime FromTimestamp(const SqlTimestamp& ts);
    static COleDateTime Invalid() { return COleDateTime(0.0, invalid); }

    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
    DateTimeStatus GetStatus() const { return status_; }
    void SetStatus(DateTimeStatus s) { status_ = s; }
    bool IsValid() const { return status_ == valid; }
    double Days() const { return days_; }

    // Broken-down fields, rounded to the nearest second; -1 when not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // False when not valid.
    bool ToTimestamp(SqlTimestamp& out) const;
    // The same day at 00:00:00, and the day after it (invalid stays invalid).
    COleDateTime StartOfDay() const;
    COleDateTime NextDay() const;
    // "YYYY-MM-DD HH:MM:SS", or "" when not valid.
    std::string Format() const;

    friend bool operator==(const COleDateTime& a, const COleDateTime& b)
    {
        return a.status_ == b.status_ && a.days_ == b.days_;
    }
    // Compares the day counts (callers check the status first).
    friend bool operator<(const COleDateTime& a, const COleDateTime& b) { return a.days_ < b.days_; }

private:
    bool Split(SqlTimestamp& out) const;
    double days_ = 0.0;
    DateTimeStatus status_ = valid;
};

} // namespace tvx::odbc
