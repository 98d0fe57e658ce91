#include "base/stop_request.h"
#include "platform/monotonic_clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace engine {

bool StopRequest::asked() const {
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool StopRequest::wait_ms(int64_t ms) const { return stop_wait_either_ms(*this, StopRequest{}, ms) == 1; }

int stop_wait_either_ms(const StopRequest& stop, const StopRequest& end, int64_t ms) {
    const int64_t end_ms = monotonic_ms() + (ms > 0 ? ms : 0);
    pollfd p[2] = {{stop.fd, POLLIN, 0}, {end.fd, POLLIN, 0}};
    for (;;) {
        const int64_t left = end_ms - monotonic_ms();
        // poll takes an int: a long wait is taken in slices.
        const int slice = static_cast<int>(left < 0 ? 0 : left > 60000 ? 60000 : left);
        const int ready = ::poll(p, 2, slice);  // a negative descriptor is not watched
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if ((p[i].revents & POLLIN) != 0) return i + 1;
            // A descriptor that can no longer become readable (its writer is gone) asks for nothing: the wait goes on.
            if (p[i].revents != 0) p[i].fd = -1;
        }
        if (ready < 0 && errno != EINTR) return stop.asked() ? 1 : end.asked() ? 2 : 0;
        if (left <= 0) return 0;
    }
}

}  // namespace engine
