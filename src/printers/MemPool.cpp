/*
 * Serves blocks by first fit from large segments, each with a map of its free ranges. Get cuts a
 * block from the first range that is long enough and adds a segment when none is; Put returns the
 * range and joins it with its neighbours. Blocks carry no header, so Put depends on being told the
 * size given to Get. One lock guards the segments and their maps.
 */
#include "printers/MemPool.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace tvx::printers {

MemPool::MemPool(const Options& options) : options_(options)
{
    // Round divides by the chunk size, so it must not be zero.
    if (options_.chunk == 0)
        options_.chunk = 1;
    if (options_.ceiling == 0)
        options_.ceiling = options_.initialSize * 4;
    if (options_.initialSize > 0)
        AddSegment(Round(options_.initialSize));
}

MemPool::~MemPool() = default;

MemPool& MemPool::Print()
{
    // Untouched pages of the segment cost no memory until a raster uses them.
    static MemPool pool(Options{33554432, 128, 256, 0});
    return pool;
}

size_t MemPool::Round(size_t size) const
{
    // With chunks of 128, 300 becomes 384; a size of 0 still takes one chunk.
    const size_t c = options_.chunk;
    return size == 0 ? c : (size + c - 1) / c * c;
}

bool MemPool::AddSegment(size_t size)
{
    // The second test catches a sum that wraps round. Apart from the constructor, the caller must
    // hold lock_.
    if (total_ + size > options_.ceiling || total_ + size < total_)
        return false;
    Segment s;
    s.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!s.bytes)
        return false;
    s.size = size;
    s.free.emplace(0, size);
    // Moving a segment keeps its bytes in place, so blocks already handed out stay valid when the
    // vector grows.
    segments_.push_back(std::move(s));
    total_ += size;
    return true;
}

void* MemPool::Get(size_t size)
{
    // Tested before rounding, which could overflow on a huge size.
    if (size > options_.ceiling)
        return nullptr;
    const size_t need = Round(size);
    std::lock_guard lock(lock_);
    // The second pass finds the range of the segment just added.
    for (int pass = 0; pass < 2; ++pass) {
        for (Segment& s : segments_) {
            for (auto it = s.free.begin(); it != s.free.end(); ++it) {
                if (it->second < need)
                    continue;
                const size_t off = it->first, len = it->second;
                s.free.erase(it);
                if (len > need)
                    s.free.emplace(off + need, len - need);
                return s.bytes.get() + off;
            }
        }
        if (pass == 0 && !AddSegment(Round(std::max(need, options_.minGrowth))))
            return nullptr;
    }
    return nullptr;
}

void MemPool::Put(void* block, size_t size)
{
    if (!block)
        return;
    const size_t len = Round(size);
    std::lock_guard lock(lock_);
    auto* p = static_cast<uint8_t*>(block);
    for (Segment& s : segments_) {
        // A pointer outside all segments is ignored.
        if (p < s.bytes.get() || p >= s.bytes.get() + s.size)
            continue;
        size_t off = static_cast<size_t>(p - s.bytes.get());
        size_t n = len;
        // Joined with the free neighbours on both sides.
        auto next = s.free.lower_bound(off);
        if (next != s.free.end() && off + n == next->first) {
            n += next->second;
            next = s.free.erase(next);
        }
        // next now follows the freed range, so its predecessor is the one free range that can end
        // at off.
        if (next != s.free.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == off) {
                off = prev->first;
                n += prev->second;
                s.free.erase(prev);
            }
        }
        s.free.emplace(off, n);
        return;
    }
}

size_t MemPool::SegmentCount() const
{
    std::lock_guard lock(lock_);
    return segments_.size();
}

size_t MemPool::FreeBytes() const
{
    std::lock_guard lock(lock_);
    size_t n = 0;
    for (const Segment& s : segments_)
        for (const auto& [off, len] : s.free)
            n += len;
    return n;
}

// Tells whether the address lies in a segment, even if that range is free.
bool MemPool::Owns(const void* block) const
{
    std::lock_guard lock(lock_);
    const auto* p = static_cast<const uint8_t*>(block);
    for (const Segment& s : segments_)
        if (p >= s.bytes.get() && p < s.bytes.get() + s.size)
            return true;
    return false;
}

} // namespace tvx::printers
