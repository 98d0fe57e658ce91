// The process-wide queue of the execution log: any thread (socket workers, the GUI thread) appends
// a line under the queue's lock; the GUI thread takes them all, in order, when it is told to.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace debugger {

struct LogLine {
    std::string text;
    int category = 0;
    bool whole_line = true;
};

class LogQueue {
public:
    // Called under the lock after each appended line (posts the wake-up to the GUI thread); it
    // must only post. Empty: nobody is told.
    void set_notify(std::function<void()> notify);
    void push(std::string text, int category, bool whole_line);
    // Every queued line, oldest first; the queue is empty afterwards.
    std::vector<LogLine> take();
    void clear();

private:
    std::mutex lock_;
    std::vector<LogLine> lines_;
    std::function<void()> notify_;
};

// The queue of the process.
LogQueue& debug_log_queue();

// An engine LogCallback that appends to the process's queue (the user word is not used).
void debug_queue_log_line(const char* text, int category, int whole_line, void* user);

}  // namespace debugger
