/*
 * Opens local folders and files for transfers, working from open folders where it can.
 * xfer_local_tree_open sets up a tree's root, from which xfer_local_tree_folder walks down to a
 * folder below it. The functions taking a FileEntry use the folder it holds, or else split its
 * full path at the last slash.
 */
#include "engine/client/local_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/time_text.h"
#include "platform/error_text.h"

namespace engine {

int xfer_local_tree_open(LocalTree& tree, const std::string& path, bool create, std::string* error,
                         const LocalFolder* held_parent) {
    tree.root_path = path;
    // Without a slash rfind gives npos, and npos + 1 is 0: the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    const int r = held_parent ? (create ? held_parent->make(name, 0777, &tree.root, nullptr, error)
                                        : held_parent->enter(name, &tree.root, error))
                              : tree.root.open(path, create, error);
    if (r == 0) return 0;
    // An empty root path makes xfer_local_tree_holds refuse every path after a failed open.
    tree.root_path.clear();
    return 1;
}

bool xfer_local_tree_holds(const LocalTree& tree, const std::string& path) {
    const std::string& root = tree.root_path;
    if (!tree.root.is_open() || root.empty() || path.compare(0, root.size(), root) != 0) return false;
    // The prefix must end at a folder boundary: root "/a/b" holds "/a/b" and "/a/b/c" but not
    // "/a/bc". A root ending in a slash, such as "/", has its boundary already.
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

int xfer_local_tree_folder(const LocalTree& tree, const std::string& path, bool create, LocalFolder* folder,
                           std::string* error) {
    if (!xfer_local_tree_holds(tree, path)) {
        set_error(error, "Cannot open folder " + path + ": it is not below " + tree.root_path);
        return 1;
    }
    if (tree.root.duplicate(folder, error) != 0) return 1;
    // For the root itself the loop does not run and the duplicate is the answer. Repeated or
    // trailing slashes are skipped, and on failure *folder stays at the last folder reached.
    for (std::size_t start = tree.root_path.size(); start < path.size();) {
        if (path[start] == '/') {
            ++start;
            continue;
        }
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end;
        LocalFolder next;
        const int r = create ? folder->make(name, 0777, &next, nullptr, error) : folder->enter(name, &next, error);
        if (r != 0) return 1;
        *folder = std::move(next);
    }
    return 0;
}

UniqueFd xfer_local_source_open(const FileEntry& local, std::string* error) {
    const std::string name = file_entry_local_name(local);
    if (local.folder) return local.folder->open_file(name, O_RDONLY, 0, error);
    const std::size_t cut = local.full_path.rfind('/');
    // "f" gives ".", "/f" gives "/", and "/a/f" gives "/a".
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : local.full_path.substr(0, cut);
    LocalFolder folder;
    if (folder.open(parent, false, error) != 0) return UniqueFd();
    return folder.open_named_file(name, error);
}

bool xfer_local_beside_exists(const FileEntry& local, const std::string& name) {
    struct stat st {};
    if (local.folder) return local.folder->stat(name, &st) == 0;
    const std::size_t cut = local.full_path.rfind('/');
    // Keeping the slash (cut + 1) makes "/f" with name "g" into "/g" without a special case for
    // the root.
    return xfer_local_exists(cut == std::string::npos ? name : local.full_path.substr(0, cut + 1) + name) != 0;
}

}  // namespace engine
