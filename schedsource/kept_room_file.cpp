#include "schedsource/kept_room_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error_text.h"
#include "platform/secure_folder.h"
#include "platform/unique_fd.h"

namespace sched {

namespace {

const char* const SPARE_SUFFIX = ".spare";

// Writes all `size` bytes at `offset`: true, or false with errno (EIO when a write took nothing without an error).
bool write_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Writes NUL bytes over [from, to).
bool clear_range(int fd, off_t from, off_t to) {
    static const char zeros[65536] = {};
    for (off_t at = from; at < to;) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(to - at, sizeof zeros));
        if (!write_at(fd, zeros, n, at)) return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

// Makes the file `bytes` long with every byte of it allocated (a file of `have` bytes): true, or false with errno
// (the file keeps its size and what it had).
bool allocate(int fd, off_t have, off_t bytes) {
    if (::fallocate(fd, 0, 0, bytes) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Where the file system cannot allocate ahead, NUL bytes written take the room.
    if (clear_range(fd, have, bytes) && ::fdatasync(fd) == 0) return true;
    const int err = errno;
    static_cast<void>(::ftruncate(fd, have));
    errno = err;
    return false;
}

bool cannot_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

off_t size_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

}  // namespace

void KeptRoomFile::open(const StateFolder& state, const std::string& name, int fd, off_t end, bool earlier,
                        std::string* notes) {
    close();
    state_ = &state;
    name_ = name;
    spare_name_ = name + SPARE_SUFFIX;
    fd_ = fd;
    if (fd_ >= 0) {
        end_ = end;
        struct stat st;
        if (::fstat(fd_, &st) == 0) {
            room_ = st.st_size;
            // A file of an earlier version kept its room allocated past its end: its room from now on.
            const off_t allocated = static_cast<off_t>(st.st_blocks) * 512 / 4096 * 4096;
            if (earlier && allocated > room_ && ::fallocate(fd_, 0, 0, allocated) == 0) room_ = allocated;
        }
        used_ = room_;  // what lies past its records is not known: NUL bytes, or a record cut short
    }
    // Its room is known from now on (a spare that cannot be opened now is made or looked at when it is needed). What
    // is said is a spare that was not the service's own, set aside.
    std::string why;
    UniqueFd spare(open_spare(&why));
    if (spare.get() >= 0 && notes && !why.empty()) *notes = why;
}

void KeptRoomFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    has_spare_ = false;
    end_ = room_ = spare_room_ = used_ = spare_used_ = 0;
    state_ = nullptr;
}

off_t KeptRoomFile::room() const { return fd_ >= 0 && has_spare_ ? std::min(room_, spare_room_) : 0; }

int KeptRoomFile::open_spare(std::string* error) {
    if (!state_) {
        set_error(error, "The service's state folder cannot be used");
        return -1;
    }
    int fd = -1;
    std::string why;
    const StateRead got = state_->open_own(spare_name_, std::string(), O_RDWR, fd, &why);
    if (got == StateRead::Unreadable) {
        set_error(error, why);
        return -1;
    }
    if (fd >= 0) {
        const off_t size = size_of(fd);
        if (!has_spare_ || size != spare_room_) spare_used_ = size;
        spare_room_ = size;
        has_spare_ = true;
        return fd;
    }
    // None, or one that is not the service's own, set aside (said once, here): an empty one.
    if (got == StateRead::SetAside) set_error(error, why);
    if (state_->replace(spare_name_, std::string(), false, got == StateRead::SetAside ? nullptr : error, &fd) != 0)
        return -1;
    spare_room_ = spare_used_ = 0;
    has_spare_ = true;
    return fd;
}

bool KeptRoomFile::grow(off_t bytes, std::string* error) {
    if (!state_) {
        set_error(error, "The service's state folder cannot be used");
        return false;
    }
    bool grown = true;
    const auto grow_one = [&](int fd, off_t& room, const std::string& name) {
        if (fd < 0 || room >= bytes) return;
        if (allocate(fd, room, bytes)) {
            room = bytes;
            return;
        }
        set_error(error, secure_error_text(
                             "Cannot allocate " + std::to_string(bytes) + " bytes for " + state_->path(name), errno));
        grown = false;
    };
    grow_one(fd_, room_, name_);
    if (!has_spare_ || spare_room_ < bytes) {
        std::string why;
        UniqueFd spare(open_spare(&why));
        if (spare.get() < 0) {
            set_error(error, why);
            return false;
        }
        grow_one(spare.get(), spare_room_, spare_name_);
    }
    return grown && fd_ >= 0;
}

void KeptRoomFile::trim_spare(off_t bytes) {
    if (!has_spare_ || spare_room_ <= 2 * bytes) return;
    UniqueFd spare(open_spare(nullptr));
    if (spare.get() < 0 || spare_room_ <= 2 * bytes || ::ftruncate(spare.get(), bytes) != 0) return;
    spare_room_ = bytes;
    spare_used_ = std::min(spare_used_, bytes);
}

bool KeptRoomFile::append(const std::string& line, std::string* error) {
    if (fd_ < 0) {
        set_error(error, "There is no file " + (state_ ? state_->path(name_) : name_));
        return false;
    }
    const off_t bytes = static_cast<off_t>(line.size());
    if (end_ + bytes > room_) {
        set_error(error, secure_error_text("Cannot write " + state_->path(name_), ENOSPC) +
                             " (the room kept for it is used up)");
        return false;
    }
    if (!write_at(fd_, line.data(), line.size(), end_)) {
        const int err = errno;
        // The record is not there: the next one is written in its place, and a reader finds no half of it.
        static_cast<void>(clear_range(fd_, end_, end_ + bytes));
        set_error(error, secure_error_text("Cannot write " + state_->path(name_), err));
        return false;
    }
    end_ += bytes;
    used_ = std::max(used_, end_);
    return true;
}

bool KeptRoomFile::flush(std::string* error) {
    if (fd_ < 0 || ::fdatasync(fd_) == 0) return true;
    set_error(error, secure_error_text("Cannot flush " + state_->path(name_), errno));
    return false;
}

bool KeptRoomFile::rewrite(const std::string& text, std::string* error) {
    if (!state_) {
        set_error(error, "The service's state folder cannot be used");
        return false;
    }
    UniqueFd spare(open_spare(error));
    if (spare.get() < 0) return false;
    const off_t bytes = static_cast<off_t>(text.size());
    const std::string path = state_->path(spare_name_);
    if (bytes > spare_room_) {
        set_error(error, secure_error_text("Cannot write " + path, ENOSPC) + " (no room is kept to write " +
                             state_->path(name_) + " anew)");
        return false;
    }
    if (!write_at(spare.get(), text.data(), text.size(), 0) || !clear_range(spare.get(), bytes, spare_used_) ||
        ::fdatasync(spare.get()) != 0) {
        set_error(error, secure_error_text("Cannot write " + path, errno));
        spare_used_ = std::max(spare_used_, bytes);
        return false;
    }
    spare_used_ = bytes;
    if (!take_name(spare.release(), error)) return false;
    end_ = used_ = bytes;
    return true;
}

bool KeptRoomFile::take_name(int spare, std::string* error) {
    UniqueFd taken(spare);
    const int dir = state_->fd();
    const char* spare_name = spare_name_.c_str();
    const char* name = name_.c_str();
    bool exchanged = false;
    if (fd_ >= 0) {
        exchanged = ::renameat2(dir, spare_name, dir, name, RENAME_EXCHANGE) == 0;
        if (!exchanged && !cannot_exchange(errno)) {
            set_error(error,
                      secure_error_text("Cannot exchange " + state_->path(spare_name_) + " with " + state_->path(name_),
                                        errno));
            return false;
        }
    }
    if (!exchanged && ::renameat(dir, spare_name, dir, name) != 0) {
        set_error(error, secure_error_text("Cannot rename " + state_->path(spare_name_) + " to " + state_->path(name_),
                                           errno));
        return false;
    }
    // On the disk before any record follows in the file that now has the name.
    static_cast<void>(::fsync(dir));
    // The file as it was becomes the spare, room and all; where names cannot be exchanged it has no name left, its
    // room goes back to the disk, and a new spare is made with the same room (a full disk may have none: it is taken
    // when the file grows).
    if (fd_ >= 0) ::close(fd_);
    fd_ = taken.release();
    std::swap(room_, spare_room_);
    spare_used_ = used_;
    has_spare_ = exchanged;
    if (!exchanged) {
        const off_t room = room_;
        spare_room_ = spare_used_ = 0;
        UniqueFd made(open_spare(nullptr));
        if (made.get() >= 0 && allocate(made.get(), 0, room)) spare_room_ = room;
    }
    return true;
}

}  // namespace sched
