/*
 * Turns the full paths of a run's two local sides into open folders and entry names, and lists,
 * copies and deletes through those handles. A path is cut into names below its side's root, then
 * walked from a duplicate of the root held in st.local_root, slot 0 for the source and 1 for the
 * destination. Copy and delete need the parent folder plus a name and run inside
 * sock_run_local_work, while listing opens the folder itself.
 */
#include "engine/sync/sync_local.h"

#include <cerrno>

#include "base/paths.h"
#include "base/tree_copy.h"
#include "base/tree_delete.h"
#include "engine/client/transfer_utils.h"
#include "engine/net/local_work.h"
#include "platform/error_text.h"

namespace engine {

namespace {

// The names of `path` below the side's root, one by one.
int names_below_root(const std::string& root, const std::string& path, std::vector<std::string>* names,
                     std::string* error) {
    std::string relative;
    if (path_relative_to(path, root, relative) != 0) {
        set_error(error, "The local path " + path + " is outside the folder " + root + " of the run");
        errno = EINVAL;
        return 1;
    }
    names->clear();
    // Empty pieces are dropped, so "a//b/" gives a and b, and an empty relative path gives no
    // names. For "a/b" start goes 0, 2, 4 and the loop ends, as 4 is past the size 3.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) names->push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

// Walks from the side's root (opened on first use) through `names`.
int walk(SyncRunState& st, bool dest_side, const std::vector<std::string>& names, bool create, LocalFolder* out,
         std::string* error) {
    LocalFolder& root = st.local_root[dest_side ? 1 : 0];
    if (!root.is_open() && root.open(dest_side ? st.dest_root : st.source_root, create, error) != 0) return 1;
    // The walk moves on a duplicate, so the held root stays in place for the next path.
    if (root.duplicate(out, error) != 0) return 1;
    for (const std::string& name : names) {
        LocalFolder next;
        // The next folder is opened relative to *out before it replaces *out. After a failure *out
        // may be a folder halfway down, so callers use it only on 0.
        if ((create ? out->make(name, 0777, &next, nullptr, error) : out->enter(name, &next, error)) != 0) return 1;
        *out = std::move(next);
    }
    return 0;
}

}  // namespace

int sync_local_folder(SyncRunState& st, bool dest_side, const std::string& path, bool create, LocalFolder* folder,
                      std::string* error) {
    std::vector<std::string> names;
    if (names_below_root(dest_side ? st.dest_root : st.source_root, path, &names, error) != 0) return 1;
    return walk(st, dest_side, names, create, folder, error);
}

int sync_local_parent(SyncRunState& st, bool dest_side, const std::string& path, bool create, LocalFolder* parent,
                      std::string* name, std::string* error) {
    std::vector<std::string> names;
    if (names_below_root(dest_side ? st.dest_root : st.source_root, path, &names, error) != 0) return 1;
    // The root has no parent inside the run, so it can't be copied or deleted as an entry.
    if (names.empty()) {
        set_error(error, "The local path " + path + " is the folder of the run itself, not an entry in it");
        errno = EINVAL;
        return 1;
    }
    *name = names.back();
    names.pop_back();
    return walk(st, dest_side, names, create, parent, error);
}

int sync_local_list(SyncRunState& st, bool dest_side, const FileEntry& folder, FileEntryList& listing,
                    std::string* error) {
    LocalFolder open;
    if (sync_local_folder(st, dest_side, folder.full_path, false, &open, error) != 0) return 1;
    if (xfer_local_list_open(listing, open, folder.full_path, folder.state, "") != 0) {
        set_error(error, "Cannot list folder " + folder.full_path);
        return 1;
    }
    return 0;
}

int sync_local_copy(SyncRunState& st, bool back, const std::string& from, const std::string& to, std::string* error) {
    LocalFolder from_parent, to_parent;
    std::string from_name, to_name;
    // With `back` the destination side is read and the source side written. The origin is opened
    // first and without `create`, so a missing origin folder fails before folders are made for the
    // target.
    if (sync_local_parent(st, back, from, false, &from_parent, &from_name, error) != 0 ||
        sync_local_parent(st, !back, to, true, &to_parent, &to_name, error) != 0)
        return 1;
    // Starts as failure, so work that never ran is not reported as done.
    int rc = 1;
    sock_run_local_work([&] { rc = folder_copy_entry(from_parent, from_name, to_parent, to_name, error, &st.stop); });
    return rc;
}

int sync_local_delete(SyncRunState& st, const std::string& path, std::string* error) {
    LocalFolder parent;
    std::string name;
    // The side is fixed to the destination, so a path under the source root alone is refused.
    if (sync_local_parent(st, true, path, false, &parent, &name, error) != 0) return 1;
    int rc = 1;
    sock_run_local_work([&] { rc = folder_delete_entry(parent, name, nullptr, error, &st.stop); });
    return rc;
}

}  // namespace engine
