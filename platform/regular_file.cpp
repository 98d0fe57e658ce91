#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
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
    set_error(error, path + ": " + reason);
    errno = err;
    return -1;
}

int regular_file_open_input(const std::string& path, std::string* why) {
    std::string error;  // "<path>: <reason>"
    const int fd = regular_file_open_read(path, &error);
    const int saved = errno;
    why->clear();
    if (fd < 0 && saved != ENOENT) *why = error.substr(std::min(error.size(), path.size() + 2));
    errno = saved;
    return fd;
}

int regular_file_read_all(const std::string& path, std::string* content, std::size_t limit, std::string* error) {
    content->clear();
    const UniqueFd fd(regular_file_open_read(path, error));
    if (fd.get() < 0) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)  // room at once: no copies of a key left behind by a growth
        content->reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
    char block[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        int err = n < 0 ? errno : 0;
        if (err == 0 && content->size() + static_cast<std::size_t>(n) > limit) err = EFBIG;
        if (err != 0) {
            set_error(error, path + ": " + (err == EFBIG ? std::string("the file is too large") : std::strerror(err)));
            content->clear();
            errno = err;
            return -1;
        }
        if (n == 0) return 0;
        content->append(block, static_cast<std::size_t>(n));
    }
}
