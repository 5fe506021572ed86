#pragma once
// Intrusive reference counting for the objects of the rendering API, and a
// small owning pointer for code that prefers not to call Release by hand.

#include <atomic>
#include <utility>

#include "platform/d3d9/D3D9Types.h"

namespace tvx::d3d9 {

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // Returns the new count.
    virtual UINT AddRef() { return ++refs_; }
    // Returns the new count; the object deletes itself at 0.
    virtual UINT Release()
    {
        const UINT left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<UINT> refs_{1};
};

// Holds one reference. Ref<T> p(raw) adopts raw's reference; p.Copy(raw) adds one.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopt) : p_(adopt) {}
    Ref(const Ref& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~Ref() { reset(); }
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }

    static Ref Copy(T* p) { if (p) p->AddRef(); return Ref(p); }
    void reset(T* adopt = nullptr) { if (p_) p_->Release(); p_ = adopt; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and hands the slot out.
    T** out() { reset(); return &p_; }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

} // namespace tvx::d3d9
