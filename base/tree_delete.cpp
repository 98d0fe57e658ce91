#include "base/tree_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "base/wildcard.h"

namespace engine {
namespace {

int fail(std::string* error, const std::string& what, const std::string& path, int err) {
    if (error) *error = what + " " + path + ": " + std::strerror(err);
    return 1;
}

bool kept(const std::string& name, const TextItemList* keep) {
    if (!keep) return false;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const TextItem* t = keep->first; t; t = t->next)
        if (wild_match(upper, t->text)) return true;
    return false;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

int path_expand_folder(FileEntry* folder, FileEntryList& list, const TextItemList* keep, std::uint32_t mark,
                       std::string* error) {
    if (!folder) return 1;
    const std::string& base = folder->full_path;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(error, "Cannot list folder", base, errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        int err = errno;
        ::close(fd);
        return fail(error, "Cannot list folder", base, err);
    }
    std::vector<FileEntry*> added;
    auto undo = [&] {
        for (FileEntry* e : added) list_remove_entry(e, list);
        return 1;
    };
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno != 0) {
                fail(error, "Cannot list folder", base, errno);
                return undo();
            }
            break;
        }
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string full;
        if (path_append_component(full, base, name, error) != 0) return undo();
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(error, "Cannot examine", full, errno);
            return undo();
        }
        FileEntry* child = list_insert_entry_before(list, folder);
        added.push_back(child);
        child->name = std::move(name);
        child->full_path = std::move(full);
        child->type = S_ISDIR(st.st_mode) ? ENTRY_FOLDER : S_ISREG(st.st_mode) ? ENTRY_FILE : ENTRY_LINK;
        if (kept(child->name, keep)) child->state = mark;
    }
    return 0;
}

int path_delete_entries(const FileEntryList& entries, const TextItemList* keep, std::string* error) {
    FileEntryList work;
    for (const FileEntry* e = entries.first; e; e = e->next) file_entry_copy(*list_append_entry(work), *e);

    while (work.first) {
        FileEntry* e = work.first;
        if (e->state == ENTRY_STATE_KEEP) {
            list_remove_entry(e, work);
            continue;
        }
        if (e->state == ENTRY_STATE_EXPANDED) {  // its children are handled
            if (::rmdir(e->full_path.c_str()) != 0) return fail(error, "Cannot remove folder", e->full_path, errno);
            list_remove_entry(e, work);
            continue;
        }
        if (e->type != ENTRY_FILE) {
            // Only a real folder is entered; a link to one is deleted as the link it is.
            struct stat st;
            if (::lstat(e->full_path.c_str(), &st) != 0) return fail(error, "Cannot delete", e->full_path, errno);
            if (S_ISDIR(st.st_mode)) {
                if (path_expand_folder(e, work, keep, ENTRY_STATE_KEEP, error) != 0) return 1;
                e->state = ENTRY_STATE_EXPANDED;
                continue;
            }
        }
        if (::unlink(e->full_path.c_str()) != 0) return fail(error, "Cannot delete file", e->full_path, errno);
        list_remove_entry(e, work);
    }
    return 0;
}

}  // namespace engine
