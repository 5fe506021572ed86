#pragma once
// The template bar: every page template (".mtt", any case) of the template
// folder as a thumbnail with its file name, in name order. A double click
// makes that row's template the current document.
//
// Filling: thumbnails are cached by path, size and modification time. The
// others are drawn by worker threads, each with a device of its own, so the
// user-interface thread never waits for a template to load; each row goes
// in at its sorted place, with its own path, as its thumbnail arrives. The
// serial fill (SetParallel(false)) loads and draws each template with the
// main view's device on the calling thread.

#include "controls/BaseDlg.h"
#include "render/D3DObj.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::controls {
class CPageListView;
}

namespace tvx::station {

class IStationFrame;
class ITemplateFrame;

class CTemplateBar : public controls::CBaseDialogBar {
    Q_OBJECT
public:
    CTemplateBar(IStationFrame& frame, ITemplateFrame& loader, QWidget* parent = nullptr);
    ~CTemplateBar() override;

    // Lists the templates of folder (ending with '/').
    void Fill(const std::string& folder);
    void SetParallel(bool parallel) { parallel_ = parallel; }
    // Whether thumbnails of the last Fill are still being drawn.
    bool IsFilling() const { return pending_ > 0; }
    // Runs the event loop until the last Fill is complete; false on time-out.
    bool WaitFilled(int timeoutMs);

    // Loads the template of the first selected row (none: nothing).
    void OnDblClick();
    // Loads the template of row (nothing for a row without one).
    void ActivateRow(int row);

    controls::CPageListView* List() const { return list_; }

    // The process's cache of template thumbnails.
    static void ClearThumbnailCache();
    static std::size_t ThumbnailCacheSize();

signals:
    void filled();

protected:
    void OnInitDialog() override;

private:
    struct Job {
        std::size_t order; // place in name order
        std::string path;
        std::string name;
        std::string cacheKey;
    };
    void FillSerial(std::vector<Job> jobs);
    void FillParallel(std::vector<Job> jobs);
    // One worker of the pool: its device is made once and kept for every
    // later fill (a new context would compile the drawing programs again).
    void Worker(d3d9::HWND window);
    // A thumbnail arrived (UI thread); an empty image: the template gave no row.
    void Arrive(unsigned generation, const Job& job, const QImage& thumbnail);
    void InsertSorted(const Job& job, const QImage& thumbnail);
    // Drops the jobs not yet taken (those being drawn arrive and are ignored).
    void CancelJobs();
    void StopWorkers();

    IStationFrame& frame_;
    ITemplateFrame& loader_;
    controls::CPageListView* list_;
    bool parallel_ = true;
    int pending_ = 0;
    std::vector<std::size_t> rowOrder_; // each row's place in name order

    std::mutex jobsLock_;
    std::condition_variable jobsReady_;
    std::vector<Job> jobs_;
    std::size_t nextJob_ = 0;
    unsigned jobsGeneration_ = 0; // the fill jobs_ belong to
    bool quit_ = false;
    std::atomic<unsigned> generation_{0};
    std::vector<std::thread> workers_;
    std::vector<d3d9::HWND> workerWindows_;
};

} // namespace tvx::station
