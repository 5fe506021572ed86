/*
 * Builds the operator's option menu and carries out its choices. The report and the spooler are
 * handed to the host, while the settings open as a modal dialog on top of this one. Clock
 * synchronisation reads the time of the first configured host on a worker, then comes back to the
 * UI thread to set the clock, tell the operator and emit clockSynced. syncRunning_ keeps two such
 * runs from overlapping.
 */
#include "station/OptionMenuDlg.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/TranslateWindow.h"
#include "platform/odbc/OleDateTime.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/RemoteCounterClient.h"
#include "station/GrabberPresets.h"
#include "station/PropertiesDlg.h"
#include "station/StationDialogs.h"
#include "station/SystemClock.h"
#include "station/WorkerCall.h"

#include <QDateTime>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvx::station {

namespace {

// What the worker hands back to the UI thread; ok starts false, so date counts only after a
// successful read.
struct ServerTime {
    bool ok = false;
    odbc::COleDateTime date;
};

} // namespace

COptionMenuDlg::COptionMenuDlg(IOptionMenuHost& host, QWidget* parent) : controls::CBaseDlg(parent), host_(host)
{
    setObjectName("133");
    setWindowTitle("Opzioni operatore");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    const struct {
        int id;
        const char* text;
        void (COptionMenuDlg::*action)();
    } buttons[] = {
        {IDC_REPORT, "REPORT", &COptionMenuDlg::OnReport},
        {IDC_SPOOLER, "SPOOLER STAMPA", &COptionMenuDlg::OnSpooler},
        {IDC_SETTINGS, "IMPOSTAZIONI", &COptionMenuDlg::OnSettings},
        {IDC_SYNC_TIME, "Sincronizza Ora", &COptionMenuDlg::OnSyncTime},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        button->setObjectName(QString::number(b.id));
        // Push buttons in a QDialog are auto-default unless told otherwise, so without this Enter
        // could start one of these actions.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, b.action);
        layout->addWidget(button);
    }
    auto* close = new QPushButton("Chiudi", this);
    close->setObjectName(QString::number(IDC_CLOSE));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);
}

void COptionMenuDlg::OnInitDialog()
{
    app::TranslateWindow(this);
}

void COptionMenuDlg::OnReport()
{
    host_.ShowReport();
}

void COptionMenuDlg::OnSpooler()
{
    host_.ShowSpooler("VELOCIMO: Spooler di stampa", "", 16);
}

void COptionMenuDlg::OnSettings()
{
    // The frame goes along so that the settings dialog can refresh the print button labels after
    // OK.
    CPropertiesDlg settings(host_.Frame(), this);
    settings.exec();
}

void COptionMenuDlg::Tell(const std::string& text)
{
    ui::OperatorPrompt::Current().Ask(text, "Sincronizza Ora", ui::PromptButtons::Ok, ui::PromptIcon::Information);
}

void COptionMenuDlg::OnSyncTime()
{
    // A click during a run is dropped without a clockSynced of its own; the run under way reports
    // for both.
    if (syncRunning_)
        return;
    const std::vector<std::string> hosts = SplitHostList(profile::GetText(profile::program::GrabberName));
    if (hosts.empty()) {
        Tell("Nessun grabber impostato");
        emit clockSynced(false);
        return;
    }
    const std::string host = hosts.front();
    const bool started = RunOffUiThread<ServerTime>(
        this,
        [host] {
            // This part runs off the UI thread: it captures only a copy of the host name and
            // touches no widget or member.
            ServerTime t;
            spooler::RemoteCounterClient client;
            t.ok = client.GetServerTime(t.date, host) && t.date.IsValid();
            return t;
        },
        [this, host](ServerTime t) {
            syncRunning_ = false;
            if (!t.ok) {
                Tell("Impossibile leggere l'ora di " + host);
                emit clockSynced(false);
                return;
            }
            // The counter answers with its local time, as this station reads it.
            const QDateTime local(QDate(t.date.GetYear(), t.date.GetMonth(), t.date.GetDay()),
                                  QTime(t.date.GetHour(), t.date.GetMinute(), t.date.GetSecond()), Qt::LocalTime);
            std::string error;
            // SetTime gets microseconds: 1000 ms since the epoch becomes 1000000. A date that does
            // not form a valid QDateTime stops here before the clock is touched, and the message
            // then has no detail because error is still empty.
            if (!local.isValid() || !host_.Clock().SetTime(local.toMSecsSinceEpoch() * 1000, error)) {
                Tell("Questa stazione non può impostare l'ora di sistema" + (error.empty() ? "" : ": " + error));
                emit clockSynced(false);
                return;
            }
            Tell("Ora sincronizzata con " + host);
            emit clockSynced(true);
        });
    // A start that failed leaves the flag false, so the operator can try again at once.
    syncRunning_ = started;
    if (!started)
        emit clockSynced(false);
}

} // namespace tvx::station
