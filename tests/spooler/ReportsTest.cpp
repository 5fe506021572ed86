/*
 * Tests the spooler's reports from rows in the "Story" table to format texts, lists, totals,
 * export files and mailed messages. Some tests need no database and check texts, files and mail
 * fields alone; the others insert rows, call the report functions and compare the results, with
 * the Reports and ReportMailDb suites run once per database kind. The mail tests send to a local
 * SMTP sink and read its maildir back, decoding body and attachment. Profile settings and TMPDIR
 * are shared state that must be in place before a report function is called.
 */
#include "SpoolerTestApp.h"
#include "TestEnv.h"

#include "platform/mail/SmtpMail.h"
#include "platform/odbc/ConnectionPool.h"
#include "spooler/Reports.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SqlLiterals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tvx;
using namespace tvx::spooler;
using odbc::COleDateTime;
using test::DbKind;

namespace {

// Bit 31, taken through int32_t so that the long is negative, as a 32-bit column gives it back: 14
// | kSplit is -2147483634. Split codes therefore come first in raw code order.
constexpr long kSplit = static_cast<long>(static_cast<int32_t>(0x80000000u));
constexpr long kSystem = 1L << 30;

// One "Story" record to insert; op and product are not owned, so their strings must outlive the
// Insert call.
struct Row {
    const char* op;
    COleDateTime date;
    long imported, printed, code;
    const char* product;  // nullptr: NULL
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gathers six bits per character in v and puts a byte out once eight are waiting. For "TWFu", T
// and W make 19 * 64 + 22 = 1238 in 12 bits; 1238 >> 4 is 77, "M", and the four bits left go into
// the next byte.
std::string Base64Decode(const std::string& text)
{
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        // Line breaks and the "=" padding are outside the alphabet and are skipped; bits left over
        // at the end give no byte.
        if (d < 0)
            continue;
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

// Undoes quoted-printable soft breaks and escapes (of a message whose
// lines end in LF, as the maildir stores them).
std::string QpDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "=" at a line end is a soft break: both characters go, so the two halves of the line
        // join. The line must end in LF alone, which Received ensures by dropping each CR.
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
            i += 1;
        } else if (text[i] == '=' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            // Two hex digits make one byte, so "=3D" gives "="; an "=" without a hex digit after
            // it is kept as it stands.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Base of the database tests: tmp_ serves as TMPDIR for the whole test, so TearDown can tell
// whether a report left its folder behind.
class Reports : public test::SharedDbTest {
protected:
    void SetUp() override
    {
        test::SharedDbTest::SetUp();
        // An ASSERT in the base SetUp only leaves that function, so the failure has to be checked
        // before going on.
        if (HasFatalFailure())
            return;
        // Temporary report folders go here, so a test sees what is left.
        setenv("TMPDIR", tmp_.str().c_str(), 1);
        ASSERT_TRUE(EnsureSharedTables());
    }
    void TearDown() override
    {
        EXPECT_TRUE(std::filesystem::is_empty(tmp_.path())) << "a report folder was left behind";
        unsetenv("TMPDIR");
        test::SharedDbTest::TearDown();
    }
    // Rows go in one by one, so [ID] follows the vector's order, which the expected lists rely on.
    // The numbers are bound as 32 bits, and a null product becomes SQL NULL rather than an empty
    // text.
    void Insert(const std::vector<Row>& rows)
    {
        for (const Row& r : rows)
            Exec("INSERT INTO \"Story\" ([OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], [PRODOTTO]) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {std::string(r.op), r.date, int32_t(r.imported), int32_t(r.printed), int32_t(r.code),
                  r.product ? odbc::SqlValue(std::string(r.product)) : odbc::SqlValue(odbc::SqlNull{})});
    }
    test::TempDir tmp_;
};

const COleDateTime d4(2026, 3, 4), d5(2026, 3, 5), d6(2026, 3, 6), d7(2026, 3, 7);

// Every code range, both flags with and without prints, products (NULL,
// empty, with a comma), station and CD operators, a group with 0 prints
// followed by another operator, rows outside the day range.
const std::vector<Row> kRows = {
    {"12", d5, 10, 3, 14, ""},
    {"12", d5, 0, 2, 15, "Cornice A"},
    {"12", d6, 0, 4, 15, "Cornice A"},
    {"12", d5, 0, 0, 14 | kSplit, ""},
    {"12", d6, 0, 5, 14 | kSplit, ""},
    {"12", d5, 0, 1, 16 | kSystem, "Pass"},
    {"12", d5, 0, 2, 13 | kSystem, ""},
    {"12", d5, 0, 0, 2003 | kSystem, ""},  // last group of "12", no prints
    {"13", d5, 0, 7, 14, ""},
    {"CD 1", d5, 0, 2, 1003, ""},
    {"99", d5, 0, 3, 1004, ""},
    {"_ST", d5, 5, 4, 14, ""},
    {"_ST", d5, 0, 6, 500, ""},
    {"_ST", d5, 0, 1, 1005, ""},
    {"99", d5, 2, 4, 2001, ""},
    {"_ST", d5, 0, 9, 2002, ""},
    {"99", d5, 0, 8, 0, ""},
    {"13", d5, 0, 3, 15, nullptr},
    {"13", d6, 0, 2, 15, ""},
    {"12", d4, 100, 100, 14, ""},
    {"12", d7, 100, 100, 14, ""},
    {"99", d5, 0, 1, 12, "Foto, grande"},
};

} // namespace

// The text is built from product, paper name and flags, and the detail form adds a blank after a
// product. Code 14 with both flags, 2 prints and product "P" gives "P 10x15 Split System "; with 0
// prints the flags are left out. Code 16 shows the product alone, or "Supporto" without one. Code
// 17 has no name and gives nothing, while 2004 with product "X" leaves only the detail blank.
TEST(ReportFormat, FormatTextsOfEveryRange)
{
    struct Case { long code, printed; const char* product; const char* detail; const char* grouped; };
    const Case cases[] = {
        {15, 1, "Cornice", "Cornice 15x22 ", "Cornice 15x22"},
        {15, 1, "", "15x22", "15x22"},
        {16, 1, "Pass", "Pass ", "Pass"},
        {16, 1, "", "Supporto", "Supporto"},
        {16 | kSystem, 1, "", "Supporto", "Supporto"},
        {1, 1, "", "A", "A"},
        {1000, 1, "", "CP", "CP"},
        {1006, 1, "", "CARTOVIA", "CARTOVIA"},
        {2000, 1, "", "EP", "EP"},
        {2003, 1, "", "EGE", "EGE"},
        {0, 1, "", "", ""},
        {17, 1, "", "", ""},
        {1007, 1, "", "", ""},
        {2004, 1, "X", " ", ""},
        {14 | kSplit, 2, "", "10x15 Split", "10x15 Split"},
        {14 | kSplit, 0, "", "10x15", "10x15"},
        {14 | kSplit | kSystem, 2, "P", "P 10x15 Split System ", "P 10x15 Split System"},
        {14 | kSystem, 0, "", "10x15", "10x15"},
        {500 | kSplit, 1, "", " Split", " Split"},
    };
    for (const Case& c : cases) {
        // The last argument picks the form: true for the detail list, false for the grouped ones.
        EXPECT_EQ(StoryFormatText(c.code, c.printed, c.product, true), c.detail) << c.code;
        EXPECT_EQ(StoryFormatText(c.code, c.printed, c.product, false), c.grouped) << c.code;
    }
}

TEST(ReportFormat, ReportLinesAndFilesByteForByte)
{
    // Operator right-aligned to 6 and the two counts to 5, only the counts unquoted, each line
    // ended by CR LF; the trailing blank of the detail format is kept.
    EXPECT_EQ(ReportLine({"05-03-2026", "12", "10", "3", "Cornice A 15x22 "}),
              "\"05-03-2026\",\"    12\",   10,    3,\"Cornice A 15x22 \"\r\n");
    // Wider fields are not cut.
    EXPECT_EQ(ReportLine("05-03-2026", "CD 1234", "123456", "7", ""),
              "\"05-03-2026\",\"CD 1234\",123456,    7,\"\"\r\n");
    EXPECT_EQ(ReportFileName("/x/", COleDateTime(2026, 3, 5, 10, 0, 0)), "/x/Report_2026-03-05.txt");
    EXPECT_EQ(ExportFileName(COleDateTime(2026, 12, 1)), "Report 2026-12-01");

    test::TempDir dir;
    const std::string file = dir.file("r.txt");
    const std::vector<std::string> lines = ReportLines({{"05-03-2026", "12", "1", "2", "A"}, {"06-03-2026", "9", "0", "0", ""}});
    ASSERT_TRUE(WriteReportFile(file, lines, ReportFileMode::CreateNew));
    EXPECT_EQ(ReadFile(file), "\"05-03-2026\",\"    12\",    1,    2,\"A\"\r\n\"06-03-2026\",\"     9\",    0,    0,\"\"\r\n");
    // A new report never replaces a file; a confirmed export does.
    std::string error;
    EXPECT_FALSE(WriteReportFile(file, {"x"}, ReportFileMode::CreateNew, &error));
    EXPECT_NE(error.find("could not be written"), std::string::npos);
    EXPECT_TRUE(WriteReportFile(file, {"x\r\n"}, ReportFileMode::Replace));
    EXPECT_EQ(ReadFile(file), "x\r\n");
    EXPECT_FALSE(WriteReportFile(dir.file("no/such/folder.txt"), lines, ReportFileMode::Replace, &error));

    // MakeReportFolder takes its parent from TMPDIR; the path comes back with a closing slash, and
    // only the owner has rights on the folder.
    setenv("TMPDIR", dir.str().c_str(), 1);
    const std::string folder = MakeReportFolder();
    unsetenv("TMPDIR");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder.rfind(dir.str(), 0), 0u);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::filesystem::remove(folder);
}

TEST(ReportMail, HeaderFieldsAreSingleLinesAndRecipientsSplit)
{
    mail::CMIMEMessage m;
    // Only CR and LF are removed; the text behind them stays, joined to the same line, so it does
    // not become a header of its own.
    m.SetSender("Kiosk <kiosk@example.org>\r\nBcc: x@example.org");
    // Semicolons and commas both separate, blanks and line ends around an entry go, and empty
    // entries such as the one in ",," are dropped.
    m.AddRecipients(" a@example.org; B <b@example.org> ,, c@example.org\r\n;");
    m.SetSubject("Report Shop\r\nBcc: evil@example.org");
    EXPECT_EQ(m.Sender(), "Kiosk <kiosk@example.org>Bcc: x@example.org");
    EXPECT_EQ(m.Recipients(), (std::vector<std::string>{"a@example.org", "B <b@example.org>", "c@example.org"}));
    EXPECT_EQ(m.Subject(), "Report ShopBcc: evil@example.org");
    EXPECT_EQ(mail::MailAddress("B <b@example.org>"), "b@example.org");

    struct Case { const char* setting; const char* host; int port; };
    // Without a port it is 25. A text with several colons and no brackets is taken whole as an
    // IPv6 address and gets brackets, so "::1" is not read as a host with port 1.
    const Case cases[] = {{"mail.example.org", "mail.example.org", 25}, {" 10.0.0.1:2525 ", "10.0.0.1", 2525},
                          {"[::1]:26", "[::1]", 26}, {"::1", "[::1]", 25}};
    for (const Case& c : cases) {
        mail::CSMTP s(c.setting);
        EXPECT_EQ(s.Host(), c.host) << c.setting;
        EXPECT_EQ(s.Port(), c.port) << c.setting;
    }
    // A name that would change the address of the request is refused.
    mail::CSMTP bad("evil.example.org/path?x@y");
    mail::CMIMEMessage to;
    to.AddRecipients("a@example.org");
    EXPECT_FALSE(bad.Send(to));
    EXPECT_NE(bad.GetLastError().find("Invalid SMTP server"), std::string::npos);
}

TEST_P(Reports, DetailGroupsAndTotalsFollowTheRules)
{
    // One data set serves the detail list, the totals and the groupings. Detail keeps rows with 0
    // prints and rows whose code has no name.
    Insert(kRows);
    const std::string D5 = "05-03-2026", D6 = "06-03-2026";
    const std::vector<DetailRow> detail = {
        {D5, "12", "10", "3", "10x15"},
        {D5, "12", "0", "2", "Cornice A 15x22 "},
        {D5, "12", "0", "0", "10x15"},
        {D5, "12", "0", "1", "Pass "},
        {D5, "12", "0", "2", "13x18 System"},
        {D5, "12", "0", "0", "EGE"},
        {D5, "13", "0", "7", "10x15"},
        {D5, "CD 1", "0", "2", "CGE"},
        {D5, "99", "0", "3", "QR"},
        {D5, "99", "2", "4", "EG"},
        {D5, "99", "0", "8", ""},
        {D5, "13", "0", "3", "15x22"},
        {D5, "99", "0", "1", "Foto, grande 9x13 "},
        {D6, "12", "0", "4", "Cornice A 15x22 "},
        {D6, "12", "0", "5", "10x15 Split"},
        {D6, "13", "0", "2", "15x22"},
    };
    std::vector<DetailRow> rows;
    ReportTotals totals;
    // The to date's time of day does not matter: the whole day counts.
    ASSERT_TRUE(FillDetail(d5, COleDateTime(2026, 3, 6, 23, 59, 59), false, rows, totals));
    EXPECT_EQ(rows, detail);
    // In the order photos, Stampe, CD, File, Email: 10 + 2 imported; 38 prints, among them the 8
    // of code 0; 2 of code 1003; 3 of code 1004; 4 of code 2001.
    EXPECT_EQ(totals, (ReportTotals{12, 38, 2, 3, 4}));

    // Station rows: listed, never in Scatti, CD or Email; their codes
    // outside the ranges add to Stampe and their exports to File.
    ASSERT_TRUE(FillDetail(d5, d6, true, rows, totals));
    // FillDetail replaces what rows held: 16 + 4 = 20, not 36.
    EXPECT_EQ(rows.size(), detail.size() + 4);
    EXPECT_EQ(rows[9], (DetailRow{D5, "_ST", "5", "4", "10x15"}));
    // 38 + 6 (code 500) gives 44 and 3 + 1 (code 1005) gives 4; the station's 4 prints of code 14,
    // 9 of code 2002 and 5 imported photos add nothing.
    EXPECT_EQ(totals, (ReportTotals{12, 44, 2, 4, 4}));

    // Without a from date every earlier day counts.
    ASSERT_TRUE(FillDetail(COleDateTime::Invalid(), d6, false, rows, totals));
    EXPECT_EQ(rows.size(), detail.size() + 1);
    EXPECT_EQ(totals.photos, 112);

    // Grouped: equal operator, raw code and product; the group of "12" with
    // no prints is dropped and "13" starts its own; a NULL product groups
    // with the empty one; empty format texts give no row.
    const std::vector<OperatorRow> byOperator = {
        {"12", "10x15 Split", 5}, {"12", "10x15", 3},  {"12", "Cornice A 15x22", 6}, {"12", "13x18 System", 2},
        {"12", "Pass", 1},        {"13", "10x15", 7},  {"13", "15x22", 5},           {"99", "Foto, grande 9x13", 1},
        {"99", "QR", 3},          {"99", "EG", 4},     {"CD 1", "CGE", 2},
    };
    std::vector<OperatorRow> groups;
    ASSERT_TRUE(FillByOperator(d5, d6, false, groups));
    EXPECT_EQ(groups, byOperator);
    ASSERT_TRUE(FillByOperator(d5, d6, true, groups));
    std::vector<OperatorRow> withStations = byOperator;
    withStations.push_back({"_ST", "10x15", 4});
    withStations.push_back({"_ST", "BAD", 1});
    withStations.push_back({"_ST", "EPE", 9});
    EXPECT_EQ(groups, withStations);

    // QueryStoryByFormat appends, unlike the two fills above. It groups across operators and
    // leaves stations out: 10x15 is 3 + 7 = 10 without the 4 of "_ST". The CD prints come as a
    // closing line.
    std::vector<std::string> lines{"kept"};
    ASSERT_TRUE(QueryStoryByFormat(d5, d6, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "10x15 Split,5", "Foto, grande 9x13,1", "10x15,10", "15x22,5",
                                               "Cornice A 15x22,6", "QR,3", "EG,4", "13x18 System,2", "Pass,1", "CD,2"}));
    const auto byFormat = FillByFormat(d5, d6);
    ASSERT_EQ(byFormat.size(), 10u);
    // The format text holds a comma itself, so the count has to be split off at the last one.
    EXPECT_EQ(byFormat[1], std::make_pair(std::string("Foto, grande 9x13"), std::string("1")));
    EXPECT_EQ(byFormat[9], std::make_pair(std::string("CD"), std::string("2")));
    EXPECT_EQ(prompt_->Count(), 0u);
}

// A range of many days may be read in parts: the list must still be in day
// and [ID] order across the joins, with nothing lost or doubled at the
// midnight between two days, and the totals those of every row.
TEST_P(Reports, DetailOfManyDaysKeepsDayAndIdOrder)
{
    std::vector<Row> rows;
    // Later days first, so that [ID] order is not day order; each day has a
    // row at its first and at its last second and two rows of one moment.
    for (int day = 9; day >= 1; --day)
        for (const auto& [h, m, s] : {std::tuple{23, 59, 59}, std::tuple{0, 0, 0}, std::tuple{12, 0, 0}, std::tuple{12, 0, 0}})
            rows.push_back({nullptr, COleDateTime(2026, 3, day, h, m, s), day, 1, 14, ""});
    // Row keeps bare pointers, so ops is filled completely first: growing the vector can move
    // short strings, and a c_str() taken earlier would dangle.
    std::vector<std::string> ops;
    for (size_t i = 0; i < rows.size(); ++i)
        ops.push_back("r" + std::to_string(i));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].op = ops[i].c_str();
    Insert(rows);
    Insert({{"before", COleDateTime(2026, 2, 28, 23, 59, 59), 1000, 1, 14, ""},
            {"after", COleDateTime(2026, 3, 10), 1000, 1, 14, ""}});

    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so the two rows of 12:00 keep their insert order, which is the [ID] order the list
    // must show for equal moments.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows[a].date < rows[b].date; });
    std::vector<DetailRow> expected;
    for (size_t i : order) {
        char day[16];
        std::snprintf(day, sizeof day, "%02d-03-2026", rows[i].date.GetDay());
        expected.push_back({day, rows[i].op, std::to_string(rows[i].imported), "1", "10x15"});
    }
    std::vector<DetailRow> got;
    ReportTotals totals;
    // The from date carries 08:00, yet the midnight row of day 1 is expected: its time of day is
    // ignored as well.
    ASSERT_TRUE(FillDetail(COleDateTime(2026, 3, 1, 8, 0, 0), COleDateTime(2026, 3, 9), false, got, totals));
    EXPECT_EQ(got, expected);
    // Each of days 1 to 9 has four rows that import the day number: 4 * (1 + ... + 9) = 180, with
    // one print in each of the 36 rows.
    EXPECT_EQ(totals, (ReportTotals{4 * 45, 36, 0, 0, 0}));
    EXPECT_EQ(prompt_->Count(), 0u);
}

TEST_P(Reports, DatabaseErrorIsShownOnceAndListsStayEmpty)
{
    Exec("DROP TABLE \"Story\"");
    // Rows and totals start filled, so the test shows that a failed read clears both instead of
    // handing back old figures.
    std::vector<DetailRow> rows{{"x", "x", "x", "x", "x"}};
    ReportTotals totals{1, 1, 1, 1, 1};
    EXPECT_FALSE(FillDetail(d5, d6, false, rows, totals));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(totals, ReportTotals{});
    ASSERT_EQ(prompt_->Count(), 1u);
    EXPECT_EQ(prompt_->Log()[0].text.rfind("ODBC Error:\n\n Error Code: ", 0), 0u);
    EXPECT_EQ(prompt_->Log()[0].icon, ui::PromptIcon::Warning);
}

class ReportMailDb : public Reports {
protected:
    void SetUp() override
    {
        Reports::SetUp();
        if (HasFatalFailure())
            return;
        const char* port = std::getenv("TAVOLUX_TEST_SMTP_PORT");
        const char* dir = std::getenv("TAVOLUX_TEST_SMTP_MAILDIR");
        ASSERT_TRUE(port && dir) << "TAVOLUX_TEST_SMTP_PORT is not set (scripts/test starts the SMTP sink)";
        server_ = std::string("127.0.0.1:") + port;
        maildir_ = dir;
        // Each test finds its own messages by a shop name of its own.
        token_ = "Shop-" + test::DbKindName(GetParam()) + "-" + std::to_string(getpid()) + "-"
                 + testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : token_)
            if (c == '/')
                c = '-';
    }
    // The messages received that name the token.
    std::vector<std::string> Received()
    {
        std::vector<std::string> found;
        std::error_code ec;
        // With the error code, a maildir that does not exist gives an empty list instead of an
        // exception.
        for (const auto& e : std::filesystem::directory_iterator(maildir_ + "/new", ec)) {
            const std::string text = ReadFile(e.path().string());
            if (text.find(token_) != std::string::npos)
                found.push_back(text);
        }
        // The maildir ends lines with LF alone.
        for (std::string& m : found) {
            std::string lf;
            for (char c : m)
                if (c != '\r')
                    lf += c;
            m = lf;
        }
        return found;
    }
    std::string server_, maildir_, token_;
};

TEST_P(ReportMailDb, DailyReportIsMailedWithTodayMonthAndTheFile)
{
    const COleDateTime today = COleDateTime::GetCurrentTime().StartOfDay();
    const COleDateTime first(today.GetYear(), today.GetMonth(), 1);
    // On the first of the month the row dated first is also one of today's, so the expected lists
    // get an extra 10x15 line.
    const bool firstDay = today.GetDay() == 1;
    Insert({{"12", today, 4, 3, 15, "Cornice"},
            {"_ST", today, 1, 1, 14, ""},
            {"12", today, 0, 0, 2000, ""},
            {"13", today, 0, 2, 2000, ""},
            {"CD 9", today, 0, 1, 1003, ""},
            {"12", first, 0, 5, 14, ""}});
    std::vector<std::string> lines;
    // The station row stays out, while the "EP" row with 0 prints is listed; the grouped mail body
    // below does not count it.
    ASSERT_TRUE(BuildTodayReportLines(lines));
    const std::string day = SqlDateLiteral(today);
    char dayText[16];
    std::snprintf(dayText, sizeof dayText, "%02d-%02d-%04d", today.GetDay(), today.GetMonth(), today.GetYear());
    std::vector<std::string> expected = {
        ReportLine(dayText, "12", "4", "3", "Cornice 15x22 "),
        ReportLine(dayText, "12", "0", "0", "EP"),
        ReportLine(dayText, "13", "0", "2", "EP"),
        ReportLine(dayText, "CD 9", "0", "1", "CGE"),
    };
    if (firstDay)
        expected.push_back(ReportLine(dayText, "12", "0", "5", "10x15"));
    EXPECT_EQ(lines, expected);

    profile::SetText(profile::exportcfg::SMTPServer, server_);
    profile::SetText(profile::exportcfg::Sender, "Kiosk <kiosk@example.org>");
    profile::SetText(profile::exportcfg::Recipient, "boss@example.org; office@example.org");
    profile::SetText(profile::program::ShopName, token_);
    EXPECT_EQ(WriteDailyReport(), MailResult::Sent);
    EXPECT_EQ(prompt_->Count(), 0u);

    const std::vector<std::string> got = Received();
    ASSERT_EQ(got.size(), 1u);
    const std::string& msg = got[0];
    EXPECT_NE(msg.find("Subject: Report " + token_ + "\n"), std::string::npos) << msg;
    EXPECT_NE(msg.find("From: Kiosk <kiosk@example.org>"), std::string::npos);
    EXPECT_NE(msg.find("X-RcptTo: boss@example.org, office@example.org"), std::string::npos) << msg;
    const std::string body = QpDecode(msg);
    // Today: "EP" of "12" has no prints and "13" keeps its own.
    std::string todayBlock = "\nCornice 15x22  : 3\nEP             : 2";
    if (firstDay)
        todayBlock = "\n10x15          : 5" + todayBlock;
    todayBlock += "\nCD             : 1";
    EXPECT_NE(body.find("Report " + token_ + " del '"), std::string::npos) << body;
    EXPECT_NE(body.find(todayBlock), std::string::npos) << body;
    // The month block has the 10x15 row of the first on any day; today's block has it only when
    // today is the first.
    std::string month = "\n\nReport dal " + SqlDateLiteral(first) + " al " + day
                        + "\n10x15          : 5\nCornice 15x22  : 3\nEP             : 2\nCD             : 1";
    EXPECT_NE(body.find(month), std::string::npos) << body;

    // The attachment holds the report lines as written.
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", today.GetYear(), today.GetMonth(), today.GetDay());
    const size_t att = msg.find("filename=\"Report_" + std::string(iso) + ".txt\"");
    ASSERT_NE(att, std::string::npos) << msg;
    // The part's data start after the blank line that ends its headers and stop before the next
    // boundary; base64 has no "-", so the search cannot stop earlier. Base64Decode skips the line
    // breaks inside.
    const size_t start = msg.find("\n\n", att) + 2;
    const size_t end = msg.find("\n--", start);
    std::string all;
    for (const std::string& l : expected)
        all += l;
    EXPECT_EQ(Base64Decode(msg.substr(start, end - start)), all);
}

TEST_P(ReportMailDb, MailFailuresAndHeaderInjection)
{
    const COleDateTime today = COleDateTime::GetCurrentTime().StartOfDay();
    Insert({{"12", today, 1, 1, 14, ""}});

    // No server: nothing is written, sent or shown.
    profile::SetText(profile::exportcfg::SMTPServer, "  ");
    EXPECT_EQ(WriteDailyReport(), MailResult::NotConfigured);
    EXPECT_EQ(prompt_->Count(), 0u);

    // A shop name holding CR LF adds no header.
    profile::SetText(profile::exportcfg::SMTPServer, server_);
    profile::SetText(profile::exportcfg::Sender, "kiosk@example.org");
    profile::SetText(profile::exportcfg::Recipient, "boss@example.org");
    profile::SetText(profile::program::ShopName, token_ + "\r\nBcc: spy@example.org");
    EXPECT_EQ(WriteDailyReport(), MailResult::Sent);
    std::vector<std::string> got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find("\nBcc:"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].find("spy@example.org>"), std::string::npos);
    EXPECT_NE(got[0].find("Subject: Report " + token_ + "Bcc: spy@example.org\n"), std::string::npos);

    // A recipient the server refuses: one box with the client's error.
    profile::SetText(profile::program::ShopName, token_ + "-refused");
    // The shop name still contains token_, so the last Received call would find this message too
    // had it been stored.
    profile::SetText(profile::exportcfg::Recipient, "refuse@example.org");
    EXPECT_EQ(WriteDailyReport(), MailResult::Failed);
    ASSERT_EQ(prompt_->Count(), 1u);
    EXPECT_NE(prompt_->Log()[0].text.find("550"), std::string::npos) << prompt_->Log()[0].text;

    // Nobody listening: one box again.
    prompt_->ClearLog();
    profile::SetText(profile::exportcfg::Recipient, "boss@example.org");
    profile::SetText(profile::exportcfg::SMTPServer, "127.0.0.1:1");
    EXPECT_EQ(WriteDailyReport(), MailResult::Failed);
    ASSERT_EQ(prompt_->Count(), 1u);
    EXPECT_FALSE(prompt_->Log()[0].text.empty());
    EXPECT_EQ(Received().size(), 1u);
}

// Parameterised tests belong to the suite they name, so ReportMailDb, though derived from Reports,
// needs its own line and does not repeat the Reports tests.
INSTANTIATE_TEST_SUITE_P(Db, Reports, test::DbKinds(), test::DbParamName);
INSTANTIATE_TEST_SUITE_P(Db, ReportMailDb, test::DbKinds(), test::DbParamName);

// Texts longer than a station writes (another program's rows in an embedded
// database) come whole.
// The embedded database keeps days as texts, of any form another program
// may have written.
class ReportsSqlite : public ::testing::Test {
protected:
    // The connection string goes into the profile before EnsureSharedTables, which is given no
    // connection. c is a separate one to the same database, for inserting rows directly.
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error();
        profile::SetText(profile::database::OdbcDefaultConnection, db.ConnectionString());
        ui::OperatorPrompt::Install(prompt);
        ASSERT_TRUE(EnsureSharedTables());
        c.Open(db.ConnectionString());
    }
    // c and the pooled connections are closed before db, a member, is destroyed. The fresh prompt
    // replaces this test's own, so later messages do not go to its log.
    void TearDown() override
    {
        c.Close();
        odbc::ConnectionPool::Instance().Clear();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    }
    test::SpoolerTestApp app;
    test::TestDatabase db{DbKind::Sqlite};
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
    odbc::OdbcConnection c;
};

TEST_F(ReportsSqlite, OverlongTextsAreReadWhole)
{
    const std::string op(1500, 'o'), product(3000, 'p');
    {
        odbc::OdbcStatement st(c);
        st.Prepare("INSERT INTO \"Story\" ([OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], [PRODOTTO]) "
                   "VALUES (?, ?, 1, 2, 15, ?)");
        st.BindAll({op, d5, product});
        st.Execute();
    }
    std::vector<DetailRow> rows;
    ReportTotals totals;
    ASSERT_TRUE(FillDetail(d5, d5, false, rows, totals));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].op, op);
    EXPECT_EQ(rows[0].format, product + " 15x22 ");
    EXPECT_EQ(prompt->Count(), 0u);
}

TEST_F(ReportsSqlite, DaysStoredInOtherFormsKeepTheirDay)
{
    // The operator names the form; the list is sorted by the stored text.
    const char* const days[] = {"2026-03-05 10:00:00.000", "2026-03-05T11:00:00", "2026-03-05 12:00",
                                "2026-03-05 13:00:00.5",   "2026-03-05 23:59:59.999", "2026-03-06",
                                "2026-03-06 00:00:00",     "2026-12-31 00:00:00"};
    // The day is bound as text, so each form is stored as written; the same string as operator
    // tells in the result which row it was.
    for (const char* day : days) {
        odbc::OdbcStatement st(c);
        st.Prepare("INSERT INTO \"Story\" ([OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], [PRODOTTO]) "
                   "VALUES (?, ?, 1, 1, 14, '')");
        st.BindAll({std::string(day), std::string(day)});
        st.Execute();
    }
    std::vector<DetailRow> rows;
    ReportTotals totals;
    ASSERT_TRUE(FillDetail(d5, COleDateTime(2026, 12, 31), false, rows, totals));
    std::vector<std::pair<std::string, std::string>> got;
    for (const DetailRow& r : rows)
        got.emplace_back(r.op, r.date);
    // Text order differs from time order: a blank sorts before "T", so 11:00 with "T" follows
    // 23:59:59.999, and the bare "2026-03-06" precedes its longer form. 23:59:59.999 stays on the
    // 5th and is not rounded up.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"2026-03-05 10:00:00.000", "05-03-2026"}, {"2026-03-05 12:00", "05-03-2026"},
                       {"2026-03-05 13:00:00.5", "05-03-2026"},   {"2026-03-05 23:59:59.999", "05-03-2026"},
                       {"2026-03-05T11:00:00", "05-03-2026"},     {"2026-03-06", "06-03-2026"},
                       {"2026-03-06 00:00:00", "06-03-2026"},     {"2026-12-31 00:00:00", "31-12-2026"}}));
    EXPECT_EQ(totals.photos, 8);
    EXPECT_EQ(prompt->Count(), 0u);
}
