/*
 * Repeats write and read, advancing by each partial count, so a caller gets one result for the
 * whole transfer.
 */
#include "platform/whole_io.h"

#include <unistd.h>

#include <cerrno>

std::size_t fd_write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done;
        // Going on after a zero count could loop forever, and write has set no errno to report.
        if (n == 0) {
            errno = EIO;
            return done;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool fd_read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // At end of input errno is left unchanged.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
