#pragma once
// The station window. For now the frame shows an empty window; it grows its
// view, bars and station services as they are built.

#include <QMainWindow>

namespace tvx::station {

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;
};

} // namespace tvx::station
