#pragma once
// The report window (dialog 185, "Report"): the "Story" counters of a range
// of days in detail with five totals, grouped by operator and by format; it
// prints the list by operator, exports the detail as a text file and mails
// it. "Conferma" fills the lists and the dialog stays open; it closes
// through its close box.

#include "controls/BaseDlg.h"
#include "platform/odbc/OleDateTime.h"
#include "spooler/Reports.h"

#include <QString>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QPrinter;
class QPushButton;

namespace tvx::controls {

class CListBoxCtrl;

class CReportDlg : public CBaseDlg {
    Q_OBJECT
public:
    // Control ids of the dialog.
    enum : int {
        IDC_FROM = 1276, IDC_TO = 1277, IDC_STATIONS = 1364, IDC_DETAIL = 1198, IDC_BY_OPERATOR = 1199,
        IDC_BY_FORMAT = 1204, IDC_PHOTOS = 1200, IDC_PRINTS = 1201, IDC_CD = 1202, IDC_FILES = 1205,
        IDC_EMAIL = 1203, IDC_EXPORT = 1192, IDC_SEND = 1193, IDC_PRINT = 1038,
    };

    explicit CReportDlg(QWidget* parent = nullptr);

    // "Conferma": reads the controls and fills the three lists.
    void OnOK();
    void FillDetail();
    void FillByOperator();
    void FillByFormat();
    // "ESPORTA REPORT", "INVIA REPORT", "STAMPA".
    void ExportReport();
    void SendReport();
    void PrintReport();

    // The dialog's state, read from the controls by OnOK.
    void SetDates(const odbc::COleDateTime& from, const odbc::COleDateTime& to);
    void SetShowStations(bool on);
    const odbc::COleDateTime& FromDate() const { return from_; }
    const odbc::COleDateTime& ToDate() const { return to_; }

    CListBoxCtrl* DetailList() const { return detail_; }
    CListBoxCtrl* OperatorList() const { return byOperator_; }
    CListBoxCtrl* FormatList() const { return byFormat_; }
    // The text of a total (IDC_PHOTOS ... IDC_EMAIL).
    QString TotalText(int id) const;
    QPushButton* Button(int id) const;

protected:
    void OnInitDialog() override;
    // The file the export goes to ("" for cancel): Qt's save dialog with the
    // proposed name, the filters and the overwrite question.
    virtual QString ChooseExportFile(const QString& proposedName);
    // The print dialog for the printer; false for cancel.
    virtual bool ChoosePrinter(QPrinter& printer);

private:
    void ReadControls();
    void Place(QWidget* w, int x, int y, int cx, int cy);

    QDateEdit* fromEdit_;
    QDateEdit* toEdit_;
    QCheckBox* stations_;
    CListBoxCtrl* detail_;
    CListBoxCtrl* byOperator_;
    CListBoxCtrl* byFormat_;
    QLabel* totals_[5];
    QPushButton* ok_;
    QPushButton* export_;
    QPushButton* send_;
    QPushButton* print_;

    odbc::COleDateTime from_;
    odbc::COleDateTime to_;
    bool showStations_ = false;
    std::vector<spooler::DetailRow> detailRows_;
    std::vector<spooler::OperatorRow> operatorRows_;
};

} // namespace tvx::controls
