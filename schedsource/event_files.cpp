#include "schedsource/event_files.h"

#include <map>
#include <set>
#include <tuple>

#include "base/paths.h"
#include "platform/passing_error.h"
#include "platform/path_walk.h"
#include "platform/tree_files.h"
#include "platform/unique_fd.h"

namespace sched {

std::string trig_watched_folder(const taskstore::TaskDefinition& def) {
    std::string folder = def.folder;
    engine::path_normalize_local(folder);
    return folder;
}

bool trig_file_in_folder(const taskstore::TaskDefinition& def, const std::string& name, const std::string& path) {
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path == watched_path(trig_watched_folder(def), name);
}

MovedFiles trig_follow_moved_files(const taskstore::TaskDefinition& def, const std::vector<JournalEvent*>& events) {
    MovedFiles out;
    const std::string folder = trig_watched_folder(def);
    const UniqueFd root(path_walk_open(folder, PathEnd::Folder));
    if (root.get() < 0) return out;
    std::vector<JournalEvent*> lost, found;
    for (JournalEvent* e : events) {
        FileIdentity now;
        if (!e->file_id_known || !e->file_id.lasting()) continue;
        const bool there = tree_name_kind_at(root.get(), e->name, &now) == NameKind::File && now == e->file_id;
        (there ? found : lost).push_back(e);
    }
    // A rename that the service before this one wrote down as a new entry and had not yet written off the old one
    // (a kill in between) leaves both: the old one is that file's event twice.
    // Looked up by identity and kind, not compared each with each: a start with many waiting events stays quick.
    std::set<std::tuple<FileIdentity, int, bool>> there;
    for (const JournalEvent* f : found) there.emplace(f->file_id, f->type, f->pending);
    std::set<FileIdentity> wanted;
    std::set<const JournalEvent*> twice;
    for (JournalEvent* e : lost) {
        if (there.count({e->file_id, e->type, e->pending})) {
            out.twice.push_back(e);
            twice.insert(e);
        } else {
            wanted.insert(e->file_id);
        }
    }
    const std::map<FileIdentity, std::string> names = tree_find_files(root.get(), wanted);
    for (JournalEvent* e : lost) {
        const auto name = names.find(e->file_id);
        if (name == names.end() || twice.count(e)) continue;
        out.moved.emplace_back(e, std::exchange(e->name, name->second));
        e->path = watched_path(folder, name->second);
    }
    return out;
}

std::vector<JournalEvent*> trig_name_files(const taskstore::TaskDefinition& def,
                                           const std::vector<JournalEvent*>& events) {
    const UniqueFd root(path_walk_open(trig_watched_folder(def), PathEnd::Folder));
    std::vector<JournalEvent*> nameless;
    for (JournalEvent* e : events) {
        if (root.get() >= 0 && tree_name_kind_at(root.get(), e->name, &e->file_id) == NameKind::File)
            e->file_id_known = true;
        else
            nameless.push_back(e);
    }
    return nameless;
}

bool trig_run_file_unchanged(const RunRecord& r, std::string* why, int* error) {
    if (error) *error = 0;
    if (r.triggered != 1 || r.event_type == trig_event_text(taskstore::TRIG_DELETE)) return true;
    // The name its monitor keeps current: the file where it is now, whatever renames it had inside the folder.
    const std::string folder = trig_watched_folder(*r.def);
    const std::string name = r.file->name();
    const std::string path = watched_path(folder, name);
    if (!r.file->id_known()) {
        *why = "its folder event does not say which file " + path + " was";
        return false;
    }
    std::string reason;
    const UniqueFd root(path_walk_open(folder, PathEnd::Folder, &reason));
    if (root.get() < 0) {
        if (error) *error = errno;
        *why = "its folder " + folder + " cannot be opened: " + reason;
        return false;
    }
    const FileIdentity id = r.file->id();
    // A look that failed for want of descriptors or memory refuses nothing: the run is made again later.
    const auto short_of = [&](int err) {
        if (error) *error = err;
        *why = "the file " + path + " could not be looked at: " + passing_error_text(err);
        return false;
    };
    FileIdentity now;
    const NameKind kind = tree_name_kind_at(root.get(), name, &now);
    const int gone_err = kind == NameKind::Gone ? errno : 0;  // ENOENT: nothing under its name (ELOOP: a link)
    if (kind == NameKind::File && now == id) return true;
    if (error_is_passing(gone_err)) return short_of(gone_err);
    // Renamed by a change its monitor has not read yet: the very file, found by its identity (one walk, no link
    // followed), is named where it is (the monitor's later report of that rename then leaves the name as it is).
    if (id.lasting()) {
        int short_err = 0;
        const std::map<FileIdentity, std::string> names = tree_find_files(root.get(), {id}, &short_err);
        if (!names.empty()) {
            r.file->rename(names.begin()->second);
            return true;
        }
        if (short_err != 0) return short_of(short_err);
    }
    if (gone_err == ENOENT) {
        // Nowhere in the tree: it left (deleted, or moved out) before its run.
        if (error) *error = ENOENT;
        *why = "the file " + path + " left the watched folder before its run";
        return false;
    }
    *why = "the file " + path + " is no longer the file its folder event saw";
    return false;
}

}  // namespace sched
