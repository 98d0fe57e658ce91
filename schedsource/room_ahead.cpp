#include "schedsource/room_ahead.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sched {

void RoomAhead::attach(int fd, off_t size) {
    fd_ = fd;
    size_ = size;
    reserved_end_ = 0;
    works_ = true;
    top_up();
}

void RoomAhead::detach() {
    fd_ = -1;
    reserved_end_ = 0;
}

RoomAhead::Fit RoomAhead::fit(off_t bytes, off_t need, bool owed) {
    if (reserved_end_ > 0) {
        const off_t end = size_ + bytes + need;
        if (end > reserved_end_ - (owed ? 0 : owed_)) top_up();
        if (end > reserved_end_ - (owed ? 0 : owed_)) return Fit::Used;
    }
    if (!owed && !room_to_rewrite(bytes + need)) return Fit::NoRewrite;
    return Fit::Fits;
}

bool RoomAhead::room_to_rewrite(off_t bytes) const {
    struct statvfs fs;
    if (fd_ < 0 || ::fstatvfs(fd_, &fs) != 0) return true;  // not known: the write itself tells
    // The service's user may use the blocks that the file system keeps for root.
    const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    const unsigned long long free = blocks * fs.f_frsize;
    const off_t ahead = std::max<off_t>(reserved_end_ - size_ - owed_, 0);
    const off_t wanted = bytes + rewrite_ + margin_ - ahead;
    return wanted <= 0 || free >= static_cast<unsigned long long>(wanted);
}

void RoomAhead::keep(bool on) {
    if (on == keep_ || (!on && owed_ > 0)) return;  // what is owed keeps its room
    keep_ = on;
    if (on) {
        top_up();
        return;
    }
    // All that lies past the end goes (a hole punched past the end frees nothing on some file systems).
    if (fd_ >= 0 && reserved_end_ > size_) static_cast<void>(::ftruncate(fd_, size_));
    reserved_end_ = 0;
}

void RoomAhead::top_up() {
    if (fd_ < 0 || !works_ || !keep_ || size_ + owed_ + reserve_ / 2 <= reserved_end_) return;
    // The room owed comes on top.
    const off_t length = owed_ + reserve_;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, size_, length) == 0) {
        reserved_end_ = std::max(reserved_end_, size_ + length);
    } else if (errno == EOPNOTSUPP || errno == ENOSYS) {
        // Where the file system cannot allocate ahead, records take room as they come.
        works_ = false;
        reserved_end_ = 0;
    }
    // No room: what was allocated before is still there.
}

void RoomAhead::give_back() {
    if (fd_ < 0 || reserved_end_ <= size_ + owed_) return;
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size_ + owed_, reserved_end_ - size_ - owed_) == 0)
        reserved_end_ = size_ + owed_;
}

}  // namespace sched
