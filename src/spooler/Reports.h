#pragma once
// Reports over the counter table "Story": the detail list with its totals,
// the lists grouped by operator and by format, the report lines of the
// report files, the report files themselves and the report mail.
//
// Days are half-open ranges of bound timestamps: from the from date's day
// (inclusive) to the day after the to date's day; an invalid date leaves
// its bound out. Rows whose operator begins with "_" are station rows, shown
// and grouped only on request; an operator beginning with "CD " counts CDs.
// A NULL product is the empty product.

#include "platform/odbc/OleDateTime.h"
#include "platform/threads/Clock.h"

#include <functional>
#include <string>
#include <vector>

namespace tvx::spooler {

// Bits 0..29 of a "Story" format code are the code, bit 30 a printer
// measured in millimetres, bit 31 a split sheet.
inline constexpr long kStoryCodeMask = 0x3FFFFFFF;
inline constexpr unsigned long kStorySystemBit = 1ul << 30;
inline constexpr unsigned long kStorySplitBit = 1ul << 31;

// One "Story" row as the reports read it.
struct StoryRow {
    odbc::COleDateTime date;
    std::string op;
    long imported = 0;
    long printed = 0;
    long formatCode = 0;  // raw, flags included
    std::string product;  // "" for none (NULL included)
};

// The "Carta" text of a row: media name (after the product), export and
// product names, " Split" and " System" flags; with detailBlank (the detail
// list and the daily report lines) one more blank when there is a product.
std::string StoryFormatText(long formatCode, long printed, const std::string& product, bool detailBlank);

// One row of the detail list: the texts of its five columns.
struct DetailRow {
    std::string date;      // "%d-%m-%Y"
    std::string op;
    std::string imported;  // "%d"
    std::string printed;   // "%d"
    std::string format;
    friend bool operator==(const DetailRow&, const DetailRow&) = default;
};

// The five totals of the detail list.
struct ReportTotals {
    long photos = 0;  // "Scatti"
    long prints = 0;  // "Stampe"
    long cd = 0;      // "CD"
    long files = 0;   // "File"
    long email = 0;   // "Email"
    friend bool operator==(const ReportTotals&, const ReportTotals&) = default;
};

// One row of the list grouped by operator.
struct OperatorRow {
    std::string op;
    std::string format;
    long printed = 0;
    friend bool operator==(const OperatorRow&, const OperatorRow&) = default;
};

bool IsStationOperator(const std::string& op);
bool IsCdOperator(const std::string& op);

// Streaming builders: rows go in in the order the database sorted them; the
// result is complete after Finish(), and what was added stays when the
// reading stops early.
class DetailBuilder {
public:
    explicit DetailBuilder(bool showStations) : stations_(showStations) {}
    void Add(const StoryRow& row);
    std::vector<DetailRow> rows;
    ReportTotals totals;

private:
    bool stations_;
    odbc::COleDateTime lastDate_;
    std::string lastDay_;
    long lastCode_ = 0;
    bool lastWithPrints_ = false;
    std::string lastProduct_;
    std::string lastFormat_;
};

// Groups of equal operator, raw format code and product (rows sorted by
// those three). A group whose sum of prints is 0 is dropped, and a group
// whose format text is empty gives no row.
class OperatorGrouper {
public:
    explicit OperatorGrouper(bool showStations) : stations_(showStations) {}
    void Add(const StoryRow& row);
    void Finish();
    std::vector<OperatorRow> rows;

private:
    void Flush();
    bool stations_;
    bool open_ = false;
    StoryRow group_;
};

// Groups of equal raw format code and product (rows sorted by those two);
// station rows are left out and the prints of CD operators go to the CD
// total. Lines "%s,%d" (format text, prints), then "CD,%d" when the CD total
// is not 0.
class FormatGrouper {
public:
    void Add(const StoryRow& row);
    void Finish();
    std::vector<std::string> lines;

private:
    void Flush();
    bool open_ = false;
    StoryRow group_;
    long cd_ = 0;
};

// Reads the "Story" rows of the day range in the given order, one call per
// row; the grouped orders leave the day and the photos out. Raises
// odbc::DbException.
enum class StoryOrder { ByDate, ByOperator, ByFormat };
void ReadStoryRows(const odbc::COleDateTime& from, const odbc::COleDateTime& to, StoryOrder order,
                   const std::function<void(const StoryRow&)>& row);

// The three lists for a day range. A database error is shown (FormatDBError)
// and false returned; what was read until then stays in the outputs.
bool FillDetail(const odbc::COleDateTime& from, const odbc::COleDateTime& to, bool showStations,
                std::vector<DetailRow>& rows, ReportTotals& totals);
bool FillByOperator(const odbc::COleDateTime& from, const odbc::COleDateTime& to, bool showStations,
                    std::vector<OperatorRow>& rows);
bool QueryStoryByFormat(const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                        std::vector<std::string>& lines);
// QueryStoryByFormat's lines split at ",": the rows (format, prints) of the
// list by format; lines of fewer than two parts give none.
std::vector<std::pair<std::string, std::string>> FillByFormat(const odbc::COleDateTime& from,
                                                              const odbc::COleDateTime& to);

// A report line: "\"%10s\",\"%6s\",%5s,%5s,\"%s\"" ended by CR LF.
std::string ReportLine(const std::string& date, const std::string& op, const std::string& imported,
                       const std::string& printed, const std::string& format);
std::string ReportLine(const DetailRow& row);
std::vector<std::string> ReportLines(const std::vector<DetailRow>& rows);
// Today's report lines: every row of today whose operator is not a station,
// in date order. A database error is shown; the lines read so far stay.
bool BuildTodayReportLines(std::vector<std::string>& lines, threads::Clock& clock = threads::Clock::System());

// "<folder>Report_<%Y-%m-%d>.txt".
std::string ReportFileName(const std::string& folder, const odbc::COleDateTime& day);
// "Report <%Y-%m-%d>", the export's proposed name.
std::string ExportFileName(const odbc::COleDateTime& day);

// Writes the lines to a file. CreateNew never replaces an existing file;
// Replace overwrites one (the operator confirmed it). False with error set
// when the file could not be written whole.
enum class ReportFileMode { CreateNew, Replace };
bool WriteReportFile(const std::string& path, const std::vector<std::string>& lines, ReportFileMode mode,
                     std::string* error = nullptr);

// A new private folder (mode 0700) for a report to mail, under $TMPDIR or
// /tmp, ending in '/'; "" when none can be made.
std::string MakeReportFolder();

// What the mail did.
enum class MailResult { NotConfigured, Sent, Failed };

// Mails today's and this month's counts (QueryStoryByFormat) with the file
// attached, to "Recipient" of "Export Settings" through "SMTP Server". Sent
// on a worker thread with a time-out, while this thread waits (and, on the
// user-interface thread, keeps the wait cursor and repaints); a failure is
// shown once with the mail client's error text.
MailResult SendReportMail(const std::string& file, threads::Clock& clock = threads::Clock::System());
// The body of that mail: "Report <shop> del <now>", today's lines and, when
// the month has lines, the month's block.
std::string ReportMailBody(const std::string& shopName, threads::Clock& clock = threads::Clock::System());

// Writes the lines to today's report file in a new private folder, mails it
// and removes file and folder. A file that could not be written is not
// mailed; the failure is shown.
MailResult MailReportLines(const std::vector<std::string>& lines, threads::Clock& clock = threads::Clock::System());
// Today's report lines mailed (the main frame's close).
MailResult WriteDailyReport(threads::Clock& clock = threads::Clock::System());

} // namespace tvx::spooler
