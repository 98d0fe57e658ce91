// A console-runner task whose own log (-log, -logfile or -tslogfile) is the task's output file, as the
// task wizard writes a task with "Save output to log file": the runner writes its time-stamped lines
// there itself, holding the file's exclusive lock for the run, so the service does not open the file
// while the runner runs. What the service captures of such a run (what the runner writes outside
// its log: an error about the log, a crash note) is held and appended, in whole lines, once the runner
// has ended and released the file. No byte of one lands inside a line of the other.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "taskstore/task_records.h"

namespace sched {

// Whether the run's argument vector (program first) gives the runner the task's output file as its
// log: the definition is a runner task that saves its output, and an argument -log, -logfile or
// -tslogfile ('/' in place of '-', any case) is followed by that file (one pair of quotes taken off,
// as the runner does), by the same name or as the same file.
bool runner_logs_to_output(const taskstore::TaskDefinition& def, const std::vector<std::string>& argv);

// The output held until the runner has ended, at most RUNNER_HELD_LIMIT bytes; what is beyond the
// limit is counted and named in the last line.
inline constexpr std::size_t RUNNER_HELD_LIMIT = 1024 * 1024;
class HeldOutput {
public:
    void add(const char* data, std::size_t size);
    bool empty() const { return text_.empty(); }
    // The held text ending with a line end, with a last line for what was left out.
    std::string text() const;

private:
    std::string text_;
    std::size_t dropped_ = 0;
};

}  // namespace sched
