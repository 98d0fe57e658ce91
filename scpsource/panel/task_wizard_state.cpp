#include "scpsource/panel/task_wizard_state.h"

#include <unistd.h>

#include <cstdlib>

#include "scpsource/panel/time_text.h"
#include "taskstore/command_line.h"
#include "taskstore/store_format.h"

namespace panel {

namespace {

constexpr int UNIT_BY_POSITION[REPEAT_UNIT_POSITIONS] = {
    taskstore::SCHED_UNIT_SECOND, taskstore::SCHED_UNIT_MINUTE, taskstore::SCHED_UNIT_HOUR, taskstore::SCHED_UNIT_DAY,
    taskstore::SCHED_UNIT_WEEK,   taskstore::SCHED_UNIT_MONTH,  taskstore::SCHED_UNIT_YEAR};

bool is_option(const std::string& word, const char* name) {
    if (word.size() < 2 || word[0] != '-') return false;
    const std::string rest = word.substr(1);
    if (rest.size() != std::char_traits<char>::length(name)) return false;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if ((rest[i] | 0x20) != name[i]) return false;
    return true;
}

void set_error(TaskWizardError& error, const char* caption, const char* text) {
    error.caption = caption;
    error.text = text;
}

// The common part of both kinds: what runs, under which account, and the log.
void fill_common(TaskWizardState& s, const taskstore::TaskDefinition& def, const std::string& default_user) {
    s.name = def.name;
    const std::vector<std::string> words = taskstore::cmdline_to_argv(def.arguments);
    if (def.runner == 1 && !words.empty() && words[0].compare(0, 3, "-s:") == 0) {
        s.type = TaskType::CommandList;
        s.command_file = words[0].substr(3);
    } else if (def.runner == 1) {
        s.type = TaskType::Script;
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (is_option(words[i], "script")) {
                s.script_file = strip_one_quote_pair(words[i + 1]);
                break;
            }
    } else {
        s.type = TaskType::Program;
        s.program = def.program;
        s.parameters = def.arguments;
    }
    s.run_as_user = def.run_as_user == 1;
    s.user = def.user.empty() ? default_user : def.user;
    s.password = def.password;
    s.variables.clear();
    for (const taskstore::EnvVar* v = def.environment.first; v != nullptr; v = v->next)
        s.variables.emplace_back(v->name, v->value);
    s.save_output = def.save_output == 1;
    const std::size_t cut = def.output_file.find_last_of('/');
    if (cut != std::string::npos) {
        s.log_name = def.output_file.substr(cut + 1);
        s.log_path = def.output_file.substr(0, cut + 1);
    }
    s.append = def.append_output == 1;
    s.rollover = def.roll_output == 1;
    s.roll_size = def.roll_size;
}

std::string join_log_file(const TaskWizardState& s) {
    if (s.log_name.empty() || s.log_path.empty()) return std::string();
    std::string folder = s.log_path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder == "/" ? folder + s.log_name : folder + "/" + s.log_name;
}

}  // namespace

int repeat_unit_of_position(int position) {
    return position >= 0 && position < REPEAT_UNIT_POSITIONS ? UNIT_BY_POSITION[position] : taskstore::SCHED_UNIT_DAY;
}

int repeat_position_of_unit(int unit) {
    for (int p = 0; p < REPEAT_UNIT_POSITIONS; ++p)
        if (UNIT_BY_POSITION[p] == unit) return p;
    return -1;
}

std::string task_log_folder(const std::string& data_folder) { return data_folder + "tasklogs/"; }
std::string task_script_folder(const std::string& data_folder) { return data_folder + "scripts/"; }

TaskWizardState task_wizard_new(int kind, const std::string& data_folder, const std::string& user, std::time_t now) {
    TaskWizardState s;
    s.kind = kind;
    s.name = "MyScript";
    std::tm local{};
    localtime_r(&now, &local);
    s.year = local.tm_year + 1900;
    s.month = local.tm_mon + 1;
    s.day = local.tm_mday;
    s.time_text = time_text_from_24h(local.tm_hour, local.tm_min, local.tm_sec);
    s.run_as_user = true;
    s.user = user;
    s.save_output = true;
    s.log_name = "MyScriptLog.txt";
    s.log_path = task_log_folder(data_folder);
    s.roll_size = 2097152;
    return s;
}

TaskWizardState task_wizard_from(const taskstore::ScheduledTask& task, const std::string& data_folder,
                                 const std::string& default_user) {
    TaskWizardState s;
    s.kind = TASK_KIND_SCHEDULED;
    s.log_path = task_log_folder(data_folder);
    fill_common(s, task.def, default_user);
    if (task.repeat == 1) {
        s.repeat = true;
        s.repeat_count = task.repeat_count;
        const int position = repeat_position_of_unit(task.repeat_unit);
        if (position >= 0) s.repeat_position = position;
    }
    const std::string& t = task.next_run;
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
    s.on_add = (task.def.event_mask & taskstore::TRIG_ADD) != 0;
    s.on_modify = (task.def.event_mask & taskstore::TRIG_MODIFY) != 0;
    s.on_delete = (task.def.event_mask & taskstore::TRIG_DELETE) != 0;
    return s;
}

bool env_var_name_valid(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string strip_one_quote_pair(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

std::string runner_value_word(const std::string& value) {
    if (value.find_first_of("\"\\") == std::string::npos) return "\"" + value + "\"";
    return taskstore::cmdline_quote("\"" + value + "\"");
}

std::string runner_set_word(const std::string& name, const std::string& value) {
    if (value.find_first_of("\"\\") == std::string::npos) return name + "=\"" + value + "\"";
    return taskstore::cmdline_quote("\"" + name + "=\"" + value + "\"\"");
}

std::string quoted_program(const std::string& path) {
    std::string out = path;
    if (out.empty() || out.front() != '"') out.insert(0, 1, '"');
    if (out.size() < 2 || out.back() != '"') out += '"';
    return out;
}

int task_wizard_build(const TaskWizardState& s, const std::string& runner_path, taskstore::TaskDefinition& def,
                      TaskWizardError& error) {
    taskstore::task_def_init(def);
    def.name = s.name;
    std::string args;
    switch (s.type) {
        case TaskType::Script:
            if (s.script_file.empty()) {
                set_error(error, "Script file name missing", "The name of the FTP script file to run is missing");
                return 1;
            }
            def.program = runner_path;
            args = "-script " + runner_value_word(s.script_file);
            for (const auto& [raw_name, raw_value] : s.variables) {
                const std::string name = strip_one_quote_pair(raw_name);
                const std::string value = strip_one_quote_pair(raw_value);
                if (!env_var_name_valid(name)) {
                    error.caption = "Env Variable name error";
                    error.text = "The environment variable name \"" + name +
                                 "\" must begin with a letter or '_' and hold only letters, digits and '_'";
                    return 1;
                }
                args += " -set " + runner_set_word(name, value);
                taskstore::EnvVar* v = taskstore::task_env_append(def.environment);
                v->name = name;
                v->value = value;
            }
            def.runner = 1;
            break;
        case TaskType::CommandList:
            if (s.command_file.empty()) {
                set_error(error, "Command file name missing",
                          "The name of the file containing the list of commands to run is missing");
                return 1;
            }
            def.program = runner_path;
            args = s.command_file.find_first_of("\"\\ \t") == std::string::npos
                       ? "-s:\"" + s.command_file + "\""
                       : taskstore::cmdline_quote("-s:" + s.command_file);
            def.runner = 1;
            break;
        case TaskType::Program:
            if (s.program.empty()) {
                set_error(error, "Program name missing", "The name of the external program to be run is missing");
                return 1;
            }
            def.program = quoted_program(s.program);
            args = s.parameters;
            def.runner = 0;
            break;
    }
    def.run_as_user = s.run_as_user ? 1 : 0;
    def.user = s.user;
    def.password = s.password;
    if (s.run_as_user && s.password.empty()) {
        // The service logs the user on with the password: without one the logon is refused and the task
        // would never run. Root's own task as root needs no logon: it runs under the service's account.
        if (s.user == "root" && ::geteuid() == 0) {
            def.run_as_user = 0;
        } else {
            error.caption = "Password missing";
            error.text = "The service logs on as user " + (s.user.empty() ? std::string("(none given)") : s.user) +
                         " with the password entered here before it runs the task; without it the logon is refused "
                         "and the task never runs. Enter that user's password, or clear \"Login as the following "
                         "user\" to run the task under the service's own account.";
            return 1;
        }
    }
    def.output_file = join_log_file(s);
    def.save_output = s.save_output ? 1 : 0;
    def.append_output = s.append ? 1 : 0;
    def.roll_output = s.rollover ? 1 : 0;
    def.roll_size = s.roll_size;
    if (s.save_output) {
        if (s.log_name.empty()) {
            set_error(error, "Log file name missing", "The name of the log file is missing");
            return 1;
        }
        if (s.log_path.empty()) {
            set_error(error, "Log file path missing", "The path to the log file is missing");
            return 1;
        }
        if (def.runner == 1) {
            args += " -log " + runner_value_word(def.output_file);
            if (s.append) args += " -append";
            if (s.rollover) args += (s.append ? " " : " -rollover ") + std::to_string(s.roll_size);
        }
    }
    def.arguments = args;
    if (s.kind == TASK_KIND_TRIGGERED) {
        if (s.folder.empty()) {
            set_error(error, "Monitored folder path missing", "The path of the folder to be monitored is missing");
            return 1;
        }
        def.folder = s.folder;
        def.event_mask = (s.on_add ? taskstore::TRIG_ADD : 0) | (s.on_modify ? taskstore::TRIG_MODIFY : 0) |
                         (s.on_delete ? taskstore::TRIG_DELETE : 0);
    }
    return 0;
}

int task_wizard_apply(const TaskWizardState& s, const std::string& runner_path, taskstore::TaskLists& lists,
                      EditedTask edited, TaskWizardError& error) {
    taskstore::TaskDefinition def;
    if (task_wizard_build(s, runner_path, def, error) != 0) return 1;
    // Texts the store cannot hold are refused now, while the user can still change them.
    taskstore::TaskLists probe;
    taskstore::task_trig_add(&def, probe);
    std::string why;
    if (taskstore::store_check_lists(probe, &why) != 0) {
        error.caption = "Task cannot be stored";
        error.text = why;
        return 1;
    }
    if (s.kind == TASK_KIND_TRIGGERED) {
        taskstore::task_trig_add(&def, lists);
        if (edited.triggered != nullptr) taskstore::task_trig_remove(lists, edited.triggered);
        return 0;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!time_text_to_24h(s.time_text, hour, minute, second)) {
        error.caption = "Start time not valid";
        error.text = "The start time \"" + s.time_text + "\" is not a valid time";
        return 1;
    }
    if (taskstore::task_sched_add(lists, s.year, s.month, s.day, hour, minute, second, s.repeat ? 1 : 0, s.repeat_count,
                                  repeat_unit_of_position(s.repeat_position), &def) == nullptr) {
        error.caption = "Start date not accepted";
        error.text = "The start date must lie between the years " + std::to_string(taskstore::TASK_YEAR_MIN) + " and " +
                     std::to_string(taskstore::TASK_YEAR_MAX);
        return 1;
    }
    if (edited.scheduled != nullptr) taskstore::task_sched_remove(lists, edited.scheduled);
    return 0;
}

}  // namespace panel
