/*
 * The event's state is the eventfd's counter in the kernel: set adds one, reset empties it, is_set
 * polls without consuming it.
 */
#include "platform/poll_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

PollEvent::PollEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PollEvent::~PollEvent() {
    if (fd_ >= 0) close(fd_);
}

void PollEvent::set() {
    const uint64_t one = 1;
    ssize_t n;
    do n = write(fd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void PollEvent::reset() {
    uint64_t value;
    ssize_t n;
    // One read clears any number of sets; at zero, EFD_NONBLOCK makes it fail with EAGAIN instead
    // of waiting.
    do n = read(fd_, &value, sizeof value);
    while (n < 0 && errno == EINTR);
}

bool PollEvent::is_set() const {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}
