#pragma once
// A dialog bar with one preview list (control 1022), set up when the bar is
// created. Nothing in the station creates it yet.

#include "controls/BaseDlg.h"

namespace tvx::controls {
class CButtonListCtrl;
class IPreviewListHost;
} // namespace tvx::controls

namespace tvx::station {

class CRemoteVideoBar : public controls::CBaseDialogBar {
    Q_OBJECT
public:
    static constexpr int IDC_PREVIEW_LIST = 1022;
    explicit CRemoteVideoBar(controls::IPreviewListHost& host, QWidget* parent = nullptr);
    controls::CButtonListCtrl* PreviewList() const { return list_; }

protected:
    void OnInitDialog() override;

private:
    controls::CButtonListCtrl* list_;
};

} // namespace tvx::station
