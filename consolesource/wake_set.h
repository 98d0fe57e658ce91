// The owner thread's events: worker threads set a bit (a step finished, a run ended), the main thread waits
// until one is set and takes them all.
#pragma once
#include <condition_variable>
#include <mutex>

namespace console {

constexpr unsigned WAKE_TRANSFER = 1;  // the transfer socket manager has completions
constexpr unsigned WAKE_MAIL = 2;      // the mail socket manager has completions
constexpr unsigned WAKE_DONE = 4;      // the script run or the shell's operation has ended
constexpr unsigned WAKE_STOP = 8;      // SIGINT or SIGTERM arrived (stop_signals.h)

class WakeSet {
public:
    void set(unsigned bits) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            bits_ |= bits;
        }
        cv_.notify_all();
    }
    // Waits (without a time limit) until a bit is set; returns the set bits and clears them.
    unsigned take() {
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [this] { return bits_ != 0; });
        unsigned bits = bits_;
        bits_ = 0;
        return bits;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    unsigned bits_ = 0;
};

}  // namespace console
