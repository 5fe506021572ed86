/*
 * Turns the rows of the Story table into reports: a detail list with totals, a list by operator,
 * counts by format, and a text file sent by mail. StoryBlockReader fetches the rows in blocks,
 * ReadStoryRange fixes their range and order, and a builder or grouper takes them one at a time.
 * The groupers compare a row with the open group alone, so they rely on the query's sort order and
 * need Finish after the last row. The functions that fill a list show database errors themselves
 * and report them as a result. Mailing writes the day's detail lines to a temporary file and
 * attaches it to a message whose body holds the counts by format.
 */
#include "spooler/Reports.h"

#include "app/Profile.h"
#include "platform/fs/TextEncoding.h"
#include "platform/mail/SmtpMail.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Printer.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SqlLiterals.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::spooler {
namespace {

// Indexed by code - 1000, so the order is that of the codes and the length must match the range in
// IsExport: 1002 gives "CPE". The product names work the same way from 2000.
const char* const kExportNames[] = {"CP", "CG", "CPE", "CGE", "QR", "BAD", "CARTOVIA"};
const char* const kProductNames[] = {"EP", "EG", "EPE", "EGE"};

// Going through 32 bits keeps the sign of a negative column value from spreading into the upper
// half of a 64-bit long: -1 becomes 0xFFFFFFFF.
uint32_t Raw(long formatCode) { return static_cast<uint32_t>(formatCode); }
// The bits outside the mask, such as split and system, must be gone before a code is compared with
// the ranges below.
long Code(long formatCode) { return static_cast<long>(Raw(formatCode) & kStoryCodeMask); }

bool IsMedia(long code) { return code >= 1 && code <= 16; }
bool IsExport(long code) { return code >= 1000 && code <= 1006; }
bool IsProduct(long code) { return code >= 2000 && code <= 2003; }

std::string Decimal(long v) { return std::to_string(v); }

std::string DayText(const odbc::COleDateTime& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.GetDay(), d.GetMonth(), d.GetYear());
    return buf;
}

std::string IsoDay(const odbc::COleDateTime& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.GetYear(), d.GetMonth(), d.GetDay());
    return buf;
}

std::string PadLeft(const std::string& s, size_t width)
{
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string PadRight(const std::string& s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

bool SameGroup(const StoryRow& a, const StoryRow& b, bool byOperator)
{
    // Compares the raw code with its flag bits, so split prints of a format make a group apart
    // from its plain prints. The operator counts in the list by operator alone.
    return Raw(a.formatCode) == Raw(b.formatCode) && a.product == b.product && (!byOperator || a.op == b.op);
}

// A line "format,count" split at its last comma (a format text may hold
// commas, a count never does).
bool SplitFormatLine(const std::string& line, std::string& format, std::string& count)
{
    const size_t comma = line.rfind(',');
    // A line without a comma is refused and leaves both outputs as they were.
    if (comma == std::string::npos)
        return false;
    format = line.substr(0, comma);
    count = line.substr(comma + 1);
    return true;
}

odbc::COleDateTime Today(threads::Clock& clock) { return odbc::COleDateTime::FromTimeT(clock.Now()).StartOfDay(); }

bool OnUiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The wait cursor while a mail is on its way (user-interface thread only).
class WaitCursor {
public:
    // Remembers whether a cursor was set, because Qt stacks override cursors and each one set
    // needs its own restore. A program without a graphical application object, or a call from
    // another thread, sets none.
    WaitCursor() : shown_(OnUiThread() && qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        if (shown_)
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (shown_)
            QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

void ShowReportError(const std::string& text)
{
    ui::OperatorPrompt::Current().Ask(text, "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::Warning);
}

std::string Trimmed(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

// The leading underscore is what marks a station; the builders and groupers below treat such rows
// apart from those of people.
bool IsStationOperator(const std::string& op) { return !op.empty() && op[0] == '_'; }
// The blank belongs to the prefix: "CD 1" matches, "CDROM" does not.
bool IsCdOperator(const std::string& op) { return op.rfind("CD ", 0) == 0; }

// Builds the name from the masked code first and then adds the flag words from the raw one: 1002
// with the split bit and 5 prints gives "CPE Split". A code outside the known ranges gives no
// name, and with no flag word either the text is empty, which the groupers take as a reason to
// drop the group.
std::string StoryFormatText(long formatCode, long printed, const std::string& product, bool detailBlank)
{
    const uint32_t raw = Raw(formatCode);
    const long code = Code(formatCode);
    std::string text;
    // For this code the product's name stands alone, where other media put it before the media
    // name.
    if (code == printers::kMediaSupporto)
        text = product.empty() ? printers::MediaName(16) : product;
    else if (IsMedia(code))
        text = product.empty() ? std::string(printers::MediaName(static_cast<int>(code)))
                               : product + " " + printers::MediaName(static_cast<int>(code));
    else if (IsExport(code))
        text = kExportNames[code - 1000];
    else if (IsProduct(code))
        text = kProductNames[code - 2000];
    // The flag words appear only with prints, so a row that merely imported photos shows the bare
    // format.
    if ((raw & kStorySplitBit) && printed != 0)
        text += " Split";
    if ((raw & kStorySystemBit) && printed != 0 && code != printers::kMediaSupporto)
        text += " System";
    // Only the detail list asks for this trailing blank; the grouped lists pass false.
    if (detailBlank && !product.empty())
        text += " ";
    return text;
}

void DetailBuilder::Add(const StoryRow& row)
{
    // Hidden station rows leave here, before the totals. The totals therefore depend on the switch
    // too: a station's exports are counted when stations are shown and left out when they are not.
    const bool station = IsStationOperator(row.op);
    if (station && !stations_)
        return;
    // Rows come sorted by day, and most share a format with the row before.
    if (!(row.date == lastDate_) || rows.empty()) {
        lastDate_ = row.date;
        lastDay_ = DayText(row.date);
    }
    const bool withPrints = row.printed != 0;
    // The format text depends on the print count only through its being zero or not, so the flag
    // is compared instead of the number, and rows with 3 and 7 prints share one text. The test for
    // an empty list covers the first row, when there is no earlier text to reuse.
    if (rows.empty() || row.formatCode != lastCode_ || withPrints != lastWithPrints_ || row.product != lastProduct_) {
        lastCode_ = row.formatCode;
        lastWithPrints_ = withPrints;
        lastProduct_ = row.product;
        lastFormat_ = StoryFormatText(row.formatCode, row.printed, row.product, true);
    }
    rows.push_back({lastDay_, row.op, Decimal(row.imported), Decimal(row.printed), lastFormat_});
    const long code = Code(row.formatCode);
    if (!station)
        totals.photos += row.imported;
    // Media prints count for people but not for stations, while a code outside the three known
    // ranges counts for both. With 5 prints, media code 3 adds 5 for an ordinary operator and 0
    // for "_1"; code 0 adds 5 in either case.
    if ((IsMedia(code) && !station) || (!IsMedia(code) && !IsExport(code) && !IsProduct(code)))
        totals.prints += row.printed;
    // Exports go to one of two totals, chosen by the operator's prefix and not by the format.
    if (IsExport(code))
        (IsCdOperator(row.op) ? totals.cd : totals.files) += row.printed;
    if (IsProduct(code) && !station)
        totals.email += row.printed;
}

// Sums neighbouring rows of one operator, format and product. The rows must come in
// StoryOrder::ByOperator: a group that is interrupted by another would come out as two lines.
// group_ is a copy of the group's first row whose printed field serves as the running sum.
void OperatorGrouper::Add(const StoryRow& row)
{
    if (IsStationOperator(row.op) && !stations_)
        return;
    if (open_ && SameGroup(group_, row, true)) {
        group_.printed += row.printed;
        return;
    }
    if (open_)
        Flush();
    group_ = row;
    open_ = true;
}

void OperatorGrouper::Flush()
{
    // A group whose sum is 0 gives no line, so operators who only imported photos do not appear.
    if (group_.printed == 0)
        return;
    std::string text = StoryFormatText(group_.formatCode, group_.printed, group_.product, false);
    if (!text.empty())
        rows.push_back({group_.op, std::move(text), group_.printed});
}

// A group is written when the next one begins, so the last one needs this call. Clearing open_
// makes a second call add nothing.
void OperatorGrouper::Finish()
{
    if (open_)
        Flush();
    open_ = false;
}

void FormatGrouper::Add(const StoryRow& row)
{
    if (IsStationOperator(row.op))
        return;
    // Prints of a CD operator count as 0 in their format and go to the separate CD sum: a row of 4
    // prints by "CD 1" gives printed = 0 and cd_ + 4. For other operators the difference is 0 and
    // cd_ stays as it is.
    const long printed = IsCdOperator(row.op) ? 0 : row.printed;
    cd_ += row.printed - printed;
    if (open_ && SameGroup(group_, row, false)) {
        group_.printed += printed;
        return;
    }
    if (open_)
        Flush();
    group_ = row;
    // The copied row still holds its full count; a group that a CD row opens has to start from 0,
    // or those prints would be counted twice.
    group_.printed = printed;
    open_ = true;
}

void FormatGrouper::Flush()
{
    if (group_.printed == 0)
        return;
    const std::string text = StoryFormatText(group_.formatCode, group_.printed, group_.product, false);
    if (!text.empty())
        lines.push_back(text + "," + Decimal(group_.printed));
}

void FormatGrouper::Finish()
{
    if (open_)
        Flush();
    open_ = false;
    // The CD sum runs across all formats and so can be written only after the last group. It is
    // reset so that a second Finish does not repeat the line.
    if (cd_ != 0)
        lines.push_back("CD," + Decimal(cd_));
    cd_ = 0;
}

namespace {

// Rows come from the driver in blocks of bound columns: one driver call per
// block instead of one per cell. Texts longer than their cell (written by
// something other than a station, which keeps them to 255 characters) are
// read again whole by the row's [ID].
// The SQLite driver turns a stored day into a timestamp with a general
// parser that costs more than the rest of the row; the days it stores
// ("YYYY-MM-DD HH:MM:SS" with or without ".fff") are read as text here, and
// any other form is read again through the driver by [ID].
class StoryBlockReader {
public:
    static constexpr SQLULEN kBlock = 256;
    // Bytes per text cell with its terminating zero. The 255 characters a station keeps need at
    // most 1020 bytes in UTF-8 and fit.
    static constexpr SQLLEN kText = 1024;
    static constexpr SQLLEN kDayText = 40;

    explicit StoryBlockReader(odbc::OdbcConnection& c) : c_(c)
    {
        // While there is no statement handle yet, the driver's error text has to be fetched from
        // the connection.
        odbc::OdbcConnection::Check(SQLAllocHandle(SQL_HANDLE_STMT, c.Handle(), &stmt_), SQL_HANDLE_DBC, c.Handle(),
                                    "SQLAllocHandle");
    }
    ~StoryBlockReader() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
    StoryBlockReader(const StoryBlockReader&) = delete;
    StoryBlockReader& operator=(const StoryBlockReader&) = delete;

    // Binds, executes and hands the rows to the callback one by one. The statement keeps pointers
    // to this call's local buffers, so a reader object serves a single run. The StoryRow passed on
    // is reused for the next row; a callback that wants to keep it must copy it.
    void Run(const std::string& sql, const std::vector<odbc::COleDateTime>& params, bool detail,
             const std::function<void(const StoryRow&)>& row)
    {
        const std::string text = c_.TranslateSql(sql);
        Check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS), "SQLPrepare");
        // Bound parameters are read at SQLExecute, not when they are bound, so the values and
        // their indicators must stay in place until then. There are two because a range has at
        // most a lower and an upper bound.
        SQL_TIMESTAMP_STRUCT stamps[2] = {};
        SQLLEN stampInd[2] = {};
        for (size_t i = 0; i < params.size() && i < 2; ++i) {
            odbc::SqlTimestamp t;
            params[i].ToTimestamp(t);
            stamps[i] = {static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month),
                         static_cast<SQLUSMALLINT>(t.day), static_cast<SQLUSMALLINT>(t.hour),
                         static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second), 0};
            stampInd[i] = sizeof(SQL_TIMESTAMP_STRUCT);
            Check(SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                   SQL_TYPE_TIMESTAMP, 19, 0, &stamps[i], sizeof(SQL_TIMESTAMP_STRUCT), &stampInd[i]),
                  "SQLBindParameter");
        }
        // One flat array per text column, 256 cells of 1024 bytes; the cell of row i starts at i *
        // kText, the spacing SQLBindCol is given as the cell length.
        std::vector<char> op(kBlock * kText), product(kBlock * kText);
        std::vector<SQLLEN> opInd(kBlock), productInd(kBlock), idInd(kBlock), printedInd(kBlock), codeInd(kBlock),
            dateInd(kBlock), importedInd(kBlock);
        std::vector<SQLINTEGER> id(kBlock), printed(kBlock), code(kBlock), imported(kBlock);
        std::vector<SQL_TIMESTAMP_STRUCT> date(kBlock);
        const bool dayAsText = c_.GetDialect() == odbc::Dialect::Sqlite;
        std::vector<char> dayText(dayAsText ? kBlock * kDayText : 0);
        std::vector<SQLUSMALLINT> status(kBlock);
        SQLULEN fetched = 0;
        // With binding by column a fetch fills one array per column. The driver also writes the
        // number of rows delivered, which is below 256 in the last block unless it happens to be
        // full, and a status for each row.
        Check(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
              "SQLSetStmtAttr");
        Check(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0), "SQLSetStmtAttr");
        Check(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), "SQLSetStmtAttr");
        Check(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr");
        Check(SQLBindCol(stmt_, 1, SQL_C_SLONG, id.data(), 0, idInd.data()), "SQLBindCol");
        Check(SQLBindCol(stmt_, 2, SQL_C_CHAR, op.data(), kText, opInd.data()), "SQLBindCol");
        Check(SQLBindCol(stmt_, 3, SQL_C_SLONG, printed.data(), 0, printedInd.data()), "SQLBindCol");
        Check(SQLBindCol(stmt_, 4, SQL_C_SLONG, code.data(), 0, codeInd.data()), "SQLBindCol");
        Check(SQLBindCol(stmt_, 5, SQL_C_CHAR, product.data(), kText, productInd.data()), "SQLBindCol");
        if (detail) {
            Check(dayAsText ? SQLBindCol(stmt_, 6, SQL_C_CHAR, dayText.data(), kDayText, dateInd.data())
                            : SQLBindCol(stmt_, 6, SQL_C_TYPE_TIMESTAMP, date.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                                         dateInd.data()),
                  "SQLBindCol");
            Check(SQLBindCol(stmt_, 7, SQL_C_SLONG, imported.data(), 0, importedInd.data()), "SQLBindCol");
        }
        Check(SQLExecute(stmt_), "SQLExecute");
        StoryRow r;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt_);
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, "SQLFetch");
            for (SQLULEN i = 0; i < fetched; ++i) {
                // A row the driver could not deliver is marked here while the others of its block
                // are good, so it is skipped without ending the read.
                if (status[i] == SQL_ROW_ERROR || status[i] == SQL_ROW_NOROW)
                    continue;
                // A null number counts as 0. The indicator has to be asked first, because the
                // driver leaves the cell of a null untouched and it may hold a value of the block
                // before.
                const auto number = [&](const std::vector<SQLINTEGER>& v, const std::vector<SQLLEN>& ind) {
                    return ind[i] == SQL_NULL_DATA ? 0L : static_cast<long>(v[i]);
                };
                // Into the row's own strings, which keep their room from row
                // to row; true when the cell holds only the text's start.
                const auto textCell = [&](const std::vector<char>& v, const std::vector<SQLLEN>& ind, std::string& out) {
                    if (ind[i] == SQL_NULL_DATA) {
                        out.clear();
                        return false;
                    }
                    // The indicator tells the text's full length, even when the cell could not
                    // take it. 1023 bytes fit beside the terminating zero, 1024 do not. A cut cell
                    // still ends in a zero, so its length is measured there instead.
                    const bool cut = ind[i] == SQL_NO_TOTAL || ind[i] >= kText;
                    const char* cell = v.data() + i * kText;
                    out.assign(cell, cut ? std::strlen(cell) : static_cast<size_t>(ind[i]));
                    return cut;
                };
                const bool opCut = textCell(op, opInd, r.op);
                const bool productCut = textCell(product, productInd, r.product);
                if (opCut || productCut)
                    ReadTexts(number(id, idInd), r);
                // Runs after the cut texts were read again, so those are checked as well. Valid
                // UTF-8 is kept as it is.
                for (std::string* text : {&r.op, &r.product})
                    if (!fs::IsValidUtf8(*text))
                        *text = DatabaseText(*text);
                r.printed = number(printed, printedInd);
                r.formatCode = number(code, codeInd);
                // Columns 6 and 7 are bound for the detail list only; in the grouped orders the
                // row's date and photo count keep their initial values.
                if (detail) {
                    odbc::SqlTimestamp t;
                    if (dateInd[i] == SQL_NULL_DATA) {
                        r.date = odbc::COleDateTime(0.0, odbc::COleDateTime::null);
                    } else if (!dayAsText) {
                        const SQL_TIMESTAMP_STRUCT& d = date[i];
                        r.date = odbc::COleDateTime::FromTimestamp({d.year, d.month, d.day, d.hour, d.minute, d.second});
                    } else if (dateInd[i] != SQL_NO_TOTAL && dateInd[i] < kDayText
                               && StoredTimestamp({dayText.data() + i * kDayText, static_cast<size_t>(dateInd[i])}, t)) {
                        r.date = odbc::COleDateTime::FromTimestamp(t);
                    } else if (!ReadDate(number(id, idInd), r.date)) {
                        continue;  // as a row the driver cannot convert
                    }
                    r.imported = number(imported, importedInd);
                }
                row(r);
            }
        }
    }

private:
    void Check(SQLRETURN rc, const char* what) { odbc::OdbcConnection::Check(rc, SQL_HANDLE_STMT, stmt_, what); }

    // "YYYY-MM-DD HH:MM:SS", then nothing or "." and digits (the fraction,
    // which the day's texts leave out); false for any other text.
    static bool StoredTimestamp(std::string_view s, odbc::SqlTimestamp& t)
    {
        // Accepts 19 characters, or 21 and more with a point at position 19; 20 would be a point
        // without digits.
        if (s.size() < 19 || (s.size() > 19 && (s[19] != '.' || s.size() == 20)))
            return false;
        for (size_t k = 0; k < s.size(); ++k) {
            // The form expected at position k, where '0' stands for a digit of any value: dashes
            // at 4 and 7, a blank at 10, colons at 13 and 16, a point at 19.
            const char want = k == 4 || k == 7 ? '-' : k == 10 ? ' ' : k == 13 || k == 16 ? ':' : k == 19 ? '.' : '0';
            if (want == '0' ? (s[k] < '0' || s[k] > '9') : s[k] != want)
                return false;
        }
        const auto n = [&s](size_t at, size_t len) {
            int v = 0;
            for (size_t k = at; k < at + len; ++k)
                v = v * 10 + (s[k] - '0');
            return v;
        };
        t = {n(0, 4), n(5, 2), n(8, 2), n(11, 2), n(14, 2), n(17, 2)};
        return true;
    }

    // The day of one row as the driver reads it; false when it cannot.
    bool ReadDate(long rowId, odbc::COleDateTime& date)
    {
        odbc::OdbcStatement st(c_);
        st.Prepare("SELECT [DATA] FROM \"Story\" WHERE [ID] = ?");
        st.BindAll({int32_t(rowId)});
        try {
            st.Execute();
            if (!st.Fetch())
                return false;
        } catch (const odbc::DbException& e) {
            // A lost connection must end the whole read, so it is passed on. Any other error
            // concerns this day alone, and the caller leaves out the row.
            if (e.IsConnectionError())
                throw;
            return false;
        }
        date = st.GetDate(1);
        return true;
    }

    // The whole texts of one row, on a statement of their own.
    void ReadTexts(long rowId, StoryRow& r)
    {
        odbc::OdbcStatement st(c_);
        st.Prepare("SELECT [OPERATORE], COALESCE([PRODOTTO], '') FROM \"Story\" WHERE [ID] = ?");
        st.BindAll({int32_t(rowId)});
        st.Execute();
        if (st.Fetch()) {
            r.op = st.GetText(1);
            r.product = st.GetText(2);
        }
    }

    odbc::OdbcConnection& c_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

} // namespace

namespace {

// A half-open range of timestamps [low, high); an invalid bound is left out.
struct StoryRange {
    odbc::COleDateTime low = odbc::COleDateTime::Invalid();
    odbc::COleDateTime high = odbc::COleDateTime::Invalid();
};

// The last day is included by ending at the midnight after it: 3 May 14:00 to 5 May gives 3 May
// 00:00 up to, but not including, 6 May 00:00. This takes in times late on the last day whatever
// their fraction of a second.
StoryRange DayRange(const odbc::COleDateTime& from, const odbc::COleDateTime& to)
{
    StoryRange r;
    if (from.IsValid())
        r.low = from.StartOfDay();
    if (to.IsValid())
        r.high = to.StartOfDay().NextDay();
    return r;
}

void ReadStoryRange(odbc::OdbcConnection& c, const StoryRange& range, StoryOrder order,
                    const std::function<void(const StoryRow&)>& row)
{
    std::string where;
    std::vector<odbc::COleDateTime> params;
    // The bounds are pushed in the order of their question marks, since Run binds them by
    // position. With neither bound the query has no WHERE and reads the whole table.
    if (range.low.IsValid()) {
        where = "[DATA] >= ?";
        params.push_back(range.low);
    }
    if (range.high.IsValid()) {
        where += where.empty() ? "[DATA] < ?" : " AND [DATA] < ?";
        params.push_back(range.high);
    }
    // The sort keys are the fields by which the groupers compare. COALESCE is used in the sort as
    // in the selection, so that null and empty products, which read back alike, also stand
    // together. By date, [ID] settles the order of rows with the same time.
    const char* sort = order == StoryOrder::ByDate       ? "[DATA], [ID]"
                       : order == StoryOrder::ByOperator ? "[OPERATORE], [FORMATO_CARTA], COALESCE([PRODOTTO], '')"
                                                         : "[FORMATO_CARTA], COALESCE([PRODOTTO], '')";
    // The grouped lists need neither the day nor the photos.
    const bool detail = order == StoryOrder::ByDate;
    // Run binds these columns by number, so their order is fixed. The two for the detail list come
    // last, where they can be left out without moving the others.
    const std::string sql =
        std::string("SELECT [ID], [OPERATORE], [STAMPATE], [FORMATO_CARTA], COALESCE([PRODOTTO], '')")
        + (detail ? ", [DATA], [IMPORTATE]" : "") + " FROM \"Story\"" + (where.empty() ? "" : " WHERE " + where)
        + " ORDER BY " + sort;
    StoryBlockReader(c).Run(sql, params, detail, row);
}

// The detail of a range of whole days is read in parts of consecutive days,
// each on a connection and a thread of its own, and the parts are joined in
// day order: the rows of a part sort before those of the next, so the list
// is the one a single query sorted by day and [ID] gives. A range with an
// open bound, or of one day, is one part.
constexpr int kDetailParts = 2;

std::vector<StoryRange> DetailParts(const StoryRange& all)
{
    // Without both bounds there is no length to divide. Days below 0, before the OLE date origin
    // of 30 December 1899, are not divided either.
    if (!all.low.IsValid() || !all.high.IsValid() || all.low.Days() < 0)
        return {all};
    const long days = std::lround(all.high.Days() - all.low.Days());
    // No more parts than days, so none is empty. When the range ends before it starts, the number
    // is 0 or negative and the range stays whole; its query then finds nothing.
    const long parts = std::min<long>(kDetailParts, days);
    if (parts < 2)
        return {all};
    std::vector<StoryRange> out;
    odbc::COleDateTime low = all.low;
    for (long i = 1; i <= parts; ++i) {
        // Whole-number division keeps the cuts at midnight: 7 days give 7 * 1 / 2 = 3, a part of
        // three days and one of four. The last part takes the given end itself. Each part starts
        // where the one before ended, so no row is missed or read twice.
        const odbc::COleDateTime high =
            i == parts ? all.high : odbc::COleDateTime(all.low.Days() + static_cast<double>(days * i / parts));
        out.push_back({low, high});
        low = high;
    }
    return out;
}

} // namespace

void ReadStoryRows(const odbc::COleDateTime& from, const odbc::COleDateTime& to, StoryOrder order,
                   const std::function<void(const StoryRow&)>& row)
{
    // The lease lives until the last row was handed over. Errors from opening and reading both go
    // to the caller as DbException.
    odbc::ConnectionLease db = OpenSharedDatabase();
    ReadStoryRange(*db, DayRange(from, to), order, row);
}

// Reads the detail of the days from and to, both included, and replaces rows and totals. When a
// read fails, the rows before the failure are still returned, with false. When a connection cannot
// be opened, both outputs stay untouched.
bool FillDetail(const odbc::COleDateTime& from, const odbc::COleDateTime& to, bool showStations,
                std::vector<DetailRow>& rows, ReportTotals& totals)
{
    std::vector<StoryRange> parts;
    std::vector<odbc::ConnectionLease> leases;
    try {
        leases.push_back(OpenSharedDatabase());
        // SQLite in one process serialises much of its work between
        // connections, so two readers there cost more than one.
        parts = leases[0]->GetDialect() == odbc::Dialect::Sqlite ? std::vector<StoryRange>{DayRange(from, to)}
                                                                 : DetailParts(DayRange(from, to));
        // The connections are opened here, before any thread starts, so a failure needs no reader
        // to be stopped.
        while (leases.size() < parts.size())
            leases.push_back(OpenSharedDatabase());
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
    // Each part writes to its own builder and its own failure slot. Both vectors have their final
    // size before the threads start and are not resized, so the references into them stay valid
    // and no lock is needed.
    std::vector<DetailBuilder> builders(parts.size(), DetailBuilder(showStations));
    std::vector<std::optional<odbc::DbException>> failures(parts.size());
    auto readPart = [&](size_t i) {
        try {
            ReadStoryRange(*leases[i], parts[i], StoryOrder::ByDate, [&b = builders[i]](const StoryRow& r) { b.Add(r); });
        } catch (const odbc::DbException& e) {
            // Kept instead of shown, because this may run on another thread; the message comes
            // from the calling thread once the parts have ended.
            failures[i] = e;
        }
    };
    // Where no thread can be started the part is read here, when its
    // result is asked for.
    std::vector<std::future<void>> others;
    for (size_t i = 1; i < parts.size(); ++i)
        others.push_back(std::async(std::launch::async | std::launch::deferred, readPart, i));
    // The caller reads the first part itself, so a single part needs no further thread. After the
    // get() calls nothing writes to the builders or failures any more.
    readPart(0);
    for (std::future<void>& f : others)
        f.get();

    // What was read stays, up to the first part that failed.
    size_t kept = 0, total = 0;
    // The failed part is still counted, with the rows it got, and the ones after it are dropped.
    // If part 0 fails, kept ends at 1 and part 1 is left out even if it was read completely, since
    // its rows would follow a gap.
    while (kept < parts.size()) {
        total += builders[kept].rows.size();
        if (failures[kept++])
            break;
    }
    rows = std::move(builders[0].rows);
    rows.reserve(total);
    totals = builders[0].totals;
    for (size_t i = 1; i < kept; ++i) {
        std::move(builders[i].rows.begin(), builders[i].rows.end(), std::back_inserter(rows));
        totals.photos += builders[i].totals.photos;
        totals.prints += builders[i].totals.prints;
        totals.cd += builders[i].totals.cd;
        totals.files += builders[i].totals.files;
        totals.email += builders[i].totals.email;
    }
    // A connection whose read failed is not handed to the next operation; a
    // dead one takes the idle connections of its string with it.
    for (size_t i = 0; i < parts.size(); ++i)
        if (failures[i]) {
            if (failures[i]->IsConnectionError() || leases[i]->IsDead())
                leases[i]->MarkBroken();
            else
                leases[i].Discard();
        }
    // The first failure in day order is shown and ends the call, so two parts that lost the same
    // server give one message.
    for (const std::optional<odbc::DbException>& f : failures)
        if (f) {
            ShowDBError(*f);
            return false;
        }
    return true;
}

bool FillByOperator(const odbc::COleDateTime& from, const odbc::COleDateTime& to, bool showStations,
                    std::vector<OperatorRow>& rows)
{
    OperatorGrouper g(showStations);
    bool ok = true;
    try {
        // The order must be ByOperator, the one OperatorGrouper relies on. On an error Finish is
        // not reached, so the group open at that moment is left out and the groups closed before
        // it are returned.
        ReadStoryRows(from, to, StoryOrder::ByOperator, [&](const StoryRow& r) { g.Add(r); });
        g.Finish();
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        ok = false;
    }
    rows = std::move(g.rows);
    return ok;
}

bool QueryStoryByFormat(const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                        std::vector<std::string>& lines)
{
    FormatGrouper g;
    bool ok = true;
    try {
        ReadStoryRows(from, to, StoryOrder::ByFormat, [&](const StoryRow& r) { g.Add(r); });
        g.Finish();
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        ok = false;
    }
    // Appends, so lines the caller already holds stay in front. After an error these are the
    // groups closed until then, without the CD line.
    lines.insert(lines.end(), g.lines.begin(), g.lines.end());
    return ok;
}

std::vector<std::pair<std::string, std::string>> FillByFormat(const odbc::COleDateTime& from,
                                                              const odbc::COleDateTime& to)
{
    std::vector<std::string> lines;
    // The result is not passed on: an error has already been shown, and the caller gets the rows
    // there are.
    QueryStoryByFormat(from, to, lines);
    std::vector<std::pair<std::string, std::string>> rows;
    std::string format, count;
    for (const std::string& line : lines)
        if (SplitFormatLine(line, format, count))
            rows.emplace_back(format, count);
    return rows;
}

// Fixed-width columns between commas: day 05-03-2024, operator AB, 12 photos, 3 prints give
// "05-03-2024","    AB",   12,    3, and then the format in quotes. Longer values are not cut and
// widen their column.
std::string ReportLine(const std::string& date, const std::string& op, const std::string& imported,
                       const std::string& printed, const std::string& format)
{
    return "\"" + PadLeft(date, 10) + "\",\"" + PadLeft(op, 6) + "\"," + PadLeft(imported, 5) + ","
           + PadLeft(printed, 5) + ",\"" + format + "\"\r\n";
}

std::string ReportLine(const DetailRow& row) { return ReportLine(row.date, row.op, row.imported, row.printed, row.format); }

std::vector<std::string> ReportLines(const std::vector<DetailRow>& rows)
{
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const DetailRow& r : rows)
        lines.push_back(ReportLine(r));
    return lines;
}

// Leaves out the stations and appends to lines. On false the lines read before the error have been
// added.
bool BuildTodayReportLines(std::vector<std::string>& lines, threads::Clock& clock)
{
    const odbc::COleDateTime today = Today(clock);
    std::vector<DetailRow> rows;
    ReportTotals totals;
    const bool ok = FillDetail(today, today, false, rows, totals);
    for (const DetailRow& r : rows)
        lines.push_back(ReportLine(r));
    return ok;
}

// The folder is joined as it stands, so it must end in a slash, as the result of MakeReportFolder
// does.
std::string ReportFileName(const std::string& folder, const odbc::COleDateTime& day)
{
    return folder + "Report_" + IsoDay(day) + ".txt";
}

std::string ExportFileName(const odbc::COleDateTime& day) { return "Report " + IsoDay(day); }

bool WriteReportFile(const std::string& path, const std::vector<std::string>& lines, ReportFileMode mode,
                     std::string* error)
{
    // CreateNew fails when the name exists already, even as a symbolic link; the other mode
    // empties an existing file and writes it anew.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == ReportFileMode::CreateNew ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    // Takes the error number as a value, since a later call such as close may change errno before
    // the message is made.
    auto fail = [&](int err) {
        if (error)
            *error = "The report file " + path + " could not be written: " + std::strerror(err);
        return false;
    };
    if (fd < 0)
        return fail(errno);
    std::string all;
    for (const std::string& l : lines)
        all += l;
    size_t done = 0;
    // write may take less than it was offered, so the loop goes on from the bytes done. A call
    // interrupted by a signal is repeated.
    while (done < all.size()) {
        const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so it is reported as an input/output error.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides too.
    if (::close(fd) != 0)
        return fail(errno);
    return true;
}

std::string MakeReportFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (base.back() != '/')
        base += '/';
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards. The folder
    // is new and open to its owner alone.
    std::string pattern = base + "reportXXXXXX";
    if (!::mkdtemp(pattern.data()))
        return "";
    ::chmod(pattern.c_str(), 0700);
    return pattern + "/";
}

std::string ReportMailBody(const std::string& shopName, threads::Clock& clock)
{
    const odbc::COleDateTime now = odbc::COleDateTime::FromTimeT(clock.Now());
    const odbc::COleDateTime today = now.StartOfDay();
    std::string body = "Report " + shopName + " del " + SqlDateTimeLiteral(now);
    // Puts the format in 15 columns before the count: "10x15" is followed by 10 blanks, then ":
    // 12".
    auto addLines = [&body](const std::vector<std::string>& lines) {
        std::string format, count;
        for (const std::string& line : lines)
            if (SplitFormatLine(line, format, count))
                body += "\r\n" + PadRight(format, 15) + ": " + count;
    };
    std::vector<std::string> day;
    QueryStoryByFormat(today, today, day);
    addLines(day);
    // The second list runs from the first of the month up to and including today, so it contains
    // the day's counts as well. Its heading is left out when the month has no lines.
    const odbc::COleDateTime first(today.GetYear(), today.GetMonth(), 1);
    std::vector<std::string> month;
    QueryStoryByFormat(first, today, month);
    if (!month.empty()) {
        body += "\r\n\r\nReport dal " + SqlDateLiteral(first) + " al " + SqlDateLiteral(today);
        addLines(month);
    }
    return body;
}

MailResult SendReportMail(const std::string& file, threads::Clock& clock)
{
    // A server setting of blanks alone counts as not configured, which is a result of its own and
    // shows no message.
    const std::string server = Trimmed(profile::GetText(profile::exportcfg::SMTPServer));
    if (server.empty())
        return MailResult::NotConfigured;
    WaitCursor wait;
    const std::string shop = profile::GetText(profile::program::ShopName);
    const std::string name = shop.empty() ? "Strandino" : shop;
    mail::CMIMEMessage message;
    message.SetSender(profile::GetText(profile::exportcfg::Sender));
    message.AddRecipients(profile::GetText(profile::exportcfg::Recipient));
    message.SetSubject("Report " + name);
    message.SetBody(ReportMailBody(mail::SingleLine(name), clock));
    message.AttachFile(file);

    // The exchange runs on a thread of its own: a slow or silent server
    // holds up nothing but this wait, which ends with the client's time-out.
    auto sending = std::async(std::launch::async, [server, message] {
        mail::CSMTP smtp(server, 25);
        smtp.SetTimeoutSeconds(30);
        const bool ok = smtp.Send(message);
        return std::make_pair(ok, smtp.GetLastError());
    });
    const bool ui = OnUiThread();
    // On the user-interface thread the wait is cut into 20 ms steps with event processing between
    // them, so windows go on repainting. Mouse and keyboard events are held back until later, so
    // the operator cannot start another action from inside this call. Other threads have no events
    // to serve and wait in longer steps.
    while (sending.wait_for(std::chrono::milliseconds(ui ? 20 : 200)) != std::future_status::ready)
        if (ui)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const auto [ok, error] = sending.get();
    if (ok)
        return MailResult::Sent;
    ui::OperatorPrompt::Current().Ask(error, "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::None);
    return MailResult::Failed;
}

MailResult MailReportLines(const std::vector<std::string>& lines, threads::Clock& clock)
{
    // Asked before anything is written, so a station without mail makes no folder or file.
    // SendReportMail asks again because it can be called by itself.
    if (Trimmed(profile::GetText(profile::exportcfg::SMTPServer)).empty())
        return MailResult::NotConfigured;
    const std::string folder = MakeReportFolder();
    if (folder.empty()) {
        ShowReportError(std::string("The report could not be mailed: no temporary folder can be made (")
                        + std::strerror(errno) + ").");
        return MailResult::Failed;
    }
    const std::string file = ReportFileName(folder, Today(clock));
    std::string error;
    // Stays Failed unless the file was written and the sending gave its own result. After either
    // branch the file is removed before the folder, since rmdir takes only an empty one.
    MailResult result = MailResult::Failed;
    if (WriteReportFile(file, lines, ReportFileMode::CreateNew, &error))
        result = SendReportMail(file, clock);
    else
        ShowReportError("The report could not be mailed. " + error);
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    return result;
}

MailResult WriteDailyReport(threads::Clock& clock)
{
    std::vector<std::string> lines;
    // An error in reading has been shown by then; the mail goes out with the lines that were read,
    // and the result tells about the mailing alone.
    BuildTodayReportLines(lines, clock);
    return MailReportLines(lines, clock);
}

} // namespace tvx::spooler
