#include "taskstore/run_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "platform/error_text.h"
#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "taskstore/command_line.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace taskstore {

const char* const RUN_STATUS_NAME = "tarvosched.lastrun";

namespace {

constexpr const char* MARKER_HEADER = "RUNSTATUS+!~*#$";
constexpr const char* MARKER_ENTRY = "LASTRUN+!~*#$";
constexpr const char* FORMAT_VERSION = "3";  // "2": no stamps; "1": the arguments as the task held them
constexpr int ENTRY_LINES = 9;                // version 1 and 2: 8, without the stamp
constexpr mode_t RUN_STATUS_MODE = 0640;  // as the store: the group reads

// One line of the file: no line end, no NUL, within the line length.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (text.size() > STORE_LINE_MAX) text.resize(STORE_LINE_MAX);
    return text;
}

// What a task of a kind runs, as an entry keeps it (without its run).
TaskRunStatus identity_of(int kind, const TaskDefinition& def, const std::string& stamp = std::string()) {
    TaskRunStatus s;
    s.kind = kind;
    s.name = one_line(def.name);
    s.program = one_line(def.program);
    s.arguments = one_line(cmdline_display(def.arguments));
    s.user = one_line(def.user);
    if (kind == RUN_STATUS_TRIGGERED) s.folder = one_line(def.folder);
    s.stamp = one_line(stamp);
    return s;
}

// The same task's run: what it runs, whatever its creation stamp.
bool same_identity(const TaskRunStatus& a, const TaskRunStatus& b) {
    return a.kind == b.kind && a.name == b.name && a.program == b.program && a.arguments == b.arguments &&
           a.user == b.user && a.folder == b.folder;
}

struct KindTask {
    const TaskDefinition* def;
    TaskRunStatus identity;  // with the task's creation stamp
};

std::vector<KindTask> tasks_of(const TaskLists& lists, int kind) {
    std::vector<KindTask> tasks;
    if (kind == RUN_STATUS_TRIGGERED) {
        for (const TriggeredTask* t = lists.triggered.first; t; t = t->next)
            tasks.push_back({&t->def, identity_of(kind, t->def, t->stamp)});
    } else {
        for (const ScheduledTask* t = lists.scheduled.first; t; t = t->next)
            tasks.push_back({&t->def, identity_of(kind, t->def, t->stamp)});
    }
    return tasks;
}

// Of a group of entries (positions in the list, newest first) and the group of tasks they may belong to (in
// their order), the entry each task takes, or -1, marking the entries taken in `used` (by position in the
// list): the only task of a group takes the newest entry left, whatever version of it ran; of several, a task
// takes the entry of exactly what it runs, then each task still without one takes the newest entry left.
void match_group(const RunStatusList& list, const std::vector<long>& entries, const std::vector<KindTask>& tasks,
                 const std::vector<std::size_t>& members, std::vector<long>& taken, std::vector<bool>& used) {
    for (std::size_t m = 0; m < members.size() && members.size() > 1; ++m)
        for (long e : entries)
            if (!used[static_cast<std::size_t>(e)] &&
                same_identity(list[static_cast<std::size_t>(e)], tasks[members[m]].identity)) {
                taken[members[m]] = e;
                used[static_cast<std::size_t>(e)] = true;
                break;
            }
    std::size_t next = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (taken[members[m]] >= 0) continue;
        while (next < entries.size() && used[static_cast<std::size_t>(entries[next])]) ++next;
        if (next == entries.size()) break;
        taken[members[m]] = entries[next];
        used[static_cast<std::size_t>(entries[next])] = true;
    }
}

// Of the entries that carry one creation stamp (positions in the list, newest first) and the tasks that hold that
// stamp (in their order), the entry each task takes: a task takes the entry of exactly what it runs, then one of its
// name (an edit keeps the stamp); of what is left, a task takes the newest entry only where that cannot be
// another task's: when it is the stamp's only task, or the last task and the last entry left of several (tasks
// moved on in the same second by a service that gave them new stamps share one, and a rename of one of them
// leaves exactly that).
void match_stamp(const RunStatusList& list, const std::vector<long>& entries, const std::vector<KindTask>& tasks,
                 const std::vector<std::size_t>& members, std::vector<long>& taken, std::vector<bool>& used) {
    auto entry = [&](long e) -> const TaskRunStatus& { return list[static_cast<std::size_t>(e)]; };
    auto take = [&](std::size_t t, long e) {
        taken[t] = e;
        used[static_cast<std::size_t>(e)] = true;
    };
    for (const bool exact : {true, false})
        for (std::size_t t : members) {
            if (taken[t] >= 0) continue;
            for (long e : entries)
                if (!used[static_cast<std::size_t>(e)] &&
                    (exact ? same_identity(entry(e), tasks[t].identity) : entry(e).name == tasks[t].identity.name)) {
                    take(t, e);
                    break;
                }
        }
    std::vector<std::size_t> tasks_left;
    std::vector<long> entries_left;
    for (std::size_t t : members)
        if (taken[t] < 0) tasks_left.push_back(t);
    for (long e : entries)
        if (!used[static_cast<std::size_t>(e)]) entries_left.push_back(e);
    if (tasks_left.size() == 1 && !entries_left.empty() && (members.size() == 1 || entries_left.size() == 1))
        take(tasks_left.front(), entries_left.front());
}

// The entry each task of a kind takes (by the task's position in `tasks`), or -1. An entry belongs to a task of
// its kind whose creation stamp it holds (match_stamp): the Task Manager's edit keeps the stamp whatever else
// changes (a new name too). The entries left (of a file that kept no stamps, or that no task's stamp names
// alone) go to the tasks left by name.
std::vector<long> assign(const RunStatusList& list, const std::vector<KindTask>& tasks, int kind) {
    std::vector<long> taken(tasks.size(), -1);
    std::vector<bool> used(list.size(), false);
    std::map<std::string, std::vector<std::size_t>> holders;  // stamp -> the tasks that hold it
    for (std::size_t t = 0; t < tasks.size(); ++t)
        if (!tasks[t].identity.stamp.empty()) holders[tasks[t].identity.stamp].push_back(t);
    std::map<std::string, std::vector<long>> stamped;  // stamp -> its entries, newest first
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == kind && holders.count(list[i].stamp))
            stamped[list[i].stamp].push_back(static_cast<long>(i));
    for (const auto& [stamp, group] : stamped) match_stamp(list, group, tasks, holders[stamp], taken, used);
    std::map<std::string, std::vector<std::size_t>> members;  // tasks without an entry yet, by name
    for (std::size_t t = 0; t < tasks.size(); ++t)
        if (taken[t] < 0) members[tasks[t].identity.name].push_back(t);
    std::map<std::string, std::vector<long>> entries;  // entries left, by name, newest first
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == kind && !used[i]) entries[list[i].name].push_back(static_cast<long>(i));
    for (const auto& [name, group] : entries) {
        auto found = members.find(name);
        if (found != members.end()) match_group(list, group, tasks, found->second, taken, used);
    }
    return taken;
}

}  // namespace

const TaskRunStatus* run_status_find(const RunStatusList& list, const TaskLists& lists, int kind,
                                     const TaskDefinition& def) {
    const std::vector<KindTask> tasks = tasks_of(lists, kind);
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        if (tasks[t].def != &def) continue;
        const long taken = assign(list, tasks, kind)[t];
        return taken < 0 ? nullptr : &list[static_cast<std::size_t>(taken)];
    }
    const TaskRunStatus wanted = identity_of(kind, def);
    for (const TaskRunStatus& entry : list)
        if (same_identity(entry, wanted)) return &entry;
    return nullptr;
}

std::vector<const TaskRunStatus*> run_status_of_tasks(const RunStatusList& list, const TaskLists& lists, int kind) {
    const std::vector<long> taken = assign(list, tasks_of(lists, kind), kind);
    std::vector<const TaskRunStatus*> out;
    out.reserve(taken.size());
    for (long entry : taken) out.push_back(entry < 0 ? nullptr : &list[static_cast<std::size_t>(entry)]);
    return out;
}

void run_status_record(RunStatusList& list, int kind, const TaskDefinition& def, const std::string& started,
                       const std::string& result, const std::string& stamp) {
    TaskRunStatus s = identity_of(kind, def, stamp);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TaskRunStatus& e) { return same_identity(e, s); }),
               list.end());
    s.started = one_line(started);
    s.result = one_line(result);
    list.insert(list.begin(), std::move(s));
}

std::string run_status_result(bool started, const std::string& reason, int signal, int exit_code) {
    if (!started) return "Could not start: " + reason;
    if (signal != 0) return "Failed: ended by signal " + std::to_string(signal);
    if (exit_code != 0) return "Failed with exit code " + std::to_string(exit_code);
    return "Success";
}

bool run_status_merge(RunStatusList& list, const RunStatusList& newer, const TaskLists& lists, int kind) {
    bool changed = false;
    const std::vector<KindTask> tasks = tasks_of(lists, kind);
    const std::vector<long> in_newer = assign(newer, tasks, kind);  // `newer` and the tasks stay as they are
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        if (in_newer[t] < 0) continue;
        const KindTask& task = tasks[t];
        const TaskRunStatus* run = &newer[static_cast<std::size_t>(in_newer[t])];
        const TaskRunStatus* known = run_status_find(list, lists, kind, *task.def);
        if (known != nullptr && known->started >= run->started) continue;
        const TaskRunStatus copy = *run;  // `run` stays valid: `newer` is not `list`
        run_status_record(list, kind, *task.def, copy.started, copy.result, task.identity.stamp);
        changed = true;
    }
    return changed;
}

bool run_status_prune(RunStatusList& list, const TaskLists& lists) {
    // Every entry's task, when it has one: what that task runs now.
    std::vector<std::optional<TaskRunStatus>> owner(list.size());
    for (int kind : {RUN_STATUS_SCHEDULED, RUN_STATUS_TRIGGERED}) {
        const std::vector<KindTask> tasks = tasks_of(lists, kind);
        const std::vector<long> taken = assign(list, tasks, kind);
        for (std::size_t t = 0; t < taken.size(); ++t)
            if (taken[t] >= 0) owner[static_cast<std::size_t>(taken[t])].emplace(tasks[t].identity);
    }
    RunStatusList kept;
    bool changed = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!owner[i]) {
            changed = true;
            continue;
        }
        TaskRunStatus s = std::move(*owner[i]);
        changed = changed || !same_identity(s, list[i]) || s.stamp != list[i].stamp;
        s.started = std::move(list[i].started);
        s.result = std::move(list[i].result);
        kept.push_back(std::move(s));
    }
    list = std::move(kept);
    return changed;
}

int run_status_write(const StoreContext& store, const RunStatusList& list, std::string* error) {
    std::string text;
    auto line = [&text](const std::string& l) { text += one_line(l) + "\r\n"; };
    line(MARKER_HEADER);
    line(FORMAT_VERSION);
    for (const TaskRunStatus& s : list) {
        line(MARKER_ENTRY);
        line(std::to_string(s.kind));
        for (const std::string* field :
             {&s.name, &s.program, &s.arguments, &s.user, &s.folder, &s.stamp, &s.started, &s.result})
            line(*field);
    }
    line(STORE_MARKER_END);
    ReplacementFile out;
    if (out.open_in(store.folder_fd, RUN_STATUS_NAME, RUN_STATUS_MODE, error) != 0) return 1;
    if (secure_object_adopt(out.fd(), store.folder_fd, RUN_STATUS_MODE, error) != 0) return 1;
    if (out.write_all(text.data(), text.size(), error) != 0) return 1;
    return out.commit(false, error);
}

int run_status_read(const StoreContext& store, RunStatusList& list, std::string* error) {
    list.clear();
    const std::string path = store.data_folder + RUN_STATUS_NAME;
    engine::FileObject file;
    if (store_open_read(store.folder_fd, RUN_STATUS_NAME, path, file, error) != 0) {
        if (errno != ENOENT) return 1;
        if (error) error->clear();
        return 0;
    }
    StoreLineReader reader(file);
    std::string line;
    if (reader.next(line) <= 0 || line != MARKER_HEADER) {
        set_error(error, path + " is not a list of task runs");
        return 1;
    }
    std::string version;
    if (reader.next(version) <= 0) {
        set_error(error, path + " is not a list of task runs");
        return 1;
    }
    // Version 1 kept the arguments as the tasks held them.
    const bool hide_values = version == "1";
    // Versions 1 and 2 kept no creation stamps.
    const int lines = version == "1" || version == "2" ? ENTRY_LINES - 1 : ENTRY_LINES;
    int rc;
    while ((rc = reader.next(line)) > 0) {
        if (line != MARKER_ENTRY) continue;
        std::string fields[ENTRY_LINES];
        int got = 0;
        while (got < lines && (rc = reader.next(fields[got])) > 0) ++got;
        if (got < lines) break;
        const int run = lines - 2;  // where the run's start and result are
        TaskRunStatus s;
        s.kind = store_parse_int(fields[0]);
        s.name = fields[1];
        s.program = fields[2];
        s.arguments = hide_values ? cmdline_display(fields[3]) : fields[3];
        s.user = fields[4];
        s.folder = fields[5];
        if (lines == ENTRY_LINES) s.stamp = fields[6];
        s.started = fields[run];
        s.result = fields[run + 1];
        list.push_back(std::move(s));
    }
    if (rc < 0) {
        set_error(error, "Cannot read " + path);
        return 1;
    }
    return 0;
}

}  // namespace taskstore
