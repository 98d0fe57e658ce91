// The system's monotonic clock in milliseconds (and microseconds, for round trips): for timeouts, waits and ages,
// never for dates (it does not move with the wall clock and starts at an arbitrary point).
#pragma once
#include <cstdint>
#include <ctime>

namespace engine {

inline std::int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace engine
