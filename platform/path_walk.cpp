#include "platform/path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace {

constexpr int LINKS_MAX = 40;  // as the kernel's own limit when it resolves a path

// The access-control list as the kernel stores it in the attribute "system.posix_acl_access": a 4-byte version
// (2), then entries of a 2-byte tag, a 2-byte permission set and a 4-byte id, all little-endian.
constexpr std::uint32_t ACL_VERSION = 2;
constexpr std::uint16_t ACL_TAG_USER = 0x02, ACL_TAG_GROUP = 0x08, ACL_TAG_MASK = 0x10;
constexpr std::uint16_t ACL_PERM_WRITE = 0x02;

std::uint32_t little_endian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// True when an entry of the folder's access-control list lets an account or group other than root's and this
// process's write it. A list that cannot be read (but for a file system without them) counts as one that does.
bool acl_lets_others_write(int folder_fd) {
    std::vector<unsigned char> acl(512);
    ssize_t n = -1;
    for (int tries = 0; tries < 3; ++tries) {
        n = ::fgetxattr(folder_fd, "system.posix_acl_access", acl.data(), acl.size());
        if (n < 0 && errno == EBADF)  // an O_PATH descriptor: through the kernel's link to it
            n = ::getxattr(("/proc/self/fd/" + std::to_string(folder_fd)).c_str(), "system.posix_acl_access",
                           acl.data(), acl.size());
        if (n >= 0 || errno != ERANGE) break;
        acl.resize(acl.size() * 8);
    }
    if (n < 0) return errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP;
    const auto size = static_cast<std::size_t>(n);
    if (size < 4 || (size - 4) % 8 != 0 || little_endian(acl.data(), 4) != ACL_VERSION) return true;
    bool mask_write = true, named_write = false;
    for (std::size_t at = 4; at < size; at += 8) {
        const auto tag = static_cast<std::uint16_t>(little_endian(&acl[at], 2));
        const bool write = (little_endian(&acl[at + 2], 2) & ACL_PERM_WRITE) != 0;
        const std::uint32_t id = little_endian(&acl[at + 4], 4);
        if (tag == ACL_TAG_MASK) mask_write = write;
        if (tag == ACL_TAG_USER && write && !path_walk_trusted_owner(static_cast<uid_t>(id))) named_write = true;
        if (tag == ACL_TAG_GROUP && write && id != 0) named_write = true;
    }
    return named_write && mask_write;  // the mask limits what the named entries grant
}

int failed(int err, const std::string& why, std::string* reason) {
    if (reason) *reason = why;
    errno = err;
    return -1;
}

int failed_errno(int err, std::string* reason) {
    if (err == EINVAL) return failed(err, "not a regular file (a FIFO, a device or a socket)", reason);
    return failed(err, std::strerror(err), reason);
}

// What one step of a walk opens: a folder passed through on the way (O_PATH), or the walk's end.
enum class Step { Passage, Folder, File, FileOrFolder, Entry };

Step step_of(PathEnd end) {
    switch (end) {
        case PathEnd::Folder: return Step::Folder;
        case PathEnd::File: return Step::File;
        case PathEnd::Entry: return Step::Entry;
        default: return Step::FileOrFolder;
    }
}

struct Walk {
    int links = 0;
    bool make = false;  // missing folders are made
    mode_t mode = 0;
};

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int open_retry(int dir_fd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::openat(dir_fd, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int walk_path(int dir_fd, const std::string& path, Step last, Walk& w, const std::string& base, bool at_end,
              std::string* reason);

// The opened entry, checked to be what the step wants.
int checked(UniqueFd fd, Step want, std::string* reason) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed_errno(errno, reason);
    if (want == Step::Entry) return fd.release();
    if (S_ISDIR(st.st_mode)) return want == Step::File ? failed_errno(EISDIR, reason) : fd.release();
    if (want == Step::Passage || want == Step::Folder) return failed_errno(ENOTDIR, reason);
    if (!S_ISREG(st.st_mode)) return failed_errno(EINVAL, reason);
    return fd.release();
}

int flags_of(Step want) {
    switch (want) {
        case Step::Passage:
        case Step::Entry: return O_PATH | O_NOFOLLOW | O_CLOEXEC;  // a link opens as itself
        case Step::Folder: return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        default: return O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    }
}

// Opens the entry `name` of dir_fd for the step; `shown` is its path for messages, `at_end` says that it is what
// the whole walk ends at (a link refused there is "it").
int open_entry(int dir_fd, const std::string& name, Step want, Walk& w, const std::string& shown, bool at_end,
               std::string* reason) {
    if (name == "." || name == "..") {
        const bool path_only = want == Step::Passage || want == Step::Entry;
        UniqueFd fd(open_retry(dir_fd, name.c_str(), (path_only ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return failed_errno(errno, reason);
        return checked(std::move(fd), want, reason);
    }
    const bool wants_folder = want == Step::Passage || want == Step::Folder;
    UniqueFd fd(open_retry(dir_fd, name.c_str(), flags_of(want)));
    if (fd.get() < 0 && errno == ENOENT && w.make && wants_folder) {
        if (::mkdirat(dir_fd, name.c_str(), w.mode) != 0 && errno != EEXIST) return failed_errno(errno, reason);
        fd.reset(open_retry(dir_fd, name.c_str(), flags_of(want)));
    }
    UniqueFd link;
    struct stat st {};
    if (fd.get() >= 0 && (want == Step::Passage || want == Step::Entry)) {
        if (::fstat(fd.get(), &st) != 0) return failed_errno(errno, reason);
        if (!S_ISLNK(st.st_mode)) return checked(std::move(fd), want, reason);
        link = std::move(fd);
    } else if (fd.get() >= 0) {
        return checked(std::move(fd), want, reason);
    } else {
        const int err = errno;
        if (err != ELOOP && err != ENOTDIR) return failed_errno(err, reason);
        // Perhaps a link at the name. Looked at once, through a descriptor of the link itself, so that the link
        // whose owner is checked is the one whose target is read.
        link.reset(open_retry(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.get() < 0 || ::fstat(link.get(), &st) != 0) return failed_errno(errno, reason);
        if (!S_ISLNK(st.st_mode)) return failed_errno(err, reason);
    }
    const std::string it = at_end ? std::string("it") : shown;
    if (!path_walk_trusted_owner(st.st_uid))
        return failed(ELOOP, it + " is a symbolic link that another account owns, which is not followed", reason);
    struct stat folder {};
    if (::fstat(dir_fd, &folder) != 0) return failed_errno(errno, reason);
    if (folder_entry_others_can_change(dir_fd, folder, st))
        return failed(ELOOP,
                      it + " is a symbolic link in a folder that another account can change, which is not followed",
                      reason);
    // A link the kernel keeps for a process's open file: the kernel follows it to the very file.
    struct statfs fs {};
    if (::fstatfs(link.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
        const int flags = want == Step::Passage ? O_PATH | O_DIRECTORY | O_CLOEXEC : flags_of(want) & ~O_NOFOLLOW;
        fd.reset(open_retry(dir_fd, name.c_str(), flags));
        if (fd.get() < 0) return failed_errno(errno, reason);
        return checked(std::move(fd), want, reason);
    }
    if (++w.links > LINKS_MAX) return failed_errno(ELOOP, reason);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
    if (n < 0) return failed_errno(errno, reason);
    if (n == 0) return failed_errno(ENOENT, reason);
    target.resize(static_cast<std::size_t>(n));
    // The target from the link's own folder, by the same rule.
    const std::size_t cut = shown.rfind('/');
    const std::string base = cut == std::string::npos ? std::string() : shown.substr(0, cut == 0 ? 1 : cut);
    return walk_path(dir_fd, target, want, w, base, at_end, reason);
}

int walk_path(int dir_fd, const std::string& path, Step last, Walk& w, const std::string& base, bool at_end,
              std::string* reason) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    UniqueFd held;
    int at = dir_fd;
    std::string shown = base;
    if (!path.empty() && path[0] == '/') {
        held.reset(open_retry(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (held.get() < 0) return failed_errno(errno, reason);
        at = held.get();
        shown = "/";
    } else if (dir_fd == AT_FDCWD) {
        // The current folder, held: a link's folder is looked at by its descriptor.
        held.reset(open_retry(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (held.get() < 0) return failed_errno(errno, reason);
        at = held.get();
    }
    if (parts.empty()) return open_entry(at, ".", last, w, shown, at_end, reason);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool final = i + 1 == parts.size();
        shown = joined(shown, parts[i]);
        const int fd = open_entry(at, parts[i], final ? last : Step::Passage, w, shown, final && at_end, reason);
        if (fd < 0) return -1;
        held.reset(fd);
        at = fd;
    }
    return held.release();
}

}  // namespace

bool path_walk_trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool folder_entry_others_can_change(int folder_fd, const struct stat& folder, const struct stat& entry) {
    if (!path_walk_trusted_owner(folder.st_uid)) return true;
    const bool others_write = (folder.st_mode & S_IWOTH) != 0 ||
                              ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0) ||
                              acl_lets_others_write(folder_fd);
    return others_write && ((folder.st_mode & S_ISVTX) == 0 || !path_walk_trusted_owner(entry.st_uid));
}

int path_walk_open_at(int dir_fd, const std::string& name, PathEnd end, std::string* reason) {
    Walk w;
    return open_entry(dir_fd, name, step_of(end), w, name, true, reason);
}

int path_walk_open(const std::string& path, PathEnd end, std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) return failed_errno(ENOENT, reason);
    Walk w;
    return walk_path(AT_FDCWD, path, step_of(end), w, "", true, reason);
}

int path_walk_make_folders(const std::string& path, mode_t mode, std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) return failed_errno(ENOENT, reason);
    Walk w;
    w.make = true;
    w.mode = mode;
    return walk_path(AT_FDCWD, path, Step::Folder, w, "", true, reason);
}

int path_walk_open_parent(const std::string& path, std::string* name, std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) return failed_errno(ENOENT, reason);
    const std::size_t cut = path.rfind('/');
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name->empty() || *name == "." || *name == "..") return failed_errno(EISDIR, reason);
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    Walk w;
    return walk_path(AT_FDCWD, folder, Step::Passage, w, "", false, reason);
}

int path_walk_open_file(const std::string& path, int flags, mode_t mode, std::string* reason) {
    std::string name;
    const UniqueFd folder(path_walk_open_parent(path, &name, reason));
    if (folder.get() < 0) return -1;
    // Without waiting: a FIFO put at the name is refused below, not waited on.
    UniqueFd fd(open_retry(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        const int err = errno;
        if (err != ELOOP) return failed_errno(err, reason);
        return failed(err, "it is a symbolic link, which is not followed for a write", reason);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed_errno(errno, reason);
    if (!S_ISREG(st.st_mode)) return failed_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, reason);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, (status & ~O_NONBLOCK) | (flags & O_NONBLOCK)) != 0)
        return failed_errno(errno, reason);
    return fd.release();
}

namespace {

int stat_of(int fd, struct stat* st, std::string* reason) {
    if (fd < 0) return -1;
    const UniqueFd held(fd);
    if (::fstat(held.get(), st) != 0) return failed_errno(errno, reason);
    return 0;
}

}  // namespace

int path_walk_stat(const std::string& path, struct stat* st, std::string* reason) {
    return stat_of(path_walk_open(path, PathEnd::Entry, reason), st, reason);
}

int path_walk_stat_at(int dir_fd, const std::string& name, struct stat* st, std::string* reason) {
    return stat_of(path_walk_open_at(dir_fd, name, PathEnd::Entry, reason), st, reason);
}
