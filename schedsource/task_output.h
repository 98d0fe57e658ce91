// The output file of a task run: what the task prints, written as it comes, appended or replacing
// the file, with an optional roll-over.
//
// The file is opened with the rights of the task's user (platform/open_as_user.h), or of the
// service for a task that runs as the service's user, never through a symbolic link, so a task can
// write its output only where its user may write. The service opens each folder on the way from the
// one above it without following a link, and follows a link there only where no account but root and
// its own can change it: a folder of another user's that is swapped for a link is not gone through. Runs that append
// share the file (a shared flock, O_APPEND, whole lines per write, so runs at once lose none of each other's lines); a
// run that replaces the file is alone (an exclusive flock, as the engine's files take): another run's output is then
// dropped.
//
// Roll-over works on the open descriptor: once more than the limit has been written, the file is
// emptied and starts again with the line "Rolled file (rollover size was set to N bytes)" followed
// by its newest bytes (half the limit, at most 1,024,000), so the file is never reopened by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process_run.h"
#include "taskstore/task_records.h"

namespace sched {

class TaskOutput {
public:
    TaskOutput() = default;
    ~TaskOutput() { close(); }
    TaskOutput(const TaskOutput&) = delete;
    TaskOutput& operator=(const TaskOutput&) = delete;

    // Opens the task's output file (appending or replacing as the definition says, or appending whatever it says;
    // the roll-over limit when it rolls over) as the identity (null: as this process). 0, or 1 with *error.
    int open(const taskstore::TaskDefinition& def, const ProcessIdentity* identity, std::string* error,
             bool append_anyway = false);
    // Takes an open descriptor (written at its end), with a roll-over limit (0: none).
    void adopt(int fd, std::int64_t rollover_limit);
    bool is_open() const { return fd_ >= 0; }
    // Writes all bytes, whole lines at once (a last piece without its line end waits for the rest or the close),
    // rolling over when past the limit: false when a write failed.
    bool write(const char* data, std::size_t size);
    void close();

private:
    void roll_over();

    int fd_ = -1;
    std::int64_t limit_ = 0;
    std::int64_t written_ = 0;
    std::string pending_;  // the start of a line whose end has not arrived
};

}  // namespace sched
