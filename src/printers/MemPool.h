#pragma once
// A process-wide memory pool for large, short-lived print rasters: blocks
// come from a few big segments reserved once (the first of the initial size)
// instead of the heap, so that rasters of several megabytes taken and given
// back job after job do not fragment it. Sizes are rounded up to whole
// chunks; a request that no segment can hold adds a segment of at least the
// minimum growth, up to a ceiling. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tvx::printers {

class MemPool {
public:
    struct Options {
        size_t initialSize = 0;
        size_t chunk = 128;
        size_t minGrowth = 256;
        size_t ceiling = 0; // total bytes of every segment; 0: four times the initial size
    };

    explicit MemPool(const Options& options);
    ~MemPool();
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

    // A block of at least `size` bytes, null when the pool cannot give one.
    void* Get(size_t size);
    // Gives back a block of Get with the size asked for.
    void Put(void* block, size_t size);

    size_t SegmentCount() const;
    size_t FreeBytes() const;
    bool Owns(const void* block) const;

    // The print rasters' pool: 32 MiB in chunks of 128 bytes, growing by at
    // least 256 bytes; made at first use and freed at exit.
    static MemPool& Print();

private:
    struct Segment {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        std::map<size_t, size_t> free; // offset -> length, never adjacent
    };
    size_t Round(size_t size) const;
    bool AddSegment(size_t size);

    Options options_;
    mutable std::mutex lock_;
    std::vector<Segment> segments_;
    size_t total_ = 0;
};

} // namespace tvx::printers
