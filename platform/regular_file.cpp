#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path_walk.h"
#include "platform/unique_fd.h"

int regular_file_open_read_at(int dir_fd, const std::string& name, std::string* reason) {
    return path_walk_open_at(dir_fd, name, PathEnd::File, reason);
}

int regular_file_open_named_at(int dir_fd, const std::string& name, std::string* reason) {
    return path_walk_open_at(dir_fd, name, PathEnd::FileOrFolder, reason);
}

int regular_file_open_read(const std::string& path, std::string* error) {
    std::string reason;
    const std::size_t cut = path.rfind('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    UniqueFd fd;
    if (path.empty() || path.find('\0') != std::string::npos) {
        reason = std::strerror(ENOENT);
        errno = ENOENT;
    } else if (name.empty() || name == "." || name == "..") {
        reason = std::strerror(EISDIR);
        errno = EISDIR;
    } else {
        fd.reset(path_walk_open(path, PathEnd::File, &reason));
    }
    if (fd.get() >= 0) {
        // Reads of the file wait for their bytes as reads of any file do.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) return fd.release();
        const int err = errno;
        fd.reset();
        reason = std::strerror(err);
        errno = err;
    }
    const int err = errno;
    if (error) *error = path + ": " + reason;
    errno = err;
    return -1;
}
