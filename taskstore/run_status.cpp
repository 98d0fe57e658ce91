#include "taskstore/run_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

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
constexpr const char* FORMAT_VERSION = "2";  // "1": the arguments as the task held them
constexpr int ENTRY_LINES = 8;
constexpr mode_t RUN_STATUS_MODE = 0640;  // as the store: the group reads

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// One line of the file: no line end, no NUL, within the line length.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (text.size() > STORE_LINE_MAX) text.resize(STORE_LINE_MAX);
    return text;
}

// What a task of a kind runs, as an entry keeps it (without its run).
TaskRunStatus identity_of(int kind, const TaskDefinition& def) {
    TaskRunStatus s;
    s.kind = kind;
    s.name = one_line(def.name);
    s.program = one_line(def.program);
    s.arguments = one_line(cmdline_display(def.arguments));
    s.user = one_line(def.user);
    if (kind == RUN_STATUS_TRIGGERED) s.folder = one_line(def.folder);
    return s;
}

bool same_identity(const TaskRunStatus& a, const TaskRunStatus& b) {
    return a.kind == b.kind && a.name == b.name && a.program == b.program && a.arguments == b.arguments &&
           a.user == b.user && a.folder == b.folder;
}

std::vector<const TaskDefinition*> tasks_of(const TaskLists& lists, int kind) {
    std::vector<const TaskDefinition*> tasks;
    if (kind == RUN_STATUS_TRIGGERED) {
        for (const TriggeredTask* t = lists.triggered.first; t; t = t->next) tasks.push_back(&t->def);
    } else {
        for (const ScheduledTask* t = lists.scheduled.first; t; t = t->next) tasks.push_back(&t->def);
    }
    return tasks;
}

// The entries (positions in the list, newest first) that the tasks of one kind and name (in their
// order) take: the only task of a name takes the newest entry of that name, whatever version of it
// ran; of several, a task takes the entry of exactly what it runs, then each task still without one
// takes the newest entry of that name left. -1: none.
std::vector<long> match_group(const RunStatusList& list, const std::vector<long>& entries,
                              const std::vector<TaskRunStatus>& tasks) {
    std::vector<long> taken(tasks.size(), -1);
    std::vector<bool> used(entries.size(), false);
    for (std::size_t t = 0; t < tasks.size() && tasks.size() > 1; ++t)
        for (std::size_t e = 0; e < entries.size(); ++e)
            if (!used[e] && same_identity(list[static_cast<std::size_t>(entries[e])], tasks[t])) {
                taken[t] = entries[e];
                used[e] = true;
                break;
            }
    std::size_t next = 0;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        if (taken[t] >= 0) continue;
        while (next < entries.size() && used[next]) ++next;
        if (next == entries.size()) break;
        taken[t] = entries[next];
        used[next] = true;
    }
    return taken;
}

}  // namespace

const TaskRunStatus* run_status_find(const RunStatusList& list, const TaskLists& lists, int kind,
                                     const TaskDefinition& def) {
    const TaskRunStatus wanted = identity_of(kind, def);
    std::vector<TaskRunStatus> tasks;
    std::size_t position = 0;
    bool listed = false;
    for (const TaskDefinition* task : tasks_of(lists, kind)) {
        if (task->name != def.name) continue;
        if (task == &def) {
            position = tasks.size();
            listed = true;
        }
        tasks.push_back(identity_of(kind, *task));
    }
    std::vector<long> entries;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == kind && list[i].name == wanted.name) entries.push_back(static_cast<long>(i));
    if (!listed) {
        for (long e : entries)
            if (same_identity(list[static_cast<std::size_t>(e)], wanted)) return &list[static_cast<std::size_t>(e)];
        return nullptr;
    }
    const long taken = match_group(list, entries, tasks)[position];
    return taken < 0 ? nullptr : &list[static_cast<std::size_t>(taken)];
}

void run_status_record(RunStatusList& list, int kind, const TaskDefinition& def, const std::string& started,
                       const std::string& result) {
    TaskRunStatus s = identity_of(kind, def);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TaskRunStatus& e) { return same_identity(e, s); }),
               list.end());
    s.started = one_line(started);
    s.result = one_line(result);
    list.insert(list.begin(), std::move(s));
}

bool run_status_prune(RunStatusList& list, const TaskLists& lists) {
    // Every entry's task, when it has one: what that task runs now.
    std::vector<std::optional<TaskRunStatus>> owner(list.size());
    for (int kind : {RUN_STATUS_SCHEDULED, RUN_STATUS_TRIGGERED}) {
        std::map<std::string, std::vector<TaskRunStatus>> tasks;  // by name, in their order
        for (const TaskDefinition* task : tasks_of(lists, kind)) tasks[task->name].push_back(identity_of(kind, *task));
        std::map<std::string, std::vector<long>> entries;  // by name, newest first
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == kind) entries[list[i].name].push_back(static_cast<long>(i));
        for (const auto& [name, named] : entries) {
            auto found = tasks.find(name);
            if (found == tasks.end()) continue;
            const std::vector<long> taken = match_group(list, named, found->second);
            for (std::size_t t = 0; t < taken.size(); ++t)
                if (taken[t] >= 0) owner[static_cast<std::size_t>(taken[t])] = found->second[t];
        }
    }
    RunStatusList kept;
    bool changed = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!owner[i]) {
            changed = true;
            continue;
        }
        TaskRunStatus s = std::move(*owner[i]);
        changed = changed || !same_identity(s, list[i]);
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
        for (const std::string* field : {&s.name, &s.program, &s.arguments, &s.user, &s.folder, &s.started, &s.result})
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
    int rc;
    while ((rc = reader.next(line)) > 0) {
        if (line != MARKER_ENTRY) continue;
        std::string fields[ENTRY_LINES];
        int got = 0;
        while (got < ENTRY_LINES && (rc = reader.next(fields[got])) > 0) ++got;
        if (got < ENTRY_LINES) break;
        TaskRunStatus s;
        s.kind = store_parse_int(fields[0]);
        s.name = fields[1];
        s.program = fields[2];
        s.arguments = hide_values ? cmdline_display(fields[3]) : fields[3];
        s.user = fields[4];
        s.folder = fields[5];
        s.started = fields[6];
        s.result = fields[7];
        list.push_back(std::move(s));
    }
    if (rc < 0) {
        set_error(error, "Cannot read " + path);
        return 1;
    }
    return 0;
}

}  // namespace taskstore
