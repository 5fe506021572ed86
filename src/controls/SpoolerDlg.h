#pragma once
// CSpoolerDlg: the spooler's owner and its window ("Spooler").
//
// As an object it lives as long as the main frame and owns the spooler (its
// loop, print threads, printer manager and run gate). As a window it is shown
// modally by ShowMessage with a message: a notice, or with the yes/no flag a
// question; with the details it lists the jobs of this station (refreshed
// every 5 seconds, keeping the selection and the scroll position) with
// buttons to pause, prioritise and delete them, and with "Info" the printers
// and their paper.
//
// While the window is open the run gate is closed: the loop ends its pass
// and waits on the gate, so no new job starts (print threads already running
// go on). Closing the window restarts the loop when it is not running and
// opens the gate.
//
// The window never waits for the database: the job list's query and the
// buttons' changes run on the window's own worker thread and their results
// come back to the user-interface thread; a slow or dead database leaves the
// list with its last rows and the error is shown once. The printer list is
// a snapshot of the manager's units, read without the lock the loop holds
// while it waits for a free printer.

#include "controls/BaseDlg.h"
#include "spooler/Spooler.h"
#include "spooler/SpoolerSet.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QLabel;

namespace tvx::image { class CIplImage; }

namespace tvx::controls {

class CListBoxCtrl;
class CImagePane;

// The texts of one job row: "Prog.", "Copie", "Carta", "Priorità", "Stato",
// "Id". Any thread.
QStringList SpoolerJobTexts(const spooler::SpoolerListRow& row);

class CSpoolerDlg : public CBaseDlg {
    Q_OBJECT
public:
    // Control ids of the window (also the controls' object names).
    enum Id {
        kClose = 1, kCancel = 2, kDetails = 1000, kDelete = 1014, kPrinterCount = 1166,
        kMessage = 1209, kJobs = 1210, kPause = 1211, kPrinters = 1212, kPriority = 1213,
        kMessageMarker = 1216, kJobsMarker = 1217, kPane = 1218, kAllMarker = 1219, kInfo = 1295,
    };
    // Type word bits of ShowMessage.
    static constexpr int kYesNo = 4;
    static constexpr int kOpenWithDetails = 16;
    static constexpr int kRefreshMs = 5000;
    static constexpr int kDrainMs = 25;

    // spooler: the spooler the window owns; a default one when null.
    explicit CSpoolerDlg(std::unique_ptr<spooler::CSpooler> spooler = nullptr, QWidget* parent = nullptr);
    // Ends the worker, then the spooler (its threads are awaited).
    ~CSpoolerDlg() override;

    spooler::CSpooler& Spooler() { return *spooler_; }
    bool StartSpooler(unsigned printCountMessage) { return spooler_->StartSpooler(printCountMessage); }
    void ResumeLoop() { spooler_->ResumeLoop(); }
    void PauseLoop() { spooler_->PauseLoop(); }
    long CountJobs(bool reset) { return spooler_->CountJobs(reset); }

    // Shows the window modally with text (line feeds break lines) and the
    // type word (kYesNo, kOpenWithDetails); 1 for the first button, 2 for
    // the second (also when the window is closed otherwise). User-interface
    // thread.
    virtual int ShowMessage(const QString& text, int type);

    // The window's work (user-interface thread). RefreshQueue asks for the
    // rows; they are shown when they arrive.
    void RefreshQueue();
    void RefreshPrinters();
    void ShowSelectedJob();
    void SizeToMarker(int markerId);
    void OnTimer();

    // ---- state, for the owner and for tests ----
    int SelectedRow() const { return selected_; }
    bool Details() const { return details_; }
    bool Info() const { return info_; }
    bool RefreshTimerActive() const;
    // The job last loaded for the selected row ([ID] -1: none).
    long LoadedJobId() const { return loadedId_; }
    // Serves events until every request sent to the worker has come back;
    // false when ms ran out first.
    bool WaitForWorker(int ms);
    // Time the user-interface thread spent on the last job rows that came
    // back (showing them, the selection and scroll position kept).
    int64_t LastRowsUiNs() const { return lastRowsUiNs_; }

    CListBoxCtrl* JobList() const { return jobs_; }
    CListBoxCtrl* PrinterList() const { return printers_; }
    CImagePane* Pane() const { return pane_; }
    QPlainTextEdit* MessageEdit() const { return message_; }
    QPushButton* Button(int id) const;
    QLineEdit* PrinterCountEdit() const { return printerCount_; }
    QWidget* Marker(int id) const;

signals:
    // The job list shows new rows (or kept its rows after an error).
    void queueRefreshed();

public slots:
    void reject() override;

protected:
    // Prepares the window for one showing: the gate, texts, lists, size.
    virtual void PrepareWindow();
    void hideEvent(QHideEvent* event) override;

private:
    struct Worker;
    enum class Action { None, Pause, Priority, Delete };
    // What to do once rows arrive.
    enum class Then { Nothing, KeepSelection, AfterDelete };
    struct Result;

    void BuildControls();
    void InitColumns();
    void Request(Action action, std::vector<long> ids, Then then);
    // Shows the results the worker has handed back, in order.
    void DrainResults();
    void OnResult(const std::shared_ptr<Result>& result);
    void OnSelectionChanged();
    void OnButton(Action action);
    void OnDetailsClicked();
    void OnInfoClicked();
    void SizeToChecks();
    std::vector<long> SelectedIds() const;

    std::unique_ptr<spooler::CSpooler> spooler_;
    std::unique_ptr<image::CIplImage> image_;
    std::unique_ptr<Worker> worker_;

    QPushButton* close_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    QPushButton* detailsCheck_ = nullptr;
    CListBoxCtrl* jobs_ = nullptr;
    QLabel* printersLabel_ = nullptr;
    QPushButton* infoCheck_ = nullptr;
    QLineEdit* printerCount_ = nullptr;
    CImagePane* pane_ = nullptr;
    QPushButton* priority_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* delete_ = nullptr;
    CListBoxCtrl* printers_ = nullptr;
    QWidget* markers_[3] = {};
    QTimer* timer_ = nullptr;
    QTimer* drain_ = nullptr;  // runs while requests are out

    QString text_;
    QString closeText_;
    QString cancelText_;
    bool translated_ = false;
    int type_ = 0;
    bool details_ = false;
    bool info_ = false;
    int selected_ = -1;
    long loadedId_ = -1;
    bool errorShown_ = false;
    int pending_ = 0;
    int64_t lastRowsUiNs_ = 0;
};

} // namespace tvx::controls
