/*
 * Makes a FIFO and a thread that sleeps through the grace time, then keeps opening the write end
 * without blocking until the destructor stops and joins it.
 */
#include "support/stuck_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

StuckFifo::StuckFifo(std::string path, int grace_seconds) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    thread_ = std::thread([this, grace_seconds] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(grace_seconds);
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Let go every reader that still waits, until the FIFO is dropped.
        while (!stop_) {
            // With O_NONBLOCK this open fails with ENXIO while nobody has the read end open, so a
            // success means a reader was there.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                released_ = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

StuckFifo::~StuckFifo() {
    stop_ = true;
    thread_.join();
    ::unlink(path_.c_str());
}

}  // namespace testsupport
