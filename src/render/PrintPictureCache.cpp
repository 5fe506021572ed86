#include "render/PrintPictureCache.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "render/D3DObj.h"

namespace tvx::render {

namespace {
std::mutex g_activeMutex;
std::map<const CD3DObj*, CPrintPictureCache*>& Active()
{
    static std::map<const CD3DObj*, CPrintPictureCache*> active;
    return active;
}

std::size_t BytesOf(const image::CIplImage& image)
{
    return image.IsValid() ? static_cast<std::size_t>(image.GetRowBytes()) * static_cast<std::size_t>(image.GetHeight())
                           : 0;
}
} // namespace

CPrintPictureCache::CPrintPictureCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

CPrintPictureCache::~CPrintPictureCache() { StopDecodingAhead(); }

std::string CPrintPictureCache::KeyFor(const std::string& path, int maxWidth, int maxHeight, int alphaMode)
{
    return std::to_string(maxWidth) + 'x' + std::to_string(maxHeight) + '/' + std::to_string(alphaMode) + '|' + path;
}

std::shared_ptr<const image::CIplImage> CPrintPictureCache::Get(const std::string& key, const Loader& loader)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto it = entries_.find(key);
            if (it == entries_.end()) break;
            if (!it->second.pending) {
                lru_.splice(lru_.begin(), lru_, it->second.lru);
                return it->second.image;
            }
            decoded_.wait(lock);
        }
        // This thread decodes it; others asking meanwhile wait.
        entries_[key].pending = true;
    }
    // Decoding runs outside the lock.
    auto picture = std::make_shared<image::CIplImage>();
    bool ok = false;
    try {
        ok = loader && loader(*picture);
    } catch (...) {
        ok = false;
    }
    std::shared_ptr<const image::CIplImage> result;
    if (ok && picture->IsValid()) result = picture;
    const std::size_t bytes = result ? BytesOf(*result) : 0;

    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++decodes_;
        entries_.erase(key);
        if (bytes <= budget_) {
            EvictFor(bytes);
            lru_.push_front(key);
            Entry& e = entries_[key];
            e.image = result;
            e.bytes = bytes;
            e.lru = lru_.begin();
            bytes_ += bytes;
        } // else handed out, not kept
    }
    decoded_.notify_all();
    return result;
}

int CPrintPictureCache::DecodeAheadThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

void CPrintPictureCache::DecodeAhead(std::vector<std::pair<std::string, Loader>> jobs)
{
    StopDecodingAhead();
    if (jobs.empty()) return;
    stopWorker_ = false;
    auto batch = std::make_shared<const std::vector<std::pair<std::string, Loader>>>(std::move(jobs));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    const int threads = std::min(DecodeAheadThreads(), static_cast<int>(batch->size()));
    for (int i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this, batch, next] {
                for (;;) {
                    if (stopWorker_ || Bytes() >= budget_ / 2) break;
                    const std::size_t job = next->fetch_add(1);
                    if (job >= batch->size()) break;
                    Get((*batch)[job].first, (*batch)[job].second);
                }
            });
        } catch (...) {
            // Fewer workers (or none): the rest decode when they are drawn.
            break;
        }
    }
}

void CPrintPictureCache::StopDecodingAhead()
{
    stopWorker_ = true;
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
}

void CPrintPictureCache::EvictFor(std::size_t incoming)
{
    while (!lru_.empty() && bytes_ + incoming > budget_) {
        auto it = entries_.find(lru_.back());
        bytes_ -= it->second.bytes;
        entries_.erase(it);
        lru_.pop_back();
    }
}

void CPrintPictureCache::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A picture still being decoded keeps its place: its decoder fills it.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.pending ? std::next(it) : entries_.erase(it);
    lru_.clear();
    bytes_ = 0;
}

std::size_t CPrintPictureCache::Bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

int CPrintPictureCache::Decodes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return decodes_;
}

CPrintPictureCache* CPrintPictureCache::ActiveFor(const CD3DObj* owner)
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    auto it = Active().find(owner);
    return it == Active().end() ? nullptr : it->second;
}

CPrintPictureCache::Scope::Scope(const CD3DObj* owner, CPrintPictureCache& cache) : owner_(owner), cache_(cache)
{
    cache_.Clear();
    {
        std::lock_guard<std::mutex> lock(cache_.mutex_);
        cache_.decodes_ = 0;
    }
    std::lock_guard<std::mutex> lock(g_activeMutex);
    Active()[owner_] = &cache_;
}

CPrintPictureCache::Scope::~Scope()
{
    {
        std::lock_guard<std::mutex> lock(g_activeMutex);
        Active().erase(owner_);
    }
    cache_.StopDecodingAhead();
    cache_.Clear();
}

namespace {
// The cache key and decode of a print picture: one definition for the
// drawing and for the decodes ahead, so both meet in one entry.
std::pair<std::string, CPrintPictureCache::Loader> PrintPictureJob(const std::string& path, int alphaMode, int maxSide)
{
    return {CPrintPictureCache::KeyFor(path, maxSide, maxSide, alphaMode),
            [path, alphaMode, maxSide](image::CIplImage& into) { return into.LoadToFit(path, alphaMode, maxSide) == 1; }};
}
} // namespace

int LoadPrintPicture(const CD3DObj* owner, const std::string& path, int alphaMode, int maxSide,
                     image::CIplImage& image)
{
    const auto [key, load] = PrintPictureJob(path, alphaMode, maxSide);
    CPrintPictureCache* cache = CPrintPictureCache::ActiveFor(owner);
    if (!cache) return load(image) ? 1 : 0;
    const auto decoded = cache->Get(key, load);
    image.Destroy();
    if (!decoded || decoded->GetChannels() < 3) return 0;
    if (!image.Create(decoded->GetWidth(), decoded->GetHeight(), decoded->GetChannels() == 4)) return 0;
    const int rowBytes = std::min(image.GetRowBytes(), decoded->GetRowBytes());
    for (int y = 0; y < image.GetHeight(); ++y)
        std::memcpy(image.GetRowPtr(y), decoded->GetRowPtr(y), static_cast<std::size_t>(rowBytes));
    int dx, dy;
    decoded->GetDpi(dx, dy);
    image.SetDpi(dx, dy);
    return 1;
}

std::shared_ptr<const image::CIplImage> LoadPrintPictureShared(const CD3DObj* owner, const std::string& path,
                                                               int alphaMode, int maxSide)
{
    auto [key, load] = PrintPictureJob(path, alphaMode, maxSide);
    CPrintPictureCache* cache = CPrintPictureCache::ActiveFor(owner);
    if (cache) return cache->Get(key, load);
    auto picture = std::make_shared<image::CIplImage>();
    if (!load(*picture) || !picture->IsValid()) return nullptr;
    return picture;
}

int PrintPictureSide(const CD3DObj& owner)
{
    const auto [w, h] = owner.GetPictureTextureLimit();
    return std::max(1, std::min(w, h));
}

void DecodePrintPicturesAhead(const CD3DObj* owner, const std::vector<std::string>& paths)
{
    CPrintPictureCache* cache = owner ? CPrintPictureCache::ActiveFor(owner) : nullptr;
    if (!cache) return;
    const int side = PrintPictureSide(*owner);
    std::vector<std::pair<std::string, CPrintPictureCache::Loader>> jobs;
    jobs.reserve(paths.size());
    for (const std::string& path : paths)
        if (!path.empty()) jobs.push_back(PrintPictureJob(path, kPrintPictureAlphaMode, side));
    cache->DecodeAhead(std::move(jobs));
}

} // namespace tvx::render
