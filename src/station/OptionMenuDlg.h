#pragma once
// "Opzioni operatore": the report window, the print spooler, the settings
// and "Sincronizza Ora", which reads the first grabber host's time with the
// film counter's server-time request and sets the machine's clock from it
// (when the station may; otherwise the operator is told). Nothing in the
// station opens this dialog yet.

#include "controls/BaseDlg.h"

namespace tvx::station {

class IOptionMenuHost;

class COptionMenuDlg : public controls::CBaseDlg {
    Q_OBJECT
public:
    enum Control { IDC_SYNC_TIME = 1195, IDC_REPORT = 1197, IDC_SPOOLER = 1198, IDC_SETTINGS = 1199, IDC_CLOSE = 1 };

    explicit COptionMenuDlg(IOptionMenuHost& host, QWidget* parent = nullptr);

    void OnReport();
    void OnSpooler();
    void OnSettings();
    // Starts the clock synchronisation; clockSynced tells how it ended.
    void OnSyncTime();
    bool SyncRunning() const { return syncRunning_; }

signals:
    void clockSynced(bool done);

protected:
    void OnInitDialog() override;

private:
    void Tell(const std::string& text);

    IOptionMenuHost& host_;
    bool syncRunning_ = false;
};

} // namespace tvx::station
