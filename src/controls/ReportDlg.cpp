/*
 * Builds the report window, runs the queries behind its three lists and hands the resulting rows
 * on to a text file, to mail or to a printer. Confirming copies the date editors and the check box
 * into from_, to_ and showStations_, and the lists are then filled from those members, not from
 * the controls. The detail rows and the operator rows stay in members after the fill: export and
 * mail use the former, printing the latter. Editing a control afterwards therefore changes neither
 * the lists nor what is exported, until the next confirmation.
 */
#include "controls/ReportDlg.h"

#include "app/Language.h"
#include "controls/ListBoxCtrl.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/ReportPrint.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include <cmath>

namespace tvx::controls {
namespace {

// The order is shared: the totals table in the constructor and values[] in FillDetail use the same
// index, so an entry moved here must move there too. The ids do not ascend; index 3 is 1205 and
// index 4 is 1203.
constexpr int kTotalIds[5] = {CReportDlg::IDC_PHOTOS, CReportDlg::IDC_PRINTS, CReportDlg::IDC_CD,
                              CReportDlg::IDC_FILES, CReportDlg::IDC_EMAIL};

QString Tr(const char* text) { return QString::fromStdString(app::TranslateText(text)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The time of day is dropped. An invalid date becomes today, because the editor has no way to show
// "no date".
QDate ToQDate(const odbc::COleDateTime& d)
{
    return d.IsValid() ? QDate(d.GetYear(), d.GetMonth(), d.GetDay()) : QDate::currentDate();
}

// Built from year, month and day alone, so the time that from_ and to_ carry after construction is
// gone once the controls have been read.
odbc::COleDateTime FromQDate(const QDate& d)
{
    return d.isValid() ? odbc::COleDateTime(d.year(), d.month(), d.day()) : odbc::COleDateTime::Invalid();
}

void ShowNotice(const std::string& text)
{
    ui::OperatorPrompt::Current().Ask(text, "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::Warning);
}

} // namespace

CReportDlg::CReportDlg(QWidget* parent) : CBaseDlg(parent)
{
    setWindowTitle("Report");
    // Both ends start at the present moment, so an untouched dialog reports on today.
    from_ = to_ = odbc::COleDateTime::GetCurrentTime();

    auto label = [this](const char* text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        Place(l, x, y, cx, cy);
        return l;
    };
    // The object name is the control id as text, so a control can be found by its number.
    // Auto-default is off because a focused auto-default button would take Enter away from
    // "Conferma".
    auto button = [this](const char* text, int id, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        Place(b, x, y, cx, cy);
        return b;
    };
    ok_ = button("Conferma", 1, 266, 7, 55, 14);
    ok_->setDefault(true);
    label("Dal", 7, 7, 16, 14);
    fromEdit_ = new QDateEdit(this);
    fromEdit_->setObjectName(QString::number(IDC_FROM));
    fromEdit_->setCalendarPopup(true);
    fromEdit_->setDisplayFormat("dd/MM/yyyy");
    Place(fromEdit_, 23, 7, 72, 15);
    label("al", 15, 31, 8, 14);
    toEdit_ = new QDateEdit(this);
    toEdit_->setObjectName(QString::number(IDC_TO));
    toEdit_->setCalendarPopup(true);
    toEdit_->setDisplayFormat("dd/MM/yyyy");
    Place(toEdit_, 23, 31, 72, 15);
    stations_ = new QCheckBox("Postazioni", this);
    stations_->setObjectName(QString::number(IDC_STATIONS));
    Place(stations_, 126, 31, 75, 14);

    detail_ = new CListBoxCtrl(this);
    detail_->setObjectName(QString::number(IDC_DETAIL));
    Place(detail_, 7, 51, 314, 146);
    label("Totale:", 7, 201, 25, 14);
    const struct { const char* text; int lx, ly, vx, vy; } totals[5] = {
        {"Scatti", 65, 201, 89, 202}, {"Stampe", 60, 214, 89, 215}, {"CD", 157, 201, 172, 202},
        {"File", 157, 216, 172, 217}, {"Email", 263, 201, 287, 202},
    };
    // For "Scatti" the name spans 89 - 42 = 47 to 87, two units left of the value at 89. The value
    // labels stay empty until FillDetail writes to them.
    for (int i = 0; i < 5; ++i) {
        // Each name ends just before its value.
        label(totals[i].text, totals[i].vx - 42, totals[i].ly, 40, 12)->setAlignment(Qt::AlignRight | Qt::AlignTop);
        totals_[i] = label("", totals[i].vx, totals[i].vy, 34, 12);
        totals_[i]->setObjectName(QString::number(kTotalIds[i]));
    }
    export_ = button("ESPORTA REPORT", IDC_EXPORT, 7, 234, 85, 14);
    send_ = button("INVIA REPORT", IDC_SEND, 236, 234, 85, 14);
    byOperator_ = new CListBoxCtrl(this);
    byOperator_->setObjectName(QString::number(IDC_BY_OPERATOR));
    Place(byOperator_, 7, 254, 177, 126);
    byFormat_ = new CListBoxCtrl(this);
    byFormat_->setObjectName(QString::number(IDC_BY_FORMAT));
    Place(byFormat_, 185, 254, 136, 126);
    print_ = button("STAMPA", IDC_PRINT, 7, 388, 85, 14);
    // Sizes the dialog itself: 328 x 1.5 = 492 pixels wide and 409 x 1.625 = 664.6, rounded to 665
    // pixels high.
    Place(this, 0, 0, 328, 409);

    connect(ok_, &QPushButton::clicked, this, &CReportDlg::OnOK);
    connect(export_, &QPushButton::clicked, this, &CReportDlg::ExportReport);
    connect(send_, &QPushButton::clicked, this, &CReportDlg::SendReport);
    connect(print_, &QPushButton::clicked, this, &CReportDlg::PrintReport);
}

// Dialog units of the dialog's 8-point face: 6 x 13 pixels per 4 x 8 units.
void CReportDlg::Place(QWidget* w, int x, int y, int cx, int cy)
{
    // Each value is rounded by itself, halves away from zero: a width of 55 units is 82.5 and
    // becomes 83 pixels.
    const auto px = [](int v, double unit) { return static_cast<int>(std::lround(v * unit)); };
    const QRect r(px(x, 1.5), px(y, 1.625), px(cx, 1.5), px(cy, 1.625));
    // The dialog takes only the size; its position is not touched here.
    if (w == this)
        resize(r.size());
    else
        w->setGeometry(r);
}

// Adds the columns and copies the members into the controls, so dates and check state set before
// this point are the ones shown. The columns must stand in the order in which the Fill methods
// list their cells.
void CReportDlg::OnInitDialog()
{
    struct Column { const char* text; int width; };
    const auto columns = [](CListBoxCtrl* list, std::initializer_list<Column> cols) {
        int i = 0;
        for (const Column& c : cols)
            list->InsertColumn(i++, Tr(c.text), CListBoxCtrl::kCenter, c.width);
    };
    columns(detail_, {{"Data", 90}, {"Operatore", 80}, {"Scatti", 70}, {"Stampe", 60}, {"Carta", 120}});
    columns(byOperator_, {{"Operatore", 60}, {"Carta", 120}, {"Stampe", 60}});
    columns(byFormat_, {{"Carta", 120}, {"Stampe", 60}});
    fromEdit_->setDate(ToQDate(from_));
    toEdit_->setDate(ToQDate(to_));
    stations_->setChecked(showStations_);
}

// The members keep the dates as given, even invalid ones, while the editors show today for those.
// The next ReadControls then replaces the invalid date with today. The lists are not refilled.
void CReportDlg::SetDates(const odbc::COleDateTime& from, const odbc::COleDateTime& to)
{
    from_ = from;
    to_ = to;
    fromEdit_->setDate(ToQDate(from));
    toEdit_->setDate(ToQDate(to));
}

void CReportDlg::SetShowStations(bool on)
{
    showStations_ = on;
    stations_->setChecked(on);
}

// Takes the editors' values over into the members. The Fill methods read only the members, so this
// has to run before them.
void CReportDlg::ReadControls()
{
    from_ = FromQDate(fromEdit_->date());
    to_ = FromQDate(toEdit_->date());
    showStations_ = stations_->isChecked();
}

// Gives an empty string for an id that is not a total, and also for a total that has not been
// filled yet.
QString CReportDlg::TotalText(int id) const
{
    for (int i = 0; i < 5; ++i)
        if (kTotalIds[i] == id)
            return totals_[i]->text();
    return {};
}

QPushButton* CReportDlg::Button(int id) const
{
    switch (id) {
    case 1: return ok_;
    case IDC_EXPORT: return export_;
    case IDC_SEND: return send_;
    case IDC_PRINT: return print_;
    default: return nullptr;
    }
}

void CReportDlg::OnOK()
{
    // Covers a call before the dialog was initialised. Without it the lists would have no columns,
    // and ReadControls could pick up the editors' own start date instead of from_ and to_.
    if (!IsInitialised())
        InitDialog();
    ReadControls();
    FillDetail();
    FillByOperator();
    FillByFormat();
}

// Fills detailRows_ and the totals in one query call, then copies the rows into list cells.
// detailRows_ stays behind as the source for ExportReport and SendReport.
void CReportDlg::FillDetail()
{
    spooler::ReportTotals totals;
    spooler::FillDetail(from_, to_, showStations_, detailRows_, totals);
    std::vector<CListBoxCtrl::Row> rows;
    rows.reserve(detailRows_.size());
    for (const spooler::DetailRow& r : detailRows_)
        rows.push_back({{Q(r.date), Q(r.op), Q(r.imported), Q(r.printed), Q(r.format)}, 0});
    detail_->SetRows(std::move(rows));
    // Same order as kTotalIds, since index i picks the label.
    const long values[5] = {totals.photos, totals.prints, totals.cd, totals.files, totals.email};
    for (int i = 0; i < 5; ++i)
        totals_[i]->setText(QString::number(values[i]));
}

void CReportDlg::FillByOperator()
{
    // operatorRows_ is kept because PrintReport prints these rows rather than running the query
    // again.
    spooler::FillByOperator(from_, to_, showStations_, operatorRows_);
    std::vector<CListBoxCtrl::Row> rows;
    rows.reserve(operatorRows_.size());
    for (const spooler::OperatorRow& r : operatorRows_)
        rows.push_back({{Q(r.op), Q(r.format), QString::number(r.printed)}, 0});
    byOperator_->SetRows(std::move(rows));
}

void CReportDlg::FillByFormat()
{
    std::vector<CListBoxCtrl::Row> rows;
    // The stations setting is not passed here, so the check box has no influence on this list, and
    // the rows are not kept after it is filled.
    for (const auto& [format, count] : spooler::FillByFormat(from_, to_))
        rows.push_back({{Q(format), Q(count)}, 0});
    byFormat_->SetRows(std::move(rows));
}

QString CReportDlg::ChooseExportFile(const QString& proposedName)
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Added when the name is typed without an extension: "march" is saved as "march.txt".
    dialog.setDefaultSuffix("txt");
    dialog.setNameFilters({"Report file (txt) (*.txt)", "Tutti i file (*)"});
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

void CReportDlg::ExportReport()
{
    // Nothing confirmed yet, or no rows in the range: return before a file dialog opens.
    if (detailRows_.empty())
        return;
    const QString path = ChooseExportFile(Q(spooler::ExportFileName(odbc::COleDateTime::GetCurrentTime())));
    if (path.isEmpty())
        return;
    // The dialog asked before an existing file is replaced.
    std::string error;
    // The text comes from the kept rows through ReportLines, the same call SendReport uses, so
    // file and mail carry the same lines.
    if (!spooler::WriteReportFile(path.toStdString(), spooler::ReportLines(detailRows_),
                                  spooler::ReportFileMode::Replace, &error))
        ShowNotice(error);
}

void CReportDlg::SendReport()
{
    if (detailRows_.empty())
        return;
    spooler::MailReportLines(spooler::ReportLines(detailRows_));
}

// The dialog writes its choices into the given printer. Page range, selection and print to file
// are switched off, which leaves the whole report as the thing to print.
bool CReportDlg::ChoosePrinter(QPrinter& printer)
{
    QPrintDialog dialog(&printer, this);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    return dialog.exec() == QDialog::Accepted;
}

void CReportDlg::PrintReport()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrintRange(QPrinter::AllPages);
    if (!ChoosePrinter(printer))
        return;
    std::string error;
    // The dates go along with the rows of the last fill; the query is not run again for printing.
    if (!spooler::PrintReport(printer, from_, to_, operatorRows_, &error))
        ShowNotice(error);
}

} // namespace tvx::controls
