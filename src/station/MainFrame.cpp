#include "station/MainFrame.h"

namespace tvx::station {

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("MainFrame");
    setWindowTitle("Tavolux");
    resize(1024, 768);
}

CMainFrame::~CMainFrame() = default;

} // namespace tvx::station
