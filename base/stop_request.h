// A request to stop long local work (waits, copies and deletes of trees, hashes, archives, programs), as a
// descriptor that becomes readable once the stop is asked and stays readable (an eventfd or a pipe that the host
// owns and keeps open while the work runs). Loops test it between files and blocks; waits poll it.
#pragma once
#include <cstdint>

namespace engine {

struct StopRequest {
    int fd = -1;  // -1: the stop is never asked

    // True once the stop has been asked.
    [[nodiscard]] bool asked() const;
    // Waits until the stop is asked or `ms` milliseconds have passed; true when it was asked.
    [[nodiscard]] bool wait_ms(int64_t ms) const;
};

// Waits until `stop` or `end` is asked or `ms` milliseconds have passed: 1 when `stop` was asked, 2 when `end`
// was, 0 when the time passed.
[[nodiscard]] int stop_wait_either_ms(const StopRequest& stop, const StopRequest& end, int64_t ms);

// True when `stop` is given and its stop has been asked.
inline bool stop_asked(const StopRequest* stop) { return stop != nullptr && stop->asked(); }

}  // namespace engine
