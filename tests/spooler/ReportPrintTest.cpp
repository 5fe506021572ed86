/*
 * Checks the printed report at two levels: its header and line texts as plain strings, then whole
 * PDF files that are printed and read back with the outside tools pdftotext and pdffonts. The PDF
 * tests first ask SetupPrintPage how many lines fit, through a probe painter that ends before
 * PrintReport starts, and derive the expected page split from that number. PdfPages, PdfFonts and
 * Count turn the finished file into texts and numbers that can be compared.
 */
#include "TestEnv.h"

#include "app/KeyWinApp.h"
#include "spooler/ReportPrint.h"

#include <QFontInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

using namespace tvx;
using namespace tvx::spooler;
using odbc::COleDateTime;

namespace {

// What an independent reader finds in a PDF: pdftotext's text in reading
// order, runs of blanks made one (its column guess is approximate), pages
// split at form feeds.
std::vector<std::string> PdfPages(const std::string& pdf)
{
    QProcess p;
    p.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    // Waits up to 30 seconds; a tool that cannot be started fails here too.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::string text;
    // A blank is kept only when the character before it is not one, so a padded column shrinks to
    // a single blank while line ends stay.
    for (char c : p.readAllStandardOutput().toStdString())
        if (c != ' ' || text.empty() || text.back() != ' ')
            text += c;
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(text.substr(start, ff - start));
    // pdftotext ends a page with a form feed, so what follows the last one counts as a page only
    // if it holds more than newlines.
    if (start < text.size() && text.find_first_not_of("\n", start) != std::string::npos)
        pages.push_back(text.substr(start));
    return pages;
}

std::string PdfFonts(const std::string& pdf)
{
    QProcess p;
    p.start("pdffonts", {QString::fromStdString(pdf)});
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.readAllStandardOutput().toStdString();
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // Advancing by one character counts overlapping matches too: "aaa" holds "aa" twice.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(ReportPrint, HeaderAndLineTexts)
{
    const COleDateTime from(2026, 3, 5), to(2026, 3, 16);
    const std::string h = ReportPageHeader(from, to, 1);
    // The blanks shrink as the number grows: 40 characters of date range, 35 blanks and the 6 of
    // "Pag. 1" make 81; with "Pag. 12345" the blanks are 31.
    EXPECT_EQ(h.size(), 81u);
    EXPECT_EQ(h.rfind("REPORT dal ' 5/3/2026 ' al ' 16/3/2026 '", 0), 0u);
    EXPECT_EQ(h.substr(h.size() - 6), "Pag. 1");
    EXPECT_EQ(ReportPageHeader(from, to, 12345).size(), 81u);
    // No room: no blanks, nothing cut.
    EXPECT_EQ(ReportPageHeader(from, to, 1234567890).find("'Pag."), std::string::npos);
    EXPECT_NE(ReportPageHeader(COleDateTime::Invalid(), to, 1).find("' -1/-1/-1 '"), std::string::npos);
    // Operator padded to 30, a blank, paper padded to 12, six blanks, count padded to 8.
    EXPECT_EQ(ReportPrintLine({"12", "10x15", 7}),
              "12" + std::string(28, ' ') + " " + "10x15" + std::string(7, ' ') + "      " + "7" + std::string(7, ' '));
    // Long texts are not cut.
    EXPECT_EQ(ReportPrintLine({std::string(31, 'o'), "Cornice 15x22", 12345678}),
              std::string(31, 'o') + " Cornice 15x22      12345678");
}

TEST(ReportPrint, PdfHasHeaderPageNumbersAndLinesOnTwoPages)
{
    app::CKeyWinApp app;
    test::TempDir dir;
    const std::string pdf = dir.file("report.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageSize(QPageSize(QPageSize::A4));

    int perPage = 0;
    {
        QPainter probe(&printer);
        const ReportPageSetup s = SetupPrintPage(probe);
        perPage = s.linesPerPage;
        EXPECT_GT(s.lineHeight, 0);
        EXPECT_GT(s.leftMargin, 0);
        EXPECT_LT(s.textWidth, printer.width());
        // Nine line heights of the page are held back; the rest, rounded down, carries report
        // lines.
        EXPECT_EQ(perPage, (printer.height() - 9 * s.lineHeight) / s.lineHeight);
        EXPECT_TRUE(QFontInfo(s.font).fixedPitch());
        probe.end();
    }
    ASSERT_GT(perPage, 10);
    std::vector<OperatorRow> rows;
    // Five rows more than fit, so the second page must hold exactly 5.
    for (int i = 0; i < perPage + 5; ++i)
        rows.push_back({"OP" + std::to_string(i), i % 2 ? "10x15 Split" : "Cornice 15x22", i + 1});
    QPrinter out(QPrinter::HighResolution);
    out.setOutputFormat(QPrinter::PdfFormat);
    out.setOutputFileName(QString::fromStdString(pdf));
    out.setPageSize(QPageSize(QPageSize::A4));
    ASSERT_TRUE(PrintReport(out, COleDateTime(2026, 3, 5), COleDateTime(2026, 3, 6), rows));

    const std::vector<std::string> pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    for (int p = 0; p < 2; ++p) {
        const std::string& text = pages[static_cast<size_t>(p)];
        EXPECT_NE(text.find("REPORT dal ' 5/3/2026 ' al ' 6/3/2026 '"), std::string::npos) << text;
        EXPECT_NE(text.find("Pag. " + std::to_string(p + 1)), std::string::npos) << text;
        EXPECT_NE(text.find("Operatore Carta Stampe"), std::string::npos) << text;
        // The header comes before the lines.
        EXPECT_LT(text.find("Pag."), text.find("OP"));
    }
    // The match is case-sensitive, so "Operatore" and "REPORT" in the header add nothing.
    EXPECT_EQ(Count(pages[0], "OP"), static_cast<size_t>(perPage));
    EXPECT_EQ(Count(pages[1], "OP"), 5u);
    EXPECT_NE(pages[0].find("OP0 Cornice 15x22 1\n"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("OP" + std::to_string(perPage + 4)), std::string::npos);
    // "Courier New" comes out as the metric-compatible Liberation Mono.
    EXPECT_NE(PdfFonts(pdf).find("LiberationMono"), std::string::npos) << PdfFonts(pdf);
}

TEST(ReportPrint, PageTooSmallForTheHeaderPrintsOneLinePerPage)
{
    app::CKeyWinApp app;
    test::TempDir dir;
    const std::string pdf = dir.file("tiny.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    // A page 20 mm high has no room for the nine reserved lines, yet linesPerPage stays at 1, so
    // each page still takes a row: three rows, three pages.
    printer.setPageLayout(QPageLayout(QPageSize(QSizeF(80, 20), QPageSize::Millimeter), QPageLayout::Portrait,
                                      QMarginsF(0, 0, 0, 0)));
    {
        QPainter probe(&printer);
        EXPECT_EQ(SetupPrintPage(probe).linesPerPage, 1) << printer.width() << "x" << printer.height();
    }
    std::vector<OperatorRow> rows = {{"A", "10x15", 1}, {"B", "10x15", 2}, {"C", "10x15", 3}};
    ASSERT_TRUE(PrintReport(printer, COleDateTime(2026, 3, 5), COleDateTime(2026, 3, 5), rows));
    EXPECT_EQ(PdfPages(pdf).size(), 3u);
}
