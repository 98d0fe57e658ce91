// Bytes of heap the process holds now, for tests that check that repeated work does not keep memory.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes keep their own heap (g++ ships no header for this call).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace testsupport {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The least of a few readings 50 ms apart: what other threads hold for a moment (a block being received, a
// step's buffers) does not count.
inline std::size_t settled_heap_in_use() {
    std::size_t least = heap_in_use();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        least = std::min(least, heap_in_use());
    }
    return least;
}

}  // namespace testsupport
