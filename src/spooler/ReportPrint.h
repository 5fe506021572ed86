#pragma once
// The printed report: the list grouped by operator on pages of a printer
// (any QPrinter: a CUPS queue, or a PDF file), in "Courier New" 10 point
// (fontconfig gives a metric-compatible monospaced face), centred on the
// width of an 81-column ruler, with a header of dates, page number, rules
// and column heading on every page.

#include "platform/odbc/OleDateTime.h"
#include "spooler/Reports.h"

#include <QFont>
#include <string>
#include <vector>

class QPainter;
class QPrinter;

namespace tvx::spooler {

// The 81-column ruler whose width is the text width.
inline constexpr const char* kReportRuler =
    "---------1---------2---------3---------4---------5---------6---------7---------8-";

struct ReportPageSetup {
    QFont font;
    int lineHeight = 0;    // the font's height plus its external leading
    int linesPerPage = 0;  // (page height - 9 lines) / line height, at least 1
    int leftMargin = 0;    // (page width - text width) / 2
    int textWidth = 0;     // the ruler's width
};

// The set-up for a painter that is active on its printer.
ReportPageSetup SetupPrintPage(QPainter& painter);

// "REPORT dal <from> al <to>", blanks, "Pag. <page>" ending at column 81
// (no blanks when there is no room).
std::string ReportPageHeader(const odbc::COleDateTime& from, const odbc::COleDateTime& to, int page);
// "%-30s %-12s      %-8s" of operator, format text and prints.
std::string ReportPrintLine(const OperatorRow& row);

// Prints the rows (nothing when there are none) as the document
// "Tavolux - Report" (translated). False with error set when the printer
// could not be started.
bool PrintReport(QPrinter& printer, const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                 const std::vector<OperatorRow>& rows, std::string* error = nullptr);

} // namespace tvx::spooler
