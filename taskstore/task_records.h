// Task records and their lists: what the scheduler service runs and the control panel edits.
//
// A task is a TaskDefinition (program, arguments, account, output, environment) inside either a
// ScheduledTask (runs at its next-run time, optionally repeating) or a TriggeredTask (runs on
// events in a watched folder). One load of the task store is one TaskLists. Every list is an
// engine ListHead that owns its nodes; an entry owns its definition, a definition its
// environment list. A TaskLists belongs to one thread at a time.
//
// Texts are UTF-8 bytes kept unchanged. Each text field has a width (in bytes, including the
// terminating NUL of the stored form, so a width of N holds at most N - 1 bytes); the store
// refuses to write a text over its width (taskstore/store_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/list_head.h"
#include "base/password_protect.h"

namespace taskstore {

// Repeat units of a scheduled task.
constexpr int SCHED_UNIT_YEAR = 10;
constexpr int SCHED_UNIT_MONTH = 11;
constexpr int SCHED_UNIT_WEEK = 12;
constexpr int SCHED_UNIT_DAY = 13;
constexpr int SCHED_UNIT_HOUR = 14;
constexpr int SCHED_UNIT_MINUTE = 15;
constexpr int SCHED_UNIT_SECOND = 16;

// Folder events of a triggered task (event mask bits).
constexpr int TRIG_ADD = 1;
constexpr int TRIG_MODIFY = 2;
constexpr int TRIG_DELETE = 4;

constexpr int TASK_KIND = 101;  // the kind code of every task the system creates

// Field widths.
constexpr std::size_t TASK_NAME_WIDTH = 392;
constexpr std::size_t TASK_PROGRAM_WIDTH = 391;
constexpr std::size_t TASK_ARGUMENTS_WIDTH = 391;
constexpr std::size_t TASK_OUTPUT_WIDTH = 394;
constexpr std::size_t TASK_USER_WIDTH = 391;
constexpr std::size_t TASK_PASSWORD_WIDTH = 393;
constexpr std::size_t TASK_FOLDER_WIDTH = 392;
constexpr std::size_t ENV_NAME_WIDTH = 391;
constexpr std::size_t ENV_VALUE_WIDTH = 393;
constexpr std::size_t SCHED_STAMP_WIDTH = 15;
constexpr std::size_t SCHED_NEXT_RUN_WIDTH = 17;
constexpr std::size_t TRIG_STAMP_WIDTH = 16;

// Accepted years of a next run. Up to 2099 the rule "every fourth year is a leap year" holds;
// the calendar below applies the full Gregorian rule anyway.
constexpr int TASK_YEAR_MIN = 1970;
constexpr int TASK_YEAR_MAX = 2099;

// One environment variable of a task.
struct EnvVar {
    std::string name;
    std::string value;
    EnvVar* prev = nullptr;
    EnvVar* next = nullptr;
};
using EnvVarList = engine::ListHead<EnvVar>;

// The settings of one task. The password is plain text in memory (the store file keeps it in
// the stored-password form); it is wiped when the definition is freed or overwritten. Its stored
// form as last read or written is kept beside it, so that an unchanged password is neither
// decrypted again nor protected again at each save. The service's reads keep the stored form alone
// (password_sealed), so that a password is in clear only while a run logs on with it.
struct TaskDefinition {
    std::string name;
    int kind = TASK_KIND;
    std::string program;  // for a console-runner task, the quoted path of tarvoftp
    std::string arguments;
    std::string output_file;
    int runner = 1;         // 1: the program is the console runner
    int save_output = 0;    // 1: collect the output into output_file
    int append_output = 0;  // 1: append to it, 0: replace it
    int roll_output = 0;    // 1: the output file rolls over at roll_size
    int roll_size = 0;
    int reserved = 0;
    int run_as_user = 1;  // 1: under user/password, 0: under the service's own account
    std::string user;     // "name", "domain\name" or "domain/name"
    std::string password;
    mutable engine::PwStoredForm password_form;  // what the store holds for password (see above)
    // The stored form of the password as the service read it, not yet decrypted (password is then empty):
    // the service decrypts a task's password only when a run logs on with it (store_open_password).
    std::string password_sealed;
    int event_mask = 0;  // triggered tasks: TRIG_ADD | TRIG_MODIFY | TRIG_DELETE
    std::string folder;  // triggered tasks: the watched folder
    int one_at_a_time = 1;
    EnvVarList environment;

    TaskDefinition() = default;
    ~TaskDefinition();
    TaskDefinition(const TaskDefinition&) = delete;
    TaskDefinition& operator=(const TaskDefinition&) = delete;
};

struct ScheduledTask {
    int id = 0;
    std::string stamp;     // creation time "YYYYMMDDhhmmss"
    std::string next_run;  // "YYYYMMDDhhmmss", local wall-clock time
    int repeat = 0;        // 1: repeats every repeat_count repeat_units
    int repeat_count = 0;
    int repeat_unit = SCHED_UNIT_SECOND;
    TaskDefinition def;
    ScheduledTask* prev = nullptr;
    ScheduledTask* next = nullptr;
};

struct TriggeredTask {
    int id = 0;
    std::string stamp;
    TaskDefinition def;
    TriggeredTask* prev = nullptr;
    TriggeredTask* next = nullptr;
};

using ScheduledTaskList = engine::ListHead<ScheduledTask>;
using TriggeredTaskList = engine::ListHead<TriggeredTask>;

struct TaskLists {
    ScheduledTaskList scheduled;  // sorted by next run
    int next_id = 0;              // the last id given; ids count scheduled and triggered tasks together
    int use_utc = 0;              // 1: stamps in UTC, 0: local time
    TriggeredTaskList triggered;  // in the order of adding
};

// Definitions.
void task_def_init(TaskDefinition& def);
// dst := src, the environment list copied node by node (dst's old variables are freed).
void task_def_copy(const TaskDefinition& src, TaskDefinition& dst);

// Scheduled entries.
// Appends an entry with an initialised definition, id 0, empty stamp and next run, repeat 0,
// count 0, unit SCHED_UNIT_SECOND. Does not sort.
ScheduledTask* task_sched_new(TaskLists& lists);
// Adds an entry due at the given local date and time: null (lists unchanged) unless year is
// TASK_YEAR_MIN..TASK_YEAR_MAX, month 1..12, day 1..the month's length, hour 0..23, minute and
// second 0..59. The entry gets the next id, a copy of def (when given), the current stamp and
// the next run "YYYYMMDDhhmmss"; the list is sorted by next run (stably).
ScheduledTask* task_sched_add(TaskLists& lists, int year, int month, int day, int hour, int minute, int second,
                              int repeat, int count, int unit, const TaskDefinition* def);
// Removes the first entry with the id: 0, or 1 when there is none.
int task_sched_delete(int id, TaskLists& lists);
// Removes and frees the entry: 0, or 1 for null.
int task_sched_remove(TaskLists& lists, ScheduledTask* entry);
int task_sched_clear(TaskLists& lists);
// The entry at a 0-based position, null outside the list.
ScheduledTask* task_sched_at(TaskLists& lists, std::int64_t index);
// Byte order of the next-run texts (chronological for 14-digit texts): < 0, 0, > 0.
int task_cmp_next_run(const ScheduledTask& a, const ScheduledTask& b);
using TaskSchedOrder = int (*)(const ScheduledTask&, const ScheduledTask&);
// Stable bottom-up merge sort of the scheduled list: 0, or 1 when the list is empty.
int task_sched_sort(TaskLists& lists, TaskSchedOrder cmp);

// Triggered entries (kept in the order of adding).
TriggeredTask* task_trig_new(TaskLists& lists);
TriggeredTask* task_trig_add(const TaskDefinition* def, TaskLists& lists);
int task_trig_remove(TaskLists& lists, TriggeredTask* entry);
int task_trig_clear(TaskLists& lists);
TriggeredTask* task_trig_at(TaskLists& lists, std::int64_t index);

// Environment lists.
EnvVar* task_env_append(EnvVarList& list);  // the caller fills name and value at once

// A reading as "YYYYMMDDhhmmss", the form of next runs and time stamps.
std::string task_stamp_text(int year, int month, int day, int hour, int minute, int second);
// The current time as "YYYYMMDDhhmmss" (UTC when lists.use_utc is 1, else local time) into out.
std::string& task_time_stamp(const TaskLists& lists, std::string& out);

// Overwrites a text that held a secret with zeros and empties it.
void task_wipe_text(std::string& text);

}  // namespace taskstore
