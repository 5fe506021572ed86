/*
 * Keeps costly graphics resources for reuse: GL textures and renderbuffers, CPU-side buffers, and
 * whole bundles of a GL context with the objects made in it. Each of the three stores guards its
 * list with its own mutex, and a taker gets an entry removed from the list, so it has sole use
 * until it hands the entry back. When a store is full, the GL recycler and the context pool push
 * out their oldest entries, while the CPU store keeps its largest buffers. GL and EGL deletion
 * runs after the mutex is released, on entries first moved to a local variable. A bundle's objects
 * must be deleted while its context is current, which the pool arranges before it destroys one.
 */
#include "platform/d3d9/DeviceGl.h"

#include <algorithm>

#include "platform/d3d9/Pipeline.h"

namespace tvx::d3d9::detail {

namespace {
// Bytes of one texel or depth sample of a GL internal format.
std::size_t GlTexelBytes(GLint internal)
{
    switch (internal) {
    case GL_R8:
    case GL_RED: return 1;
    case GL_DEPTH_COMPONENT16: return 2;
    default: return 4; // RGBA8, RGB8 (padded), depth 24 with or without stencil
    }
}

// ---------------------------------------------------------------- GlRecycler

std::size_t ShapeBytes(GLint internal, unsigned width, unsigned height, unsigned levels)
{
    // Sums the mip chain, halving each side down to 1. A 4x2 RGBA8 texture with 3 levels gives 32
    // + 8 + 4 = 44 bytes; a level count of 0 is counted as one level.
    std::size_t total = 0;
    for (unsigned i = 0; i < std::max(1u, levels); ++i) {
        total += static_cast<std::size_t>(width) * height * GlTexelBytes(internal);
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
    return total;
}
} // namespace

// Returns 0 when no kept entry matches in every field, and then leaves the caller's rectangle
// untouched. A hit passes ownership of the GL name to the caller.
GLuint GlRecycler::Take(bool renderbuffer, GLint internal, unsigned width, unsigned height, unsigned levels,
                        RECT* written)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The most recently kept match: its memory is the likeliest to be warm.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->renderbuffer != renderbuffer || it->internal != internal || it->width != width ||
            it->height != height || it->levels != levels)
            continue;
        const GLuint name = it->name;
        if (written) *written = it->written;
        bytes_ -= it->bytes;
        // A reverse iterator's base() points one element past the one it refers to, so it is
        // advanced first to erase the matched entry and not its neighbour.
        kept_.erase(std::next(it).base());
        return name;
    }
    return 0;
}

GLuint GlRecycler::TakeTexture(GLint internal, unsigned width, unsigned height, unsigned levels, RECT* written)
{
    return Take(false, internal, width, height, levels, written);
}

GLuint GlRecycler::TakeRenderbuffer(GLint internal, unsigned width, unsigned height)
{
    return Take(true, internal, width, height, 1, nullptr);
}

void GlRecycler::Delete(const Entry& e)
{
    if (e.renderbuffer)
        glDeleteRenderbuffers(1, &e.name);
    else
        glDeleteTextures(1, &e.name);
}

// Takes ownership of the name. Since this may delete older entries, or the new one, the context
// that owns them must be current.
void GlRecycler::Keep(const Entry& entry)
{
    if (!entry.name) return;
    std::vector<Entry> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An entry larger than the whole budget is deleted at once, so it does not flush
        // everything else. This also ensures that the loop below ends with enough room: once the
        // list is empty, bytes_ is 0.
        if (entry.bytes > kBudget) {
            out.push_back(entry);
        } else {
            while (!kept_.empty() && bytes_ + entry.bytes > kBudget) {
                out.push_back(kept_.front());
                bytes_ -= kept_.front().bytes;
                kept_.pop_front();
            }
            kept_.push_back(entry);
            bytes_ += entry.bytes;
        }
    }
    for (const Entry& e : out) Delete(e);
}

void GlRecycler::KeepTexture(GLuint name, GLint internal, unsigned width, unsigned height, unsigned levels,
                             const RECT* written)
{
    // Without a rectangle from the caller, the whole top level counts as written.
    const RECT all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    Keep(Entry{false, name, internal, width, height, levels, ShapeBytes(internal, width, height, levels),
               written ? *written : all});
}

void GlRecycler::KeepRenderbuffer(GLuint name, GLint internal, unsigned width, unsigned height)
{
    Keep(Entry{true, name, internal, width, height, 1, ShapeBytes(internal, width, height, 1),
               RECT{0, 0, static_cast<INT>(width), static_cast<INT>(height)}});
}

void GlRecycler::DeleteAll()
{
    // Swapping the list out resets the store under the lock and leaves the slow GL calls for
    // afterwards. The owning context must be current here too.
    std::deque<Entry> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out.swap(kept_);
        bytes_ = 0;
    }
    for (const Entry& e : out) Delete(e);
}

std::size_t GlRecycler::Bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::size_t GlRecycler::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

// ---------------------------------------------------------------- LockBufferStore

std::unique_ptr<uint8_t[]> LockBufferStore::Take(std::size_t bytes, std::size_t& capacity)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The smallest kept buffer that is large enough.
        auto best = buffers_.end();
        // Best fit: with 64, 256 and 128 bytes kept, a request for 100 gets the 128-byte buffer.
        // The capacity reported can therefore exceed the request, and the caller must give that
        // same figure to Return.
        for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
            if (it->second >= bytes && (best == buffers_.end() || it->second < best->second)) best = it;
        if (best != buffers_.end()) {
            std::unique_ptr<uint8_t[]> buffer = std::move(best->first);
            capacity = best->second;
            buffers_.erase(best);
            return buffer;
        }
    }
    // A request for 0 bytes still gets a real one-byte buffer. The contents are uninitialised here
    // and left over from earlier use in a recycled buffer.
    capacity = std::max<std::size_t>(bytes, 1);
    return std::unique_ptr<uint8_t[]>(new uint8_t[capacity]);
}

void LockBufferStore::Return(std::unique_ptr<uint8_t[]> buffer, std::size_t capacity)
{
    if (!buffer) return;
    // A few buffers are kept (as many as textures are locked at once in
    // practice); a larger one takes the place of the smallest.
    constexpr std::size_t kKept = 4;
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffers_.size() < kKept) {
        buffers_.emplace_back(std::move(buffer), capacity);
        return;
    }
    auto smallest = std::min_element(buffers_.begin(), buffers_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
    // With 16, 32, 64 and 128 kept, returning 48 replaces the 16, while returning 8 or 16 changes
    // nothing and the returned buffer is freed.
    if (smallest->second < capacity) *smallest = {std::move(buffer), capacity};
}

// ---------------------------------------------------------------- DeviceGl

DeviceGl::DeviceGl() = default;

DeviceGl::~DeviceGl()
{
    // GL names mean something only in their own context, so deleting them under another one could
    // hit unrelated objects.
    const bool current = context && context->context != EGL_NO_CONTEXT && CurrentContext() == context->context;
    if (current) {
        recycler.DeleteAll();
        pipeline.reset();
        if (drawFbo) glDeleteFramebuffers(1, &drawFbo);
        if (readFbo) glDeleteFramebuffers(1, &readFbo);
    } else {
        // Its GL objects go with the context.
        pipeline.release();
    }
    // Goes last, because the deletions above need the context alive.
    context.reset();
}

// ---------------------------------------------------------------- DeviceGlPool

DeviceGlPool& DeviceGlPool::Instance()
{
    // Never destroyed: the contexts end with the process, after EGL itself
    // may have gone.
    static DeviceGlPool* pool = new DeviceGlPool;
    return *pool;
}

// Searches from the newest bundle back and returns null if none is idle for this display. The
// context is not made current here.
std::unique_ptr<DeviceGl> DeviceGlPool::Take(EglDisplay* display)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->context->display != display) continue;
        std::unique_ptr<DeviceGl> bundle = std::move(*it);
        idle_.erase(std::next(it).base());
        return bundle;
    }
    return nullptr;
}

void DeviceGlPool::Destroy(std::unique_ptr<DeviceGl> bundle)
{
    if (!bundle || !bundle->context) return;
    GlContext& c = *bundle->context;
    // The calling thread may be using another context, so its binding is saved to be put back
    // after the bundle is gone.
    const EGLContext previous = eglGetCurrentContext();
    const EGLDisplay previousDisplay = eglGetCurrentDisplay();
    const EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    if (c.context != EGL_NO_CONTEXT && eglMakeCurrent(c.display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, c.context)) {
        bundle.reset(); // deletes its objects with the context current, then the context
        if (previous != EGL_NO_CONTEXT)
            eglMakeCurrent(previousDisplay, previousDraw, previousRead, previous);
        return;
    }
    // The context could not be made current, so the destructor takes its other branch and makes no
    // GL calls.
    bundle.reset();
}

void DeviceGlPool::Give(std::unique_ptr<DeviceGl> bundle)
{
    // Only bundles with a live context enter the pool, which is why the searches read the context
    // without a null check.
    if (!bundle || !bundle->context || bundle->context->context == EGL_NO_CONTEXT) return;
    std::unique_ptr<DeviceGl> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EglDisplay* display = bundle->context->display;
        const auto sameDisplay = [display](const std::unique_ptr<DeviceGl>& b) {
            return b->context->display == display;
        };
        // The limit applies to each display separately. One removal is enough, as each call adds
        // one bundle.
        if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), sameDisplay)) >= kPerDisplay) {
            const auto oldest = std::find_if(idle_.begin(), idle_.end(), sameDisplay);
            out = std::move(*oldest);
            idle_.erase(oldest);
        }
        idle_.push_back(std::move(bundle));
    }
    Destroy(std::move(out));
}

void DeviceGlPool::Drop(EglDisplay* display)
{
    std::deque<std::unique_ptr<DeviceGl>> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            // A null display matches every bundle and empties the pool.
            if (!display || (*it)->context->display == display) {
                out.push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& b : out) Destroy(std::move(b));
}

std::size_t DeviceGlPool::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

} // namespace tvx::d3d9::detail
