// Buffers that are written before they are read: receive and send blocks, copy and inflate buffers.
//
// A RawVector made with a size, or grown with resize, leaves its new elements as they are instead of
// clearing them, so that a 128 KiB block costs neither the clearing nor the pages behind it until it is used.
// Everything else is std::vector. Only for bytes and plain numbers, and only where no element is read
// before it was written.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace engine {

template <class T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    // Default-initialised: a plain byte is left as it is.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using RawVector = std::vector<T, DefaultInitAllocator<T>>;
using RawBytes = RawVector<std::uint8_t>;

}  // namespace engine
