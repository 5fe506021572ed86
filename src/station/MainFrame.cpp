/*
 * Builds the station's main window, joins its parts and takes it down again in a fixed order.
 * OnCreate makes the view, the bars and the workers, and InitStation starts them. Toolbar actions
 * and print buttons meet in OnCommand, while notices from workers reach OnRegisteredMessage on the
 * user-interface thread. The page lives in document_, which pageLock_ guards while it is replaced
 * or written out as text, and frameIndex_ says which frame fills it. Closing goes through
 * StopWorkers, which sets closing_ so that workers' requests fail instead of waiting for a window
 * that is going away.
 */
#include "station/MainFrame.h"

#include "app/Helpers.h"
#include "app/KeyWinApp.h"
#include "app/Language.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/WaitThreads.h"
#include "controls/SpoolerDlg.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/TemplateXml.h"
#include "platform/fs/ConfinedPath.h"
#include "platform/ui/OperatorPrompt.h"
#include "platform/ui/UiDispatcher.h"
#include "render/DisplayRemapping.h"
#include "render/Monitors.h"
#include "spooler/FotoSet.h"
#include "spooler/FrameCollector.h"
#include "spooler/PhotoCode.h"
#include "spooler/PhotoExport.h"
#include "spooler/SpoolFoto.h"
#include "spooler/SpoolerSet.h"
#include "station/Archive.h"
#include "station/BarcodeReader.h"
#include "station/ChildView.h"
#include "station/CtrlBar.h"
#include "station/LockIndicators.h"
#include "station/PagimoCtrl.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace tvx::station {

namespace {

constexpr const char* kShowSpoolerMessage = "WM_SHOWSPOOLER";
constexpr const char* kPrintCountMessage = "WM_UPDATEPRINTCOUNT";
constexpr const char* kFrameCountMessage = "WM_UPDATEFRAMECOUNT";

// Ids of the string table used by the close.
constexpr unsigned IDS_DELETE_ARCHIVE = 1;
constexpr unsigned IDS_CONFIRM_EXIT = 3;

std::string Tr(const char* text) { return app::TranslateText(text); }

bool IsLockKey(int key) { return key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock; }

ui::PromptAnswer Ask(const std::string& text, ui::PromptButtons buttons, ui::PromptIcon icon = ui::PromptIcon::None)
{
    return ui::OperatorPrompt::Current().Ask(text, "Tavolux", buttons, icon);
}

// Null when no application object exists; callers then go on without registering or waiting for
// threads.
app::CWaitThreads* Registry()
{
    app::CKeyWinApp* a = app::AfxGetApp();
    return a ? &a->ThreadRegistry() : nullptr;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    app::SplitString(text, ";", parts);
    return parts;
}

// The toolbar's pictures: a rounded tile with the command's initials.
QIcon ToolIcon(const QString& letters, const QColor& colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(QPen(colour.darker(150), 1.5));
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    // Two letters such as "Or" or "+1" take the smaller size so that they fit inside the 28-pixel
    // tile.
    QFont font("Sans", letters.size() > 1 ? 10 : 14, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, letters);
    return QIcon(pixmap);
}

// Type 4 asks yes or no, and whatever is not Yes gives 2. Type 16, used for the queue window, has
// bit 2 clear, so it becomes a plain message that returns 1.
int AskLikeTheSpoolerWindow(const std::string& text, int type)
{
    if (type & 4)
        return Ask(text, ui::PromptButtons::YesNo, ui::PromptIcon::Question) == ui::PromptAnswer::Yes ? 1 : 2;
    Ask(text, ui::PromptButtons::Ok);
    return 1;
}

// Without a spooler: jobs counted from the shared queue, messages shown in
// the operator's box, no loop.
class QueueOnlySpoolerWindow final : public ISpoolerWindow {
public:
    long CountJobs(bool) override
    {
        spooler::CSpoolerSet set;
        return set.CountQueued();
    }
    bool StartSpooler(unsigned) override { return false; }
    void ResumeLoop() override {}
    int ShowMessage(const std::string& text, int type) override { return AskLikeTheSpoolerWindow(text, type); }
};

// What "Crea Template" needs of the frame.
class TemplateHost final : public ITemplateCreationHost {
public:
    TemplateHost(CMainFrame& frame, FrameSlots& pieces, std::function<void()> stopTimer,
                 std::function<std::vector<std::string>()> photos)
        : frame_(frame), slots_(pieces), stopTimer_(std::move(stopTimer)), photos_(std::move(photos))
    {
    }
    bool AskTemplateSize(int& widthMm, int& heightMm) override
    {
        return slots_.templateSize && slots_.templateSize(frame_, widthMm, heightMm);
    }
    void StopIdleTimer() override { stopTimer_(); }
    std::vector<std::string> CurrentFramePhotos() override { return photos_(); }
    CPagimoCtrl::Owner EditorOwner() override
    {
        // The editor may report back after this host, a local of OnCreateTemplate, is gone. The
        // callback therefore holds a guarded pointer to the frame instead of this, and does
        // nothing once the frame has been destroyed.
        QPointer<CMainFrame> frame(&frame_);
        return [frame](uint32_t, const std::vector<uint8_t>&) {
            if (frame)
                frame->OnCopyData();
        };
    }

private:
    CMainFrame& frame_;
    FrameSlots& slots_;
    std::function<void()> stopTimer_;
    std::function<std::vector<std::string>()> photos_;
};

} // namespace

// Rejecting ends the dialog's modal loop, so the worker that waits for the answer gets one and can
// go on. Hidden boxes are passed over.
void RejectOpenMessageBoxes()
{
    // A worker's question is a message box or the spooler window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->reject();
        else if (auto* queue = qobject_cast<controls::CSpoolerDlg*>(w); queue && queue->isVisible())
            queue->reject();
}

// The first name asked for gets 0xC000, the next new one 0xC001, and a known name gets its earlier
// id back. Entries are not removed, so the map's size is a free id each time. The map is shared by
// the whole process, hence the lock.
unsigned RegisterWindowMessage(const std::string& name)
{
    // Ids of registered messages lie in 0xC000..0xFFFF, one per name.
    static std::mutex lock;
    static std::map<std::string, unsigned> ids;
    std::lock_guard guard(lock);
    auto it = ids.find(name);
    if (it != ids.end())
        return it->second;
    const unsigned id = 0xC000u + static_cast<unsigned>(ids.size());
    ids.emplace(name, id);
    return id;
}

// One barcode export, owned by its thread; it holds what the thread uses,
// so nothing of the frame is reached from it.
struct CMainFrame::ExportRequest {
    spooler::CSpoolFoto job;
    std::string code;
    std::function<bool(const spooler::CSpoolFoto&, long, const std::string&)> exporter;
};

// The export threads running: waited for at the close.
struct CMainFrame::ExportCounter {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
};

// A request of the spooler window sent from a worker (WM_SHOWSPOOLER's lParam).
struct ShowSpoolerRequest {
    std::string text;
    // Points into the sender's own storage. That holds because the sending worker stays blocked in
    // ShowSpooler until the request has been served.
    const std::string* detail;
    int type;
};

CMainFrame::CMainFrame(FrameSlots pieces, QWidget* parent)
    : QMainWindow(parent), slots_(std::move(pieces)), exports_(std::make_shared<ExportCounter>())
{
    setObjectName("MainFrame");
    setWindowTitle("Tavolux");
    // No caption, system menu or sizing border; no menu bar.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint);
    OnCreate();
}

// The order matters. The view comes first because templates and displays are made on it, the
// collector before the wall that reads frames from it, and the control bar before InitStation,
// which adds preview rows to it. The slot functions receive a frame still being built: when the
// wall is made, for instance, the bars and the spooler window do not exist yet.
void CMainFrame::OnCreate()
{
    uiThread_ = std::this_thread::get_id();
    // The main view over the client area.
    view_ = std::make_unique<CChildView>(*this, this);
    view_->setObjectName("MainView");
    setCentralWidget(view_.get());
    collector_ = std::make_unique<spooler::CFrameCollector>(
        threads::Clock::System(), slots_.photoSource ? slots_.photoSource() : nullptr);
    if (slots_.videoWall)
        wall_ = slots_.videoWall(*this);

    // Template bar at the bottom.
    if (slots_.templateBar)
        templateBar_ = slots_.templateBar(*this);
    if (templateBar_ && templateBar_->Widget()) {
        templateDock_ = new QDockWidget(this);
        templateDock_->setObjectName("TemplateBarDock");
        templateDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
        // An empty widget as title bar leaves the dock without a caption.
        templateDock_->setTitleBarWidget(new QWidget(templateDock_));
        templateDock_->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
        templateDock_->setWidget(templateBar_->Widget());
        addDockWidget(Qt::BottomDockWidgetArea, templateDock_);
    }

    // Control bar at the right.
    ctrlBar_ = std::make_unique<CCtrlBar>(*this);
    ctrlBar_->Create();
    ctrlDock_ = new QDockWidget(this);
    ctrlDock_->setObjectName("ControlBarDock");
    ctrlDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    ctrlDock_->setTitleBarWidget(new QWidget(ctrlDock_));
    ctrlDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    ctrlDock_->setWidget(ctrlBar_.get());
    addDockWidget(Qt::RightDockWidgetArea, ctrlDock_);
    connect(ctrlBar_.get(), &CCtrlBar::commandIssued, this, [this](int id) { OnCommand(id); });

    editor_ = std::make_unique<CPagimoCtrl>();
    CreateStatusBar();
    CreateToolBar();
    spooler_ = slots_.spoolerWindow ? slots_.spoolerWindow(*this) : std::make_unique<QueueOnlySpoolerWindow>();
    barcode_ = std::make_unique<CBarcodeReader>();
    autoHide_ = std::make_unique<controls::AutoHideFrame>(this);

    controls::SetMouseWheelSink(this);
    // Installed on the application, so events of dialogs and other windows pass through
    // eventFilter as well; it has to check which window a key belongs to.
    qApp->installEventFilter(this);

    InitStation();

    // The frame covers the first screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
}

void CMainFrame::CreateToolBar()
{
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("ToolBar");
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    struct Button {
        int id;
        const char* text;
        const char* letters;
        QColor colour;
    };
    const Button buttons[] = {
        {ID_REPORT, "Report", "R", QColor(70, 110, 180)},
        {ID_SPOOLER, "Spooler", "S", QColor(60, 140, 90)},
        {ID_SETTINGS, "Impostazioni", "I", QColor(120, 120, 130)},
        {ID_SYNC_TIME, "Sincronizza Ora", "Or", QColor(150, 110, 50)},
        {ID_ADVANCE_CHANNEL1, "Incrementa Canale 1", "+1", QColor(180, 90, 40)},
        {ID_ADVANCE_CHANNEL2, "Incrementa Canale 2", "+2", QColor(180, 90, 40)},
        {ID_CREATE_TEMPLATE, "Crea Template", "T", QColor(130, 70, 160)},
        {ID_FILE_CLOSE, "Chiudi", "X", QColor(190, 50, 50)},
    };
    for (const Button& b : buttons) {
        const QString text = QString::fromStdString(Tr(b.text));
        QAction* action = toolBar_->addAction(ToolIcon(b.letters, b.colour), text);
        action->setData(b.id);
        action->setToolTip(text);
        action->setStatusTip(text);
        // Copied by value for the lambda: the table of buttons is a local and is gone by the time
        // an action is triggered.
        const int id = b.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);

    // Alt+G: the grabber presets.
    auto* presets = new QAction(this);
    presets->setShortcut(QKeySequence(Qt::ALT | Qt::Key_G));
    presets->setData(ID_GRABBER_PRESETS);
    connect(presets, &QAction::triggered, this, [this] { OnCommand(ID_GRABBER_PRESETS); });
    // The action sits in no menu or toolbar, so it must be added to the window itself for its
    // shortcut to work.
    addAction(presets);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    const char* texts[] = {"", "CAP", "NUM", "SCRL"};
    for (int i = 0; i < 4; ++i) {
        panes_[i] = new QLabel(texts[i], bar);
        if (i == 0)
            bar->addWidget(panes_[i], 1);
        else
            bar->addPermanentWidget(panes_[i]);
    }
    UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators()
{
    // Where the window system tells no lock state, the panes show their
    // names greyed.
    const LockStates states = ReadLockStates();
    // Pane i shows on[i - 1]; pane 0 is the message area and has no light.
    const bool on[3] = {states.caps, states.num, states.scroll};
    for (int i = 1; i < 4; ++i)
        if (panes_[i])
            panes_[i]->setEnabled(states.known && on[i - 1]);
}

// Each step leans on earlier ones. The message ids must exist before a callback compares against
// them, the view's device before the template is loaded for it, and the collector must be set up
// before the wall takes it as frame source. The spooler and the barcode reader start last, when
// the page and the bars they act on are in place.
void CMainFrame::InitStation()
{
    // 1. Registered messages.
    msgShowSpooler_ = RegisterWindowMessage(kShowSpoolerMessage);
    msgPrintCount_ = RegisterWindowMessage(kPrintCountMessage);
    msgFrameCount_ = RegisterWindowMessage(kFrameCountMessage);
    msgBarcode_ = RegisterWindowMessage(CBarcodeReader::kEventMessage);

    // 2. The main view's device.
    view_->CreateDevice();

    // 3. The template bar.
    const std::string templateFolder = fs::WithTrailingSlash(profile::GetText(profile::program::PageTemplatePath));
    if (templateBar_)
        templateBar_->FillTemplates(templateFolder);

    // 4-6. The frame collector.
    const std::vector<std::string> operators = Split(profile::GetText(profile::program::Operator));
    // One channel for each operator named: "A;B" gives channel 0 to A and channel 1 to B.
    collector_->SetChannelCount(static_cast<int>(operators.size()));
    for (size_t i = 0; i < operators.size(); ++i)
        collector_->SetChannelOperator(static_cast<int>(i), operators[i]);
    collector_->SetMaxTimeDelta(profile::GetInt(profile::program::MaxTimeDelta));
    QPointer<CMainFrame> self(this);
    // The callback may come after the frame is gone, so it goes through a guarded pointer. It
    // ignores the count it is given, because OnUpdateFrameCount reads the collector's present
    // count itself.
    collector_->Start(true, &ui::UiDispatcher::Instance(), [self](long) {
        if (self)
            self->OnRegisteredMessage(self->msgFrameCount_, 0, 0);
    });

    // 7. The default template.
    LoadTemplate(templateFolder + "default.mtt");

    // 8. Preview displays and wall.
    CreateDisplays();

    // 9. The user-interface thread.
    uiThread_ = std::this_thread::get_id();

    // 10-11. The spooler.
    if (spooler_->CountJobs(true) != 0)
        ShowSpooler(Tr("Tavolux: Immagini in stampa"), nullptr, 16);
    // The queue window above is modal, so with jobs waiting the loop starts only after the
    // operator has closed it.
    spooler_->StartSpooler(msgPrintCount_);

    // 12. The barcode reader.
    const std::string part = profile::GetText(profile::general::BarcodeDeviceName);
    barcode_->Start(
        [self] {
            if (self)
                self->OnRegisteredMessage(self->msgBarcode_, 0, 0);
        },
        part, 1);
}

// Shares the monitors between previews and wall. A negative NumPreviewDisplay means no previews, a
// wall from monitor 0 and the idle timer; zero leaves monitor 0 to the station and offers the wall
// 1 to 10. With 4 monitors and one preview, PreviewOnLastMonitor puts the preview on 3 and the
// wall on 1 to 2; without it the preview is on 1 and the wall on 2 to 3.
void CMainFrame::CreateDisplays()
{
    const bool animate = profile::GetInt(profile::program::VideoWallAnimate) != 0;
    const bool shared = profile::GetInt(profile::program::SingleDeviceVideoWall) != 0;
    const double rangeMin = std::atof(profile::GetText(profile::program::AnimationRangeMin).c_str());
    const double rangeMax = std::atof(profile::GetText(profile::program::AnimationRangeMax).c_str());
    const double delta = std::atof(profile::GetText(profile::program::AnimationDelta).c_str());
    const bool onLast = profile::GetInt(profile::program::PreviewOnLastMonitor) != 0;
    if (wall_)
        wall_->SetAnimation(animate, rangeMin, rangeMax, delta);

    previewCount_ = profile::GetInt(profile::program::NumPreviewDisplay);
    render::LoadDisplayRemapping(app::GetExeFolder() + render::kDisplayRemappingFile);

    const int monitors = render::CMonitors::GetMonitorCount();
    int wallFirst = 1, wallLast = 10;
    if (previewCount_ < 0) {
        wallFirst = 0;
    } else if (previewCount_ > 0) {
        int first = 1;
        if (onLast) {
            first = monitors - previewCount_;
            // More previews than monitors would give a start of zero or less: 3 previews on 2
            // monitors give -1. Monitor 0 is kept free by starting at 1.
            if (first <= 0)
                first = 1;
        }
        // From here on the count is what the view really made, not what the profile asked for. If
        // that is zero, the wall keeps its default range of 1 to 10.
        previewCount_ = view_->CreatePreviewDisplays(first, previewCount_);
        // A single preview needs no list to choose from, so rows are added for two or more.
        if (previewCount_ > 1)
            for (int i = 0; i < previewCount_; ++i)
                ctrlBar_->PreviewList()->AddRow("Preview" + std::to_string(i + 1));
        if (previewCount_ > 0) {
            if (onLast) {
                wallFirst = 1;
                wallLast = monitors - previewCount_ - 1;
            } else {
                wallFirst = previewCount_ + 1;
                wallLast = monitors - 1;
            }
        }
    }
    if (wall_) {
        wall_->Create(wallFirst, wallLast, shared);
        const std::string wallTemplate = profile::GetText(profile::program::TemplateName);
        if (!wallTemplate.empty())
            wall_->LoadTemplate(wallTemplate);
        wall_->SetFrameSource(collector_.get());
    }
    view_->SetCurrentPreview(0);
    if (previewCount_ > 0 && ctrlBar_->PreviewList()->RowCount() > 0)
        ctrlBar_->PreviewList()->MarkRowSelected(0);
    if (previewCount_ < 0)
        StartIdleTimer();
}

CMainFrame::~CMainFrame()
{
    // The filter reads the control bar and the status panes, so it must come off the application
    // before they are deleted.
    qApp->removeEventFilter(this);
    // A frame destroyed without a close (a test, an error at start-up)
    // stops its workers here, before anything they use goes.
    StopWorkers();
    controls::SetMouseWheelSink(nullptr);
    // The document goes before its device.
    loading_ = true;
    {
        std::lock_guard guard(pageLock_);
        document_.reset();
    }
    autoHide_.reset();
    barcode_.reset();
    spooler_.reset();
    // The toolbar and the status bar are Qt children; they go with the window.
    editor_.reset();
    // The bar is owned by ctrlBar_, yet as a widget it is also a child of the dock. It is taken
    // out and deleted here, ahead of the QMainWindow destructor that deletes the remaining
    // children, so it is not deleted twice. The template bar and the view are likewise released
    // before the base class runs.
    if (ctrlDock_)
        ctrlDock_->setWidget(nullptr);
    ctrlBar_.reset();
    if (templateDock_)
        templateDock_->setWidget(nullptr);
    templateBar_.reset();
    wall_.reset();
    // Follows the wall, which was given this collector as its frame source.
    collector_.reset();
    view_.reset();
}

// ---------------------------------------------------------------- frames

int CMainFrame::ShowFrame(int index)
{
    // Puts the photos of one frame into the page. A picture with bookmark 2 takes paths[1]; a
    // bookmark below 1 or beyond the number of photos leaves its picture as it was. The
    // collector's counter is returned, and with -1 the page is not touched. No lock is taken here:
    // LoadTemplate and SetCurrentPage call this with pageLock_ already held.
    std::vector<std::string> paths;
    const long counter = collector_->GetFramePaths(paths, index);
    if (counter == -1 || !document_)
        return static_cast<int>(counter);
    treeNode::CTreeNode::NodeList nodes;
    document_->CollectByTag("immagine", nodes);
    for (treeNode::CTreeNode* node : nodes) {
        auto* picture = dynamic_cast<treeNode::CImgTreeNode*>(node);
        if (!picture)
            continue;
        const int slot = picture->GetBookmark();
        if (slot >= 1 && slot <= static_cast<int>(paths.size())) {
            picture->SetName(paths[static_cast<size_t>(slot - 1)]);
            // What the picture has loaded belongs to its former name, so it must count as not
            // loaded.
            picture->SetLoaded(false);
        }
    }
    view_->InvalidatePage();
    return static_cast<int>(counter);
}

// Stops at the newest frame: with 5 frames, index 4 goes to 5 and back to 4. With no frames the
// index ends at -1, the value the rest of the class takes as no frame on show.
int CMainFrame::ShowNextFrame()
{
    const long count = collector_->GetFrameCount();
    ++frameIndex_;
    if (frameIndex_ >= count)
        frameIndex_ = static_cast<int>(count - 1);
    return ShowFrame(frameIndex_);
}

// The lower limit is applied before the upper one, and that order matters for an empty collector:
// the index is first raised to 0, then 0 >= 0 brings it to -1. With the checks reversed it would
// end at 0, a frame that does not exist.
int CMainFrame::ShowPreviousFrame()
{
    const long count = collector_->GetFrameCount();
    --frameIndex_;
    if (frameIndex_ < 0)
        frameIndex_ = 0;
    if (frameIndex_ >= count)
        frameIndex_ = static_cast<int>(count - 1);
    return ShowFrame(frameIndex_);
}

int CMainFrame::ShowFrameNumber(int number)
{
    frameIndex_ = static_cast<int>(collector_->GetFrameIndex(number));
    return ShowFrame(frameIndex_);
}

long CMainFrame::FrameNumberAt(long index) const { return collector_->GetFrameNumber(index); }

// Replaces the page by a template file. The old document goes first, so a failed load leaves none,
// and other methods must expect document_ to be null. loading_ is cleared only when the new
// document has a current page; otherwise it stays set.
void CMainFrame::LoadTemplate(const std::string& path)
{
    loading_ = true;
    std::lock_guard guard(pageLock_);
    document_.reset();
    std::string why;
    document_ = treeNode::LoadTemplateFile(path, view_.get(), &why);
    if (!document_)
        std::fprintf(stderr, "tavolux: template \"%s\" not loaded: %s\n", path.c_str(), why.c_str());
    if (document_ && document_->GetCurrentPage()) {
        // The new template takes over the frame on show, so changing the template does not lose
        // the operator's place.
        if (frameIndex_ >= 0)
            ShowFrame(frameIndex_);
        document_->GetCurrentPage()->SetOutlineVisible(false);
        loading_ = false;
        view_->InvalidatePage();
    }
}

void CMainFrame::SetCurrentPage(const treeNode::CMatrimonioTreeNode& source, int frameIndex)
{
    loading_ = true;
    std::lock_guard guard(pageLock_);
    // The source may be a part of the document being replaced: copy first.
    std::unique_ptr<treeNode::CMatrimonioTreeNode> copy = source.CloneForDevice(view_.get());
    document_ = std::move(copy);
    if (document_ && document_->GetCurrentPage()) {
        // A negative index leaves the copied page with the pictures it came with.
        frameIndex_ = frameIndex;
        if (frameIndex_ >= 0)
            ShowFrame(frameIndex_);
        document_->GetCurrentPage()->SetOutlineVisible(false);
        loading_ = false;
        view_->ResetDevice(false);
        view_->InvalidatePage();
    }
}

std::string CMainFrame::DocumentText()
{
    // The lock keeps the document from being replaced while it is written. Without a document the
    // text is empty.
    std::lock_guard guard(pageLock_);
    return document_ ? treeNode::WritePageText(*document_) : std::string();
}

// ---------------------------------------------------------------- print

void CMainFrame::RequestPrint(treeNode::CMatrimonioTreeNode* document, int printSize)
{
    // printSize is the number of the print button and picks its set of profile values. A null
    // document prints nothing and only puts the copies back.
    if (document) {
        namespace print = profile::print;
        const int mediaSize = profile::GetInt(print::MediaSize, printSize);
        const int mirror = profile::GetInt(print::Mirror, printSize);
        const int sendMail = profile::GetInt(print::SendMail, printSize);
        const int qr = profile::GetInt(print::QR, printSize);
        const int laminate = profile::GetInt(print::Laminate, printSize);
        const int suppressBorder = profile::GetInt(print::SuppressBorder, printSize);

        spooler::CSpoolFoto job;
        {
            std::lock_guard guard(pageLock_);
            job.m_page = treeNode::WritePageText(*document);
            // The product is the template's file name without folder and extension:
            // "pages/album.mtt" gives "album".
            job.m_product = std::filesystem::path(document->GetTemplatePath()).stem().string();
        }
        job.m_operator = "Tavolux";
        job.m_roll = 1;
        job.m_counter = frameIndex_;
        job.m_date = odbc::COleDateTime::GetCurrentTime();
        // The number of copies and the finish flags share one value. Three copies with laminate
        // give 3 + 65536 = 65539, and with the border suppressed as well 196611. The flags start
        // at bit 16, so they stay clear of the 1 to 9 copies the bar offers.
        long copies = std::atoi(ctrlBar_->CopiesText().toStdString().c_str());
        if (laminate != 0)
            copies |= 1L << 16;  // the finish
        if (suppressBorder != 0)
            copies |= 1L << 17;  // fit without the white border
        job.m_copies = copies;
        job.m_priority = 200;
        job.m_spoolerId = app::AfxGetApp() ? app::AfxGetApp()->SpoolerId() : -1;
        job.m_paperMask = mediaSize;
        job.m_mirror = mirror != 0;
        job.m_codeLayout = qr != 0 ? 1 : 0;

        // Export and printing are independent: a button may do either, both or neither. An empty
        // export slot counts as a failed export, so the operator is told.
        if (sendMail != 0) {
            const bool exported = slots_.exportAndPrintLabel && slots_.exportAndPrintLabel(job, spooler::RandomPhotoNumber());
            if (!slots_.exportAndPrintLabel)
                std::fprintf(stderr, "tavolux: the photo export is not part of this station\n");
            Ask(Tr(exported ? "Esportazione effettuata" : "Errore durante l' esportazione"), ui::PromptButtons::Ok);
        }
        // A media size of 0 means this button queues no job.
        if (mediaSize != 0) {
            spooler::CSpoolerSet set;
            if (!set.AddJob(job, false))
                return;  // AddJob told the operator why; the copies stay for another try
            Ask(Tr("Stampa avviata"), ui::PromptButtons::Ok);
        }
    }
    ctrlBar_->ResetCopies();
}

// ---------------------------------------------------------------- barcode

bool CMainFrame::IsFrameActive() const { return isActiveWindow(); }

void CMainFrame::OnBarcodeEvent()
{
    if (!IsFrameActive() || !document_ || closing_)
        return;
    // Written once, before the loop, so codes waiting together are exported with the same page
    // even if the page changes meanwhile. Each request gets its own copy.
    const std::string page = DocumentText();
    std::string code;
    while (barcode_->GetCode(code, false)) {
        if (code.empty())
            continue;
        auto request = std::make_unique<ExportRequest>();
        request->job.m_page = page;
        request->job.m_operator = "Tavolux";
        request->job.m_counter = spooler::RandomPhotoNumber();
        request->code = code;
        request->exporter = slots_.exportCartovia;
        app::CWaitThreads* registry = Registry();
        // Each successful Enter needs exactly one Leave, which is made in finished. When Enter
        // refuses, nothing has been counted yet and the request is freed on return.
        if (registry && !registry->Enter())
            return;  // the station is stopping
        // The thread is detached and the close waits for it only up to a time-out. Sharing the
        // counter keeps it valid for a thread that outlives the frame.
        std::shared_ptr<ExportCounter> counter = exports_;
        {
            std::lock_guard guard(counter->lock);
            ++counter->running;
        }
        // Undoes both registrations and must run once per request: at the end of the thread, or in
        // the catch when no thread could be started.
        auto finished = [counter, registry] {
            {
                std::lock_guard guard(counter->lock);
                --counter->running;
            }
            counter->done.notify_all();
            if (registry)
                registry->Leave();
        };
        try {
            std::thread(
                [finished](ExportRequest* r) {
                    ExportThread(r);
                    finished();
                },
                request.get())
                .detach();
            // Ownership is given up only after the thread exists; if its constructor throws,
            // request still frees the object. The thread may already have deleted it by now, which
            // does no harm, as release only forgets the pointer.
            request.release();
        } catch (const std::system_error&) {
            finished();
        }
    }
}

// Runs on the export's own thread and takes ownership of the request, which is freed on return. An
// empty exporter is reported like a failed export.
int CMainFrame::ExportThread(ExportRequest* request)
{
    std::unique_ptr<ExportRequest> owned(request);
    const bool ok = owned->exporter && owned->exporter(owned->job, owned->job.m_counter, owned->code);
    if (ok)
        Ask(Tr("Esportazione effettuata") + " " + owned->code, ui::PromptButtons::Ok);
    else
        Ask(Tr("Errore durante l' esportazione"), ui::PromptButtons::Ok, ui::PromptIcon::Error);
    return 0;
}

int CMainFrame::ExportThreadsRunning() const
{
    std::lock_guard guard(exports_->lock);
    return exports_->running;
}

bool CMainFrame::WaitExports(uint32_t ms)
{
    std::shared_ptr<ExportCounter> counter = exports_;
    std::unique_lock guard(counter->lock);
    // The wait gives the lock up while it sleeps, so finishing threads can lower the count. The
    // result is false when threads are still running after ms milliseconds.
    return counter->done.wait_for(guard, std::chrono::milliseconds(ms), [&] { return counter->running == 0; });
}

// ---------------------------------------------------------------- messages

unsigned CMainFrame::MessageId(const char* name) const { return RegisterWindowMessage(name); }

// On the user-interface thread this is a plain call. From another thread the message is handed
// over and the caller waits for its result; 0 comes back when the station is closing or the
// dispatcher did not run it, so a caller cannot tell that from a handler's own 0.
intptr_t CMainFrame::SendFrameMessage(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (std::this_thread::get_id() == uiThread_)
        return OnRegisteredMessage(message, wParam, lParam);
    if (closing_)
        return 0;
    intptr_t result = 0;
    if (!ui::UiDispatcher::Instance().call([&] { result = OnRegisteredMessage(message, wParam, lParam); }))
        return 0;
    return result;
}

intptr_t CMainFrame::OnRegisteredMessage(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (message == msgShowSpooler_) {
        // 2 is the answer of the second button, the same one ShowSpooler gives when nobody can be
        // asked.
        if (lParam == 0)
            return 2;
        auto* r = reinterpret_cast<const ShowSpoolerRequest*>(lParam);
        return OnShowSpooler(r->text, r->detail, r->type);
    }
    if (message == msgPrintCount_) {
        OnUpdatePrintCount(wParam);
        return 0;
    }
    if (message == msgFrameCount_) {
        OnUpdateFrameCount();
        return 0;
    }
    if (message == msgBarcode_) {
        OnBarcodeEvent();
        return 0;
    }
    return 0;
}

int CMainFrame::ShowSpooler(const std::string& text, const std::string* detail, int type)
{
    if (std::this_thread::get_id() == uiThread_) {
        // The UI thread's own request runs at once: it never waits behind a
        // worker's request, which the window's own loop serves meanwhile.
        return OnShowSpooler(text, detail, type);
    }
    // Held until the answer is in, so workers' questions reach the operator one at a time.
    std::lock_guard guard(messageBoxLock_);
    // Checked after the lock is taken: a worker may have queued behind another's question while
    // the close began.
    if (closing_)
        return 2;
    ShowSpoolerRequest request{text, detail, type};
    intptr_t result = 2;
    if (!ui::UiDispatcher::Instance().call(
            [&] { result = OnRegisteredMessage(msgShowSpooler_, 0, reinterpret_cast<intptr_t>(&request)); }))
        return 2;  // closing, or no UI thread to ask
    return static_cast<int>(result);
}

// The detail goes below the text on a line of its own. Without a spooler window the answer is 2.
int CMainFrame::OnShowSpooler(const std::string& text, const std::string* detail, int type)
{
    std::string message = text;
    if (detail && !detail->empty())
        message += "\n" + *detail;
    return spooler_ ? spooler_->ShowMessage(message, type) : 2;
}

void CMainFrame::OnUpdatePrintCount(uintptr_t pictures)
{
    // The text on the bar is itself the running total: "12" and a message of 3 pictures give "15".
    // An empty text counts as 0. The acquired count, by contrast, is replaced by the collector's
    // number each time.
    const long printed = std::atoi(ctrlBar_->PrintedText().toStdString().c_str()) + static_cast<long>(pictures);
    ctrlBar_->SetPrintedText(QString::number(printed));
}

void CMainFrame::OnUpdateFrameCount() { ctrlBar_->SetAcquiredText(QString::number(collector_->GetFrameCount())); }

// ---------------------------------------------------------------- commands

bool CMainFrame::OnCommand(int id)
{
    // The result says whether the id is known, not whether the command succeeded. Commands that
    // open a modal dialog stop the idle timer before it and start it again afterwards.
    switch (id) {
    case ID_REPORT:
        StopIdleTimer();
        if (slots_.reportDialog)
            slots_.reportDialog(*this);
        StartIdleTimer();
        return true;
    case ID_SPOOLER:
        StopIdleTimer();
        ShowSpooler(Tr("Tavolux: Spooler di stampa"), nullptr, 16);
        StartIdleTimer();
        return true;
    case ID_SETTINGS:
    case ID_SETTINGS_HIDDEN:
        OnSettings();
        return true;
    case ID_SYNC_TIME:
        return true;
    case ID_ADVANCE_CHANNEL1:
        AdvanceFilmNumber(0, 1);
        return true;
    case ID_ADVANCE_CHANNEL2:
        AdvanceFilmNumber(1, 1);
        return true;
    case ID_CREATE_TEMPLATE:
        OnCreateTemplate();
        return true;
    case ID_FILE_CLOSE:
        OnFileClose();
        return true;
    case ID_GRABBER_PRESETS:
        // The wall's cell must not come up over the open dialog.
        StopIdleTimer();
        if (slots_.grabberPresets)
            slots_.grabberPresets(*this);
        StartIdleTimer();
        return true;
    case ID_PRINT0:
        RequestPrint(document_.get(), 0);
        return true;
    case ID_PRINT1:
        RequestPrint(document_.get(), 1);
        return true;
    case 1004:
    case 1005:
    case 1011:
    case 1012:
    case 1001:
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnSettings()
{
    StopIdleTimer();
    if (slots_.settingsDialog)
        slots_.settingsDialog(*this);
    // The dialog may have changed the labels in the profile, so they are read again whether or not
    // it was confirmed.
    ctrlBar_->UpdatePrintButtonLabels();
    StartIdleTimer();
}

void CMainFrame::OnCreateTemplate()
{
    // The host lends the template creation what it needs of the frame. The idle timer it stops is
    // started again in OnCopyData, which the editor's callback reaches through EditorOwner.
    TemplateHost host(
        *this, slots_, [this] { StopIdleTimer(); },
        [this] {
            std::vector<std::string> photos;
            if (frameIndex_ >= 0)
                collector_->GetFramePaths(photos, frameIndex_);
            return photos;
        });
    CreateTemplate(host, *editor_);
}

std::unique_ptr<IFilmCounter> CMainFrame::FilmCounter() const
{
    return slots_.filmCounter ? slots_.filmCounter() : MakeRemoteFilmCounter();
}

// Keeps the window painting while fn runs elsewhere. User input is held back during the loop, but
// timers and posted events still come in, so callers must expect to be re-entered. The join also
// makes it correct for fn to capture the caller's locals by reference.
void CMainFrame::RunOffUiThread(const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        fn();
        // Set before the quit is posted. If the worker is done before the test below, the loop is
        // not entered; if it finishes later, the queued quit is delivered inside the loop, so the
        // wait cannot hang.
        done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

void CMainFrame::AdvanceFilmNumber(int grabber, int count)
{
    // The loop in RunOffUiThread still delivers events, so a second advance could begin before the
    // first has ended. It is dropped, not queued.
    if (advancing_)
        return;
    const std::vector<std::string> hosts = Split(profile::GetText(profile::program::GrabberName));
    // grabber counts from 0: with "a;b" the command for channel 2 passes 1 and reaches "b". A
    // channel without a host does nothing.
    if (grabber < 0 || grabber >= static_cast<int>(hosts.size()))
        return;
    advancing_ = true;
    const std::string host = hosts[static_cast<size_t>(grabber)];
    std::shared_ptr<IFilmCounter> counter = FilmCounter();
    RunOffUiThread([&] {
        for (int i = 0; i < count; ++i) {
            int value = 0;
            counter->NextFilmNumber(value, host);
        }
    });
    advancing_ = false;
}

int CMainFrame::OnCopyData()
{
    StartIdleTimer();
    raise();
    return 1;
}

// ---------------------------------------------------------------- idle timer, keys

void CMainFrame::StartIdleTimer()
{
    // A count of zero or more means the timer is not used, so callers may call this after a dialog
    // without checking.
    if (previewCount_ >= 0)
        return;
    // Starting afresh gives the full interval again, which is how mouse movement puts off the
    // wall's cell.
    idleTimer_.stop();
    idleTimer_.start(kIdleTimerMs, this);
}

void CMainFrame::StopIdleTimer() { idleTimer_.stop(); }

void CMainFrame::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == idleTimer_.timerId()) {
        OnTimer();
        return;
    }
    QMainWindow::timerEvent(event);
}

void CMainFrame::OnTimer()
{
    // The timer repeats, so the cell is raised again after each interval until something stops or
    // restarts the timer.
    if (wall_)
        wall_->ShowCell(0);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // The keypad sees every key of the station's window first; a key it
        // takes goes no further. A key that travels up to a parent widget is
        // offered once (until its release).
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // The address alone does not identify a key press, since a later event may be built at the
        // same place; key code and time stamp must match as well.
        const bool offered = event == lastKey_ && key->key() == lastKeyCode_ && key->timestamp() == lastKeyTime_;
        // The server has changed the lock state when the press arrives.
        if (!offered && IsLockKey(key->key()))
            UpdateLockIndicators();
        // Keys typed in another window, such as a dialog, are left alone: the keypad must not
        // swallow digits meant for an edit field there.
        if (!ctrlBar_ || !widget || widget->window() != this || offered)
            break;
        lastKey_ = event;
        lastKeyCode_ = key->key();
        lastKeyTime_ = key->timestamp();
        if (ctrlBar_->PreTranslateMessage(key))
            return true;
        break;
    }
    case QEvent::KeyRelease:
        // Forgets the press, so the next one is offered to the keypad even if it looks the same.
        lastKey_ = nullptr;
        if (IsLockKey(static_cast<QKeyEvent*>(event)->key()))
            UpdateLockIndicators();
        break;
    case QEvent::ApplicationActivate:
        // Lock keys pressed while another program had the keyboard.
        UpdateLockIndicators();
        break;
    case QEvent::MouseMove:
        // Only a running timer is restarted. While a dialog has stopped it, moving the mouse must
        // not bring it back.
        if (previewCount_ < 0 && idleTimer_.isActive())
            StartIdleTimer();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::focusInEvent(QFocusEvent* event)
{
    QMainWindow::focusInEvent(event);
    if (view_)
        view_->setFocus();
}

void CMainFrame::RaiseStation()
{
    raise();
    activateWindow();
}

int CMainFrame::OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint& point)
{
    return view_ ? view_->OnMouseWheel(modifiers, delta, point) : 1;
}

// ---------------------------------------------------------------- auto-hide bars

void CMainFrame::EnableAutoHideDocking(Qt::DockWidgetAreas sides) { autoHide_->EnableDocking(sides); }

bool CMainFrame::HideIntoAutoHideBar(QDockWidget* bar) { return autoHide_->HideBar(bar); }

// ---------------------------------------------------------------- close

void CMainFrame::OnFileClose()
{
    // Anything but Yes leaves the station running. The daily report is written before the archive
    // question, so cancelling there keeps the station open with the report already done.
    if (Ask(app::LoadTranslatedString(IDS_CONFIRM_EXIT), ui::PromptButtons::YesNo, ui::PromptIcon::Question)
        != ui::PromptAnswer::Yes)
        return;
    if (slots_.writeDailyReport)
        slots_.writeDailyReport();
    const ui::PromptAnswer archive =
        Ask(app::LoadTranslatedString(IDS_DELETE_ARCHIVE), ui::PromptButtons::YesNoCancel, ui::PromptIcon::Question);
    if (archive == ui::PromptAnswer::Cancel)
        return;
    if (archive == ui::PromptAnswer::Yes) {
        DeleteArchive();
        // With the archive gone the film numbers go back to 1, on the server first, when one is
        // named, and then on each grabber. The calls go over the network, hence off the
        // user-interface thread.
        std::vector<std::string> hosts;
        const std::string server = profile::GetText(profile::program::ServerName);
        if (!server.empty())
            hosts.push_back(server);
        for (const std::string& h : Split(profile::GetText(profile::program::GrabberName)))
            hosts.push_back(h);
        std::shared_ptr<IFilmCounter> counter = FilmCounter();
        RunOffUiThread([&] {
            for (const std::string& h : hosts)
                counter->SetFilmNumber(1, h);
        });
    }
    StopWorkers();
    closeAsked_ = true;
    // Posted instead of called, so the command that led here returns before the window closes.
    // closeEvent calls StopWorkers again, which then returns at once.
    QTimer::singleShot(0, this, [this] { close(); });
}

// Closes without asking: unattended_ makes OnDestroy skip its question. An open modal dialog is
// rejected and the method comes back after 20 ms, so dialogs stacked on one another are cancelled
// one by one until none is left and close can run.
void CMainFrame::CloseUnattended()
{
    unattended_ = true;
    closing_ = true;  // workers' requests fail from now on
    // A box open now gets the cautious answer; the close runs once its
    // modal loop has returned, so the threads waiting on it can end.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // A dialog open now (a question, the queue window, a settings
        // dialog) is cancelled: nothing it would change is saved.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        QTimer::singleShot(20, this, [this] { CloseUnattended(); });
        return;
    }
    close();
}

void CMainFrame::DeleteArchive() { DeleteArchivePhotos(); }

void CMainFrame::StopWorkers()
{
    // Reached from OnFileClose, closeEvent and the destructor; the first call does the work.
    if (workersStopped_)
        return;
    workersStopped_ = true;
    // Set before any waiting: a worker that asks for the window now gets its failure answer at
    // once instead of blocking the stop.
    closing_ = true;
    StopIdleTimer();
    if (spooler_)
        spooler_->ResumeLoop();
    // A worker's question still open (or asked meanwhile) gets the cautious
    // answer, so its thread can see the stop and end.
    QTimer dismiss;
    dismiss.setInterval(50);
    connect(&dismiss, &QTimer::timeout, this, RejectOpenMessageBoxes);
    dismiss.start();
    if (app::CWaitThreads* registry = Registry()) {
        // A thread that overruns the time-out is reported and the close goes on, so one stuck
        // worker cannot hold the station open.
        if (!registry->StopAndWait(kThreadsStopMs))
            std::fprintf(stderr, "tavolux: %d worker thread(s) still running at the close\n", registry->ActiveCount());
    }
    if (barcode_)
        barcode_->Stop();
    if (collector_)
        collector_->Stop();
    // closing_ keeps OnBarcodeEvent from starting further exports, so the count can only fall from
    // here.
    if (!WaitExports(kThreadsStopMs))
        std::fprintf(stderr, "tavolux: barcode exports still running at the close\n");
}

void CMainFrame::OnDestroy(bool unattended)
{
    if (destroyed_)
        return;
    destroyed_ = true;
    StopIdleTimer();
    if (!unattended) {
        const std::string grabbers = profile::GetText(profile::program::GrabberName);
        // The question is skipped when the list is empty or its first host is: ";b" asks nothing,
        // while "a;b" asks once and a Yes switches off both.
        if (!grabbers.empty() && grabbers[0] != ';'
            && Ask(Tr("Spegnere l'acquisitore ?"), ui::PromptButtons::YesNo, ui::PromptIcon::Question)
                   == ui::PromptAnswer::Yes) {
            std::shared_ptr<IFilmCounter> counter = FilmCounter();
            const std::vector<std::string> hosts = Split(grabbers);
            RunOffUiThread([&] {
                for (const std::string& h : hosts)
                    counter->PowerOff(h);
            });
        }
    }
    // Done for an unattended close too.
    if (editor_)
        editor_->Close();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Covers each way of closing, including one asked by the window system without OnFileClose.
    // The workers end first, so none is running while the operator is asked about the grabbers.
    StopWorkers();
    OnDestroy(unattended_);
    event->accept();
    QMainWindow::closeEvent(event);
}

} // namespace tvx::station
