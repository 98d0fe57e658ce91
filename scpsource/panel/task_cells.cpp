/*
 * Turns task records into the short texts shown in list cells, without changing the records. The
 * three cell functions pick a text by column number and leave the wording to the smaller
 * functions, which other panel code can also call by themselves. Records that are null and columns
 * that are not known give an empty text.
 */
#include "scpsource/panel/task_cells.h"

#include <cstdlib>
#include <utility>

#include "base/time_text.h"

namespace panel {

namespace {

// Two digits of a next-run text, without a leading '0' when `trim` is set.
std::string digits(const std::string& text, std::size_t at, std::size_t count, bool trim) {
    // A text too short for the range gives an empty part, so substr is not asked for a position
    // past the end. With trim, "03" becomes "3" and "00" becomes "0": one digit is left in any
    // case.
    if (text.size() < at + count) return std::string();
    std::string part = text.substr(at, count);
    if (trim && part.size() > 1 && part[0] == '0') part.erase(0, 1);
    return part;
}

}  // namespace

std::string task_name_text(const taskstore::TaskDefinition& def) {
    if (!def.name.empty()) return def.name;
    // The program text is a path in double quotes (the console runner's, or any program's).
    std::string program = def.program;
    if (!program.empty() && program.front() == '"') {
        const std::size_t close = program.find('"', 1);
        // Takes what lies between the quotes, or the rest of the text when the closing quote is
        // missing. The program "/opt/jobs/run" in quotes thus yields run below, while a program
        // without a '/' yields an empty name.
        program = program.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const std::size_t cut = program.find_last_of('/');
    return cut == std::string::npos ? std::string() : program.substr(cut + 1);
}

std::string task_action_text(const taskstore::TaskDefinition& def) {
    if (def.runner != 1) return "run program";
    return def.arguments.compare(0, 3, "-s:") == 0 ? "run cmd list" : "run ftp script";
}

std::string next_run_text(const std::string& next_run) {
    // Only the length is checked, not that the characters are digits. For "20260315143005" the
    // month "03" is trimmed to 3, hour 14 becomes 2 with PM, and minutes and seconds keep both
    // digits: 3/15/2026 2:30:05 PM.
    if (next_run.size() < 14) return std::string();
    const int hour = std::atoi(next_run.substr(8, 2).c_str());
    return digits(next_run, 4, 2, true) + "/" + digits(next_run, 6, 2, true) + "/" + digits(next_run, 0, 4, false) +
           " " + std::to_string(engine::time_hour_12(hour)) + ":" + digits(next_run, 10, 2, false) + ":" +
           digits(next_run, 12, 2, false) + " " + engine::time_am_pm(hour);
}

std::string repeat_unit_word(int unit) {
    switch (unit) {
        case taskstore::SCHED_UNIT_YEAR: return "year(s)";
        case taskstore::SCHED_UNIT_MONTH: return "month(s)";
        case taskstore::SCHED_UNIT_WEEK: return "week(s)";
        case taskstore::SCHED_UNIT_DAY: return "day(s)";
        case taskstore::SCHED_UNIT_HOUR: return "hour(s)";
        case taskstore::SCHED_UNIT_MINUTE: return "minute(s)";
        case taskstore::SCHED_UNIT_SECOND: return "second(s)";
        default: return std::string();
    }
}

std::string frequency_text(const taskstore::ScheduledTask& task) {
    // Any repeat value other than 1 counts as a single run, whatever count and unit the record
    // holds.
    if (task.repeat != 1) return "one time";
    return "every " + std::to_string(task.repeat_count) + " " + repeat_unit_word(task.repeat_unit);
}

std::string event_mask_text(int mask) {
    std::string out;
    // The order of this list fixes the order of the words, so a mask with the add and delete bits
    // reads "Add/Del". Other bits are ignored and a mask of 0 gives an empty text.
    for (auto [bit, word] : {std::pair{taskstore::TRIG_ADD, "Add"}, std::pair{taskstore::TRIG_MODIFY, "Mod"},
                             std::pair{taskstore::TRIG_DELETE, "Del"}}) {
        if ((mask & bit) == 0) continue;
        if (!out.empty()) out += '/';
        out += word;
    }
    return out;
}

std::string last_run_text(const taskstore::TaskRunStatus* status) {
    if (status == nullptr) return std::string();
    return next_run_text(status->started) + ": " + status->result;
}

std::string sched_cell_text(const taskstore::ScheduledTask* task, long column) {
    if (task == nullptr) return std::string();
    // The numbers must stay in step with the order of the list's columns.
    switch (column) {
        case 0: return task_name_text(task->def);
        case 1: return task_action_text(task->def);
        case 2: return next_run_text(task->next_run);
        case 3: return frequency_text(*task);
        default: return std::string();
    }
}

std::string trig_cell_text(const taskstore::TriggeredTask* task, long column) {
    if (task == nullptr) return std::string();
    switch (column) {
        case 0: return task_name_text(task->def);
        case 1: return task_action_text(task->def);
        // Columns 0 and 1 match the scheduled list; from here on the two lists differ.
        case 2: return event_mask_text(task->def.event_mask);
        case 3: return task->def.folder;
        default: return std::string();
    }
}

std::string env_cell_text(const std::pair<std::string, std::string>* var, long column) {
    if (var == nullptr) return std::string();
    if (column == 0) return var->first;
    if (column == 1) return var->second;
    return std::string();
}

}  // namespace panel
