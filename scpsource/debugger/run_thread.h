// The thread a debugger run works on, so that no command of a script (a wait, a program, a local
// copy, a message box) holds up the window's thread. It owns the engine contexts of the runs it is
// given: their completions are drained here, and so are the tasks posted to it (start a run, resume
// it, free it). A task runs after the task or the completions before it have returned, so a task
// posted from inside a run (its stop) finds the run's thread done with the run.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/api/owner_wake.h"

namespace debugger {

class RunThread {
public:
    RunThread();
    // Runs the tasks still queued and ends the thread; the runs it serves must have stopped.
    ~RunThread();
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;

    // Any thread.
    void post(std::function<void()> task);
    // The engine's wake-up of this thread (DebugPorts::transfer_wake / mail_wake with wake_user()).
    void* wake_user() { return &owner_; }

private:
    void loop();

    engine::OwnerWake owner_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace debugger
