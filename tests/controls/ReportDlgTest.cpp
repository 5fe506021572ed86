/*
 * Seeds the "Story" table with a few rows and drives the report dialog over them, from the choice
 * of dates to the lists, totals, export, PDF and mail. ScriptedReportDlg answers the questions for
 * a file and a printer from its own fields, so nothing waits for a user. The steps share one
 * dialog and one message log, which makes their order matter: export works on the report of the
 * last confirmation, and the log is cleared before the mail step.
 */
#include "SpoolerTestApp.h"
#include "TestEnv.h"

#include "controls/ListBoxCtrl.h"
#include "controls/ReportDlg.h"
#include "spooler/SharedDatabase.h"

#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tvx;
using odbc::COleDateTime;

namespace {

// The report window with its two questions answered by the test: the
// export's file and the printer (a PDF file).
class ScriptedReportDlg : public controls::CReportDlg {
public:
    QString exportPath;
    // Keeps the name the dialog suggested, so the test can check it although the answer is always
    // exportPath.
    QString proposed;
    // Empty means that the user cancels the printer dialog.
    QString pdfPath;
    int printDialogs = 0;

protected:
    QString ChooseExportFile(const QString& proposedName) override
    {
        proposed = proposedName;
        return exportPath;
    }
    bool ChoosePrinter(QPrinter& printer) override
    {
        // Counted before the cancel check, so a cancelled dialog counts as well.
        ++printDialogs;
        if (pdfPath.isEmpty())
            return false;
        // The printer belongs to the caller and is changed in place; what the report then prints
        // goes into the PDF file.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
        return true;
    }
};

std::string ReadFile(const std::string& path)
{
    // Binary, so that the \r\n line ends of the export arrive unchanged on each platform. A file
    // that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::vector<std::string>> Rows(const controls::CListBoxCtrl* list)
{
    // Collects the cells as displayed, row by row, so that order, formatting and trailing blanks
    // are compared too.
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list->GetItemCount(); ++r) {
        rows.emplace_back();
        for (int c = 0; c < list->GetColumnCount(); ++c)
            rows.back().push_back(list->GetItemText(r, c).toStdString());
    }
    return rows;
}

class ReportDlgTest : public test::SharedDbTest {
protected:
    void SetUp() override
    {
        test::SharedDbTest::SetUp();
        // A fatal failure in the base SetUp leaves just that function, so it must be checked here
        // before the tables are touched.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(spooler::EnsureSharedTables());
        const COleDateTime d5(2026, 3, 5), d6(2026, 3, 6);
        // Chosen to hit the filters: "_ST" is a station row, hidden by default, and the row of 9
        // March lies outside the dates asked for. Operator "12" prints 3 and 2 on two days, which
        // must add up to 5.
        const struct { const char* op; COleDateTime date; int imported, printed, code; const char* product; } rows[] = {
            {"12", d5, 10, 3, 15, "Cornice"}, {"12", d6, 0, 2, 15, "Cornice"}, {"_ST", d5, 4, 4, 14, ""},
            {"CD 1", d5, 0, 2, 1003, ""},     {"13", d6, 1, 1, 2001, ""},      {"12", COleDateTime(2026, 3, 9), 9, 9, 14, ""},
        };
        for (const auto& r : rows)
            Exec("INSERT INTO \"Story\" ([OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], [PRODOTTO]) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {std::string(r.op), r.date, int32_t(r.imported), int32_t(r.printed), int32_t(r.code),
                  std::string(r.product)});
    }
};

} // namespace

TEST_P(ReportDlgTest, ConfermaFillsListsAndTotalsThenExportsAndPrints)
{
    ScriptedReportDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), "Report");
    EXPECT_EQ(dlg.DetailList()->GetColumnHeading(4), "Carta");
    EXPECT_EQ(dlg.DetailList()->GetColumnAlign(0), controls::CListBoxCtrl::kCenter);
    EXPECT_EQ(dlg.OperatorList()->GetColumnCount(), 3);
    EXPECT_EQ(dlg.FormatList()->GetColumnCount(), 2);

    // The times are misleading on purpose: the rows lie at midnight, so those of 5 March come
    // before 18:00. They are still expected, hence the range goes by whole days.
    dlg.SetDates(COleDateTime(2026, 3, 5, 18, 0, 0), COleDateTime(2026, 3, 6, 8, 0, 0));
    QTest::mouseClick(dlg.Button(1), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
    // Sorted by date, then operator, which is not the order of insertion. The format name keeps
    // its trailing blank here, while the two lists below show it without one.
    EXPECT_EQ(Rows(dlg.DetailList()), (std::vector<std::vector<std::string>>{
                                          {"05-03-2026", "12", "10", "3", "Cornice 15x22 "},
                                          {"05-03-2026", "CD 1", "0", "2", "CGE"},
                                          {"06-03-2026", "12", "0", "2", "Cornice 15x22 "},
                                          {"06-03-2026", "13", "1", "1", "EG"}}));
    EXPECT_EQ(Rows(dlg.OperatorList()), (std::vector<std::vector<std::string>>{
                                            {"12", "Cornice 15x22", "5"}, {"13", "EG", "1"}, {"CD 1", "CGE", "2"}}));
    // Groups by kind of product: the row that reads "CGE" in the other lists is counted under "CD"
    // here.
    EXPECT_EQ(Rows(dlg.FormatList()),
              (std::vector<std::vector<std::string>>{{"Cornice 15x22", "5"}, {"EG", "1"}, {"CD", "2"}}));
    using D = controls::CReportDlg;
    // Photos are 10 + 0 + 0 + 1 = 11. Prints are 3 + 2 = 5, since the CD's 2 and the 1 of code
    // 2001 go to totals of their own.
    EXPECT_EQ(dlg.TotalText(D::IDC_PHOTOS), "11");
    EXPECT_EQ(dlg.TotalText(D::IDC_PRINTS), "5");
    EXPECT_EQ(dlg.TotalText(D::IDC_CD), "2");
    EXPECT_EQ(dlg.TotalText(D::IDC_FILES), "0");
    EXPECT_EQ(dlg.TotalText(D::IDC_EMAIL), "1");
    // Lets pending events and painting finish before the window is grabbed.
    QTest::qWait(50);
    // A picture of the filled dialog for people to look at, when asked for.
    if (const char* shots = std::getenv("TAVOLUX_TEST_SHOTS"))
        dlg.grab().save(QString::fromUtf8(shots) + "/report-dialog.png");

    // "Postazioni" lists the station row too.
    dlg.SetShowStations(true);
    dlg.OnOK();
    EXPECT_EQ(dlg.DetailList()->GetItemCount(), 5);
    // The station row appears in the list, but its 4 prints stay out of the total.
    EXPECT_EQ(dlg.TotalText(D::IDC_PRINTS), "5");
    // Switched back and confirmed again, or the station row would turn up in the export below.
    dlg.SetShowStations(false);
    dlg.OnOK();

    // Export: the proposed name is today's, the file holds the report lines.
    test::TempDir dir;
    dlg.exportPath = QString::fromStdString(dir.file("export.txt"));
    QTest::mouseClick(dlg.Button(D::IDC_EXPORT), Qt::LeftButton);
    EXPECT_EQ(dlg.proposed.toStdString(), spooler::ExportFileName(COleDateTime::GetCurrentTime()));
    // The operator is padded on the left to 6 places and the numbers to 5; date and format keep
    // their length.
    EXPECT_EQ(ReadFile(dir.file("export.txt")),
              "\"05-03-2026\",\"    12\",   10,    3,\"Cornice 15x22 \"\r\n"
              "\"05-03-2026\",\"  CD 1\",    0,    2,\"CGE\"\r\n"
              "\"06-03-2026\",\"    12\",    0,    2,\"Cornice 15x22 \"\r\n"
              "\"06-03-2026\",\"    13\",    1,    1,\"EG\"\r\n");
    // A failed export says so.
    dlg.exportPath = QString::fromStdString(dir.file("missing/export.txt"));
    dlg.ExportReport();
    // Fatal on failure, because the next line reads the first log entry. It also shows that no
    // earlier step raised a message.
    ASSERT_EQ(prompt_->Count(), 1u);
    EXPECT_NE(prompt_->Log()[0].text.find("could not be written"), std::string::npos);

    // Print: cancel prints nothing; a PDF printer gets the list by operator.
    dlg.PrintReport();
    EXPECT_EQ(dlg.printDialogs, 1);
    dlg.pdfPath = QString::fromStdString(dir.file("report.pdf"));
    QTest::mouseClick(dlg.Button(D::IDC_PRINT), Qt::LeftButton);
    QProcess pdftotext;
    // Reads the PDF back with the external tool pdftotext, which must be installed; "-" sends the
    // text to standard output. If the tool does not start or takes over 30 seconds, the test ends
    // here.
    pdftotext.start("pdftotext", {dlg.pdfPath, "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const std::string text = pdftotext.readAllStandardOutput().toStdString();
    // The heading writes the dates without leading zeros, unlike the "05-03-2026" of the list.
    EXPECT_NE(text.find("REPORT dal ' 5/3/2026 ' al ' 6/3/2026 '"), std::string::npos) << text;
    EXPECT_NE(text.find("CD 1"), std::string::npos) << text;

    // Mail without a server: nothing happens, nothing is shown.
    prompt_->ClearLog();
    QTest::mouseClick(dlg.Button(D::IDC_SEND), Qt::LeftButton);
    EXPECT_EQ(prompt_->Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Db, ReportDlgTest, testing::Values(test::DbKind::Sqlite), test::DbParamName);
