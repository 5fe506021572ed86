#pragma once
// The about box (dialog 100): offered by the application's command 57664,
// which nothing in the station's window sends.

#include <QDialog>

namespace tvx::station {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace tvx::station
