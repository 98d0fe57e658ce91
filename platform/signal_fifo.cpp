#include "platform/signal_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/error_text.h"
#include "platform/secure_folder.h"

namespace {

// Opens the FIFO for writing without blocking. The descriptor; -1 with errno ENXIO or ENOENT
// when nobody listens, another errno (and *error) on failure.
int open_for_sending(int dir_fd, const std::string& name, std::string* error) {
    return secure_object_open(dir_fd, name, O_WRONLY, S_IFIFO, error);
}

// write() of one byte with SIGPIPE held back: a listener that ends between the open and the
// write makes the write fail with EPIPE instead of killing the sender.
ssize_t write_one_byte(int fd) {
    sigset_t pipe_set;
    sigset_t old_mask;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do n = ::write(fd, "1", 1);
    while (n < 0 && errno == EINTR);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        const struct timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = err;
    return n;
}

}  // namespace

int SignalListener::listen(int dir_fd, const std::string& name, mode_t mode, std::string* error) {
    close();
    const bool created = ::mkfifoat(dir_fd, name.c_str(), 0600) == 0;
    if (!created && errno != EEXIST) {
        set_error(error, secure_error_text("Cannot create the FIFO " + name, errno));
        return 1;
    }
    // The listener holds it open for reading and writing: it never sees an end of file, and a
    // sender's open succeeds while it runs.
    int fd = secure_object_open(dir_fd, name, O_RDWR, S_IFIFO, error);
    if (fd < 0) return 1;
    if (created && secure_object_adopt(fd, dir_fd, mode, error) != 0) {
        ::close(fd);
        ::unlinkat(dir_fd, name.c_str(), 0);
        return 1;
    }
    int dir_copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dir_copy < 0) {
        set_error(error, secure_error_text("Cannot keep the folder of " + name, errno));
        ::close(fd);
        return 1;
    }
    fd_ = fd;
    dir_fd_ = dir_copy;
    name_ = name;
    reset();
    return 0;
}

void SignalListener::close() {
    if (fd_ >= 0) {
        struct stat mine;
        struct stat there;
        if (::fstat(fd_, &mine) == 0 && ::fstatat(dir_fd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
            ::unlinkat(dir_fd_, name_.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
        dir_fd_ = -1;
    }
    name_.clear();
}

bool SignalListener::is_set() const {
    if (fd_ < 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

void SignalListener::reset() {
    if (fd_ < 0) return;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: empty
    }
}

int signal_fifo_send(int dir_fd, const std::string& name, std::string* error) {
    int fd = open_for_sending(dir_fd, name, error);
    if (fd < 0) return errno == ENXIO || errno == ENOENT ? SIGNAL_NO_LISTENER : SIGNAL_FAILED;
    ssize_t n = write_one_byte(fd);
    int err = errno;
    ::close(fd);
    if (n == 1 || err == EAGAIN) return SIGNAL_SENT;  // EAGAIN: full, so set already
    if (err == EPIPE) return SIGNAL_NO_LISTENER;
    set_error(error, secure_error_text("Cannot set the signal " + name, err));
    return SIGNAL_FAILED;
}

int signal_fifo_has_listener(int dir_fd, const std::string& name, std::string* error) {
    int fd = open_for_sending(dir_fd, name, error);
    if (fd < 0) return errno == ENXIO || errno == ENOENT ? 0 : -1;
    ::close(fd);
    return 1;
}
