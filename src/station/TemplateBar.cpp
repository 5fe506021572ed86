/*
 * Lists a folder's page templates as thumbnail rows. Fill reads and sorts the names, puts in the
 * rows whose picture is cached and turns the others into jobs, drawn on the calling thread or by a
 * pool of workers. A worker posts its result back to the user-interface thread, where Arrive drops
 * it if a newer Fill has begun and otherwise inserts it. The picture cache is shared by the whole
 * process under g_cacheLock, and the job queue is guarded by jobsLock_. The list, rowOrder_ and
 * pending_ are touched on the user-interface thread alone, so they need no lock.
 */
#include "station/TemplateBar.h"

#include "controls/PageListView.h"
#include "controls/PageThumbnail.h"
#include "app/TranslateWindow.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/TemplateXml.h"
#include "station/ChildView.h"
#include "station/StationFrame.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <strings.h>
#include <sys/stat.h>

namespace tvx::station {

namespace fs = std::filesystem;
using controls::CPageListView;

namespace {

std::mutex g_cacheLock;
// A function-local static is built on first use, whichever thread comes first. Callers must hold
// g_cacheLock for as long as they use the returned map.
std::map<std::string, QImage>& Cache()
{
    static std::map<std::string, QImage> cache;
    return cache;
}

// The cache key of a file as it is now: path, size, modification time and
// thumbnail size; empty when the file cannot be read.
std::string CacheKey(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return path + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + '\n' + std::to_string(CPageListView::kThumbnailSize);
}

// On a miss the image is left untouched. A hit is cheap under the lock, because QImage shares its
// pixels until one copy is changed.
bool FindCached(const std::string& key, QImage& image)
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    auto it = Cache().find(key);
    if (it == Cache().end())
        return false;
    image = it->second;
    return true;
}

// The empty key means the file could not be read, so it must not become an entry that unrelated
// unreadable files would share.
void StoreCached(const std::string& key, const QImage& image)
{
    if (key.empty())
        return;
    std::lock_guard<std::mutex> guard(g_cacheLock);
    Cache()[key] = image;
}

// The size test keeps the pointer arithmetic inside the string and refuses a file named just
// ".mtt", which has no name before its extension.
bool IsTemplateName(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".mtt") == 0;
}

// Name order: without case first, then byte by byte, so the order never
// depends on the file system's.
bool NameLess(const std::string& a, const std::string& b)
{
    // "a.mtt" and "A.mtt" tie without case, so the byte order decides and "A.mtt" comes first.
    // Only identical names compare as equal.
    const int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

// One worker per job, up to the number of cores and never above 8: with 16 cores, 3 jobs give 3
// workers and 20 jobs give 8. hardware_concurrency may return 0, which counts as one core.
int WorkerCount(std::size_t jobs)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<std::size_t>(jobs, std::min(cores, 8u)));
}

} // namespace

CTemplateBar::CTemplateBar(IStationFrame& frame, ITemplateFrame& loader, QWidget* parent)
    : CBaseDialogBar(parent), frame_(frame), loader_(loader), list_(new CPageListView(this))
{
    setObjectName(QStringLiteral("130"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(list_);
    list_->SetWheelSink(&frame_);
    list_->SetThumbnailDevice(frame_.MainView());
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { ActivateRow(list_->row(item)); });
    Create();
}

CTemplateBar::~CTemplateBar()
{
    // The workers use this object's queue and lock, so they must be joined before the members go.
    // Destroying a std::thread that is still joinable would end the process.
    StopWorkers();
}

void CTemplateBar::OnInitDialog()
{
    app::TranslateWindow(this);
}

void CTemplateBar::ClearThumbnailCache()
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    Cache().clear();
}

std::size_t CTemplateBar::ThumbnailCacheSize()
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    return Cache().size();
}

void CTemplateBar::Fill(const std::string& folder)
{
    // Queued jobs go first, then the generation moves on, so that results of jobs already being
    // drawn are recognised as old when they arrive.
    CancelJobs();
    ++generation_;
    list_->Clear();
    list_->TemplatePaths().clear();
    rowOrder_.clear();
    pending_ = 0;

    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms do not throw: a folder that is missing or unreadable gives an empty
    // list, and filled() is still emitted.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (IsTemplateName(name) && it->is_regular_file(typeError))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NameLess);

    std::vector<Job> jobs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The order is the index among all names, not among the jobs, so cached and drawn rows
        // merge correctly. With a, b and c where only b is cached, b goes in first, and a (0) and
        // c (2) later land before and after it.
        Job job{i, folder + names[i], names[i], {}};
        job.cacheKey = CacheKey(job.path);
        QImage cached;
        if (!job.cacheKey.empty() && FindCached(job.cacheKey, cached))
            InsertSorted(job, cached);
        else
            jobs.push_back(std::move(job));
    }
    if (jobs.empty()) {
        // With nothing to draw the signal comes before Fill returns, so a listener has to be
        // connected before the call.
        emit filled();
        return;
    }
    if (parallel_)
        FillParallel(std::move(jobs));
    else
        FillSerial(std::move(jobs));
}

// Completes before it returns, so pending_ stays 0 and IsFilling is false throughout.
void CTemplateBar::FillSerial(std::vector<Job> jobs)
{
    CChildView* view = frame_.MainView();
    if (view)
        view->CreateDevice();
    list_->SetThumbnailDevice(view);
    if (!view || !view->GetDevice()) {
        // Nothing to draw with: no rows, as for templates that do not load.
        emit filled();
        return;
    }
    for (const Job& job : jobs) {
        auto document = treeNode::LoadTemplateFile(job.path, view);
        treeNode::CPaginaTreeNode* page = document ? document->GetCurrentPage() : nullptr;
        if (!page)
            continue;
        page->SetOutlineVisible(false);
        const int position = static_cast<int>(
            std::lower_bound(rowOrder_.begin(), rowOrder_.end(), job.order) - rowOrder_.begin());
        QImage thumbnail = controls::RenderPageThumbnail(*view, *page, CPageListView::kThumbnailSize);
        StoreCached(job.cacheKey, thumbnail);
        list_->InsertRowWithImage(position, thumbnail, QString::fromStdString(job.name), job.path);
        rowOrder_.insert(rowOrder_.begin() + position, job.order);
    }
    emit filled();
}

void CTemplateBar::FillParallel(std::vector<Job> jobs)
{
    const int count = WorkerCount(jobs.size());
    {
        // The queue, its position and its generation change under one lock, so a worker cannot
        // pair a job of this fill with the number of another.
        std::lock_guard<std::mutex> guard(jobsLock_);
        jobs_ = std::move(jobs);
        nextJob_ = 0;
        jobsGeneration_ = generation_;
        pending_ = static_cast<int>(jobs_.size());
    }
    // The pool grows to what this folder can use and is kept.
    while (static_cast<int>(workers_.size()) < count) {
        // Windows are made here and destroyed in StopWorkers, not by the workers, which only draw
        // with a device on them.
        d3d9::HWND window =
            render::CreateRenderWindow("Thumbnails", render::WS_POPUP, render::WS_EX_LEFT, 0, 0, 16, 16, nullptr);
        workerWindows_.push_back(window);
        workers_.emplace_back([this, window] { Worker(window); });
    }
    // Wakes workers left sleeping by an earlier fill. One just started tests the queue before it
    // sleeps, so it does not depend on this call.
    jobsReady_.notify_all();
}

void CTemplateBar::Worker(d3d9::HWND window)
{
    render::CD3DObj device;
    // The workers draw at the same time: each on a rasterizer of its own
    // where the software renderer has several.
    device.SetSeparateRasterizer(true);
    bool haveDevice = device.CreateDevice(window, 0, 0, nullptr, false, false);
    for (;;) {
        Job job;
        unsigned generation = 0;
        {
            std::unique_lock<std::mutex> guard(jobsLock_);
            // The condition is tested again after each wake-up, since several workers may be woken
            // for one remaining job.
            jobsReady_.wait(guard, [this] { return quit_ || nextJob_ < jobs_.size(); });
            if (quit_)
                break;
            job = jobs_[nextJob_++];
            generation = jobsGeneration_;
        }
        if (haveDevice && !device.IsDeviceReady()) {
            // A device lost since the last fill is made again.
            device.ReleaseDevice();
            haveDevice = device.CreateDevice(window, 0, 0, nullptr, false, false);
        }
        QImage thumbnail;
        // Without a device the job is still answered, with an empty picture. Otherwise pending_
        // would not reach 0 and filled() would not come.
        if (haveDevice) {
            auto document = treeNode::LoadTemplateFile(job.path, &device);
            if (treeNode::CPaginaTreeNode* page = document ? document->GetCurrentPage() : nullptr) {
                page->SetOutlineVisible(false);
                thumbnail = controls::RenderPageThumbnail(device, *page, CPageListView::kThumbnailSize);
            }
            document.reset();
        }
        // An empty picture is not cached, so the template is tried again at the next fill.
        if (!thumbnail.isNull())
            StoreCached(job.cacheKey, thumbnail);
        // Never waits for the user-interface thread.
        QMetaObject::invokeMethod(
            this, [this, generation, job, thumbnail] { Arrive(generation, job, thumbnail); }, Qt::QueuedConnection);
    }
    device.ReleaseDevice();
}

void CTemplateBar::Arrive(unsigned generation, const Job& job, const QImage& thumbnail)
{
    // An old result must not be counted either: pending_ already belongs to the newer fill.
    if (generation != generation_)
        return;
    if (!thumbnail.isNull())
        InsertSorted(job, thumbnail);
    if (--pending_ == 0)
        emit filled();
}

void CTemplateBar::InsertSorted(const Job& job, const QImage& thumbnail)
{
    // rowOrder_ runs parallel to the list's rows and stays ascending. With rows 0, 3 and 5
    // present, order 4 goes in at position 2.
    const int position =
        static_cast<int>(std::lower_bound(rowOrder_.begin(), rowOrder_.end(), job.order) - rowOrder_.begin());
    list_->InsertRowWithImage(position, thumbnail, QString::fromStdString(job.name), job.path);
    rowOrder_.insert(rowOrder_.begin() + position, job.order);
}

void CTemplateBar::CancelJobs()
{
    std::lock_guard<std::mutex> guard(jobsLock_);
    jobs_.clear();
    nextJob_ = 0;
}

void CTemplateBar::StopWorkers()
{
    {
        // Setting the flag under the lock means a worker about to sleep cannot miss the wake-up. A
        // template already being drawn is finished before its thread ends.
        std::lock_guard<std::mutex> guard(jobsLock_);
        quit_ = true;
    }
    jobsReady_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
    // Only after the join, since each worker's device draws on its window until the thread ends.
    for (d3d9::HWND w : workerWindows_)
        render::DestroyRenderWindow(w);
    workerWindows_.clear();
}

bool CTemplateBar::WaitFilled(int timeoutMs)
{
    if (pending_ == 0)
        return true;
    // Sleeps in the event loop until the last thumbnail arrives.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &CTemplateBar::filled, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (pending_ > 0)
        loop.exec();
    // The count decides, not what ended the loop, so a time-out gives false while thumbnails are
    // outstanding.
    return pending_ == 0;
}

void CTemplateBar::OnDblClick()
{
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty())
        return;
    // Selected items come in no promised row order, so the lowest row is searched for, starting
    // from a value above any valid row.
    int first = list_->count();
    for (QListWidgetItem* item : selected)
        first = std::min(first, list_->row(item));
    ActivateRow(first);
}

void CTemplateBar::ActivateRow(int row)
{
    const std::string path = list_->RowPath(row);
    if (!path.empty())
        loader_.LoadTemplate(path);
}

} // namespace tvx::station
