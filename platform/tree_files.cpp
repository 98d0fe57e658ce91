/*
 * Finds out what names below an open folder refer to, and walks the tree for its regular files.
 * Paths are opened one part at a time from the root descriptor, so a link put in place of a folder
 * makes the step fail instead of leading elsewhere. A single statx helper then classifies the last
 * name and fills in the identity, change time and stamp. The walk and the search by identity build
 * on these same two steps and keep no state between calls.
 */
#include "platform/tree_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/passing_error.h"

#include <vector>

namespace {

// Seconds and the nanosecond remainder become one count: 2 s and 5 ns give 2000000005. The cast
// comes first so that the product is computed in 64 bits.
std::int64_t ns_of(const statx_timestamp& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The output pointers may be null and are written for a regular file alone; for other kinds the
// caller's values stay untouched. A failed statx gives Gone whatever its cause, so the cause is in
// errno.
NameKind kind_at(int dir_fd, const char* path, FileIdentity* id, std::int64_t* change_ns, FileStamp* stamp = nullptr,
                 int flags = 0) {
    struct statx st {};
    if (::statx(dir_fd, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | flags,
                STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME | STATX_SIZE | STATX_MTIME, &st) != 0)
        return NameKind::Gone;
    if (S_ISDIR(st.stx_mode)) return NameKind::Folder;
    if (!S_ISREG(st.stx_mode)) return NameKind::Other;
    if (id) {
        // Major goes in the upper 32 bits and minor in the lower: 8 and 1 give 0x800000001.
        // Without the widening cast the shift would be as wide as the type itself.
        id->device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
        id->inode = st.stx_ino;
        // The mask says whether the file system supplied a birth time; the 0 stored otherwise
        // makes lasting() false.
        id->born_ns = (st.stx_mask & STATX_BTIME) ? ns_of(st.stx_btime) : 0;
    }
    if (change_ns) *change_ns = ns_of(st.stx_ctime);
    if (stamp) *stamp = {static_cast<std::int64_t>(st.stx_size), ns_of(st.stx_mtime)};
    return NameKind::File;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The folder that holds the last name of `rel` below root_fd (opened as tree_open_folder does), and that name.
int open_parent(int root_fd, const std::string& rel, std::string* name) {
    // "a/b/c.txt" splits into folder "a/b" and name "c.txt"; a name without a slash is looked up
    // in the root itself.
    const std::size_t cut = rel.rfind('/');
    *name = cut == std::string::npos ? rel : rel.substr(cut + 1);
    return tree_open_folder(root_fd, cut == std::string::npos ? std::string() : rel.substr(0, cut));
}

}  // namespace

int tree_open_folder(int root_fd, const std::string& rel) {
    // Opening "." gives a descriptor of its own, with its own read position, so the loop can close
    // it at each step while root_fd stays the caller's.
    int fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t start = 0; fd >= 0 && start < rel.size();) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        int next = -1;
        // ".." would climb out of the tree, and an empty part, as in "a//b", names nothing, so
        // both end the walk as not found.
        if (part.empty() || part == "." || part == "..")
            errno = ENOENT;
        else
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, so the result of the open is kept across it for the caller.
        const int err = errno;
        ::close(fd);
        fd = next;
        errno = err;
    }
    return fd;
}

NameKind tree_name_kind_at(int root_fd, const std::string& rel, FileIdentity* id, std::int64_t* change_ns,
                           FileStamp* stamp) {
    std::string name;
    const int folder = open_parent(root_fd, rel, &name);
    if (folder < 0) return NameKind::Gone;
    const NameKind kind = name.empty() ? NameKind::Gone : kind_at(folder, name.c_str(), id, change_ns, stamp);
    ::close(folder);
    return kind;
}

// With AT_EMPTY_PATH statx examines fd itself, so the answer does not depend on the file's present
// name.
NameKind tree_open_kind(int fd, FileIdentity* id) { return kind_at(fd, "", id, nullptr, nullptr, AT_EMPTY_PATH); }

// Pending folders sit on a stack of relative names, not of descriptors, and each directory is
// closed before the next is taken up, so a deep tree does not use up descriptors. The callback
// runs while its directory is still open.
void tree_files(int root_fd, const TreeFileFn& file, int* short_err) {
    // Nothing here clears *short_err, so the caller sets it to 0 before the call; with several
    // such errors the last one stays.
    const auto passed_over = [&](int err) {
        if (short_err && error_is_passing(err)) *short_err = err;
    };
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string rel = folders.back();
        folders.pop_back();
        const int fd = tree_open_folder(root_fd, rel);
        if (fd < 0) {
            passed_over(errno);
            continue;
        }
        // On success the stream owns fd and closedir closes it; on failure fd is still ours to
        // close.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            passed_over(errno);
            ::close(fd);
            continue;
        }
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name == "." || name == "..") continue;
            // d_type spares a statx for links and special files. DT_UNKNOWN must pass, since some
            // file systems do not report a type.
            if (d->d_type != DT_UNKNOWN && d->d_type != DT_DIR && d->d_type != DT_REG) continue;
            FileIdentity id;
            std::int64_t change_ns = 0;
            FileStamp stamp;
            const NameKind kind = kind_at(::dirfd(dir), d->d_name, &id, &change_ns, &stamp);
            // A folder is queued by name and opened later with O_NOFOLLOW, so one replaced by a
            // link meanwhile is passed over.
            if (kind == NameKind::Folder)
                folders.push_back(joined(rel, name));
            else if (kind == NameKind::File)
                file(joined(rel, name), id, change_ns, stamp);
        }
        ::closedir(dir);
    }
}

std::map<FileIdentity, std::string> tree_find_files(int root_fd, const std::set<FileIdentity>& wanted,
                                                    int* short_err) {
    std::map<FileIdentity, std::string> found;
    // With nothing to look for, the cost of a whole walk is saved.
    if (wanted.empty()) return found;
    tree_files(
        root_fd,
        [&](const std::string& name, const FileIdentity& id, std::int64_t, const FileStamp&) {
            if (wanted.count(id)) found.emplace(id, name);  // a file with a second name keeps the first one found
        },
        short_err);
    return found;
}
