// The process groups of the runs going on: "tarvosched.groups" in the service's state folder names the session
// and process group of every run, scheduled or folder-triggered, from the moment its program runs
// until it has ended, so that what a kill of the service left running is found at the next start
// and ended before anything runs again (platform/process_session.h). A run's program dies with the
// service; what it started goes on in its group unless it is ended.
//
// Format: lines of text ending in LF, "RUNGROUPS 1" first, then one line for each group: the pid of
// its leader, its start time (clock ticks after boot) and the boot's id, separated by blanks. The
// file is one of the service's state files (state_folder.h): its lines say which processes the
// service ends. It is replaced whole at each change (not flushed to the disk: a stop of the machine
// ends the processes too) and removed when no run goes on.
//
// Used by every run thread (its own lock).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/process_session.h"
#include "schedsource/state_folder.h"

namespace sched {

extern const char* const RUN_GROUPS_NAME;    // "tarvosched.groups"
extern const char* const RUN_GROUPS_HEADER;  // "RUNGROUPS 1"

class RunGroups {
public:
    RunGroups() = default;
    ~RunGroups() { close(); }
    RunGroups(const RunGroups&) = delete;
    RunGroups& operator=(const RunGroups&) = delete;

    // Reads the groups the service before this one left into `left`, and starts the list of this one
    // with none; the state folder must stay open while this list is. 0; 1 with *error when the file
    // is not a list of groups (a file that is not the service's own is set aside and names none); 2 with
    // *error when the system could not read it: it is kept, nothing is written until open is called again.
    int open(const StateFolder& state, std::vector<ProcessStamp>& left, std::string* error = nullptr);
    void close();

    // The list of this service starts with these groups (those of the service before that could not
    // be ended), written at once: 0, or 1 with *error.
    int start_with(const std::vector<ProcessStamp>& groups, std::string* error = nullptr);

    // Adds a group to the file, or takes it away: 0, or 1 with *error; 2 when the file could not be written the time
    // before either (the failure goes on, and was reported then). Nothing is written before open.
    int add(const ProcessStamp& group, std::string* error = nullptr);
    int remove(const ProcessStamp& group, std::string* error = nullptr);

private:
    int write_locked(std::string* error);

    std::mutex lock_;
    const StateFolder* state_ = nullptr;
    std::vector<ProcessStamp> live_;
    bool failing_ = false;  // the last write failed
};

}  // namespace sched
