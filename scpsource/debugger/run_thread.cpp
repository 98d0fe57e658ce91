/*
 * Runs posted tasks in order on one thread, which sleeps on the wake-up object between batches.
 */
#include "scpsource/debugger/run_thread.h"

namespace debugger {

// The thread member is declared last, so the lock, queue and flag exist before loop() uses them.
RunThread::RunThread() : thread_([this] { loop(); }) {}

RunThread::~RunThread() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    owner_.poke();
    thread_.join();
}

void RunThread::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        tasks_.push_back(std::move(task));
    }
    owner_.poke();
}

void RunThread::loop() {
    for (;;) {
        owner_.wait([this] {
            std::lock_guard<std::mutex> hold(lock_);
            return quit_ || !tasks_.empty();
        });
        std::deque<std::function<void()>> tasks;
        bool quit = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            tasks.swap(tasks_);
            quit = quit_;
        }
        // The lock is free here, so a task may itself call post().
        for (std::function<void()>& task : tasks) task();
        // Leaving needs an empty batch, so tasks queued by the final ones still run.
        if (quit && tasks.empty()) return;
    }
}

}  // namespace debugger
