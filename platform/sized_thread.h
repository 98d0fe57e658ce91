// A thread with a stack of a chosen size, for threads that start and end often.
//
// std::thread takes the C library's default stack of 8 MiB, and the library keeps only some 40 MiB of the
// stacks of ended threads for the threads it starts next: beyond that each new thread maps, faults in and
// unmaps a stack of its own. Smaller stacks stay in that cache. Otherwise it behaves as std::thread: a
// thread that cannot be started throws std::system_error, an exception leaving the thread's function ends
// the program, and a thread still joinable when its owner goes ends the program.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

class SizedThread {
public:
    SizedThread() = default;
    SizedThread(std::size_t stack_bytes, std::function<void()> body);
    ~SizedThread();
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;
    SizedThread(SizedThread&& other) noexcept;
    SizedThread& operator=(SizedThread&& other) noexcept;

    bool joinable() const { return running_; }
    void join();

private:
    pthread_t id_{};
    bool running_ = false;
};
