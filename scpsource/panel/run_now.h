// "Run task now": a task's program started at once under the control panel's own account, apart
// from its schedule. Each run has a thread of its own that starts the program (an argument
// vector, never a shell; standard input on the null device; what it prints is read and
// dropped, so no amount of output can stall it) and waits for its end, so the window never
// waits; the thread ends with its run and leaves nothing behind. Each run that ends is recorded
// (as the service records its runs) for the Task Manager to show. Ending the RunNow object
// (closing the control panel) stops the runs still going (their process groups get SIGTERM,
// then SIGKILL after a grace) and waits for their threads to end; each such run is recorded as
// stopped.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "taskstore/run_status.h"
#include "taskstore/task_records.h"

namespace panel {

class RunNow {
public:
    // Called on the run's thread, with a sentence for the user, when a program could not be
    // started.
    using Report = std::function<void(const std::string& text)>;

    // Called on the run's thread when a run has ended and is recorded (not when stop_all ended it).
    using Ended = std::function<void()>;

    explicit RunNow(Report report, Ended ended = nullptr);
    ~RunNow();
    RunNow(const RunNow&) = delete;
    RunNow& operator=(const RunNow&) = delete;

    // Starts the task's program with its arguments: 0, or 1 with *error when the task names no
    // program (nothing is started). `stamp` is the task's creation stamp, kept with its run.
    int start(const taskstore::TaskDefinition& def, const std::string& stamp, std::string* error);
    // The runs that ended, the newest first, one for each scheduled task that ran (entries as
    // taskstore::run_status_record makes them).
    taskstore::RunStatusList ended_runs() const;
    // Waits for every run that was started (tests).
    void wait_all();
    // Stops every run still going and waits for their threads; later runs are stopped at once.
    // The destructor does this.
    void stop_all();

private:
    Report report_;
    Ended on_ended_;
    int stop_pipe_[2] = {-1, -1};
    mutable std::mutex lock_;
    taskstore::RunStatusList runs_;
    std::condition_variable ended_;
    int going_ = 0;  // runs whose threads have not ended yet
};

}  // namespace panel
