#pragma once
// The station window. It owns every part of the operator's station: the main
// view with its device and the preview displays, the frame collector, the
// video wall, the template bar, the control bar, the layout-editor link, the
// status bar and the toolbar, the spooler window, the barcode reader and the
// one current document (the page template on show, bound to the main view's
// device). Its creation starts the station's services in a fixed order; the
// worker threads reach it through the UI dispatcher (the registered
// messages); the toolbar is the operator's menu; its close stops the station.
//
// The operator's road to a print: a frame chosen by number or by stepping
// fills the picture slots of the current document, a print button turns the
// page into a job of the shared queue, a scanned photo-pass code exports the
// page for that pass.
//
// Every close (the "Chiudi" command, the window manager, SIGTERM or SIGINT)
// stops and joins the worker threads before any widget or device they use
// goes; the document goes before its device.

#include "controls/AutoHideBar.h"
#include "spooler/SpoolerFrame.h"
#include "station/FrameSlots.h"
#include "station/StationFrame.h"

#include <QBasicTimer>
#include <QMainWindow>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QToolBar;

namespace tvx::spooler {
class CFrameCollector;
class CSpoolFoto;
} // namespace tvx::spooler

namespace tvx::station {

class CBarcodeReader;
class CPagimoCtrl;

// The frame's registered messages: process-wide ids of their names.
unsigned RegisterWindowMessage(const std::string& name);

// Gives every message box open now its cautious answer (as Escape does), so
// a worker waiting on one can see the station's stop.
void RejectOpenMessageBoxes();

class CMainFrame : public QMainWindow,
                   public IStationFrame,
                   public ITemplateFrame,
                   public IVideoWallFrame,
                   public spooler::ISpoolerFrame {
    Q_OBJECT
public:
    // Commands of the toolbar, the accelerators and the control bar.
    enum Command {
        ID_REPORT = 32782,
        ID_SPOOLER = 32783,
        ID_SETTINGS = 32788,
        ID_SETTINGS_HIDDEN = 32781,
        ID_SYNC_TIME = 32790,
        ID_ADVANCE_CHANNEL1 = 32794,
        ID_ADVANCE_CHANNEL2 = 32795,
        ID_CREATE_TEMPLATE = 32797,
        ID_FILE_CLOSE = 57602,
        ID_GRABBER_PRESETS = 32802,
        ID_PRINT0 = 1013,
        ID_PRINT1 = 1021,
    };
    static constexpr int kIdleTimerMs = 5000;
    static constexpr uint32_t kThreadsStopMs = 5000;

    // Creates the window and starts the station (InitStation).
    explicit CMainFrame(FrameSlots pieces = StationSlots(), QWidget* parent = nullptr);
    ~CMainFrame() override;

    // ---- operator's road ----
    int ShowFrame(int index);
    int ShowNextFrame() override;
    int ShowPreviousFrame() override;
    int ShowFrameNumber(int number) override;
    void LoadTemplate(const std::string& path) override;
    void SetCurrentPage(const treeNode::CMatrimonioTreeNode& source, int frameIndex) override;
    void RequestPrint(treeNode::CMatrimonioTreeNode* document, int printSize) override;
    void OnBarcodeEvent();

    // ---- services and commands ----
    // The spooler window with a message, from any thread (1 first button,
    // 2 second; 2 when the station closes or the UI cannot be reached).
    int ShowSpooler(const std::string& text, const std::string* detail, int type) override;
    // A registered message sent to the frame from any thread, answered once
    // the UI thread handled it (0 when it could not be delivered).
    intptr_t SendFrameMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    // A command of the table; false when the frame has no handler for it.
    bool OnCommand(int id);
    void AdvanceFilmNumber(int grabber, int count);
    // The layout editor's message: idle timer again, frame on top. 1.
    int OnCopyData();
    // "Chiudi".
    void OnFileClose();
    void DeleteArchive();
    // SIGTERM, SIGINT: closes without any question and powers nothing off.
    void CloseUnattended();

    // Auto-hide bars (offered; the station itself uses none).
    void EnableAutoHideDocking(Qt::DockWidgetAreas sides);
    bool HideIntoAutoHideBar(QDockWidget* bar);

    // ---- IStationFrame ----
    treeNode::CMatrimonioTreeNode* CurrentDocument() override { return document_.get(); }
    std::recursive_mutex& PageLock() override { return pageLock_; }
    bool IsLoading() const override { return loading_.load(); }
    void SetLoading(bool loading) override { loading_.store(loading); }
    int CurrentFrameIndex() const override { return frameIndex_; }
    long FrameNumberAt(long index) const override;
    CChildView* MainView() override { return view_.get(); }
    CCtrlBar* ControlBar() override { return ctrlBar_.get(); }
    int OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint& point) override;

    // ---- IVideoWallFrame ----
    // The station comes back over the wall's raised cell.
    void RaiseStation() override;
    bool WallCoversStation() const override { return previewCount_ < 0; }

    // ---- inspection (tests) ----
    spooler::CFrameCollector* Collector() { return collector_.get(); }
    CBarcodeReader* BarcodeReader() { return barcode_.get(); }
    IVideoWall* VideoWall() { return wall_.get(); }
    ISpoolerWindow* SpoolerWindow() { return spooler_.get(); }
    ITemplateBar* TemplateBar() { return templateBar_.get(); }
    QDockWidget* TemplateBarDock() { return templateDock_; }
    // The caps, num and scroll lock panes (1 to 3) and the message pane (0).
    QLabel* StatusPane(int index) const { return index >= 0 && index < 4 ? panes_[index] : nullptr; }
    QToolBar* ToolBar() { return toolBar_; }
    QDockWidget* ControlBarDock() { return ctrlDock_; }
    int PreviewDisplayCount() const { return previewCount_; }
    bool IsIdleTimerRunning() const { return idleTimer_.isActive(); }
    unsigned MessageId(const char* name) const;
    // Export threads still running.
    int ExportThreadsRunning() const;
    bool WaitExports(uint32_t ms);
    // Whether the stop of the worker threads has run.
    bool WorkersStopped() const { return workersStopped_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    struct ExportRequest;
    struct ExportCounter;

    void OnCreate();
    void CreateToolBar();
    void CreateStatusBar();
    void InitStation();
    void CreateDisplays();
    void StartIdleTimer();
    void StopIdleTimer();
    void OnTimer();
    intptr_t OnRegisteredMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    int OnShowSpooler(const std::string& text, const std::string* detail, int type);
    void OnUpdatePrintCount(uintptr_t pictures);
    void OnUpdateFrameCount();
    void OnSettings();
    void OnCreateTemplate();
    // Whether the frame is the active window (the barcode export's rule).
    bool IsFrameActive() const;
    // Stops and joins every worker thread (once).
    void StopWorkers();
    // The questions of the window's destroy (power-off) unless unattended.
    void OnDestroy(bool unattended);
    // Runs fn on a thread of its own while the window keeps serving events.
    void RunOffUiThread(const std::function<void()>& fn);
    std::unique_ptr<IFilmCounter> FilmCounter() const;
    std::string DocumentText();
    static int ExportThread(ExportRequest* request);
    void UpdateLockIndicators();

    FrameSlots slots_;

    // Members in the order of construction; the destructor ends them in the
    // reverse order.
    std::unique_ptr<CChildView> view_;
    std::unique_ptr<spooler::CFrameCollector> collector_;
    std::unique_ptr<IVideoWall> wall_;
    std::unique_ptr<ITemplateBar> templateBar_;
    QDockWidget* templateDock_ = nullptr;
    std::unique_ptr<CCtrlBar> ctrlBar_;
    QDockWidget* ctrlDock_ = nullptr;
    std::unique_ptr<CPagimoCtrl> editor_;
    QLabel* panes_[4] = {};
    QToolBar* toolBar_ = nullptr;
    std::unique_ptr<ISpoolerWindow> spooler_;
    std::unique_ptr<CBarcodeReader> barcode_;
    std::unique_ptr<controls::AutoHideFrame> autoHide_;
    std::atomic<bool> loading_{true};
    std::unique_ptr<treeNode::CMatrimonioTreeNode> document_;
    std::recursive_mutex pageLock_;
    int frameIndex_ = 0;
    QBasicTimer idleTimer_;
    int previewCount_ = 0;
    std::mutex messageBoxLock_;
    std::thread::id uiThread_;

    // Registered message ids.
    unsigned msgShowSpooler_ = 0, msgPrintCount_ = 0, msgFrameCount_ = 0, msgBarcode_ = 0;
    std::atomic<bool> closing_{false};
    bool workersStopped_ = false;
    bool closeAsked_ = false;      // "Chiudi" ran its questions and the stop
    bool unattended_ = false;      // SIGTERM, SIGINT
    bool destroyed_ = false;
    bool advancing_ = false;
    std::shared_ptr<ExportCounter> exports_;
    // The key press last offered to the keypad. Qt builds each key event
    // afresh, often at the address of the one before, so a press is known by
    // its key and time as well: a key pressed while another is held (Shift)
    // is a new press.
    const QEvent* lastKey_ = nullptr;
    int lastKeyCode_ = 0;
    unsigned long long lastKeyTime_ = 0;
};

} // namespace tvx::station
