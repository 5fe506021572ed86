#include "station/RemoteVideoBar.h"

#include "controls/ButtonListCtrl.h"

#include <QVBoxLayout>

namespace tvx::station {

CRemoteVideoBar::CRemoteVideoBar(controls::IPreviewListHost& host, QWidget* parent)
    : controls::CBaseDialogBar(parent), list_(new controls::CButtonListCtrl(host, this))
{
    list_->setObjectName(QString::number(IDC_PREVIEW_LIST));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(list_);
}

void CRemoteVideoBar::OnInitDialog()
{
    list_->InitList();
}

} // namespace tvx::station
