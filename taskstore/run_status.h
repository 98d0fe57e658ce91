// The last run of each task as the scheduler service saw it: "tarvosched.lastrun" in the data
// folder, written by the service after every run and read by the control panel's Task Manager,
// so that a task that ran, failed, or could not be started at all (its user's logon was refused,
// its program is missing) says so where its user looks, not only in the service log.
//
// A task is known by what identifies it to its user: its kind (scheduled or triggered), name,
// program, arguments, user and watched folder; an edit that changes one of them starts it
// afresh. The file holds no password and no value of the task's environment. It is written by
// the service alone, replaced whole (a temporary file renamed over it, never written through a
// link), with the store's mode and group (readable by the users who may read the store), and
// read without the store lock. At most RUN_STATUS_KEEP tasks are kept, the newest runs first.
//
// Format (lines end in CR LF, read by the store's line rules): "RUNSTATUS+!~*#$", the version
// "1", then per task "LASTRUN+!~*#$" followed by 8 lines: kind, name, program, arguments, user,
// folder, the run's start "YYYYMMDDhhmmss" (local time) and the result text; "EOF+!~*#$" last.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "taskstore/store_context.h"
#include "taskstore/task_records.h"

namespace taskstore {

extern const char* const RUN_STATUS_NAME;  // "tarvosched.lastrun"
constexpr std::size_t RUN_STATUS_KEEP = 200;
constexpr int RUN_STATUS_SCHEDULED = 0;
constexpr int RUN_STATUS_TRIGGERED = 1;

struct TaskRunStatus {
    int kind = RUN_STATUS_SCHEDULED;
    std::string name, program, arguments, user, folder;
    std::string started;  // "YYYYMMDDhhmmss"
    std::string result;   // "Success", "Failed with exit code 2", "Could not start: ..."
};
using RunStatusList = std::vector<TaskRunStatus>;  // the newest run first

// The entry of the task, or null.
const TaskRunStatus* run_status_find(const RunStatusList& list, int kind, const TaskDefinition& def);
// Records a run of the task: its entry (replaced when there was one) goes first; the oldest beyond
// RUN_STATUS_KEEP are dropped. Line ends and NUL bytes of the result become blanks.
void run_status_record(RunStatusList& list, int kind, const TaskDefinition& def, const std::string& started,
                       const std::string& result);

// Replaces the file with the list: 0, or 1 with *error.
int run_status_write(const StoreContext& store, const RunStatusList& list, std::string* error = nullptr);
// Reads the file into `list` (emptied first): 0 (a missing file reads as no runs), or 1 with *error.
int run_status_read(const StoreContext& store, RunStatusList& list, std::string* error = nullptr);

}  // namespace taskstore
