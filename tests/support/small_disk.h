// A small file system of its own (tmpfs) mounted on a temporary folder, that a test fills and empties:
// for what a program does when the disk is full. Needs the right to mount (root); ok() is false otherwise.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace testsupport {

class SmallDisk {
public:
    // Mounted on `at` (made with `mode` unless it is there) when given, else on a folder of its own.
    explicit SmallDisk(std::size_t bytes, const std::string& at = {}, mode_t mode = 0755) {
        path_ = at.empty() ? dir_ / "disk" : at;
        if (::mkdir(path_.c_str(), mode) != 0 && (at.empty() || errno != EEXIST)) return;
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        const std::string options = "size=" + std::to_string(bytes) + ",mode=" + octal;
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        keep_full(false);
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    const std::string& path() const { return path_; }

    // Takes every free block (a file of its own): the next write that needs one fails with ENOSPC.
    void fill() {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const char block[4096] = {};
        for (std::size_t size = sizeof block; size > 0; size /= 2)
            while (::write(fd, block, size) > 0) {}
        ::close(fd);
    }
    // Gives the blocks back.
    void empty() { ::unlink(filler().c_str()); }
    // With `on`, a thread of its own takes every block that anything on the disk gives back, as soon as it is given
    // back (as other programs writing there would), until called with false: a disk that stays full.
    void keep_full(bool on) {
        if (on == taker_.joinable()) return;
        if (!on) {
            taking_ = false;
            taker_.join();
            return;
        }
        taking_ = true;
        taker_ = std::thread([this] {
            while (taking_) {
                fill();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

private:
    std::string filler() const { return path_ + "/filler"; }

    TempDir dir_;
    std::string path_;
    bool mounted_ = false;
    std::atomic<bool> taking_{false};
    std::thread taker_;
};

}  // namespace testsupport
