#pragma once
// The photo intake: groups the rows of "Fotografie" into numbered frames,
// one photo per camera channel (operator code) with the same shot counter.
//
// A poll thread reads each channel's new rows every 5 s (in [ID] order),
// keeps photos that wait for their partners in the waiting map, appends a
// frame as soon as every channel has its photo of one counter, or, with a
// "Max Time Delta", as soon as a waiting photo is too old (the missing
// channels get copies of it), and tells the main frame after each new frame
// through the UI dispatcher, after the lock is released.
//
// On a server that commits ids out of order (PostgreSQL sequences) a row may
// appear below the last [ID] already read; each channel therefore looks back
// over the ids of the last minute and remembers which it has seen, so such a
// row is still collected once and only once.

#include "platform/odbc/OleDateTime.h"
#include "platform/threads/Clock.h"
#include "platform/threads/Events.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvx::ui { class UiDispatcher; }

namespace tvx::spooler {

// One row of "Fotografie" as the collector needs it.
struct PhotoRow {
    long id = 0;
    std::string op;
    odbc::COleDateTime date;
    long roll = 0;
    long counter = 0;
    std::string file;
};

// Where the rows come from: the table, or a list in memory for tests.
class IPhotoSource {
public:
    virtual ~IPhotoSource() = default;
    // The rows of operator code op (exact match) with [ID] > afterId, in
    // [ID] order. False on a database error.
    virtual bool ReadAfter(const std::string& op, long afterId, std::vector<PhotoRow>& rows) = 0;
    // Lets go of the connection (the poll thread ends).
    virtual void Close() {}
};

// The table through one CFotoSet kept for the source's life.
std::unique_ptr<IPhotoSource> MakeFotoSetPhotoSource();

struct FramePhoto {
    std::string path;                // the photo file under the database folder
    long id = 0;                     // [ID]
    long counter = 0;                // [CONTATORE]
    odbc::COleDateTime captureDate;  // [DATA]
    odbc::COleDateTime readTime;     // when the collector read the row
};

struct FrameChannel {
    std::string op;
    long lastId = -1;  // the highest [ID] read for this channel
    long offset = 0;
    // Late rows: ids above floorId seen so far, and the highest id at each pass.
    long floorId = -1;
    std::set<long> seen;
    std::deque<std::pair<uint64_t, long>> marks;
};

class CFrameCollector {
public:
    // clock: read times and the late-row window; source: null reads the table.
    explicit CFrameCollector(threads::Clock& clock = threads::Clock::System(),
                             std::unique_ptr<IPhotoSource> source = nullptr);
    ~CFrameCollector();
    CFrameCollector(const CFrameCollector&) = delete;
    CFrameCollector& operator=(const CFrameCollector&) = delete;

    // Set-up, before Start.
    void SetChannelCount(int n);
    int GetChannelCount() const;
    void SetChannelOperator(int channel, const std::string& code);
    // Null outside the channel list.
    const char* GetChannelOperator(int channel) const;
    void SetChannelOffset(int channel, long offset);
    long GetChannelOffset(int channel) const;  // -1 outside the list
    void SetMaxTimeDelta(int seconds);
    int GetMaxTimeDelta() const;
    // Poll period (5000 ms) and the look-back for late rows (60000 ms).
    void SetPollInterval(uint32_t ms) { pollMs_ = ms; }
    void SetLateRowWindow(uint32_t ms) { lateWindowMs_ = ms; }

    // The frame-count message: handler(records in the frame list) runs on the
    // UI thread through dispatcher (directly when dispatcher is null).
    using NotifyHandler = std::function<void(long records)>;
    bool Start(bool reset, ui::UiDispatcher* dispatcher, NotifyHandler handler);
    void Stop();
    void Clear();
    // One pass over every channel, on the calling thread (the poll thread's work).
    void PollOnce();

    // Queries, from any thread.
    long GetFrameCount() const;
    long GetFrameNumber(long index) const;
    long GetFrameIndex(long counter) const;
    long GetFramePaths(std::vector<std::string>& paths, long index) const;
    long FindFrameByDate(const odbc::COleDateTime& date) const;
    // Copies of the photo at the moved cursor; false when there is none.
    bool PreviousFramePhoto(FramePhoto& out);
    bool NextFramePhoto(FramePhoto& out);

private:
    void PollThread();
    void ReadChannel(int k, const std::string& photoRoot, int& newFrames);
    bool AssembleFrame(long counter);
    int CompleteStaleFrames();
    void Notify(int frames);
    static std::string Key(const std::string& op, int channel, long counter);

    threads::Clock& clock_;
    std::unique_ptr<IPhotoSource> source_;
    std::thread thread_;
    threads::ManualResetEvent stop_;
    std::atomic<bool> finished_{false};  // the poll thread has left its loop

    mutable std::mutex lock_;  // waiting map, frame list, counter map, cursor
    std::multimap<std::string, FramePhoto> waiting_;
    std::deque<FramePhoto> frames_;
    std::multimap<long, long> counters_;
    std::vector<FrameChannel> channels_;
    long cursor_ = -1;
    int maxTimeDelta_ = 0;

    ui::UiDispatcher* dispatcher_ = nullptr;
    NotifyHandler handler_;
    uint32_t pollMs_ = 5000;
    uint32_t lateWindowMs_ = 60000;
};

// The file of a photo row: <photo root><op>/<roll>/<file>, where op and file
// must each be one plain name. False (out untouched) when they would leave
// the photo folder.
bool PhotoPathOf(const std::string& photoRoot, const std::string& op, long roll, const std::string& file,
                 std::string& out);

} // namespace tvx::spooler
