#include "engine/ops/local_file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ops/list_ops.h"
#include "base/paths.h"
#include "base/sys_helpers.h"
#include "base/tree_copy.h"
#include "base/tree_delete.h"
#include "engine/client/download_target.h"
#include "platform/local_folder.h"
#include "platform/path_walk.h"
#include "platform/unique_fd.h"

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

bool is_dir(const std::string& path) { return path_is_dir(path) == 1; }

// One source of a move or copy: the folder it lies in, held open, and its name there (taken as it is: a name a
// listing gave may hold '\', which is no separator).
struct Source {
    std::shared_ptr<const LocalFolder> folder;
    std::string name;
    std::string path() const { return folder->path_of(name); }
};

// The sources a name stands for: itself, or the files a wildcard in its last component selects, each in the
// folder the name lies in (`held` when the caller holds it, else opened by the name's path) and listed there.
// False with *why when there is none.
bool expand_sources(const std::string& from, const std::shared_ptr<const LocalFolder>& held,
                    std::vector<Source>& sources, std::string& why) {
    std::shared_ptr<const LocalFolder> folder = held;
    if (!folder) {
        auto opened = std::make_shared<LocalFolder>();
        if (opened->open(parent_of(from), false, &why) != 0) return false;
        folder = std::move(opened);
    }
    if (!local_has_wildcard(from)) {
        sources.push_back({folder, name_of(from)});
        return true;
    }
    std::vector<LocalMatch> matches;
    if (!local_select_open(*folder, name_of(from), false, matches)) {
        why = "the folder " + folder->path() + " cannot be listed: " + std::strerror(errno);
        return false;
    }
    for (const LocalMatch& m : matches) sources.push_back({folder, m.name});
    if (sources.empty()) why = "no file matches " + name_of(from);
    return !sources.empty();
}

// Moves one item to `target`: a rename where possible, else a copy (to `copy_to`, which is the
// target or the folder that receives it) and the removal of the source.
bool move_one(const Source& from, const std::string& target, const std::string& copy_to, const StopRequest* stop,
              std::string& why) {
    struct stat st {};
    if (from.folder->stat(from.name, &st) != 0) {
        why = from.path() + ": " + std::strerror(errno);
        return false;
    }
    // The target's folder by the link rule (platform/path_walk.h).
    std::string target_name, reason;
    const UniqueFd target_folder(path_walk_open_parent(target, &target_name, &reason));
    if (target_folder.get() < 0) {
        why = target + ": " + reason;
        return false;
    }
    // A link of this account's is not renamed to where another account could move it: the copy gives it to that
    // account, or refuses it.
    if (!tree_link_exposed(from.folder->fd(), st, target_folder.get())) {
        if (::renameat(from.folder->fd(), from.name.c_str(), target_folder.get(), target_name.c_str()) == 0)
            return true;
        if (errno != EXDEV && errno != ENOTEMPTY && errno != EEXIST && errno != EISDIR && errno != ENOTDIR) {
            why = target + ": " + std::strerror(errno);
            return false;
        }
    }
    if (sys_shell_copy_entry(*from.folder, from.name, copy_to, &why, stop) != 0) return false;
    // A stop after the copy keeps the source: nothing is lost, the copy is whole.
    return !stop_asked(stop) && folder_delete_entry(*from.folder, from.name, nullptr, &why) == 0;
}

bool copy_one(const Source& from, const std::string&, const std::string& copy_to, const StopRequest* stop,
              std::string& why) {
    return sys_shell_copy_entry(*from.folder, from.name, copy_to, &why, stop) == 0;
}

using OneFn = bool (*)(const Source& from, const std::string& target, const std::string& copy_to,
                       const StopRequest* stop, std::string& why);

// Every source of `from` to `to`. The destination of a pattern is a folder, made when missing (never a file named
// after it, whatever number of files the pattern selects); the destination of one name is a folder when one is
// there, else the name the item gets. False with *why on the first failure.
bool for_each_source(const std::string& from, const std::shared_ptr<const LocalFolder>& held, const std::string& to,
                     OneFn one, const StopRequest* stop, std::string& why) {
    std::vector<Source> sources;
    if (!expand_sources(from, held, sources, why)) return false;
    const bool pattern = local_has_wildcard(from);
    if (pattern) {
        LocalFolder made;
        if (made.open(to, true, &why) != 0) return false;
    }
    const bool into = pattern || is_dir(to);
    for (const Source& s : sources) {
        const std::string target = into ? join(to, s.name) : to;
        if (target == s.path()) {
            why = "it is the same item";
            return false;
        }
        if (stop_asked(stop)) {
            why = "stopped";
            return false;
        }
        if (!one(s, target, into ? to : target, stop, why)) return false;
    }
    return true;
}

// The end line of a move or copy: its success, or its failure with the reason.
int local_outcome(bool done, const char* verb, const char* did, const std::string& from, const std::string& to,
                  const std::string& why, LogCallback log_cb, void* log_user) {
    if (!done) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not %s local item %s to %s: %s", verb, from.c_str(),
                   to.c_str(), why.empty() ? "unknown failure" : why.c_str());
        return 1;
    }
    engine_log(log_cb, log_user, LOG_INFO, "Successfully %s local item %s to %s", did, from.c_str(), to.c_str());
    return 0;
}

// Renames `from` to `to` (a name that is free), each in its folder opened by the link rule: "" or the reason.
std::string rename_free(const std::string& from, const std::string& to) {
    std::string from_name, to_name, reason;
    const UniqueFd from_folder(path_walk_open_parent(from, &from_name, &reason));
    if (from_folder.get() < 0) return from + ": " + reason;
    const UniqueFd to_folder(path_walk_open_parent(to, &to_name, &reason));
    if (to_folder.get() < 0) return to + ": " + reason;
    struct stat st {};
    if (::fstatat(from_folder.get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return from + ": " + std::strerror(errno);
    if (tree_link_exposed(from_folder.get(), st, to_folder.get()))
        return from + ": it is a symbolic link of this account's, and other accounts can change the folder it would "
                      "be renamed into";
    if (::renameat2(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL) return std::strerror(errno);
    // A file system without no-replace renames: check, then rename.
    struct stat target {};
    if (::fstatat(to_folder.get(), to_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) return std::strerror(EEXIST);
    if (::renameat(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str()) != 0)
        return std::strerror(errno);
    return {};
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
        const bool dir = link ? path_walk_stat_at(folder.fd(), e.name, &target) == 0 && S_ISDIR(target.st_mode)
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
    // The folders of both names by the link rule (platform/path_walk.h); the entries themselves are renamed, never
    // followed.
    const std::string why = rename_free(from, to);
    if (!why.empty()) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not rename local item %s to %s: %s", from.c_str(),
                   to.c_str(), why.c_str());
        return 1;
    }
    engine_log(log_cb, log_user, LOG_INFO, "Successfully renamed local item %s to %s", from.c_str(), to.c_str());
    return 0;
}

int local_move(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user,
               const StopRequest* stop, const std::shared_ptr<const LocalFolder>& from_folder) {
    std::string why;
    const bool done = for_each_source(from, from_folder, to, move_one, stop, why);
    return local_outcome(done, "move", "moved", from, to, why, log_cb, log_user);
}

int local_copy(const std::string& from, const std::string& to, LogCallback log_cb, void* log_user,
               const StopRequest* stop, const std::shared_ptr<const LocalFolder>& from_folder) {
    std::string why;
    const bool done = for_each_source(from, from_folder, to, copy_one, stop, why);
    return local_outcome(done, "copy", "copied", from, to, why, log_cb, log_user);
}

}  // namespace engine
