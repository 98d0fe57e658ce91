#include "schedsource/task_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/open_as_user.h"
#include "platform/path_walk.h"
#include "platform/spawn_gate.h"
#include "platform/unique_fd.h"
#include "platform/whole_io.h"
#include "schedsource/log_roll.h"

namespace sched {

namespace {

constexpr mode_t OUTPUT_MODE = 0640;
// The longest start of a line held back for its end.
constexpr std::size_t PENDING_MAX = 65536;

std::int64_t size_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Opens the output file at `path` as this process: the folders on the way by the link rule (platform/path_walk.h),
// so a folder another account swaps for a link is not gone through; the file itself is never a link.
int open_output_here(const std::string& path, int flags, std::string* error) {
    std::string name, reason;
    UniqueFd dir(path_walk_open_parent(path, &name, &reason));
    int fd = -1;
    if (dir.get() >= 0) {
        do fd = ::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, OUTPUT_MODE);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) reason = std::strerror(errno);
    }
    if (fd < 0 && error) {
        const int err = errno;
        *error = "Cannot open " + path + ": " + reason;
        errno = err;
    }
    return fd;
}

}  // namespace

int TaskOutput::open(const taskstore::TaskDefinition& def, const ProcessIdentity* identity, std::string* error,
                     bool append_anyway) {
    close();
    const bool append = append_anyway || def.append_output == 1;
    const int flags = O_RDWR | O_CREAT | O_APPEND;
    int fd;
    if (identity) {
        fd = open_as_user(*identity, def.output_file, flags, OUTPUT_MODE, error);
    } else {
        fd = open_output_here(def.output_file, flags, error);
    }
    if (fd < 0) return 1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(error, def.output_file + " is not a regular file");
        ::close(fd);
        return 1;
    }
    // Runs that append share the file (each line goes out whole, in one write at its end); a run that empties
    // it is alone. A lock that a just-started program of this service still holds through an inherited copy of
    // an earlier descriptor of the file is let go of once that program runs: wait for that, then try again.
    const int mode = append ? LOCK_SH : LOCK_EX;
    bool locked = ::flock(fd, mode | LOCK_NB) == 0;
    if (!locked && errno == EWOULDBLOCK) {
        spawn_gate_settle();
        locked = ::flock(fd, mode | LOCK_NB) == 0;
    }
    if (!locked) {
        set_error(error, def.output_file + " is being written by another run");
        ::close(fd);
        return 1;
    }
    // Emptied only once it is ours.
    if (!append && ::ftruncate(fd, 0) != 0) {
        set_error(error, "Cannot empty " + def.output_file + ": " + std::strerror(errno));
        ::close(fd);
        return 1;
    }
    adopt(fd, def.roll_output == 1 && def.roll_size > 0 ? def.roll_size : 0);
    return 0;
}

void TaskOutput::adopt(int fd, std::int64_t rollover_limit) {
    close();
    fd_ = fd;
    limit_ = rollover_limit > 0 ? rollover_limit : 0;
    written_ = size_of(fd);
}

bool TaskOutput::write(const char* data, std::size_t size) {
    if (fd_ < 0) return false;
    // Whole lines only: the end of a line that has not arrived yet waits for the next piece (or the close), unless
    // the line is too long to be held.
    pending_.append(data, size);
    const std::size_t end = pending_.find_last_of('\n');
    const std::size_t whole = pending_.size() >= PENDING_MAX ? pending_.size() : end == std::string::npos ? 0 : end + 1;
    if (whole == 0) return true;
    if (fd_write_all(fd_, pending_.data(), whole) != whole) return false;
    pending_.erase(0, whole);
    written_ += static_cast<std::int64_t>(whole);
    if (limit_ > 0 && written_ > limit_) roll_over();
    return true;
}

void TaskOutput::roll_over() {
    const std::int64_t now = log_roll_in_place(fd_, limit_, false);
    written_ = now >= 0 ? now : size_of(fd_);
}

void TaskOutput::close() {
    if (fd_ >= 0 && !pending_.empty() && fd_write_all(fd_, pending_.data(), pending_.size()) == pending_.size()) {
        written_ += static_cast<std::int64_t>(pending_.size());
        if (limit_ > 0 && written_ > limit_) roll_over();
    }
    pending_.clear();
    if (fd_ >= 0) ::close(fd_);  // also releases the flock
    fd_ = -1;
    limit_ = 0;
    written_ = 0;
}

}  // namespace sched
