// Cell texts of the control panel's task lists: what each column of the scheduled-task, the
// triggered-task and the environment-variable lists shows for one record.
#pragma once

#include <string>
#include <utility>

#include "taskstore/run_status.h"
#include "taskstore/task_records.h"

namespace panel {

// The name of a task: its own name, else the file name of its program (the part after the last
// '/' of the path, without the double quotes around the path), else empty.
std::string task_name_text(const taskstore::TaskDefinition& def);
// "run cmd list", "run ftp script" or "run program".
std::string task_action_text(const taskstore::TaskDefinition& def);
// "YYYYMMDDhhmmss" as month/day/year h:mm:ss AM|PM (a 12-hour clock on which hour 0 reads 0).
std::string next_run_text(const std::string& next_run);
// "every N unit(s)" or "one time".
std::string frequency_text(const taskstore::ScheduledTask& task);
// "year(s)" ... "second(s)"; empty for any other unit.
std::string repeat_unit_word(int unit);
// The event mask as "Add", "Mod" and "Del" joined by '/'.
std::string event_mask_text(int mask);
// The last run of a task as the service recorded it: its start (as next_run_text) and its result
// ("3/15/2026 2:30:05 PM: Could not start: ..."); empty when none is known.
std::string last_run_text(const taskstore::TaskRunStatus* status);

// Columns: name, action, next run time, frequency.
std::string sched_cell_text(const taskstore::ScheduledTask* task, long column);
// Columns: name, action, triggers, monitored folder.
std::string trig_cell_text(const taskstore::TriggeredTask* task, long column);
// Columns: name, value.
std::string env_cell_text(const std::pair<std::string, std::string>* var, long column);

}  // namespace panel
