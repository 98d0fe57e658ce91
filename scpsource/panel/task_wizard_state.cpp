/*
 * Converts between stored task records and the entries of the task wizard. A state starts either
 * from defaults or from an existing record; once edited, it is checked, turned into a definition
 * and placed in the task lists. The checks run on the entries first and then on a trial
 * definition, so the lists are changed only after both have passed. Reading a record and writing
 * one are counterparts: the quoting and options written into the argument text must be ones the
 * reading side can take apart again. A password that could not be read travels along in its sealed
 * form, so that editing a task does not lose it.
 */
#include "scpsource/panel/task_wizard_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "scpsource/panel/time_text.h"
#include "taskstore/command_line.h"
#include "taskstore/store_format.h"

namespace panel {

namespace {

// The index is the position of a unit in the wizard's choice, from seconds at 0 to years at 6.
// Both conversions below read this one table, so reordering it changes what a stored position
// means but keeps the two in agreement.
constexpr int UNIT_BY_POSITION[REPEAT_UNIT_POSITIONS] = {
    taskstore::SCHED_UNIT_SECOND, taskstore::SCHED_UNIT_MINUTE, taskstore::SCHED_UNIT_HOUR, taskstore::SCHED_UNIT_DAY,
    taskstore::SCHED_UNIT_WEEK,   taskstore::SCHED_UNIT_MONTH,  taskstore::SCHED_UNIT_YEAR};

// Whether the word is '-' followed by the name in upper or lower case. The name must be given in
// lower case, since OR with 0x20 folds only the word's letters: "-SCRIPT" matches "script".
bool is_option(const std::string& word, const char* name) {
    if (word.size() < 2 || word[0] != '-') return false;
    const std::string rest = word.substr(1);
    if (rest.size() != std::char_traits<char>::length(name)) return false;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if ((rest[i] | 0x20) != name[i]) return false;
    return true;
}

// The common part of both kinds: what runs, under which account, and the log.
void fill_common(TaskWizardState& s, const taskstore::TaskDefinition& def, const std::string& default_user) {
    s.name = def.name;
    // The argument text is split into words first, so that a quoted path with blanks arrives as
    // one word and can be recognised by its prefix.
    const std::vector<std::string> words = taskstore::cmdline_to_argv(def.arguments);
    if (def.runner == 1 && !words.empty() && words[0].compare(0, 3, "-s:") == 0) {
        s.type = TaskType::CommandList;
        s.command_file = words[0].substr(3);
    } else if (def.runner == 1) {
        s.type = TaskType::Script;
        // The bound i + 1 leaves out a "-script" that is the last word and has no value after it.
        // The first match wins, and without one the script file stays as it was.
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (is_option(words[i], "script")) {
                // runner_value_word can leave a pair of quotes inside the word, which splitting
                // does not remove; it is taken off here.
                s.script_file = strip_one_quote_pair(words[i + 1]);
                break;
            }
    } else {
        s.type = TaskType::Program;
        // The program keeps its stored quotes; quoted_program adds only missing ones, so saving
        // again does not double them.
        s.program = def.program;
        s.parameters = def.arguments;
    }
    s.run_as_user = def.run_as_user == 1;
    s.user = def.user.empty() ? default_user : def.user;
    s.password = def.password;
    // The sealed text is carried over only when there is no readable password. needs_password then
    // accepts it in place of an entry, and fill_definition writes it back.
    if (def.password.empty()) s.password_kept = def.password_sealed;
    s.variables.clear();
    // The variables come from the stored environment list, not from the "-set" options in the
    // argument text.
    for (const taskstore::EnvVar* v = def.environment.first; v != nullptr; v = v->next)
        s.variables.emplace_back(v->name, v->value);
    s.save_output = def.save_output == 1;
    const std::size_t cut = def.output_file.find_last_of('/');
    // "/data/tasklogs/A.txt" gives the name "A.txt" and the path "/data/tasklogs/" with its slash.
    // Without a '/' the path set by the caller stays.
    if (cut != std::string::npos) {
        s.log_name = def.output_file.substr(cut + 1);
        s.log_path = def.output_file.substr(0, cut + 1);
    }
    s.append = def.append_output == 1;
    s.rollover = def.roll_output == 1;
    s.roll_size = def.roll_size;
}

std::string join_log_file(const TaskWizardState& s) {
    // Either part missing gives an empty text instead of half a path. Otherwise trailing slashes
    // are dropped before joining: "/logs//" and "a.txt" give "/logs/a.txt", while "/" stays and
    // gives "/a.txt".
    if (s.log_name.empty() || s.log_path.empty()) return std::string();
    std::string folder = s.log_path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder == "/" ? folder + s.log_name : folder + "/" + s.log_name;
}

}  // namespace

int repeat_unit_of_position(int position) {
    // A position outside the table falls back to days instead of reading past the array.
    return position >= 0 && position < REPEAT_UNIT_POSITIONS ? UNIT_BY_POSITION[position] : taskstore::SCHED_UNIT_DAY;
}

int repeat_position_of_unit(int unit) {
    for (int p = 0; p < REPEAT_UNIT_POSITIONS; ++p)
        if (UNIT_BY_POSITION[p] == unit) return p;
    // Tells the caller that the unit is not in the table; task_wizard_from then leaves the
    // position at its default.
    return -1;
}

std::string task_log_folder(const std::string& data_folder) { return data_folder + "tasklogs/"; }
std::string task_script_folder(const std::string& data_folder) { return data_folder + "scripts/"; }

// Climbs from the current folder to the nearest one that exists: for "/srv/a/b" with only "/srv"
// present it tries "/srv/a/b", "/srv/a" and then "/srv". An empty or relative text skips the loop
// and gives the home folder.
std::string chooser_start_folder(const std::string& current, const std::string& home) {
    std::string folder = current;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    while (!folder.empty() && folder[0] == '/') {
        struct stat st {};
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
        // The parent of "/" would be "/" again, so without this the loop would not end when even
        // the root cannot be examined.
        if (folder == "/") break;
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
    return home;
}

namespace {

// Whether a task of `lists` has the name `name` or writes its output to `log`.
bool task_name_or_log_used(const taskstore::TaskLists& lists, const std::string& name, const std::string& log) {
    // Either match counts, because two tasks with different names could still write to the same
    // log. Paths are compared as text.
    auto uses = [&](const taskstore::TaskDefinition& def) { return def.name == name || def.output_file == log; };
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t != nullptr; t = t->next)
        if (uses(t->def)) return true;
    for (const taskstore::TriggeredTask* t = lists.triggered.first; t != nullptr; t = t->next)
        if (uses(t->def)) return true;
    return false;
}

}  // namespace

TaskWizardState task_wizard_new(int kind, const std::string& data_folder, const std::string& user, std::time_t now,
                                const taskstore::TaskLists* lists) {
    TaskWizardState s;
    s.kind = kind;
    s.log_path = task_log_folder(data_folder);
    // Tries MyScript, MyScript2, MyScript3 and so on until neither the name nor its log file is in
    // use. The lists are finite, so a free number is found; without lists the first name is taken.
    for (int n = 1;; ++n) {
        s.name = n == 1 ? std::string("MyScript") : "MyScript" + std::to_string(n);
        s.log_name = s.name + "Log.txt";
        if (lists == nullptr || !task_name_or_log_used(*lists, s.name, join_log_file(s))) break;
    }
    std::tm local{};
    localtime_r(&now, &local);
    // struct tm counts years from 1900 and months from 0, while the state holds calendar values:
    // 126 and 2 become 2026 and 3.
    s.year = local.tm_year + 1900;
    s.month = local.tm_mon + 1;
    s.day = local.tm_mday;
    s.time_text = time_text_from_24h(local.tm_hour, local.tm_min, local.tm_sec);
    // A new task logs on as the user by default but has no password yet, so the checks ask for one
    // unless the root exception in needs_password applies.
    s.run_as_user = true;
    s.user = user;
    s.save_output = true;
    s.roll_size = 2097152;
    return s;
}

TaskWizardState task_wizard_from(const taskstore::ScheduledTask& task, const std::string& data_folder,
                                 const std::string& default_user) {
    TaskWizardState s;
    s.kind = TASK_KIND_SCHEDULED;
    // Must come before fill_common, which replaces the path only when the record names a log file
    // with a folder.
    s.log_path = task_log_folder(data_folder);
    fill_common(s, task.def, default_user);
    // For a task that runs once, the state keeps its default count and unit, whatever the record
    // holds.
    if (task.repeat == 1) {
        s.repeat = true;
        s.repeat_count = task.repeat_count;
        const int position = repeat_position_of_unit(task.repeat_unit);
        if (position >= 0) s.repeat_position = position;
    }
    const std::string& t = task.next_run;
    // A shorter text leaves the date and time at the state's defaults. "20260315143005" splits
    // into 2026, 3, 15 and the time 14, 30, 5.
    if (t.size() >= 14) {
        s.year = std::atoi(t.substr(0, 4).c_str());
        s.month = std::atoi(t.substr(4, 2).c_str());
        s.day = std::atoi(t.substr(6, 2).c_str());
        s.time_text = time_text_from_24h(std::atoi(t.substr(8, 2).c_str()), std::atoi(t.substr(10, 2).c_str()),
                                         std::atoi(t.substr(12, 2).c_str()));
    }
    return s;
}

TaskWizardState task_wizard_from(const taskstore::TriggeredTask& task, const std::string& data_folder,
                                 const std::string& default_user) {
    TaskWizardState s;
    s.kind = TASK_KIND_TRIGGERED;
    s.log_path = task_log_folder(data_folder);
    fill_common(s, task.def, default_user);
    s.folder = task.def.folder;
    // Each bit becomes one tick box; fill_definition joins them into the mask again.
    s.on_add = (task.def.event_mask & taskstore::TRIG_ADD) != 0;
    s.on_modify = (task.def.event_mask & taskstore::TRIG_MODIFY) != 0;
    s.on_delete = (task.def.event_mask & taskstore::TRIG_DELETE) != 0;
    return s;
}

bool env_var_name_valid(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Compares with ASCII ranges, so the result does not depend on the locale. Digits are
        // allowed from the second character on: "_A1" passes, "1A" does not.
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Each end is handled by itself and loses at most one quote, so a text with just an opening quote
// loses that one, and a doubled pair keeps its inner pair. A single quote character becomes empty.
std::string strip_one_quote_pair(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

std::string runner_value_word(const std::string& value) {
    // A value without quotes or backslashes needs nothing but a pair around it. Otherwise the pair
    // is made part of the word and the whole is quoted again, so the pair is still there after the
    // splitting and strip_one_quote_pair removes it.
    if (value.find_first_of("\"\\") == std::string::npos) return "\"" + value + "\"";
    return taskstore::cmdline_quote("\"" + value + "\"");
}

std::string runner_set_word(const std::string& name, const std::string& value) {
    // The simple form is NAME="value". A value with a quote or backslash gets a pair around the
    // value and another around the whole assignment before cmdline_quote protects them all.
    if (value.find_first_of("\"\\") == std::string::npos) return name + "=\"" + value + "\"";
    return taskstore::cmdline_quote("\"" + name + "=\"" + value + "\"\"");
}

std::string quoted_program(const std::string& path) {
    std::string out = path;
    if (out.empty() || out.front() != '"') out.insert(0, 1, '"');
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one: an empty path and a lone quote both end up as an empty pair.
    if (out.size() < 2 || out.back() != '"') out += '"';
    return out;
}

namespace {

void add_problem(std::vector<TaskWizardError>& problems, std::string caption, std::string text, WizardPage page,
                 TaskField field) {
    problems.push_back({std::move(caption), std::move(text), page, field});
}

// The user the service logs on before it runs the task needs a password; root's own task as root
// needs none (it runs under the service's own account).
bool needs_password(const TaskWizardState& s) {
    // A kept sealed password counts as a password. The effective user asked for is that of the
    // panel's own process, so the name root alone is not enough for the exception.
    return s.run_as_user && s.password.empty() && s.password_kept.empty() && !(s.user == "root" && ::geteuid() == 0);
}

// The checks of the entries themselves, in the order of the pages.
void check_entries(const TaskWizardState& s, std::vector<TaskWizardError>& problems) {
    if (s.kind == TASK_KIND_TRIGGERED) {
        if (s.folder.empty())
            add_problem(problems, "Monitored folder path missing", "The path of the folder to be monitored is missing",
                        WizardPage::Trigger, TaskField::Folder);
        // A task that no event runs would be watched for nothing.
        if (!s.on_add && !s.on_modify && !s.on_delete)
            add_problem(problems, "No event chosen",
                        "No event is chosen to run the task: tick at least one of a file added, modified or deleted",
                        WizardPage::Trigger, TaskField::Events);
    } else {
        int hour = 0;
        int minute = 0;
        int second = 0;
        if (!time_text_to_24h(s.time_text, hour, minute, second)) {
            add_problem(problems, "Start time not valid", "The start time \"" + s.time_text + "\" is not a valid time",
                        WizardPage::Schedule, TaskField::StartTime);
        } else {
            // The date is tried on a list of its own, through the same function task_wizard_apply
            // uses, so both follow one rule. Only the date and time matter here; the other
            // arguments are fillers. An unreadable time skips this check, as there is no time to
            // try.
            taskstore::TaskLists probe;
            if (taskstore::task_sched_add(probe, s.year, s.month, s.day, hour, minute, second, 0, 1,
                                          taskstore::SCHED_UNIT_DAY, nullptr) == nullptr)
                add_problem(problems, "Start date not accepted",
                            "The start date must lie between the years " + std::to_string(taskstore::TASK_YEAR_MIN) +
                                " and " + std::to_string(taskstore::TASK_YEAR_MAX),
                            WizardPage::Schedule, TaskField::StartDate);
        }
    }
    switch (s.type) {
        case TaskType::Script:
            if (s.script_file.empty())
                add_problem(problems, "Script file name missing", "The name of the FTP script file to run is missing",
                            WizardPage::TaskType, TaskField::ScriptFile);
            break;
        case TaskType::CommandList:
            if (s.command_file.empty())
                add_problem(problems, "Command file name missing",
                            "The name of the file containing the list of commands to run is missing",
                            WizardPage::TaskType, TaskField::CommandFile);
            break;
        case TaskType::Program:
            if (s.program.empty())
                add_problem(problems, "Program name missing", "The name of the external program to be run is missing",
                            WizardPage::TaskType, TaskField::Program);
            break;
    }
    // Only for scripts are the variables written into the definition, so bad names left over from
    // another task type do not block saving.
    if (s.type == TaskType::Script) {
        for (const auto& variable : s.variables) {
            // Checked without its quotes because fill_definition stores it that way.
            const std::string name = strip_one_quote_pair(variable.first);
            if (!env_var_name_valid(name))
                add_problem(problems, "Env Variable name error",
                            "The environment variable name \"" + name +
                                "\" must begin with a letter or '_' and hold only letters, digits and '_'",
                            WizardPage::Execution, TaskField::Variables);
        }
    }
    if (needs_password(s)) {
        add_problem(problems, "Password missing",
                    "The service logs on as user " + (s.user.empty() ? std::string("(none given)") : s.user) +
                        " with the password entered here before it runs the task; without it the logon is refused "
                        "and the task never runs. Enter that user's password, or clear \"Login as the following "
                        "user\" to run the task under the service's own account.",
                    WizardPage::Execution, TaskField::Password);
    }
    // An empty log name or path is accepted while the output is not saved.
    if (s.save_output) {
        if (s.log_name.empty())
            add_problem(problems, "Log file name missing", "The name of the log file is missing", WizardPage::Logging,
                        TaskField::LogName);
        if (s.log_path.empty())
            add_problem(problems, "Log file path missing", "The path to the log file is missing", WizardPage::Logging,
                        TaskField::LogPath);
    }
}

// The definition of entries that passed their checks.
void fill_definition(const TaskWizardState& s, const std::string& runner_path, taskstore::TaskDefinition& def) {
    // Resets the definition first, so that fields not set below, such as the folder and events of
    // a scheduled task, do not keep earlier contents.
    taskstore::task_def_init(def);
    def.name = s.name;
    std::string args;
    switch (s.type) {
        case TaskType::Script:
            def.program = runner_path;
            args = "-script " + runner_value_word(s.script_file);
            for (const auto& [raw_name, raw_value] : s.variables) {
                // Quotes the user typed are removed first, since runner_set_word adds its own.
                // Each variable is then written twice: as a "-set" option for the runner and as a
                // record in the environment list, from which fill_common reads it back.
                const std::string name = strip_one_quote_pair(raw_name);
                const std::string value = strip_one_quote_pair(raw_value);
                args += " -set " + runner_set_word(name, value);
                taskstore::EnvVar* v = taskstore::task_env_append(def.environment);
                v->name = name;
                v->value = value;
            }
            def.runner = 1;
            break;
        case TaskType::CommandList:
            def.program = runner_path;
            // A plain path such as /etc/list becomes -s:"/etc/list". With a quote, backslash,
            // blank or tab, prefix and path are quoted together as one word, so that fill_common
            // finds "-s:" at its start after splitting.
            args = s.command_file.find_first_of("\"\\ \t") == std::string::npos
                       ? "-s:\"" + s.command_file + "\""
                       : taskstore::cmdline_quote("-s:" + s.command_file);
            def.runner = 1;
            break;
        case TaskType::Program:
            def.program = quoted_program(s.program);
            args = s.parameters;
            def.runner = 0;
            break;
    }
    // Without a password only root's own task as root is left: it runs under the service's account. A password
    // that could not be read stays as it is stored until another is entered.
    const bool kept = s.password.empty() && !s.password_kept.empty();
    def.run_as_user = s.run_as_user && (!s.password.empty() || kept) ? 1 : 0;
    def.user = s.user;
    def.password = s.password;
    if (kept) def.password_sealed = s.password_kept;
    def.output_file = join_log_file(s);
    def.save_output = s.save_output ? 1 : 0;
    def.append_output = s.append ? 1 : 0;
    def.roll_output = s.rollover ? 1 : 0;
    def.roll_size = s.roll_size;
    // The log options are added only for the console runner. For another program the parameters
    // stay as entered, and the log settings are found just in the definition's fields.
    if (s.save_output && def.runner == 1) {
        args += " -log " + runner_value_word(def.output_file);
        if (s.append) args += " -append";
        // With append, the size follows "-append" directly; alone, it needs its own option. For a
        // size of 500: " -append 500" with both, " -rollover 500" with rollover only, and "
        // -append" with append only.
        if (s.rollover) args += (s.append ? " " : " -rollover ") + std::to_string(s.roll_size);
    }
    def.arguments = args;
    if (s.kind == TASK_KIND_TRIGGERED) {
        def.folder = s.folder;
        def.event_mask = (s.on_add ? taskstore::TRIG_ADD : 0) | (s.on_modify ? taskstore::TRIG_MODIFY : 0) |
                         (s.on_delete ? taskstore::TRIG_DELETE : 0);
    }
}

}  // namespace

std::vector<TaskWizardError> task_wizard_problems(const TaskWizardState& s, const std::string& runner_path) {
    std::vector<TaskWizardError> problems;
    check_entries(s, problems);
    // The definition is built only from entries that passed, as fill_definition does not check
    // them again.
    if (!problems.empty()) return problems;
    // Texts the store cannot hold are refused now, while the user can still change them.
    taskstore::TaskDefinition def;
    fill_definition(s, runner_path, def);
    taskstore::TaskLists probe;
    // The triggered list serves here for both kinds of task: it merely puts the definition where
    // store_check_lists can examine it. The probe is local, so the real lists are not touched.
    taskstore::task_trig_add(&def, probe);
    std::string why;
    if (taskstore::store_check_lists(probe, &why) != 0)
        add_problem(problems, "Task cannot be stored", why, WizardPage::None, TaskField::None);
    return problems;
}

int task_wizard_build(const TaskWizardState& s, const std::string& runner_path, taskstore::TaskDefinition& def,
                      TaskWizardError& error) {
    // Reports the first problem only, which is the earliest in page order. The caller's definition
    // is left untouched when there is one.
    const std::vector<TaskWizardError> problems = task_wizard_problems(s, runner_path);
    if (!problems.empty()) {
        error = problems.front();
        return 1;
    }
    fill_definition(s, runner_path, def);
    return 0;
}

namespace {

// A new task's creation stamp is moved on by a second while another task has it: it is the task's name for what
// is kept of it (its last run), through every edit.
void stamp_alone(const taskstore::TaskLists& lists, std::string& stamp, const void* task) {
    auto taken = [&](const std::string& text) {
        for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next)
            if (t != task && t->stamp == text) return true;
        for (const taskstore::TriggeredTask* t = lists.triggered.first; t; t = t->next)
            if (t != task && t->stamp == text) return true;
        return false;
    };
    engine::FileTime time = 0;
    // Each pass reads the current stamp and adds 10000000 units, one second, until no other task
    // has it: with seconds 05 and 06 taken, a new stamp at 05 ends at 07. The task itself is
    // skipped in the comparison because it is already in the list. A stamp that cannot be
    // converted ends the loop as well.
    while (taken(stamp) && engine::ftp_mdtm_to_filetime(stamp, time) == 0 &&
           engine::ftp_filetime_to_mdtm(stamp, time + 10000000) == 0) {
    }
}

}  // namespace

int task_wizard_apply(const TaskWizardState& s, const std::string& runner_path, taskstore::TaskLists& lists,
                      EditedTask edited, TaskWizardError& error) {
    taskstore::TaskDefinition def;
    // Runs before anything is added, so a refused entry leaves the lists as they were.
    if (task_wizard_build(s, runner_path, def, error) != 0) return 1;
    // An edited task is a new entry in place of the old one that keeps its creation stamp: what is kept of the
    // task (its last run) stays with it.
    if (s.kind == TASK_KIND_TRIGGERED) {
        taskstore::TriggeredTask* added = taskstore::task_trig_add(&def, lists);
        if (edited.triggered != nullptr) {
            // The stamp has to be copied before the old entry is removed, because that entry must
            // not be used afterwards. The edited pointer must belong to these same lists.
            added->stamp = edited.triggered->stamp;
            taskstore::task_trig_remove(lists, edited.triggered);
        } else {
            stamp_alone(lists, added->stamp, added);
        }
        return 0;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    time_text_to_24h(s.time_text, hour, minute, second);  // checked by task_wizard_problems
    // The repeat count and unit are passed on even for a single run; the repeat flag of 0 or 1
    // tells which it is.
    taskstore::ScheduledTask* added =
        taskstore::task_sched_add(lists, s.year, s.month, s.day, hour, minute, second, s.repeat ? 1 : 0,
                                  s.repeat_count, repeat_unit_of_position(s.repeat_position), &def);
    if (added == nullptr) {
        // Not to be met: task_wizard_problems checks the date by the same rule.
        error = {"Start date not accepted", "The start date was not accepted", WizardPage::Schedule,
                 TaskField::StartDate};
        return 1;
    }
    // Reached only once the new entry exists, so a refused date leaves the old task in place. As
    // with triggered tasks, the stamp is taken before the removal, and only a new task needs a
    // stamp of its own.
    if (edited.scheduled != nullptr) {
        added->stamp = edited.scheduled->stamp;
        taskstore::task_sched_remove(lists, edited.scheduled);
    } else {
        stamp_alone(lists, added->stamp, added);
    }
    return 0;
}

}  // namespace panel
