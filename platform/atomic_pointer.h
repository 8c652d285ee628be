// AtomicPointer: a pointer that one thread may set while others read it (a plain pointer would be
// a data race). It reads and writes like the plain pointer it stands for.
#pragma once

#include <atomic>

namespace platform {

template <class T>
class AtomicPointer {
public:
    AtomicPointer(T* pointer = nullptr) : pointer_(pointer) {}  // NOLINT: stands for a plain pointer
    AtomicPointer(const AtomicPointer& other) : pointer_(other.get()) {}
    AtomicPointer& operator=(T* pointer) {
        pointer_.store(pointer);
        return *this;
    }
    AtomicPointer& operator=(const AtomicPointer& other) { return *this = other.get(); }

    T* get() const { return pointer_.load(); }
    operator T*() const { return get(); }  // NOLINT: stands for a plain pointer
    T* operator->() const { return get(); }

private:
    std::atomic<T*> pointer_;
};

}  // namespace platform
