// Locks between processes on lock files (flock), in a trusted folder (platform/secure_folder.h).
//
// The kernel releases such a lock when its holder closes the descriptor or ends in any way, a
// crash or SIGKILL included, so no lock outlives its process. Every acquisition opens a
// descriptor of its own: two threads of one process exclude each other as two processes do.
// (POSIX record locks, fcntl F_SETLK, are not used: they drop when any descriptor of the file
// closes.) Local file systems only: over NFS flock is emulated and weaker.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

constexpr int LOCK_FILE_SHARED = 1;
constexpr int LOCK_FILE_EXCLUSIVE = 2;

// How a waiting acquisition behaves. A wait has no time limit, but it is never silent: after
// notice_after_ms, and then every notice_every_ms, `notice` is called with a line that says how
// long it has waited and which process holds the lock. When cancel_fd is not -1, the wait gives
// up as soon as that descriptor is readable (a stop request).
struct LockWait {
    int notice_after_ms = 10000;
    int notice_every_ms = 60000;
    std::function<void(const std::string&)> notice;
    int cancel_fd = -1;
};

// Makes sure the lock file `name` exists in the folder dir_fd (created with `mode`, adapted to
// the folder as secure_object_adopt does) and is a regular file that may be used. 0, or -1
// with *error.
int lock_file_create(int dir_fd, const std::string& name, mode_t mode, std::string* error);

// Takes the lock (shared or exclusive) on the lock file `name`, creating the file first when
// missing, and waits while another holder's lock conflicts. Returns the descriptor that holds
// the lock (lock_file_release, or closing it, releases it), or -1 with *error.
int lock_file_acquire(int dir_fd, const std::string& name, int kind, mode_t mode, const LockWait& wait,
                      std::string* error);

// Releases a lock from lock_file_acquire and sets fd to -1 (nothing when fd is -1).
void lock_file_release(int& fd);

// Whether another descriptor holds any lock on the lock file: 1 held, 0 free or the file does
// not exist, -1 on error (*error). The probe takes an exclusive lock without waiting and drops
// it at once.
int lock_file_is_held(int dir_fd, const std::string& name, std::string* error);
