#include "spooler/FrameCollector.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "platform/fs/ConfinedPath.h"
#include "platform/ui/UiDispatcher.h"
#include "spooler/FotoSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tvx::spooler {
namespace {

class FotoSetPhotoSource final : public IPhotoSource {
public:
    bool ReadAfter(const std::string& op, long afterId, std::vector<PhotoRow>& rows) override
    {
        rows.clear();
        // Exact match: a code holding "_" or "%" matches only itself.
        const SqlFilter filter{"[OPERATORE] = ?", {op}};
        const bool any = set_.FilterAfter(filter, afterId);
        if (!any)
            return set_.IsOpen(); // no rows, or a database error (closed)
        do {
            rows.push_back(PhotoRow{set_.m_ID, set_.m_OPERATORE, set_.m_DATA, set_.m_RULLINO, set_.m_CONTATORE,
                                    set_.m_NOME_FILE});
        } while (set_.MoveNext());
        return set_.IsOpen();
    }
    void Close() override { set_.Close(); }

private:
    CFotoSet set_;
};

std::string PhotoRoot()
{
    if (!app::AfxGetApp())
        return app::StationRoot() + "images/";
    return fs::WithTrailingSlash(profile::GetText(profile::program::DatabasePath)) + "images/";
}
} // namespace

std::unique_ptr<IPhotoSource> MakeFotoSetPhotoSource() { return std::make_unique<FotoSetPhotoSource>(); }

bool PhotoPathOf(const std::string& photoRoot, const std::string& op, long roll, const std::string& file,
                 std::string& out)
{
    // The operator code and the file name are one plain name each.
    if (!fs::IsPlainComponent(op) || !fs::IsPlainComponent(file) || roll < 0)
        return false;
    auto joined = fs::JoinConfined(photoRoot, op + "/" + std::to_string(roll) + "/" + file);
    if (!joined)
        return false;
    out = *joined;
    return true;
}

CFrameCollector::CFrameCollector(threads::Clock& clock, std::unique_ptr<IPhotoSource> source)
    : clock_(clock), source_(source ? std::move(source) : MakeFotoSetPhotoSource())
{}

CFrameCollector::~CFrameCollector()
{
    Stop();
    Clear();
}

std::string CFrameCollector::Key(const std::string& op, int channel, long counter)
{
    return op + "_" + std::to_string(channel) + "_" + std::to_string(counter);
}

void CFrameCollector::SetChannelCount(int n)
{
    std::lock_guard<std::mutex> lock(lock_);
    channels_.resize(static_cast<size_t>(std::max(n, 0)));
}

int CFrameCollector::GetChannelCount() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<int>(channels_.size());
}

void CFrameCollector::SetChannelOperator(int channel, const std::string& code)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (channel >= 0 && static_cast<size_t>(channel) < channels_.size())
        channels_[static_cast<size_t>(channel)].op = code;
}

const char* CFrameCollector::GetChannelOperator(int channel) const
{
    std::lock_guard<std::mutex> lock(lock_);
    if (channel < 0 || static_cast<size_t>(channel) >= channels_.size())
        return nullptr;
    return channels_[static_cast<size_t>(channel)].op.c_str();
}

void CFrameCollector::SetChannelOffset(int channel, long offset)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (channel >= 0 && static_cast<size_t>(channel) < channels_.size())
        channels_[static_cast<size_t>(channel)].offset = offset;
}

long CFrameCollector::GetChannelOffset(int channel) const
{
    std::lock_guard<std::mutex> lock(lock_);
    if (channel < 0 || static_cast<size_t>(channel) >= channels_.size())
        return -1;
    return channels_[static_cast<size_t>(channel)].offset;
}

void CFrameCollector::SetMaxTimeDelta(int seconds) { maxTimeDelta_ = seconds; }
int CFrameCollector::GetMaxTimeDelta() const { return maxTimeDelta_; }

bool CFrameCollector::Start(bool reset, ui::UiDispatcher* dispatcher, NotifyHandler handler)
{
    if (reset) {
        Stop();
        std::lock_guard<std::mutex> lock(lock_);
        for (FrameChannel& ch : channels_) {
            ch.lastId = -1;
            ch.floorId = -1;
            ch.seen.clear();
            ch.marks.clear();
        }
        cursor_ = -1;
    }
    dispatcher_ = dispatcher;
    handler_ = std::move(handler);
    if (!thread_.joinable()) {
        stop_.Reset();
        finished_ = false;
        thread_ = std::thread([this] { PollThread(); });
    }
    return true;
}

void CFrameCollector::Stop()
{
    if (!thread_.joinable())
        return;
    stop_.Set();
    // On the UI thread the poll thread may be waiting for it to run a
    // notification: keep serving the dispatcher until the thread has ended.
    if (dispatcher_ && dispatcher_->IsUiThread())
        while (!finished_.load())
            dispatcher_->WaitAndPump(10);
    thread_.join();
}

void CFrameCollector::Clear()
{
    std::lock_guard<std::mutex> lock(lock_);
    frames_.clear();
    waiting_.clear();
    counters_.clear();
    cursor_ = -1;
}

void CFrameCollector::PollThread()
{
    while (!stop_.Wait(pollMs_))
        PollOnce();
    source_->Close();
    finished_ = true;
}

void CFrameCollector::PollOnce()
{
    const std::string root = PhotoRoot();
    const int n = GetChannelCount();
    for (int k = 0; k < n; ++k) {
        int frames = 0;
        ReadChannel(k, root, frames);
    }
    Notify(CompleteStaleFrames());
}

void CFrameCollector::ReadChannel(int k, const std::string& photoRoot, int& newFrames)
{
    std::string op;
    long floor;
    {
        std::lock_guard<std::mutex> lock(lock_);
        op = channels_[static_cast<size_t>(k)].op;
        floor = channels_[static_cast<size_t>(k)].floorId;
    }
    std::vector<PhotoRow> rows;
    // A database error ends this channel's part of the pass; the next pass
    // tries again from the same place.
    if (!source_->ReadAfter(op, floor, rows))
        return;
    std::stable_sort(rows.begin(), rows.end(), [](const PhotoRow& a, const PhotoRow& b) { return a.id < b.id; });
    for (const PhotoRow& row : rows) {
        bool made = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            FrameChannel& ch = channels_[static_cast<size_t>(k)];
            if (row.id <= ch.floorId || !ch.seen.insert(row.id).second)
                continue; // read before
            ch.lastId = std::max(ch.lastId, row.id);
            FramePhoto photo;
            if (!PhotoPathOf(photoRoot, row.op, row.roll, row.file, photo.path)) {
                std::fprintf(stderr, "tavolux: frame collector skips photo row %ld: its operator code or file "
                                     "name leaves the photo folder\n", row.id);
                continue;
            }
            photo.id = row.id;
            photo.counter = row.counter;
            photo.captureDate = row.date;
            photo.readTime = odbc::COleDateTime::FromTimeT(clock_.Now());
            waiting_.emplace(Key(op, k, row.counter), std::move(photo));
            made = AssembleFrame(row.counter);
        }
        if (made) {
            ++newFrames;
            Notify(1);
        }
    }
    // Ids read at least the late-row window ago are final: stop looking below them.
    std::lock_guard<std::mutex> lock(lock_);
    FrameChannel& ch = channels_[static_cast<size_t>(k)];
    const uint64_t now = clock_.SteadyMs();
    ch.marks.emplace_back(now, ch.lastId);
    while (!ch.marks.empty() && ch.marks.front().first + lateWindowMs_ <= now) {
        ch.floorId = std::max(ch.floorId, ch.marks.front().second);
        ch.marks.pop_front();
    }
    ch.seen.erase(ch.seen.begin(), ch.seen.upper_bound(ch.floorId));
}

// Under the lock.
bool CFrameCollector::AssembleFrame(long counter)
{
    const size_t n = channels_.size();
    std::vector<std::multimap<std::string, FramePhoto>::iterator> found;
    for (size_t k = 0; k < n; ++k) {
        auto it = waiting_.find(Key(channels_[k].op, static_cast<int>(k), counter + channels_[k].offset));
        if (it == waiting_.end())
            return false;
        found.push_back(it);
    }
    if (found.empty())
        return false;
    const long index = static_cast<long>(frames_.size() / n);
    counters_.emplace(found[0]->second.counter, index);
    for (auto it : found) {
        frames_.push_back(std::move(it->second));
        waiting_.erase(it);
    }
    return true;
}

int CFrameCollector::CompleteStaleFrames()
{
    if (maxTimeDelta_ <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(lock_);
    const size_t n = channels_.size();
    if (n == 0)
        return 0;
    const odbc::COleDateTime now = odbc::COleDateTime::FromTimeT(clock_.Now());
    // Whole seconds between two day counts, free of rounding noise.
    auto secondsSince = [&](const odbc::COleDateTime& t) {
        return std::llround((now.Days() - t.Days()) * 86400.0);
    };
    int made = 0;
    // Walk in key order; after a frame is made, continue after the photo at hand.
    std::string after;
    bool first = true;
    for (;;) {
        auto it = first ? waiting_.begin() : waiting_.upper_bound(after);
        first = false;
        if (it == waiting_.end())
            break;
        after = it->first;
        const FramePhoto p = it->second;
        bool stale = false;
        for (size_t k = 0; k < n && !stale; ++k) {
            auto w = waiting_.find(Key(channels_[k].op, static_cast<int>(k), p.counter + channels_[k].offset));
            if (w != waiting_.end())
                stale = secondsSince(w->second.readTime) > maxTimeDelta_;
        }
        if (!stale)
            continue;
        const long index = static_cast<long>(frames_.size() / n);
        counters_.emplace(p.counter, index);
        for (size_t k = 0; k < n; ++k) {
            auto w = waiting_.find(Key(channels_[k].op, static_cast<int>(k), p.counter + channels_[k].offset));
            if (w != waiting_.end()) {
                frames_.push_back(std::move(w->second));
                waiting_.erase(w);
            } else {
                FramePhoto copy = p;
                copy.captureDate = odbc::COleDateTime(); // day 0, valid
                frames_.push_back(std::move(copy));
            }
        }
        ++made;
    }
    return made;
}

void CFrameCollector::Notify(int frames)
{
    if (frames <= 0 || !handler_)
        return;
    long records;
    {
        std::lock_guard<std::mutex> lock(lock_);
        records = static_cast<long>(frames_.size());
    }
    // Sent after the lock is released: the handler reads the count back on
    // the UI thread while this thread waits.
    if (dispatcher_)
        dispatcher_->call([h = handler_, records] { h(records); });
    else
        handler_(records);
}

long CFrameCollector::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return channels_.empty() ? 0 : static_cast<long>(frames_.size() / channels_.size());
}

long CFrameCollector::GetFrameNumber(long index) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const size_t n = channels_.size();
    if (index < 0 || n == 0 || static_cast<size_t>(index) >= frames_.size() / n)
        return -1;
    return frames_[static_cast<size_t>(index) * n].counter;
}

long CFrameCollector::GetFrameIndex(long counter) const
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = counters_.find(counter); // the earliest frame made with it
    return it == counters_.end() ? -1 : it->second;
}

long CFrameCollector::GetFramePaths(std::vector<std::string>& paths, long index) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const size_t n = channels_.size();
    if (index < 0 || n == 0 || static_cast<size_t>(index) >= frames_.size() / n)
        return -1;
    paths.clear();
    for (size_t k = 0; k < n; ++k)
        paths.push_back(frames_[static_cast<size_t>(index) * n + k].path);
    return frames_[static_cast<size_t>(index) * n].counter;
}

long CFrameCollector::FindFrameByDate(const odbc::COleDateTime& date) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const size_t n = channels_.size();
    if (n == 0)
        return 0;
    for (long i = static_cast<long>(frames_.size() / n) - 1; i >= 0; --i) {
        const odbc::COleDateTime& d = frames_[static_cast<size_t>(i) * n].captureDate;
        if (!d.IsValid() || !date.IsValid() || !(date < d))
            return i + 1;
    }
    return 0;
}

bool CFrameCollector::PreviousFramePhoto(FramePhoto& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    const long n = static_cast<long>(channels_.size());
    if (frames_.empty() || n == 0)
        return false;
    cursor_ = std::max(cursor_ - n, 0L);
    out = frames_[static_cast<size_t>(cursor_)];
    return true;
}

bool CFrameCollector::NextFramePhoto(FramePhoto& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    const long n = static_cast<long>(channels_.size());
    if (n == 0 || static_cast<long>(frames_.size()) < n)
        return false;
    const long lastStart = (static_cast<long>(frames_.size()) / n - 1) * n;
    cursor_ = cursor_ < 0 ? 0 : std::min(cursor_ + n, lastStart);
    out = frames_[static_cast<size_t>(cursor_)];
    return true;
}

} // namespace tvx::spooler
