/*
 * Shows the operator a message and, on request, the print queue and the printers, while the
 * spooler's loop is paused. Queue changes, listings and job loads run on one worker thread: the
 * window queues tasks, the worker queues results, and DrainResults passes these to OnResult on the
 * user-interface thread, where the widgets are updated. The worker's mutex guards both queues and
 * the stop flag; pending_ counts results still due and is used on the user-interface thread only.
 * ShowMessage ties it together: pause, prepare, run the dialog, start the spooler again.
 */
#include "controls/SpoolerDlg.h"

#include "app/Language.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/StringTable.h"
#include "app/TranslateWindow.h"
#include "controls/ImagePane.h"
#include "controls/ListBoxCtrl.h"
#include "image/IplImage.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Printer.h"
#include "spooler/SqlLiterals.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace tvx::controls {

namespace {

// Dialog units of the window's layout to pixels (the station's dialog font).
int Dx(int x) { return x * 3 / 2; }
// Integer division rounds down: 51 units are 82.875 and give 82 pixels.
int Dy(int y) { return y * 13 / 8; }
// Position and size are converted separately, so a right edge can fall a pixel short: 7 + 243
// units give 10 + 364 = 374, while Dx(250) is 375.
QRect DlgRect(int x, int y, int w, int h) { return QRect(Dx(x), Dy(y), Dx(w), Dy(h)); }

// How long opening the window waits for a gate that another thread opened
// again to be closed, before it closes the gate itself once more.
constexpr uint32_t kGateWaitMs = 500;

// The top bit lies clear of the paper bits 1 to 16, so one mask can hold both.
constexpr uint32_t kSplitBit = 0x80000000u;

QString Tr(const char* text) { return QString::fromStdString(app::TranslateText(text)); }
QString Str(unsigned id) { return QString::fromStdString(app::LoadTranslatedString(id)); }

} // namespace

// Gives one text per job column, in the order of InitColumns. The worker calls it on its own
// thread, so it must not touch a widget.
QStringList SpoolerJobTexts(const spooler::SpoolerListRow& row)
{
    QString paper;
    const uint32_t mask = static_cast<uint32_t>(row.paperMask);
    // The bit number is the media code, and bit 0 is not looked at. A mask of 0x6 gives the names
    // of media 1 and 2, each followed by a comma.
    for (int code = 1; code <= 16; ++code)
        if (mask & (1u << code))
            paper += QString::fromUtf8(printers::MediaName(code)) + ",";
    if (mask & kSplitBit)
        paper += " Split";
    QString priority;
    // Only the exact values 100 and 200 have a name; any other is shown as unknown.
    if (row.priority == 100)
        priority = Str(app::IDS_PRIORITY_HIGH);
    else if (row.priority == 200)
        priority = Str(app::IDS_PRIORITY_NORMAL);
    else
        priority = "Sconosciuta";
    QString state;
    switch (row.state) {
    case 0: state = Str(app::IDS_JOB_QUEUED); break;
    case 1: state = Str(app::IDS_JOB_PRINTING); break;
    case 2: state = Str(app::IDS_JOB_PAUSED); break;
    // An unknown state leaves its cell empty, but the cell is still there, so the columns after it
    // do not shift.
    default: break;
    }
    // Only the low 16 bits of copies are shown: 0x10003 appears as 3.
    return {QString("%1/%2").arg(row.roll).arg(row.counter), QString::number(row.copies & 0xFFFF), paper, priority,
            state, QString::number(row.spoolerId)};
}

// ---- the worker: the window's database work off the user-interface thread ----

struct CSpoolerDlg::Result {
    // A result carries plain data and no widgets, because it is filled on the worker thread and
    // read on the user-interface thread.
    bool listing = false;       // else a job load
    bool ok = true;
    std::string error;
    std::vector<CListBoxCtrl::Row> rows;
    Action action = Action::None;
    size_t asked = 0;           // rows the action was asked for
    size_t changed = 0;         // rows it changed
    Then then = Then::Nothing;
    int deletedFrom = -1;       // the selected row when "Elimina" was pressed
    long loadId = -1;
    bool loaded = false;
};

// One thread that takes tasks in order. It keeps a plain pointer to the dialog, so the dialog must
// destroy the worker before it goes away itself.
struct CSpoolerDlg::Worker {
    struct Task {
        bool listing = true;
        Action action = Action::None;
        std::vector<long> ids;
        Then then = Then::Nothing;
        int deletedFrom = -1;
        long loadId = -1;
    };

    explicit Worker(CSpoolerDlg* dialog) : dialog(dialog), thread([this] { Run(); }) {}
    // The flag is set under the mutex, so the thread cannot miss it between testing its condition
    // and going to sleep. A task in progress is finished before join returns; tasks still waiting
    // are dropped.
    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    // True when the task was queued (false when it joined a queued one).
    bool Add(Task task)
    {
        std::lock_guard lock(mutex);
        for (Task& queued : tasks) {
            // A plain refresh or a load already waiting serves the new one too.
            if (task.listing && task.action == Action::None && queued.listing && queued.action == Action::None) {
                // A wish to keep the selection replaces the waiting one, but a plain refresh does
                // not wipe it out.
                if (task.then != Then::Nothing)
                    queued.then = task.then;
                return false;
            }
            // Only the newest selection matters: moving over jobs 5, 6 and 7 while a load is
            // waiting leaves a single load, for 7.
            if (!task.listing && !queued.listing) {
                queued.loadId = task.loadId;
                return false;
            }
        }
        // Tasks with an action always get here and are never merged. Pause is a toggle, so two
        // presses must stay two changes.
        tasks.push_back(std::move(task));
        wake.notify_all();
        return true;
    }

    void Run()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                // The condition is tested under the lock before and after sleeping, so a task
                // added before the wait began is seen and a chance wake-up does no harm.
                wake.wait(lock, [&] { return stop || !tasks.empty(); });
                if (stop)
                    return;
                // The task is taken out under the lock but worked on without it, so Add does not
                // hold up the window during a slow query.
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            auto result = std::make_shared<Result>();
            // An exception leaving a thread's function would end the program. It becomes a failed
            // result instead, which still comes back and lets pending_ go down.
            try {
                Work(task, *result);
            } catch (const std::exception& e) {
                result->ok = false;
                result->error = e.what();
            }
            {
                std::lock_guard lock(mutex);
                results.push_back(std::move(result));
            }
            // The fast way back; the drain timer of the window picks up a
            // result whose posted call an event loop nested in another
            // posted call does not deliver yet.
            CSpoolerDlg* d = dialog;
            // Runs DrainResults on the dialog's thread. With the dialog as context, Qt discards
            // calls still posted when it is destroyed.
            QMetaObject::invokeMethod(d, [d] { d->DrainResults(); }, Qt::QueuedConnection);
        }
    }

    // Static, so it works from the task and the result alone. Changes come first and the listing
    // last, so one result brings back the queue as it stands after the changes.
    static void Work(const Task& task, Result& result)
    {
        result.listing = task.listing;
        result.then = task.then;
        result.deletedFrom = task.deletedFrom;
        result.loadId = task.loadId;
        if (!task.listing) {
            spooler::CSpoolFoto job;
            // The loaded job stays on this side; the window learns only its id and whether the
            // load succeeded.
            result.loaded = spooler::CSpoolerSet().LoadJob(task.loadId, job);
            return;
        }
        result.action = task.action;
        result.asked = task.ids.size();
        for (long id : task.ids) {
            spooler::CSpoolerSet set;  // a fresh recordset for every change
            bool changed = false;
            switch (task.action) {
            case Action::Pause: changed = set.TogglePause(id, 0); break;
            case Action::Priority: changed = set.SetPriority(id, 1); break;
            case Action::Delete: changed = set.DeleteJob(id); break;
            case Action::None: break;
            }
            // Counts the jobs really changed. OnResult compares this with asked to tell the
            // operator when nothing happened.
            result.changed += changed ? 1 : 0;
        }
        std::vector<spooler::SpoolerListRow> rows;
        result.ok = spooler::CSpoolerSet().ListShownColumns(rows, &result.error);
        if (!result.ok)
            return;
        result.rows.reserve(rows.size());
        for (const auto& row : rows) {
            const QStringList texts = SpoolerJobTexts(row);
            // The item data is row.id, whereas the visible "Id" column shows spoolerId. Actions
            // and loads go by the item data, so the two must not be mixed up.
            result.rows.push_back({std::vector<QString>(texts.begin(), texts.end()), row.id});
        }
    }

    CSpoolerDlg* dialog;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::deque<std::shared_ptr<Result>> results;
    bool stop = false;
    // Must stay the last member. Members are initialised in order of declaration and the thread
    // starts running at once, using the mutex, the queues and the flag above.
    std::thread thread;
};

// ---- the window ----

CSpoolerDlg::CSpoolerDlg(std::unique_ptr<spooler::CSpooler> spooler, QWidget* parent)
    : CBaseDlg(parent),
      spooler_(spooler ? std::move(spooler) : std::make_unique<spooler::CSpooler>()),
      image_(std::make_unique<image::CIplImage>())
{
    // A null spooler argument has been replaced by a new CSpooler by now, so later code uses
    // spooler_ without a test.
    setWindowTitle("Spooler");
    BuildControls();
    InitColumns();
    InitDialog();
    // Started last, once the controls exist. Nothing before this line may call Request, which
    // needs worker_.
    worker_ = std::make_unique<Worker>(this);
}

// The worker goes first: joining it ensures that no thread still posts to this dialog. The pane is
// a child widget and outlives the members, so it gives up its image before they are destroyed.
CSpoolerDlg::~CSpoolerDlg()
{
    worker_.reset();
    pane_->SetImage(nullptr, false);
    spooler_.reset();
}

void CSpoolerDlg::BuildControls()
{
    close_ = new QPushButton("Chiudi", this);
    close_->setGeometry(DlgRect(256, 7, 50, 14));
    close_->setDefault(true);
    cancel_ = new QPushButton("Annulla", this);
    cancel_->setGeometry(DlgRect(256, 23, 50, 14));
    message_ = new QPlainTextEdit(this);
    message_->setReadOnly(true);
    message_->setGeometry(DlgRect(7, 7, 243, 51));
    detailsCheck_ = new QPushButton("Dettagli", this);
    detailsCheck_->setCheckable(true);
    detailsCheck_->setGeometry(DlgRect(256, 43, 50, 14));
    jobs_ = new CListBoxCtrl(this);
    jobs_->setGeometry(DlgRect(7, 68, 221, 155));
    printersLabel_ = new QLabel("Stampanti", this);
    // Right-aligned up to the buttons' right edge, so the whole word shows
    // in fonts wider than the layout's.
    printersLabel_->setGeometry(DlgRect(262, 66, 44, 9));
    printersLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    infoCheck_ = new QPushButton("Info", this);
    infoCheck_->setCheckable(true);
    infoCheck_->setGeometry(DlgRect(233, 79, 28, 12));
    printerCount_ = new QLineEdit(this);
    printerCount_->setReadOnly(true);
    printerCount_->setAlignment(Qt::AlignCenter);
    printerCount_->setGeometry(DlgRect(279, 79, 27, 12));
    pane_ = new CImagePane(this);
    pane_->setGeometry(DlgRect(233, 97, 73, 67));
    priority_ = new QPushButton("Priorità", this);
    priority_->setGeometry(DlgRect(256, 170, 50, 14));
    pause_ = new QPushButton("Pausa", this);
    pause_->setGeometry(DlgRect(256, 190, 50, 14));
    delete_ = new QPushButton("Elimina", this);
    delete_->setGeometry(DlgRect(256, 207, 50, 14));
    printers_ = new CListBoxCtrl(this);
    printers_->setGeometry(DlgRect(7, 236, 299, 107));
    // The markers are never shown; their rectangles are the three window sizes. The heights of 63,
    // 231 and 350 units give 102, 375 and 568 pixels.
    const int markerIds[3] = {kMessageMarker, kJobsMarker, kAllMarker};
    const QRect markerRects[3] = {DlgRect(0, 0, 313, 63), DlgRect(0, 0, 313, 231), DlgRect(0, 0, 313, 350)};
    for (int i = 0; i < 3; ++i) {
        markers_[i] = new QWidget(this);
        markers_[i]->setObjectName(QString::number(markerIds[i]));
        markers_[i]->setGeometry(markerRects[i]);
        markers_[i]->hide();
    }
    const std::pair<QWidget*, int> named[] = {
        {close_, kClose}, {cancel_, kCancel}, {message_, kMessage}, {detailsCheck_, kDetails},
        {jobs_, kJobs}, {infoCheck_, kInfo}, {printerCount_, kPrinterCount}, {pane_, kPane},
        {priority_, kPriority}, {pause_, kPause}, {delete_, kDelete}, {printers_, kPrinters},
    };
    for (auto [widget, id] : named)
        widget->setObjectName(QString::number(id));

    // Two timers: drain_ collects results while some are due, and timer_ asks for a new listing
    // while the details are open.
    drain_ = new QTimer(this);
    drain_->setInterval(kDrainMs);
    connect(drain_, &QTimer::timeout, this, &CSpoolerDlg::DrainResults);
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &CSpoolerDlg::OnTimer);
    // Code 1 is the confirming answer and 2 the other one; ShowMessage relies on these numbers.
    connect(close_, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(2); });
    connect(detailsCheck_, &QPushButton::clicked, this, &CSpoolerDlg::OnDetailsClicked);
    connect(infoCheck_, &QPushButton::clicked, this, &CSpoolerDlg::OnInfoClicked);
    connect(pause_, &QPushButton::clicked, this, [this] { OnButton(Action::Pause); });
    connect(priority_, &QPushButton::clicked, this, [this] { OnButton(Action::Priority); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnButton(Action::Delete); });
    connect(jobs_, &CListBoxCtrl::itemSelectionChanged, this, &CSpoolerDlg::OnSelectionChanged);
}

// The order must match the texts of SpoolerJobTexts, which fill the cells by position.
void CSpoolerDlg::InitColumns()
{
    struct Column {
        const char* text;
        int align;
        int width;
    };
    const Column jobColumns[] = {
        {"Prog.", CListBoxCtrl::kRight, 40}, {"Copie", CListBoxCtrl::kRight, 40},
        {"Carta", CListBoxCtrl::kCenter, 75}, {"Priorità", CListBoxCtrl::kLeft, 55},
        {"Stato", CListBoxCtrl::kLeft, 65}, {"Id", CListBoxCtrl::kLeft, 35},
    };
    int i = 0;
    for (const Column& c : jobColumns)
        jobs_->InsertColumn(i++, Tr(c.text), c.align, c.width);
    printers_->InsertColumn(0, Tr("Nome Stampante"), CListBoxCtrl::kLeft, 300);
    printers_->InsertColumn(1, Tr("Carta"), CListBoxCtrl::kCenter, 70);
}

QPushButton* CSpoolerDlg::Button(int id) const
{
    switch (id) {
    case kClose: return close_;
    case kCancel: return cancel_;
    case kDetails: return detailsCheck_;
    case kInfo: return infoCheck_;
    case kPriority: return priority_;
    case kPause: return pause_;
    case kDelete: return delete_;
    default: return nullptr;
    }
}

QWidget* CSpoolerDlg::Marker(int id) const
{
    for (QWidget* m : markers_)
        if (m->objectName() == QString::number(id))
            return m;
    return nullptr;
}

bool CSpoolerDlg::RefreshTimerActive() const
{
    return timer_->isActive();
}

// Blocks in the dialog's own event loop until the operator answers. Returns 1 for the close or yes
// button and 2 for everything else.
int CSpoolerDlg::ShowMessage(const QString& text, int type)
{
    spooler_->PauseLoop();
    selected_ = -1;
    text_ = text;
    type_ = type;
    // The type is a set of flags, so "open with details" can be combined with the yes/no question.
    details_ = (type & kOpenWithDetails) != 0;
    PrepareWindow();
    const int result = exec();
    timer_->stop();
    // A spooling station whose loop has ended (no printer, an error) starts
    // it again; the gate opens in every case.
    spooler_->StartSpooler(spooler_->PrintCountMessage());
    return result == 1 ? 1 : 2;
}

void CSpoolerDlg::PrepareWindow()
{
    // The translated button texts are saved before a yes/no message can replace them, so that a
    // later plain message can put them back.
    if (!translated_) {
        // The template's texts are translated once; the two buttons' texts
        // change with the kind of message.
        app::TranslateWindow(this);
        closeText_ = close_->text();
        cancelText_ = cancel_->text();
        translated_ = true;
    }
    // The gate is closed now; when another thread opened it again meanwhile,
    // wait on the gate for it to close, then close it once more ourselves.
    threads::ManualResetEvent& gate = spooler_->RunGate();
    spooler_->PauseLoop();
    // A gate already closed skips the wait; otherwise the user-interface thread is held here, for
    // at most kGateWaitMs.
    if (gate.IsSet() && !gate.WaitReset(kGateWaitMs))
        spooler_->PauseLoop();
    pane_->SetBkColor(QColor(82, 154, 174), true);
    pane_->SetImage(nullptr, true);
    loadedId_ = -1;
    message_->setPlainText(text_);
    if (type_ & kYesNo) {
        close_->setText(Str(app::IDS_SPOOLER_YES));
        cancel_->setText(Str(app::IDS_SPOOLER_NO));
        // In a plain message the second button is hidden, but Escape still ends the dialog with 2
        // through reject.
        cancel_->show();
    } else {
        close_->setText(closeText_);
        cancel_->setText(cancelText_);
        cancel_->hide();
    }
    detailsCheck_->setChecked(details_);
    infoCheck_->setChecked(info_);
    // Only queues the listing. The window is sized and shown without waiting, and the rows arrive
    // through OnResult.
    RefreshQueue();
    SizeToChecks();
    RefreshPrinters();
    if (details_)
        timer_->start();
    else
        timer_->stop();
}

// Qt's own reject would end with 0. Sending 2 makes Escape and the close box count the same as
// "Annulla".
void CSpoolerDlg::reject()
{
    done(2);
}

void CSpoolerDlg::hideEvent(QHideEvent* event)
{
    // No periodic queries for a window nobody sees, however it came to be hidden.
    timer_->stop();
    CBaseDlg::hideEvent(event);
}

// Info counts only together with details: with details off, the window shrinks to the message even
// if info_ is set.
void CSpoolerDlg::SizeToChecks()
{
    if (details_ && info_)
        SizeToMarker(kAllMarker);
    else if (details_)
        SizeToMarker(kJobsMarker);
    else
        SizeToMarker(kMessageMarker);
}

void CSpoolerDlg::OnDetailsClicked()
{
    details_ = detailsCheck_->isChecked();
    info_ = infoCheck_->isChecked();
    if (details_)
        timer_->start();
    else
        timer_->stop();
    SizeToChecks();
}

void CSpoolerDlg::OnInfoClicked()
{
    details_ = detailsCheck_->isChecked();
    info_ = infoCheck_->isChecked();
    // Switching info off goes back to the job list, not to the bare message.
    SizeToMarker(info_ ? kAllMarker : kJobsMarker);
    detailsCheck_->setChecked(details_);
    infoCheck_->setChecked(info_);
}

// Resizes the window to a marker, hides what no longer fits and centres it anew. An unknown marker
// id changes nothing.
void CSpoolerDlg::SizeToMarker(int markerId)
{
    QWidget* marker = Marker(markerId);
    if (!marker)
        return;
    const QPoint topLeft = pos();
    const QRect m = marker->geometry();
    // QRect::right() is left + width - 1, hence the added 1: a marker 469 pixels wide gives a
    // window of 469.
    resize(m.right() + 1, m.bottom() + 1);
    move(topLeft);
    // Controls the size leaves out are hidden too, so the keyboard cannot
    // reach a button the operator does not see.
    const QRect client(0, 0, m.right() + 1, m.bottom() + 1);
    // A control shows only if it fits in completely. The two answer buttons are left out of this
    // list because they fit every size, and the visibility of cancel_ depends on the kind of
    // message.
    for (QWidget* control : {static_cast<QWidget*>(message_), static_cast<QWidget*>(detailsCheck_),
                             static_cast<QWidget*>(jobs_), static_cast<QWidget*>(printersLabel_),
                             static_cast<QWidget*>(infoCheck_), static_cast<QWidget*>(printerCount_),
                             static_cast<QWidget*>(pane_), static_cast<QWidget*>(priority_),
                             static_cast<QWidget*>(pause_), static_cast<QWidget*>(delete_),
                             static_cast<QWidget*>(printers_)})
        control->setVisible(client.contains(control->geometry()));
    // Taken with the window frame, so the centring below counts title bar and borders.
    const QSize size = frameGeometry().size();
    if (profile::GetInt(profile::monitor::VirtualDesktop) != 0) {
        const int screenWidth = std::atoi(profile::GetText(profile::monitor::VDScreenWidth).c_str());
        QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect desktop = screen ? screen->geometry() : QRect(0, 0, screenWidth, size.height());
        // Across, the window is centred in the configured width: 1280 with a window of 480 gives x
        // = 400. Vertically the real screen counts.
        move((screenWidth - size.width()) / 2, desktop.top() + (desktop.height() - size.height()) / 2);
    } else {
        QRect over;
        if (parentWidget())
            over = parentWidget()->window()->frameGeometry();
        else if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
            over = screen->availableGeometry();
        if (over.isValid())
            move(over.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

// Returns database ids rather than row numbers, so they stay right if the list is refilled before
// the worker gets to them.
std::vector<long> CSpoolerDlg::SelectedIds() const
{
    std::vector<long> ids;
    for (int row : jobs_->GetSelectedItems())
        ids.push_back(static_cast<long>(jobs_->GetItemData(row)));
    return ids;
}

// Must run on the user-interface thread, since it reads selected_ and changes pending_. pending_
// rises only for a task of its own: a request merged into a waiting one brings back no second
// result.
void CSpoolerDlg::Request(Action action, std::vector<long> ids, Then then)
{
    Worker::Task task;
    task.action = action;
    task.ids = std::move(ids);
    task.then = then;
    task.deletedFrom = selected_;
    if (worker_->Add(std::move(task)))
        ++pending_;
    drain_->start();
}

// Forgets the selected row, while the timer's refresh below asks for the selection to be restored.
void CSpoolerDlg::RefreshQueue()
{
    selected_ = -1;
    Request(Action::None, {}, Then::Nothing);
}

void CSpoolerDlg::OnTimer()
{
    Request(Action::None, {}, Then::KeepSelection);
}

// Applies the action to the whole selection in one task, followed by one new listing. With nothing
// selected it does nothing.
void CSpoolerDlg::OnButton(Action action)
{
    std::vector<long> ids = SelectedIds();
    if (ids.empty())
        return;
    if (action == Action::Delete)
        pane_->update();
    const int previous = selected_;
    Request(action, std::move(ids), action == Action::Delete ? Then::AfterDelete : Then::Nothing);
    // Pause and priority forget the selected row, as the new listing replaces the rows. Delete
    // keeps it until OnResult picks the neighbour.
    if (action != Action::Delete)
        selected_ = -1;
    else
        selected_ = previous;
}

void CSpoolerDlg::OnSelectionChanged()
{
    const int first = jobs_->GetFirstSelected();
    // An emptied selection leaves selected_ as it was.
    if (first >= 0) {
        selected_ = first;
        ShowSelectedJob();
    }
}

void CSpoolerDlg::ShowSelectedJob()
{
    // The row may be gone since it was selected, so it is checked before its id is read.
    if (selected_ < 0 || !jobs_->IsValidItem(selected_))
        return;
    Worker::Task task;
    task.listing = false;
    task.loadId = static_cast<long>(jobs_->GetItemData(selected_));
    if (worker_->Add(std::move(task)))
        ++pending_;
    drain_->start();
    // The pane shows no picture of the job: its background only.
    pane_->update();
}

// Called by the posted call as well as by the drain timer; whichever comes second finds the queue
// empty. The lock covers only taking a result out, because OnResult may open a prompt, whose event
// loop can enter this method again.
void CSpoolerDlg::DrainResults()
{
    for (;;) {
        std::shared_ptr<Result> result;
        {
            std::lock_guard lock(worker_->mutex);
            if (worker_->results.empty())
                break;
            result = std::move(worker_->results.front());
            worker_->results.pop_front();
        }
        OnResult(result);
    }
    if (pending_ <= 0)
        drain_->stop();
}

void CSpoolerDlg::OnResult(const std::shared_ptr<Result>& result)
{
    // Counted down before anything else, so the early returns below and calls nested in a prompt
    // find the right number.
    --pending_;
    const auto start = std::chrono::steady_clock::now();
    if (!result->listing) {
        if (result->loaded)
            loadedId_ = result->loadId;
        pane_->update();
        return;
    }
    if (!result->ok) {
        // The list keeps its last rows; the error is told once until a
        // listing succeeds again.
        if (!errorShown_) {
            // Set before the message appears, so that another failure arriving while it stands
            // open is not reported as well.
            errorShown_ = true;
            spooler::ShowDBMessage(result->error);
        }
        emit queueRefreshed();
        return;
    }
    errorShown_ = false;
    std::vector<long> keepIds;
    int keepTop = 0;
    if (result->then == Then::KeepSelection) {
        // Remembered by id, because row numbers shift: if ids 11, 12 and 13 become 12 and 13, the
        // selected 12 moves from row 1 to row 0. An id no longer listed drops out of the
        // selection.
        keepIds = SelectedIds();
        keepTop = jobs_->GetTopIndex();
    }
    {
        // Without the block, refilling and reselecting would run OnSelectionChanged, and each
        // periodic refresh would also queue a job load.
        const QSignalBlocker block(jobs_);
        jobs_->SetRows(std::move(result->rows));
        if (result->then == Then::KeepSelection) {
            std::vector<int> rows;
            for (long id : keepIds) {
                const int row = jobs_->FindItemByData(id);
                if (row >= 0)
                    rows.push_back(row);
            }
            jobs_->SetSelectedItems(rows);
            jobs_->Scroll(keepTop * jobs_->GetRowHeight());
        }
    }
    if (result->then == Then::KeepSelection)
        selected_ = jobs_->GetFirstSelected();
    if (result->then == Then::AfterDelete) {
        const int last = jobs_->GetItemCount() - 1;
        // Moves to the row above the deleted one, but not past the new end: from row 3 to row 2,
        // or to row 1 if only two rows are left. From row 0 it becomes -1, and ShowSelectedJob
        // then does nothing.
        selected_ = std::min(result->deletedFrom - 1, last);
        if (selected_ < 0)
            selected_ = -1;
        pane_->SetImage(nullptr, true);
        ShowSelectedJob();
    }
    // Speaks up only if no job at all was changed; one change out of three requests passes
    // silently.
    if (result->action != Action::None && result->asked > 0 && result->changed == 0) {
        const char* text = result->action == Action::Delete
                               ? "Nessuna stampa eliminata: le stampe scelte non ci sono più."
                               : "Nessuna stampa cambiata: le stampe in corso non si mettono in pausa "
                                 "e non cambiano priorità.";
        ui::OperatorPrompt::Current().Ask(app::TranslateText(text), "Tavolux", ui::PromptButtons::Ok,
                                          ui::PromptIcon::Information);
    }
    lastRowsUiNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    emit queueRefreshed();
}

// Runs directly on the calling thread, unlike the queue listing. A printer without a description
// gets no row but still counts in the number shown, so the item data holds the printer's index,
// which can differ from its row.
void CSpoolerDlg::RefreshPrinters()
{
    std::vector<CListBoxCtrl::Row> rows;
    const int count = spooler_->PrinterCount();
    for (int i = 0; i < count; ++i) {
        auto listing = spooler_->PrinterManager().DescribePrinter(i);
        if (!listing)
            continue;
        QString paper;
        if (listing->media >= 1 && listing->media <= 16)
            paper = QString::fromUtf8(printers::MediaName(listing->media));
        rows.push_back({{QString::fromStdString(listing->name), paper}, i});
    }
    printers_->SetRows(std::move(rows));
    printerCount_->setText(QString::number(count));
}

// Returns true once no result is due, or false when the time is up. Events are processed while
// waiting, so a timer or a click can add tasks and lengthen the wait.
bool CSpoolerDlg::WaitForWorker(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pending_ > 0) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        DrainResults();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tvx::controls
