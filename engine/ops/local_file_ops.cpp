#include "engine/ops/local_file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ops/list_ops.h"
#include "base/sys_helpers.h"
#include "base/tree_delete.h"
#include "engine/client/download_target.h"
#include "platform/local_folder.h"

namespace engine {

namespace {

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One source of a move or copy: the folder it lies in, held open, and its name there (taken as it is: a name a
// listing gave may hold '\', which is no separator).
struct Source {
    std::shared_ptr<const LocalFolder> folder;
    std::string name;
    std::string path() const { return folder->path_of(name); }
};

// The sources a name stands for: itself, or the files a wildcard in its last component selects, each in the
// folder the name lies in (`held` when the caller holds it, else opened by the name's path) and listed there.
bool expand_sources(const std::string& from, const std::shared_ptr<const LocalFolder>& held,
                    std::vector<Source>& sources) {
    std::shared_ptr<const LocalFolder> folder = held;
    if (!folder) {
        auto opened = std::make_shared<LocalFolder>();
        if (opened->open(parent_of(from), false) != 0) return false;
        folder = std::move(opened);
    }
    if (!local_has_wildcard(from)) {
        sources.push_back({folder, name_of(from)});
        return true;
    }
    std::vector<LocalMatch> matches;
    if (!local_select_open(*folder, name_of(from), false, matches)) return false;
    for (const LocalMatch& m : matches) sources.push_back({folder, m.name});
    return !sources.empty();
}

// Moves one item to `target`: a rename where possible, else a copy (to `copy_to`, which is the
// target or the folder that receives it) and the removal of the source.
bool move_one(const Source& from, const std::string& target, const std::string& copy_to, const StopRequest* stop) {
    struct stat st {};
    if (from.folder->stat(from.name, &st) != 0) return false;
    if (::renameat(from.folder->fd(), from.name.c_str(), AT_FDCWD, target.c_str()) == 0) return true;
    if (errno != EXDEV && errno != ENOTEMPTY && errno != EEXIST && errno != EISDIR && errno != ENOTDIR) return false;
    if (sys_shell_copy_entry(*from.folder, from.name, copy_to, nullptr, stop) != 0) return false;
    // A stop after the copy keeps the source: nothing is lost, the copy is whole.
    return !stop_asked(stop) && folder_delete_entry(*from.folder, from.name, nullptr) == 0;
}

bool copy_one(const Source& from, const std::string&, const std::string& copy_to, const StopRequest* stop) {
    return sys_shell_copy_entry(*from.folder, from.name, copy_to, nullptr, stop) == 0;
}

using OneFn = bool (*)(const Source& from, const std::string& target, const std::string& copy_to,
                       const StopRequest* stop);

int for_each_source(const std::string& from, const std::shared_ptr<const LocalFolder>& held, const std::string& to,
                    OneFn one, const StopRequest* stop) {
    std::vector<Source> sources;
    if (!expand_sources(from, held, sources)) return 1;
    bool into = sources.size() > 1 || is_dir(to);
    if (sources.size() > 1 && !is_dir(to)) return 1;
    for (const Source& s : sources) {
        std::string target = into ? join(to, s.name) : to;
        if (target == s.path() || stop_asked(stop) || !one(s, target, into ? to : target, stop)) return 1;
    }
    return 0;
}

}  // namespace

bool local_has_wildcard(const std::string& name) { return name_of(name).find_first_of("*?") != std::string::npos; }

bool local_select_open(const LocalFolder& folder, const std::string& pattern, bool folders,
                       std::vector<LocalMatch>& out) {
    std::vector<LocalFolderEntry> entries;
    if (folder.list(&entries) != 0) return false;
    std::vector<LocalMatch> found;
    for (const LocalFolderEntry& e : entries) {
        if (!wild_select(pattern, e.name) || dl_is_partial_name(e.name)) continue;
        const bool link = S_ISLNK(e.st.st_mode);
        struct stat target {};
        const bool dir = link ? ::fstatat(folder.fd(), e.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)
                              : S_ISDIR(e.st.st_mode);
        if (dir == folders) found.push_back({e.name, dir, link});
    }
    std::sort(found.begin(), found.end(), [](const LocalMatch& a, const LocalMatch& b) { return a.name < b.name; });
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool local_select(const std::string& folder, const std::string& pattern, bool folders, std::vector<LocalMatch>& out) {
    LocalFolder open;
    return open.open(folder, false) == 0 && local_select_open(open, pattern, folders, out);
}

int local_rename(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user) {
    struct stat st {};
    bool ok = lstat(from.c_str(), &st) == 0;
    if (ok) {
        ok = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
        if (!ok && errno == EINVAL) {
            // A file system without no-replace renames: check, then rename.
            struct stat target {};
            ok = lstat(to.c_str(), &target) != 0 && ::rename(from.c_str(), to.c_str()) == 0;
        }
    }
    if (!ok) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not rename local item %s to %s", from.c_str(),
                   to.c_str());
        return 1;
    }
    engine_log(log_cb, log_user, LOG_INFO, "Successfully renamed local item %s to %s", from.c_str(), to.c_str());
    return 0;
}

int local_move(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user,
               const StopRequest* stop, const std::shared_ptr<const LocalFolder>& from_folder) {
    if (for_each_source(from, from_folder, to, move_one, stop) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not move local item %s to %s", from.c_str(), to.c_str());
        return 1;
    }
    engine_log(log_cb, log_user, LOG_INFO, "Successfully moved local item %s to %s", from.c_str(), to.c_str());
    return 0;
}

int local_copy(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user,
               const StopRequest* stop, const std::shared_ptr<const LocalFolder>& from_folder) {
    if (for_each_source(from, from_folder, to, copy_one, stop) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not copy local item %s to %s", from.c_str(), to.c_str());
        return 1;
    }
    engine_log(log_cb, log_user, LOG_INFO, "Successfully copied local item %s to %s", from.c_str(), to.c_str());
    return 0;
}

}  // namespace engine
