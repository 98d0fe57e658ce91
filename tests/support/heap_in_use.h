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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#endif

namespace testsupport {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// glibc keeps up to 7 freed blocks of each of its 64 smallest sizes (up to 1,032 bytes) in a cache of each thread,
// some 230 KB a thread at most, and counts them as in use; over a long run of many threads these caches fill by
// chance and pass for growth. A test that compares heap readings over a long run calls this first: without that
// cache (the tunable is read only when a process starts) the process runs itself again. Sanitizer builds read
// the bytes in use from their own allocator and need nothing.
inline void rerun_without_thread_caches() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr const char* kNoCache = "glibc.malloc.tcache_count=0";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, kNoCache)) return;
    const std::string value = tunables && *tunables ? std::string(tunables) + ":" + kNoCache : std::string(kNoCache);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < line.size(); at = line.find('\0', at) + 1) args.emplace_back(line.c_str() + at);
    if (args.empty() || setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());  // returns only when it failed: the readings then count the caches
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
