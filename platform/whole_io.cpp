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
        if (n == 0) {
            errno = EIO;
            return done;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}
