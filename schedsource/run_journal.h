// The runs in progress: "tarvosched.running" in the service's state folder (state_folder.h) lists
// every scheduled run that has started and not yet ended, with the task's definition and the time
// the run was due, so that a run that a crash or a kill of the service cut short runs again after
// the restart.
//
// The file has the task store's format (taskstore/store_format.h: one-time scheduled entries whose
// next run is the time the run was due, passwords in the stored form) and is replaced whole, so a
// crash leaves the old list or the new one. It is written before the store records a start and after
// a run ends; an empty list removes it. The store's own format is unchanged.
#pragma once

#include <string>

#include "schedsource/state_folder.h"
#include "taskstore/task_records.h"

namespace sched {

extern const char* const RUN_JOURNAL_NAME;  // "tarvosched.running"

// Replaces the file with the scheduled entries of `runs` (removes it when there are none). 0, or 1
// with *error.
int run_journal_write(const StateFolder& state, const taskstore::TaskLists& runs, std::string* error = nullptr);
// Reads the file into `runs` (empty lists): 0 (no file reads as no runs); 1 with *error; 2 with *error when the
// system could not open or read it (it is kept as it is, to be read again).
int run_journal_read(const StateFolder& state, taskstore::TaskLists& runs, std::string* error = nullptr);

}  // namespace sched
