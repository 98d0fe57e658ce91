// The last run of each task as the scheduler service saw it: "tarvosched.lastrun" in the data
// folder, written by the service after every run and read by the control panel's Task Manager,
// so that a task that ran, failed, or could not be started at all (its user's logon was refused,
// its program is missing) says so where its user looks, not only in the service log.
//
// The file holds one entry for each task of the store that has run: the service drops the entry of
// a task that leaves the store. A task is known by its kind (scheduled or triggered) and its
// creation stamp, which the Task Manager's edit and the service's move to the next run keep, so that
// its last run stays with it through any edit, a new name too. Of tasks that share a stamp (made in
// one second, or moved on in one second by a service that gave them new stamps), a task takes the
// entry of exactly what it runs, then one of its name, and the last one left takes the last entry of
// the stamp left. An entry without a stamp (of an older file, or recorded since the last look at the
// tasks), or one that no task's stamp claims, goes by the task's name; what the task ran (program,
// arguments, user, watched folder) tells apart tasks of one kind that share a name: an entry belongs
// to the task that ran exactly that, and otherwise to those tasks in their order. The arguments are
// kept as the service log shows them, with the values of -set, -passphrase and -signpassphrase as
// "(not displayed)": the file holds no password and no value given to a task. It is written by the service alone,
// replaced whole (a temporary file renamed over it, never written through a link), with the store's mode and group
// (readable by the users who may read the store), and read without the store lock.
//
// Format (lines end in CR LF, read by the store's line rules): "RUNSTATUS+!~*#$", the version "3",
// then per task "LASTRUN+!~*#$" followed by 9 lines: kind, name, program, arguments, user, folder,
// the task's creation stamp, the run's start "YYYYMMDDhhmmss" (local time) and the result text;
// "EOF+!~*#$" last. Files of version "2" (8 lines, no stamp) still read, and so do files of
// version "1", whose arguments were written as the task held them: their values are hidden as
// they are read.
#pragma once

#include <string>
#include <vector>

#include "taskstore/store_context.h"
#include "taskstore/task_records.h"

namespace taskstore {

extern const char* const RUN_STATUS_NAME;  // "tarvosched.lastrun"
constexpr int RUN_STATUS_SCHEDULED = 0;
constexpr int RUN_STATUS_TRIGGERED = 1;

struct TaskRunStatus {
    int kind = RUN_STATUS_SCHEDULED;
    std::string name, program, arguments, user, folder;  // arguments as taskstore::cmdline_display shows them
    std::string stamp;                                   // the task's creation stamp; empty when not known
    std::string started;                                 // "YYYYMMDDhhmmss"
    std::string result;                                  // "Success", "Failed with exit code 2", "Could not start: ..."
};
using RunStatusList = std::vector<TaskRunStatus>;  // the newest run first

// The entry of `def`, a task of `lists` of that kind, or null. A definition that is not one of
// those of `lists` finds the entry of a task that ran exactly what it holds.
const TaskRunStatus* run_status_find(const RunStatusList& list, const TaskLists& lists, int kind,
                                     const TaskDefinition& def);
// The entry of each task of that kind in `lists`, in their order (null for a task without one): what
// run_status_find gives each, found for all of them at once.
std::vector<const TaskRunStatus*> run_status_of_tasks(const RunStatusList& list, const TaskLists& lists, int kind);
// Records a run of the task as it was started: its entry (the one of a task that ran exactly this)
// is replaced and goes first, with the task's creation stamp when it is given. Line ends and NUL
// bytes of the result become blanks.
void run_status_record(RunStatusList& list, int kind, const TaskDefinition& def, const std::string& started,
                       const std::string& result, const std::string& stamp = std::string());
// The result of a run that ended: "Success", "Failed with exit code N", "Failed: ended by signal N";
// for a run that never started, "Could not start: " and `reason`.
std::string run_status_result(bool started, const std::string& reason, int signal, int exit_code);
// Adds runs recorded elsewhere (`newer`, entries with the tasks' stamps) to `list`: each task of
// that kind in `lists` whose entry in `newer` started later than its entry in `list` (or has none
// there) gets that run in `list`. True when the list changed.
bool run_status_merge(RunStatusList& list, const RunStatusList& newer, const TaskLists& lists, int kind);
// Keeps the entry of each task of `lists` (as run_status_find gives it), updated to what the task
// holds now (its stamp too), and drops every other: true when the list changed.
bool run_status_prune(RunStatusList& list, const TaskLists& lists);

// Replaces the file with the list: 0, or 1 with *error.
int run_status_write(const StoreContext& store, const RunStatusList& list, std::string* error = nullptr);
// Reads the file into `list` (emptied first): 0 (a missing file reads as no runs), or 1 with *error.
int run_status_read(const StoreContext& store, RunStatusList& list, std::string* error = nullptr);

}  // namespace taskstore
