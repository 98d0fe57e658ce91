/*
 * Holds execution-log lines in one vector behind a mutex until a reader swaps out the whole batch.
 * The notifier runs with the lock held, so it must not call back into the queue, whose mutex is
 * not recursive.
 */
#include "scpsource/debugger/log_queue.h"

namespace debugger {

void LogQueue::set_notify(std::function<void()> notify) {
    std::lock_guard<std::mutex> guard(lock_);
    notify_ = std::move(notify);
}

void LogQueue::push(std::string text, int category, bool whole_line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back({std::move(text), category, whole_line});
    if (notify_) notify_();
}

std::vector<LogLine> LogQueue::take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<LogLine> out;
    out.swap(lines_);
    return out;
}

void LogQueue::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

LogQueue& debug_log_queue() {
    // Never destroyed: socket workers may still log while the process ends.
    static LogQueue* queue = new LogQueue;
    return *queue;
}

void debug_queue_log_line(const char* text, int category, int whole_line, void* /*user*/) {
    // Null text becomes an empty line, because a std::string cannot be built from a null pointer.
    debug_log_queue().push(text ? text : "", category, whole_line != 0);
}

}  // namespace debugger
