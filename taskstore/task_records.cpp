/*
 * Builds, copies, orders and frees the entries of a TaskLists. The add functions append an empty
 * node, number it from the counter both lists share, copy the caller's definition into it and
 * stamp it with the current time; the scheduled one then sorts by next run. The plain new
 * functions do only the first step, so their callers fill in the rest. A password is zeroed before
 * its text is cleared or replaced.
 */
#include "taskstore/task_records.h"

#include <string.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "base/time_text.h"

namespace taskstore {
namespace {

template <class Node>
int remove_node(engine::ListHead<Node>& list, Node* node) {
    if (!node) return 1;
    list.erase(node);
    return 0;
}

template <class Node>
int delete_by_id(engine::ListHead<Node>& list, int id) {
    // The loop must end at the first match: the node is freed there, so its next pointer can no
    // longer be read.
    for (Node* n = list.first; n; n = n->next)
        if (n->id == id) return remove_node(list, n);
    return 1;
}

}  // namespace

void task_wipe_text(std::string& text) {
    // A plain memset just before the clear could be optimised away; explicit_bzero is not.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

TaskDefinition::~TaskDefinition() { task_wipe_text(password); }

void task_def_init(TaskDefinition& def) {
    def.name.clear();
    def.kind = TASK_KIND;
    def.program.clear();
    def.arguments.clear();
    def.output_file.clear();
    def.runner = 1;
    def.save_output = 0;
    def.append_output = 0;
    def.roll_output = 0;
    def.roll_size = 0;
    def.reserved = 0;
    def.run_as_user = 1;
    def.user.clear();
    task_wipe_text(def.password);
    // Both stored forms belong to the password just wiped and must go with it.
    def.password_form.forget();
    def.password_sealed.clear();
    def.event_mask = 0;
    def.folder.clear();
    def.one_at_a_time = 1;
    def.environment.clear();
}

void task_def_copy(const TaskDefinition& src, TaskDefinition& dst) {
    // Copying onto itself would wipe the password and clear the variables before they were read.
    if (&src == &dst) return;
    dst.name = src.name;
    dst.kind = src.kind;
    dst.program = src.program;
    dst.arguments = src.arguments;
    dst.output_file = src.output_file;
    dst.runner = src.runner;
    dst.save_output = src.save_output;
    dst.append_output = src.append_output;
    dst.roll_output = src.roll_output;
    dst.roll_size = src.roll_size;
    dst.reserved = src.reserved;
    dst.run_as_user = src.run_as_user;
    dst.user = src.user;
    task_wipe_text(dst.password);  // the old buffer may be given up when the new one is longer
    dst.password = src.password;
    dst.password_form = src.password_form;
    dst.password_sealed = src.password_sealed;
    dst.event_mask = src.event_mask;
    dst.folder = src.folder;
    dst.one_at_a_time = src.one_at_a_time;
    dst.environment.clear();
    for (const EnvVar* v = src.environment.first; v; v = v->next) {
        EnvVar* copy = task_env_append(dst.environment);
        copy->name = v->name;
        copy->value = v->value;
    }
}

ScheduledTask* task_sched_new(TaskLists& lists) { return lists.scheduled.push_back(std::make_unique<ScheduledTask>()); }

ScheduledTask* task_sched_add(TaskLists& lists, int year, int month, int day, int hour, int minute, int second,
                              int repeat, int count, int unit, const TaskDefinition* def) {
    // Everything is checked before a node or an id is taken. The month is tested before the day,
    // so the month length is only asked for 1 to 12; 29 February passes for 2024 but not for 2023.
    if (year < TASK_YEAR_MIN || year > TASK_YEAR_MAX || month < 1 || month > 12 || day < 1 ||
        day > engine::time_days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return nullptr;
    ScheduledTask* entry = task_sched_new(lists);
    // next_id holds the last id given, so the first entry gets 1, and the id of a deleted entry is
    // not given again.
    entry->id = ++lists.next_id;
    if (def) task_def_copy(*def, entry->def);
    task_time_stamp(lists, entry->stamp);
    entry->next_run = task_stamp_text(year, month, day, hour, minute, second);
    entry->repeat = repeat;
    entry->repeat_count = count;
    entry->repeat_unit = unit;
    // Sorting needs next_run, so it comes last; entry is still used afterwards, so the sort has to
    // relink nodes rather than move their contents.
    task_sched_sort(lists, task_cmp_next_run);
    return entry;
}

int task_sched_delete(int id, TaskLists& lists) { return delete_by_id(lists.scheduled, id); }

int task_sched_remove(TaskLists& lists, ScheduledTask* entry) { return remove_node(lists.scheduled, entry); }

// next_id is kept, so entries added later do not repeat the ids of cleared ones.
int task_sched_clear(TaskLists& lists) {
    lists.scheduled.clear();
    return 0;
}

ScheduledTask* task_sched_at(TaskLists& lists, std::int64_t index) { return lists.scheduled.at(index); }

int task_cmp_next_run(const ScheduledTask& a, const ScheduledTask& b) {
    // std::string compares its bytes as unsigned characters.
    int c = a.next_run.compare(b.next_run);
    // "20240131235959" sorts before "20240201000000", and an empty next run before both.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int task_sched_sort(TaskLists& lists, TaskSchedOrder cmp) {
    if (lists.scheduled.empty()) return 1;
    lists.scheduled.merge_sort(cmp);
    return 0;
}

TriggeredTask* task_trig_new(TaskLists& lists) { return lists.triggered.push_back(std::make_unique<TriggeredTask>()); }

TriggeredTask* task_trig_add(const TaskDefinition* def, TaskLists& lists) {
    TriggeredTask* entry = task_trig_new(lists);
    entry->id = ++lists.next_id;
    if (def) task_def_copy(*def, entry->def);
    task_time_stamp(lists, entry->stamp);
    return entry;
}

int task_trig_remove(TaskLists& lists, TriggeredTask* entry) { return remove_node(lists.triggered, entry); }

int task_trig_clear(TaskLists& lists) {
    lists.triggered.clear();
    return 0;
}

TriggeredTask* task_trig_at(TaskLists& lists, std::int64_t index) { return lists.triggered.at(index); }

EnvVar* task_env_append(EnvVarList& list) { return list.push_back(std::make_unique<EnvVar>()); }

// Zero padding gives the fixed width that byte-wise comparison relies on: 2024, 3, 5, 7, 8, 9
// becomes "20240305070809".
std::string task_stamp_text(int year, int month, int day, int hour, int minute, int second) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
    return text;
}

std::string& task_time_stamp(const TaskLists& lists, std::string& out) {
    const std::time_t now = engine::time_now_seconds();
    std::tm t{};
    if (lists.use_utc == 1)
        gmtime_r(&now, &t);
    else
        localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "202401".
    out = task_stamp_text(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return out;
}

}  // namespace taskstore
