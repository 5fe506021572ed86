#pragma once
// Decoded photos kept for the length of one print render. A page larger than
// one tile is drawn once per tile, and a print copy releases its textures
// right after each draw; without this every tile would decode every photo
// again. The renderer opens a scope for each render; the pictures of a tree
// drawn on that renderer's device ask ActiveFor(owner) and load through it.
// The cache keeps at most its budget of pixel bytes (least recently used
// pictures leave first) and is emptied when the render ends.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image/IplImage.h"

namespace tvx::render {

class CD3DObj;

class CPrintPictureCache {
public:
    using Loader = std::function<bool(image::CIplImage& into)>;

    explicit CPrintPictureCache(std::size_t budgetBytes);
    ~CPrintPictureCache();
    CPrintPictureCache(const CPrintPictureCache&) = delete;
    CPrintPictureCache& operator=(const CPrintPictureCache&) = delete;

    // The picture for key, decoded by loader on the first request; null when
    // the loader fails (the failure is remembered too, so a missing photo is
    // looked for once per render). A request for a picture that another
    // thread is decoding waits for that decode.
    std::shared_ptr<const image::CIplImage> Get(const std::string& key, const Loader& loader);
    // Decodes the pictures of jobs (key and loader) while the caller goes
    // on: worker threads (DecodeAheadThreads(), never more than there are
    // jobs) take the jobs in their order, one each at a time, so the photos of
    // a page decode side by side; a later Get of one of them waits for it or
    // finds it. The workers stop taking jobs once the cache holds half its
    // budget (the rest decode when asked for). One batch at a time: a new one
    // replaces what is left of the last.
    void DecodeAhead(std::vector<std::pair<std::string, Loader>> jobs);
    // Stops the workers after their current decodes and waits for them.
    void StopDecodingAhead();
    // Workers of a batch: half the machine's cores, 1 to 4.
    static int DecodeAheadThreads();
    // The key of a photo loaded to fit maxWidth x maxHeight in an alpha mode.
    static std::string KeyFor(const std::string& path, int maxWidth, int maxHeight, int alphaMode);

    void Clear();
    std::size_t Bytes() const;
    // Decodes since the current (or last) scope began.
    int Decodes() const;
    std::size_t Budget() const { return budget_; }

    // The cache of the render running on owner's device, or null.
    static CPrintPictureCache* ActiveFor(const CD3DObj* owner);

    // Makes cache the active one of owner for its lifetime, then empties it.
    class Scope {
    public:
        Scope(const CD3DObj* owner, CPrintPictureCache& cache);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const CD3DObj* owner_;
        CPrintPictureCache& cache_;
    };

private:
    struct Entry {
        std::shared_ptr<const image::CIplImage> image;
        std::size_t bytes = 0;
        std::list<std::string>::iterator lru;
        bool pending = false; // being decoded; not in lru_
    };
    void EvictFor(std::size_t incoming);

    mutable std::mutex mutex_;
    std::condition_variable decoded_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopWorker_{false};
    std::size_t budget_;
    std::size_t bytes_ = 0;
    int decodes_ = 0;
    std::list<std::string> lru_; // most recent first
    std::unordered_map<std::string, Entry> entries_;
};

// A photo loaded to fit maxSide (LoadToFit) in an alpha mode into image.
// While a render runs on owner's device the decode goes through that
// render's cache and image receives a copy of the decoded pixels (the caller
// may change them); otherwise the file is read directly. 1 or 0 (image empty).
int LoadPrintPicture(const CD3DObj* owner, const std::string& path, int alphaMode, int maxSide,
                     image::CIplImage& image);

// The same photo, shared and read only: while a render runs on owner's
// device this is the render's decoded picture itself (the one decode that
// LoadPrintPicture copies from), however many tiles draw it; otherwise a new
// decode. Memory row 0 is the picture's bottom line, as in every image. Null
// when the file cannot be read.
std::shared_ptr<const image::CIplImage> LoadPrintPictureShared(const CD3DObj* owner, const std::string& path,
                                                               int alphaMode, int maxSide);

// How the pictures of a print on owner's device load: with alpha (mode 2),
// to fit the device's picture texture limit.
inline constexpr int kPrintPictureAlphaMode = 2;
int PrintPictureSide(const CD3DObj& owner);

// Starts decoding the pictures at paths (as LoadPrintPictureShared loads
// them for a print on owner's device) ahead of the drawing, taken in their
// order by the workers of the render's cache; nothing without a render.
void DecodePrintPicturesAhead(const CD3DObj* owner, const std::vector<std::string>& paths);

} // namespace tvx::render
