/*
 * Deletes files and folder trees depth first. The list function splits each path into a parent
 * folder and a last name, opens the parent and hands both to the recursive function, which calls
 * itself for the children before it removes their folder. The keep patterns and the stop request
 * go down through every level, and the first non-zero result ends the whole walk, so later list
 * entries are not tried.
 */
#include "base/tree_delete.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/wildcard.h"
#include "platform/error_text.h"

namespace engine {
namespace {

int fail(std::string* error, const std::string& what, const std::string& path, int err) {
    set_error(error, what + " " + path + ": " + std::strerror(err));
    return 1;
}

// Only a to z are folded, and the pattern is used as written: "notes.txt" becomes "NOTES.TXT",
// which "*.TXT" matches and "*.txt" does not.
bool kept(const std::string& name, const TextItemList* keep) {
    if (!keep) return false;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const TextItem* t = keep->first; t; t = t->next)
        if (wild_match(upper, t->text)) return true;
    return false;
}

}  // namespace

int folder_delete_entry(const LocalFolder& parent, const std::string& name, const TextItemList* keep,
                        std::string* error, const StopRequest* stop) {
    if (stop_asked(stop)) return fail(error, "Cannot delete", parent.path_of(name), ECANCELED);
    struct stat st {};
    if (parent.stat(name, &st, error) != 0) return 1;
    if (!S_ISDIR(st.st_mode)) return parent.remove_file(name, error);
    LocalFolder folder;
    std::vector<LocalFolderEntry> children;
    if (parent.enter(name, &folder, error) != 0 || folder.list(&children, error) != 0) return 1;
    for (const LocalFolderEntry& child : children) {
        // Only children are tested, so a pattern never spares the entry the caller named.
        if (kept(child.name, keep)) continue;
        if (folder_delete_entry(folder, child.name, keep, error, stop) != 0) return 1;
    }
    return parent.remove_folder(name, error);
}

int path_delete_entries(const FileEntryList& entries, const TextItemList* keep, std::string* error,
                        const StopRequest* stop) {
    for (const FileEntry* e = entries.first; e; e = e->next) {
        std::string path = e->full_path;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // "/a/b//" has been trimmed to "/a/b": cut is 2, the parent "/a", the name "b". "/b" gives
        // cut 0 and the parent "/"; a bare "b" is taken from ".".
        const std::size_t cut = path.rfind('/');
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        if (!local_folder_name_ok(name)) return fail(error, "Cannot delete", e->full_path, EINVAL);
        // The folder that holds the entry is the one the caller named; below it nothing is followed.
        LocalFolder parent;
        if (parent.open(cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut), false, error) != 0)
            return 1;
        if (folder_delete_entry(parent, name, keep, error, stop) != 0) return 1;
    }
    return 0;
}

}  // namespace engine
