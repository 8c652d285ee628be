// ComPtr<T>: owns one counted reference to an interface. Not thread-safe itself (like a raw
// pointer); the object's own counting decides whether references may be shared across threads.
#pragma once

#include <utility>

#include "platform/com/com.h"

namespace com {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference to `p` (may be null).
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller owns, without adding one.
    static ComPtr Adopt(T* p) {
        ComPtr result;
        result.p_ = p;
        return result;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out-parameters (void** of QueryInterface/CoCreateInstance): releases what is held first.
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    T** Put() {
        Reset();
        return &p_;
    }

    // Queries for interface `U` identified by `iid`; null on failure (`hr` receives the result).
    template <class U>
    ComPtr<U> As(const IID& iid, HRESULT* hr = nullptr) const {
        ComPtr<U> result;
        HRESULT r = p_ ? p_->QueryInterface(iid, result.PutVoid()) : E_POINTER;
        if (FAILED(r)) result.Reset();
        if (hr) *hr = r;
        return result;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace com
