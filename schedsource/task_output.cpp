#include "schedsource/task_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/open_as_user.h"

namespace sched {

namespace {

// What the engine's log files keep at a roll-over, at most.
constexpr std::int64_t ROLLOVER_KEEP_MAX = 1024000;
constexpr mode_t OUTPUT_MODE = 0640;
// The longest start of a line held back for its end.
constexpr std::size_t PENDING_MAX = 65536;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t size_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

int TaskOutput::open(const taskstore::TaskDefinition& def, const ProcessIdentity* identity, std::string* error) {
    close();
    const int flags = O_RDWR | O_CREAT | O_APPEND;
    int fd;
    if (identity) {
        fd = open_as_user(*identity, def.output_file, flags, OUTPUT_MODE, error);
    } else {
        fd = ::open(def.output_file.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, OUTPUT_MODE);
        if (fd < 0 && error) *error = "Cannot open " + def.output_file + ": " + std::strerror(errno);
    }
    if (fd < 0) return 1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = def.output_file + " is not a regular file";
        ::close(fd);
        return 1;
    }
    // Runs that append share the file (each line goes out whole, in one write at its end); a run that empties
    // it is alone.
    if (::flock(fd, (def.append_output == 1 ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (error) *error = def.output_file + " is being written by another run";
        ::close(fd);
        return 1;
    }
    // Emptied only once it is ours.
    if (def.append_output != 1 && ::ftruncate(fd, 0) != 0) {
        if (error) *error = "Cannot empty " + def.output_file + ": " + std::strerror(errno);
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
    if (!write_all(fd_, pending_.data(), whole)) return false;
    pending_.erase(0, whole);
    written_ += static_cast<std::int64_t>(whole);
    if (limit_ > 0 && written_ > limit_) roll_over();
    return true;
}

void TaskOutput::roll_over() {
    const std::int64_t keep = std::min(limit_ / 2, ROLLOVER_KEEP_MAX);
    const std::int64_t size = size_of(fd_);
    const std::int64_t take = std::min(keep, size);
    std::vector<char> kept(static_cast<std::size_t>(take));
    std::size_t got = 0;
    while (got < kept.size()) {
        const ssize_t n = ::pread(fd_, kept.data() + got, kept.size() - got, size - take + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    kept.resize(got);
    if (::ftruncate(fd_, 0) != 0) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "Rolled file (rollover size was set to %lld bytes)\r\n",
                                static_cast<long long>(limit_));
    write_all(fd_, line, static_cast<std::size_t>(n));
    write_all(fd_, kept.data(), kept.size());
    written_ = size_of(fd_);
}

void TaskOutput::close() {
    if (fd_ >= 0 && !pending_.empty() && write_all(fd_, pending_.data(), pending_.size())) {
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
