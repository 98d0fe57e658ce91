/*
 * Takes, awaits and probes whole-file flock locks on files named below an open folder. The lock
 * belongs to the open file, so the descriptor from lock_file_acquire is the lock: it must stay
 * open as long as the lock is needed, and lock_file_release ends it by closing. Waiting is done by
 * repeated attempts that do not block, which leaves room to heed a stop request and to report the
 * holders. The lock file itself is never deleted here.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/error_text.h"
#include "platform/secure_folder.h"

namespace {

// Opens the lock file, creating it when missing. -1 with *error.
int open_lock_file(int dir_fd, const std::string& name, mode_t mode, std::string* error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = secure_object_open(dir_fd, name, O_RDONLY, S_IFREG, error);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = secure_object_create(dir_fd, name, O_RDONLY, mode, error);
        if (fd >= 0 || errno != EEXIST) return fd;
        // Another process created it between the two calls: open that one.
    }
    // Reached when the file was missing at each open yet present at each create, three times over;
    // errno is then EEXIST from the last create.
    return -1;
}

// The processes that hold a flock on the file open as fd, from /proc/locks.
std::vector<long> lock_holders(int fd) {
    std::vector<long> pids;
    struct stat st;
    if (::fstat(fd, &st) != 0) return pids;
    char want[64];
    // Built in the form /proc/locks uses, device numbers in hex and the inode in decimal: device
    // 8:1 with inode 1234 gives "08:01:1234".
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string id, kind, advisory, access, pid, file;
        if (!(in >> id >> kind) || kind != "FLOCK") continue;  // "->" marks a waiter
        // From "1: FLOCK ADVISORY WRITE 812 08:01:1234 0 EOF" this takes 812 when the file
        // matches.
        if (!(in >> advisory >> access >> pid >> file) || file != want) continue;
        pids.push_back(std::atol(pid.c_str()));
    }
    return pids;
}

std::string wait_notice(int fd, const std::string& name, long waited_ms) {
    std::string text = "Waiting for the lock " + name + " for " + std::to_string(waited_ms / 1000) + " seconds; ";
    std::vector<long> pids = lock_holders(fd);
    // Also the case when /proc/locks cannot be read or the holder let go meanwhile, so no process
    // is named.
    if (pids.empty()) return text + "another process holds it";
    text += pids.size() == 1 ? "process " : "processes ";
    for (std::size_t i = 0; i < pids.size(); ++i) text += (i ? ", " : "") + std::to_string(pids[i]);
    return text + (pids.size() == 1 ? " holds it" : " hold it");
}

}  // namespace

int lock_file_create(int dir_fd, const std::string& name, mode_t mode, std::string* error) {
    int fd = open_lock_file(dir_fd, name, mode, error);
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

int lock_file_acquire(int dir_fd, const std::string& name, int kind, mode_t mode, const LockWait& wait,
                      std::string* error) {
    int fd = open_lock_file(dir_fd, name, mode, error);
    if (fd < 0) return -1;
    // Every kind other than LOCK_FILE_SHARED is taken as exclusive.
    const int op = kind == LOCK_FILE_SHARED ? LOCK_SH : LOCK_EX;
    const auto start = std::chrono::steady_clock::now();
    long next_notice_ms = wait.notice_after_ms;
    int delay_ms = 1;
    for (;;) {
        if (::flock(fd, op | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            int err = errno;
            ::close(fd);
            set_error(error, secure_error_text("Cannot lock " + name, err));
            errno = err;
            return -1;
        }
        // Held by another descriptor: sleep a little (on the cancel descriptor, when there is one).
        struct pollfd p = {wait.cancel_fd, POLLIN, 0};
        // Without a cancel descriptor poll watches nothing and is a plain sleep. Any event counts
        // as a stop, a hangup too, and nothing is read from the descriptor, so it stays ready for
        // others. A poll broken off by a signal just leads to the next attempt.
        int ready = ::poll(&p, wait.cancel_fd >= 0 ? 1 : 0, delay_ms);
        if (ready > 0) {
            ::close(fd);
            set_error(error, "Gave up waiting for the lock " + name + ": a stop was requested");
            errno = ECANCELED;
            return -1;
        }
        // The sleeps run 1, 2, 4, 8, 16, 32, 64 and then 50 ms each: a short hold is noticed
        // quickly, a long one costs little.
        delay_ms = delay_ms < 50 ? delay_ms * 2 : 50;
        const long waited_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (waited_ms >= next_notice_ms) {
            if (wait.notice) wait.notice(wait_notice(fd, name, waited_ms));
            // Counted from this notice, not from when it was due: with an interval of 10000, one
            // given at 5030 ms is followed at 15030 or soon after. Zero or less means one a
            // minute.
            next_notice_ms = waited_ms + (wait.notice_every_ms > 0 ? wait.notice_every_ms : 60000);
        }
    }
}

void lock_file_release(int& fd) {
    if (fd < 0) return;
    ::close(fd);  // closing the only descriptor of this open file drops its lock
    // Clearing the caller's variable makes a second release do nothing, where it could otherwise
    // close a reused descriptor number.
    fd = -1;
}

int lock_file_is_held(int dir_fd, const std::string& name, std::string* error) {
    int fd = secure_object_open(dir_fd, name, O_RDONLY, S_IFREG, error);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    int held = 0;
    for (;;) {
        // An exclusive attempt conflicts with shared and exclusive holders alike, also with a lock
        // this process holds through another descriptor. The answer describes only this moment.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EWOULDBLOCK) {
            held = 1;
        } else {
            set_error(error, secure_error_text("Cannot probe the lock " + name, errno));
            held = -1;
        }
        break;
    }
    ::close(fd);
    return held;
}
