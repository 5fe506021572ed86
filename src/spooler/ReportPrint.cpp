/*
 * Prints the operator list as pages of monospaced text. PrintReport starts a painter, takes the
 * font and page measures from SetupPrintPage once, and then walks the rows, drawing a header
 * before the first row of a page. Columns line up by padding with blanks, so the layout depends on
 * a fixed-pitch font.
 */
#include "spooler/ReportPrint.h"

#include "app/Language.h"
#include "spooler/SqlLiterals.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cstdio>

namespace tvx::spooler {
namespace {

std::string PadRight(const std::string& s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

void DrawTextAt(QPainter& painter, const ReportPageSetup& setup, int x, int top, const std::string& text)
{
    // A text's place is the top of its line; Qt draws from the baseline.
    painter.drawText(QPoint(x, top + QFontMetrics(setup.font, painter.device()).ascent()),
                     QString::fromStdString(text));
}

void PrintPageHeader(QPainter& painter, const ReportPageSetup& s, const odbc::COleDateTime& from,
                     const odbc::COleDateTime& to, int page)
{
    const int lh = s.lineHeight;
    DrawTextAt(painter, s, s.leftMargin, 2 * lh, ReportPageHeader(from, to, page));
    const int rule1 = 4 * lh;
    const int heading = 4 * lh + lh / 2;
    const int rule2 = heading + 3 * lh / 2;
    painter.drawLine(s.leftMargin, rule1, s.leftMargin + s.textWidth, rule1);
    DrawTextAt(painter, s, s.leftMargin, heading, "Operatore                      Carta             Stampe");
    painter.drawLine(s.leftMargin, rule2, s.leftMargin + s.textWidth, rule2);
}

} // namespace

ReportPageSetup SetupPrintPage(QPainter& painter)
{
    QPaintDevice* device = painter.device();
    ReportPageSetup s;
    s.font = QFont("Courier New");
    s.font.setStyleHint(QFont::TypeWriter);
    s.font.setWeight(QFont::Normal);
    // Ten points at 72 to the inch: 600 dpi gives 83 pixels.
    s.font.setPixelSize(std::max(1, device->logicalDpiY() * 10 / 72));
    const QFontMetrics metrics(s.font, device);
    s.lineHeight = std::max(1, metrics.height() + metrics.leading());
    s.textWidth = metrics.horizontalAdvance(QString::fromLatin1(kReportRuler));
    // A page too small for the header still prints one line per page.
    s.linesPerPage = std::max(1, (device->height() - 9 * s.lineHeight) / s.lineHeight);
    s.leftMargin = (device->width() - s.textWidth) / 2;
    return s;
}

std::string ReportPageHeader(const odbc::COleDateTime& from, const odbc::COleDateTime& to, int page)
{
    const std::string head = "REPORT dal " + SqlDateLiteral(from) + " al " + SqlDateLiteral(to);
    const std::string number = "Pag. " + std::to_string(page);
    const size_t used = head.size() + number.size();
    // A head of 35 characters and a number of 6 get 40 blanks between them. The test keeps the
    // unsigned subtraction from wrapping when the text is too long.
    return head + std::string(used < 81 ? 81 - used : 0, ' ') + number;
}

std::string ReportPrintLine(const OperatorRow& row)
{
    // The widths match the column heading: format at offset 31, prints at 49. A longer name is not
    // cut and pushes the rest to the right.
    return PadRight(row.op, 30) + " " + PadRight(row.format, 12) + "      " + PadRight(std::to_string(row.printed), 8);
}

bool PrintReport(QPrinter& printer, const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                 const std::vector<OperatorRow>& rows, std::string* error)
{
    if (rows.empty())
        return true;
    printer.setDocName(QString::fromStdString(app::TranslateText("Tavolux - Report")));
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error)
            *error = "The report cannot be printed: the printer could not be started.";
        return false;
    }
    const ReportPageSetup s = SetupPrintPage(painter);
    painter.setFont(s.font);
    QPen pen(Qt::black);
    pen.setWidth(std::max(1, painter.device()->logicalDpiY() / 150));
    painter.setPen(pen);
    // line counts the rows on the current page; 0 means that its header is still to be drawn.
    int line = 0, page = 1;
    for (const OperatorRow& row : rows) {
        if (line == 0) {
            if (page > 1)
                printer.newPage();
            PrintPageHeader(painter, s, from, to, page);
        }
        DrawTextAt(painter, s, s.leftMargin, (line + 7) * s.lineHeight, ReportPrintLine(row));
        // The new page is requested when a further row comes, so a full last page is not followed
        // by an empty one.
        if (++line >= s.linesPerPage) {
            line = 0;
            ++page;
        }
    }
    painter.end();
    return true;
}

} // namespace tvx::spooler
