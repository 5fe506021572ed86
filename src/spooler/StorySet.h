#pragma once
// The counter table "Story": photos taken and sheets printed or files
// exported per operator, day, format code and product. Counts are added with
// one atomic upsert per row over the unique key (operator, day, format,
// product), so stations counting at once lose nothing.
//
// Format codes: 1..16 media codes, 1000..1006 and 2000..2003 export and
// product counts; bit 31 a split sheet, bit 30 a printer measured in mm.

#include "platform/odbc/OleDateTime.h"
#include "platform/threads/Clock.h"

#include <string>

namespace tvx::spooler {

class CStorySet {
public:
    // clock: where "today" comes from (tests pass a virtual one).
    explicit CStorySet(threads::Clock& clock = threads::Clock::System());
    virtual ~CStorySet() = default;
    // The desktop database file the recordset would open without a
    // connection string (an Access file of the Windows stations); nothing calls it.
    virtual std::string GetDefaultDBName() const { return "Database\\Data.mdb"; }
    int OpenType() const { return openType_; }

    // Adds to today's row of the operator, format code and product (empty
    // for none); texts that are not UTF-8 are taken as CP1252. 1 on success,
    // 0 on a database error or an operator or product over 255 characters
    // (shown unless quiet).
    int AddCounts(const std::string& op, long imported, long printed, long formatCode, const std::string& product,
                  bool quiet);
    // AddCounts for each ";"-separated operator in order; stops at the first
    // failure and returns 0; 1 when all succeeded (an empty list too).
    int AddCountsForOperators(const std::string& operators, long imported, long printed, long formatCode,
                              const std::string& product, bool quiet);
    // Sums of [IMPORTATE] / [STAMPATE] over the media-code rows (code 1..16
    // with bits 30 and 31 cleared) with from <= [DATA] < to (an invalid date
    // leaves that bound out), of the ";"-separated operators (all when empty).
    long SumImported(const odbc::COleDateTime& from, const odbc::COleDateTime& to, const std::string& operators);
    long SumPrinted(const odbc::COleDateTime& from, const odbc::COleDateTime& to, const std::string& operators);

private:
    long Sum(const char* column, const odbc::COleDateTime& from, const odbc::COleDateTime& to,
             const std::string& operators);
    threads::Clock& clock_;
    int openType_;
};

} // namespace tvx::spooler
