// What the task wizard collects, as plain values, and how it becomes a task: the wizard's pages
// are filled from a TaskWizardState and read back into one; everything else happens here.
//
// The task command line. A console-runner task stores the quoted path of tarvoftp as its program
// and, as arguments, "-script" with its script file (or "-s:" with a command file), "-set" with
// NAME="VALUE" for each environment variable, then "-log" with the log file, "-append" when the
// log is appended, and the roll-over size (after "-append", else after "-rollover"). The service
// and "Run task now" split that text with taskstore::cmdline_to_argv, and the runner takes one
// pair of quotes off each option value (and, for -set, one more off the variable's value). A
// value that holds a double quote or a backslash is therefore written with one quoting layer per
// reader, so that every character reaches the script as typed and no value can turn into
// options of the runner.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "scpsource/panel/wizard_pages.h"
#include "taskstore/task_records.h"

namespace panel {

constexpr int TASK_KIND_SCHEDULED = 0;
constexpr int TASK_KIND_TRIGGERED = 1;

enum class TaskType { Script = 0, CommandList = 1, Program = 2 };

// Positions of the repeat units in the schedule page's list.
constexpr int REPEAT_UNIT_POSITIONS = 7;
int repeat_unit_of_position(int position);  // 0 second .. 6 year; any other position: day
int repeat_position_of_unit(int unit);      // -1 for a unit outside 10..16

struct TaskWizardState {
    int kind = TASK_KIND_SCHEDULED;
    std::string name;
    // Scheduled tasks.
    int year = 2026;
    int month = 1;  // 1..12
    int day = 1;
    std::string time_text = "12:00:00 AM";
    bool repeat = false;
    int repeat_count = 1;
    int repeat_position = 3;  // "Day(s)"
    // Triggered tasks.
    std::string folder;
    bool on_add = false;
    bool on_modify = false;
    bool on_delete = false;
    // What runs.
    TaskType type = TaskType::Script;
    std::string script_file;
    std::string command_file;
    std::string program;
    std::string parameters;
    // Execution.
    bool run_as_user = false;
    std::string user;
    std::string password;
    // The stored form of the task's password when it could not be read: the task keeps it while no
    // password is entered.
    std::string password_kept;
    std::vector<std::pair<std::string, std::string>> variables;
    // Logging.
    bool save_output = false;
    std::string log_name;
    std::string log_path;
    bool append = false;
    bool rollover = false;
    int roll_size = 0;

    bool operator==(const TaskWizardState&) const = default;
};

// The folder the wizard offers for task logs: "tasklogs/" in the data folder. (The service's own
// "logs" folder is root's alone: a task's log, written with the task user's rights, cannot go
// there.)
std::string task_log_folder(const std::string& data_folder);
// The folder the wizard offers for scripts: "scripts/" in the data folder.
std::string task_script_folder(const std::string& data_folder);
// Where a folder chooser opens for a field that holds `current` (a folder): that folder, else the
// nearest folder above it that exists, else `home`. (A chooser given no folder opens on its list
// of recent files, where a typed path does nothing.)
std::string chooser_start_folder(const std::string& current, const std::string& home);

// A new task: the defaults of the wizard's pages, "MyScript" as name, the start at `now` (local
// time), run as `user`, output saved to "MyScriptLog.txt" in task_log_folder, roll-over size 2 MB.
// Where the tasks of `lists` already use that name or that log, the first free "MyScript2",
// "MyScript3", ... with its own "MyScript2Log.txt", ...: two tasks made with the defaults never
// write one log.
TaskWizardState task_wizard_new(int kind, const std::string& data_folder, const std::string& user, std::time_t now,
                                const taskstore::TaskLists* lists = nullptr);
// The wizard's values for an existing task (which keeps its name, its date, its command, ...).
TaskWizardState task_wizard_from(const taskstore::ScheduledTask& task, const std::string& data_folder,
                                 const std::string& default_user);
TaskWizardState task_wizard_from(const taskstore::TriggeredTask& task, const std::string& data_folder,
                                 const std::string& default_user);

// The field of a page that a problem of the entries is about.
enum class TaskField {
    None, StartDate, StartTime, Folder, Events, ScriptFile, CommandFile, Program, Variables, Password, LogName, LogPath,
};

// An error the user must fix: the caption and the sentence of its message box, and where it is.
struct TaskWizardError {
    std::string caption;
    std::string text;
    WizardPage page = WizardPage::None;  // None: the entries as a whole
    TaskField field = TaskField::None;
};

// Whether a text may be the name of an environment variable: a letter or '_', then letters,
// digits and '_'. (The runner splits NAME=VALUE at the first '='; blanks and quotes would break
// the command line.)
bool env_var_name_valid(const std::string& name);
// One leading and one trailing double quote removed.
std::string strip_one_quote_pair(std::string text);

// The command-line word of an option value that the runner reads back exactly as `value`.
std::string runner_value_word(const std::string& value);
// The word after "-set" for a variable.
std::string runner_set_word(const std::string& name, const std::string& value);
// A program path as the program text of a task: in double quotes (none added where one is).
std::string quoted_program(const std::string& path);

// Every problem of the entries, in the order of the pages (empty when there is none): files,
// folders and names that are missing, a start the scheduler would not take, a variable name the
// runner cannot set, a password the service needs, texts the task store cannot hold; for a
// triggered task, no event that runs it.
std::vector<TaskWizardError> task_wizard_problems(const TaskWizardState& state, const std::string& runner_path);

// The definition the wizard's values describe (program, arguments, account, environment,
// output), without adding it anywhere: 0, or 1 with the first problem.
int task_wizard_build(const TaskWizardState& state, const std::string& runner_path, taskstore::TaskDefinition& def,
                      TaskWizardError& error);

// The entry of the lists that the wizard edits (both null for a new task).
struct EditedTask {
    taskstore::ScheduledTask* scheduled = nullptr;
    taskstore::TriggeredTask* triggered = nullptr;
};

// Builds the task and puts it into the lists in place of the edited entry: 0 when the lists
// changed, 1 with the first problem (the lists then stay as they were; an edited entry is removed
// only once its replacement was added).
int task_wizard_apply(const TaskWizardState& state, const std::string& runner_path, taskstore::TaskLists& lists,
                      EditedTask edited, TaskWizardError& error);

}  // namespace panel
