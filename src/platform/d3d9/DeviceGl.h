#pragma once
// What a device owns in OpenGL, and the pool that keeps it between devices.
// Internal to the rendering API.
//
// Making a context and compiling the fixed-function programs costs tens of
// milliseconds on a software rasterizer, and so does the first touch of every
// large texture and render target. A station that makes a device per print
// would pay that for every page. So a released device hands its context, with
// its programs, framebuffers, host lock buffers and a bounded set of its
// released textures and render buffers, back to the pool of its display; the
// next device on that display takes it. The device itself is new every time:
// its state starts at the defaults, and a reused texture or target holds
// nothing of its earlier use (a managed level is zeros, a render target is
// cleared, a depth buffer is undefined as in Direct3D).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/d3d9/GlInternal.h"

namespace tvx::d3d9::detail {

class Pipeline;

// Released GL textures and render buffers of one context, kept for the next
// resource of the same shape. Every call runs with that context current.
class GlRecycler {
public:
    // Idle GL memory one context keeps at most.
    static constexpr std::size_t kBudget = std::size_t{256} << 20;

    GlRecycler() = default;
    GlRecycler(const GlRecycler&) = delete;
    GlRecycler& operator=(const GlRecycler&) = delete;

    // A kept name of that shape (taken out of the recycler), or 0. written
    // receives the part of level 0 that may hold texels other than zero.
    GLuint TakeTexture(GLint internal, unsigned width, unsigned height, unsigned levels, RECT* written = nullptr);
    GLuint TakeRenderbuffer(GLint internal, unsigned width, unsigned height);
    // Keeps the name for reuse; the oldest kept names are deleted to stay
    // within the budget, and a name larger than the budget is deleted.
    // written: the part of level 0 that may hold texels other than zero
    // (null for all of it).
    void KeepTexture(GLuint name, GLint internal, unsigned width, unsigned height, unsigned levels,
                     const RECT* written = nullptr);
    void KeepRenderbuffer(GLuint name, GLint internal, unsigned width, unsigned height);
    // Deletes every kept name.
    void DeleteAll();
    std::size_t Bytes() const;
    std::size_t Count() const;

private:
    struct Entry {
        bool renderbuffer;
        GLuint name;
        GLint internal;
        unsigned width, height, levels;
        std::size_t bytes;
        RECT written;
    };
    GLuint Take(bool renderbuffer, GLint internal, unsigned width, unsigned height, unsigned levels, RECT* written);
    void Keep(const Entry& entry);
    static void Delete(const Entry& entry);

    mutable std::mutex mutex_;
    std::deque<Entry> kept_; // oldest first
    std::size_t bytes_ = 0;
};

// Host buffers lent to locks of managed texture levels.
class LockBufferStore {
public:
    // A buffer of at least bytes (contents undefined) and its capacity.
    std::unique_ptr<uint8_t[]> Take(std::size_t bytes, std::size_t& capacity);
    void Return(std::unique_ptr<uint8_t[]> buffer, std::size_t capacity);

private:
    std::mutex mutex_;
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, std::size_t>> buffers_;
};

struct DeviceGl {
    DeviceGl();
    ~DeviceGl(); // with the context current, or with no context
    DeviceGl(const DeviceGl&) = delete;
    DeviceGl& operator=(const DeviceGl&) = delete;

    std::unique_ptr<GlContext> context;
    std::unique_ptr<Pipeline> pipeline;
    GLuint drawFbo = 0;
    GLuint readFbo = 0;
    GlRecycler recycler;
    LockBufferStore lockBuffers;
};

// The pooled bundles of released devices.
class DeviceGlPool {
public:
    // Bundles kept per display at most.
    static constexpr std::size_t kPerDisplay = 2;

    static DeviceGlPool& Instance();
    // A kept bundle of display (its context current nowhere), or null.
    std::unique_ptr<DeviceGl> Take(EglDisplay* display);
    // Keeps a bundle whose context is current nowhere; the oldest bundle of
    // that display is destroyed when it already has kPerDisplay.
    void Give(std::unique_ptr<DeviceGl> bundle);
    // Destroys the kept bundles of display (all displays for null): when GL
    // memory runs out, or at shut-down.
    void Drop(EglDisplay* display);
    std::size_t Count() const;

private:
    DeviceGlPool() = default;
    static void Destroy(std::unique_ptr<DeviceGl> bundle);

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<DeviceGl>> idle_; // oldest first
};

} // namespace tvx::d3d9::detail
