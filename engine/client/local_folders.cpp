#include "engine/client/local_folders.h"

namespace engine {

int xfer_local_tree_open(LocalTree& tree, const std::string& path, bool create, std::string* error) {
    tree.root_path = path;
    if (tree.root.open(path, create, error) == 0) return 0;
    tree.root_path.clear();
    return 1;
}

bool xfer_local_tree_holds(const LocalTree& tree, const std::string& path) {
    const std::string& root = tree.root_path;
    if (!tree.root.is_open() || root.empty() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

int xfer_local_tree_folder(const LocalTree& tree, const std::string& path, bool create, LocalFolder* folder,
                           std::string* error) {
    if (!xfer_local_tree_holds(tree, path)) {
        if (error) *error = "Cannot open folder " + path + ": it is not below " + tree.root_path;
        return 1;
    }
    if (tree.root.duplicate(folder, error) != 0) return 1;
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

}  // namespace engine
