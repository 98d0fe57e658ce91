#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int regular_file_open_read(const std::string& path, std::string* error) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    int err = fd < 0 ? errno : 0;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) err = errno;
    else if (fd >= 0 && !S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    int flags = 0;
    if (err == 0 && ((flags = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) err = errno;
    if (err == 0) return fd;
    if (fd >= 0) ::close(fd);
    if (error)
        *error = path + ": " + (err == EINVAL ? std::string("not a regular file (a FIFO, a device or a socket)")
                                              : std::string(std::strerror(err)));
    errno = err;
    return -1;
}
