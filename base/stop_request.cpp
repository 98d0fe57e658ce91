#include "base/stop_request.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace engine {

namespace {

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

bool StopRequest::asked() const {
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool StopRequest::wait_ms(int64_t ms) const {
    const int64_t end = now_ms() + (ms > 0 ? ms : 0);
    int watched = fd;
    for (;;) {
        const int64_t left = end - now_ms();
        // poll takes an int: a long wait is taken in slices.
        const int slice = static_cast<int>(left < 0 ? 0 : left > 60000 ? 60000 : left);
        pollfd p = {watched, POLLIN, 0};
        const int ready = ::poll(&p, watched >= 0 ? 1 : 0, slice);
        if (ready > 0 && (p.revents & POLLIN) != 0) return true;
        // A descriptor that can no longer become readable (its writer is gone) asks for no stop: the wait goes on.
        if (ready > 0) watched = -1;
        if (ready < 0 && errno != EINTR) return asked();
        if (left <= 0) return false;
    }
}

}  // namespace engine
