#include "render/PrintPictureCache.h"

#include <cstring>
#include <algorithm>
#include <map>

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

CPrintPictureCache::~CPrintPictureCache() = default;

std::string CPrintPictureCache::KeyFor(const std::string& path, int maxWidth, int maxHeight, int alphaMode)
{
    return std::to_string(maxWidth) + 'x' + std::to_string(maxHeight) + '/' + std::to_string(alphaMode) + '|' + path;
}

std::shared_ptr<const image::CIplImage> CPrintPictureCache::Get(const std::string& key, const Loader& loader)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            lru_.splice(lru_.begin(), lru_, it->second.lru);
            return it->second.image;
        }
    }
    // Decoding runs outside the lock; one render uses the cache at a time.
    auto picture = std::make_shared<image::CIplImage>();
    const bool ok = loader && loader(*picture);
    std::shared_ptr<const image::CIplImage> result;
    if (ok && picture->IsValid()) result = picture;
    const std::size_t bytes = result ? BytesOf(*result) : 0;

    std::lock_guard<std::mutex> lock(mutex_);
    ++decodes_;
    if (bytes > budget_) return result; // handed out, not kept
    EvictFor(bytes);
    lru_.push_front(key);
    Entry& e = entries_[key];
    e.image = result;
    e.bytes = bytes;
    e.lru = lru_.begin();
    bytes_ += bytes;
    return result;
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
    entries_.clear();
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
    cache_.Clear();
}

int LoadPrintPicture(const CD3DObj* owner, const std::string& path, int alphaMode, int maxSide,
                     image::CIplImage& image)
{
    CPrintPictureCache* cache = CPrintPictureCache::ActiveFor(owner);
    if (!cache) return image.LoadToFit(path, alphaMode, maxSide) == 1 ? 1 : 0;
    const auto decoded =
        cache->Get(CPrintPictureCache::KeyFor(path, maxSide, maxSide, alphaMode),
                   [&](image::CIplImage& into) { return into.LoadToFit(path, alphaMode, maxSide) == 1; });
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
    auto load = [&](image::CIplImage& into) { return into.LoadToFit(path, alphaMode, maxSide) == 1; };
    CPrintPictureCache* cache = CPrintPictureCache::ActiveFor(owner);
    if (cache) return cache->Get(CPrintPictureCache::KeyFor(path, maxSide, maxSide, alphaMode), load);
    auto picture = std::make_shared<image::CIplImage>();
    if (!load(*picture) || !picture->IsValid()) return nullptr;
    return picture;
}

} // namespace tvx::render
