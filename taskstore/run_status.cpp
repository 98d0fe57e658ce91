#include "taskstore/run_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace taskstore {

const char* const RUN_STATUS_NAME = "tarvosched.lastrun";

namespace {

constexpr const char* MARKER_HEADER = "RUNSTATUS+!~*#$";
constexpr const char* MARKER_ENTRY = "LASTRUN+!~*#$";
constexpr const char* FORMAT_VERSION = "1";
constexpr int ENTRY_LINES = 8;
constexpr mode_t RUN_STATUS_MODE = 0640;  // as the store: the group reads

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool same_task(const TaskRunStatus& s, int kind, const TaskDefinition& def) {
    const std::string& folder = kind == RUN_STATUS_TRIGGERED ? def.folder : std::string();
    return s.kind == kind && s.name == def.name && s.program == def.program && s.arguments == def.arguments &&
           s.user == def.user && s.folder == folder;
}

// One line of the file: no line end, no NUL, within the line length.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (text.size() > STORE_LINE_MAX) text.resize(STORE_LINE_MAX);
    return text;
}

}  // namespace

const TaskRunStatus* run_status_find(const RunStatusList& list, int kind, const TaskDefinition& def) {
    for (const TaskRunStatus& s : list)
        if (same_task(s, kind, def)) return &s;
    return nullptr;
}

void run_status_record(RunStatusList& list, int kind, const TaskDefinition& def, const std::string& started,
                       const std::string& result) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const TaskRunStatus& s) { return same_task(s, kind, def); }),
        list.end());
    TaskRunStatus s;
    s.kind = kind;
    s.name = def.name;
    s.program = def.program;
    s.arguments = def.arguments;
    s.user = def.user;
    if (kind == RUN_STATUS_TRIGGERED) s.folder = def.folder;
    s.started = started;
    s.result = one_line(result);
    list.insert(list.begin(), std::move(s));
    if (list.size() > RUN_STATUS_KEEP) list.resize(RUN_STATUS_KEEP);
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
        s.arguments = fields[3];
        s.user = fields[4];
        s.folder = fields[5];
        s.started = fields[6];
        s.result = fields[7];
        if (list.size() < RUN_STATUS_KEEP) list.push_back(std::move(s));
    }
    if (rc < 0) {
        set_error(error, "Cannot read " + path);
        return 1;
    }
    return 0;
}

}  // namespace taskstore
