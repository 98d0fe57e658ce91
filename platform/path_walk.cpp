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

#include "platform/checked_file.h"
#include "platform/error_text.h"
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
    // The list is read into a buffer of a fixed size, not one asked for first: the list could change between the
    // two calls. A list too long for the buffer fails with ERANGE and is read again with eight times the room:
    // 512 bytes hold 63 entries, more than folders carry; 4 KiB fill the one block most file systems keep a list
    // in; 32 KiB (4095 entries) more than most file systems store for one file. A list still too long after the
    // third read is one that cannot be read, and counts as one that lets others write: the link is not followed.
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
    set_error(reason, why);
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

int flags_of(Step want) {
    switch (want) {
        case Step::Passage:
        case Step::Entry: return O_PATH | O_NOFOLLOW | O_CLOEXEC;  // a link opens as itself
        case Step::Folder: return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        default: return O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    }
}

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

// The walk is built as the kernel's own path lookup (fs/namei.c), under the same names: link_path_walk takes the
// components one by one; walk_component opens one of them (handle_dots for "." and ".."); step_into looks at what
// it opened, and for a symbolic link pick_link asks may_follow_link (the rule) and puts the link's target on the
// walk's stack, to be walked before the components after the link. A link is never followed by recursion.

// One path being walked: the path asked for, or the target of a link met on the way.
struct Frame {
    std::vector<std::string> names;  // its components, never empty ("." for a path of none)
    std::size_t next = 0;            // the component walked next
    Step last = Step::Passage;       // what its last component must be
    bool at_end = false;             // its last component is what the whole walk ends at
    std::string shown;               // its path up to the component walked next, for messages
};

// One walk, as the kernel's struct nameidata: the folder reached so far, the links followed, and the stack of
// paths being walked (the path asked for at the bottom, above it the target of each link not yet walked to its end).
struct NameData {
    UniqueFd held;  // the folder (or, at the end, the entry) reached, when the walk opened it
    int at = -1;    // that folder: held, or the folder the walk began in
    int total_links = 0;
    bool make = false;  // missing folders are made
    mode_t mode = 0;
    std::vector<Frame> stack;
    std::string* reason = nullptr;
};

// Makes the opened entry, checked to be what the step wants, the place the walk has reached.
int enter(NameData& nd, UniqueFd fd, Step want) {
    const int entered = checked(std::move(fd), want, nd.reason);
    if (entered < 0) return -1;
    nd.held.reset(entered);
    nd.at = entered;
    return 0;
}

// The walk goes on from the root folder: an absolute path, or a link's absolute target.
int nd_jump_root(NameData& nd) {
    UniqueFd root(open_retry(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return failed_errno(errno, nd.reason);
    nd.held = std::move(root);
    nd.at = nd.held.get();
    return 0;
}

// Puts `path` on the walk's stack, to be walked from the folder reached (from the root when absolute); `shown` is
// the path of that folder for messages.
int push_path(NameData& nd, const std::string& path, Step last, bool at_end, std::string shown) {
    Frame f;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0)
            f.names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (f.names.empty()) f.names.push_back(".");
    if (!path.empty() && path[0] == '/') {
        if (nd_jump_root(nd) != 0) return -1;
        shown = "/";
    }
    f.last = last;
    f.at_end = at_end;
    f.shown = std::move(shown);
    nd.stack.push_back(std::move(f));
    return 0;
}

// The kernel's path_init: a walk of `path` from the current folder, held (a link's folder is looked at by its
// descriptor), or from the root folder.
int path_init(NameData& nd, const std::string& path, Step last, bool at_end) {
    if (path.empty() || path[0] != '/') {
        nd.held.reset(open_retry(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (nd.held.get() < 0) return failed_errno(errno, nd.reason);
        nd.at = nd.held.get();
    }
    return push_path(nd, path, last, at_end, "");
}

// "." and "..": a folder, opened as it is (no link can stand there).
int handle_dots(NameData& nd, const std::string& name, Step want) {
    const bool path_only = want == Step::Passage || want == Step::Entry;
    UniqueFd fd(open_retry(nd.at, name.c_str(), (path_only ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return failed_errno(errno, nd.reason);
    return enter(nd, std::move(fd), want);
}

// A folder that a walk which makes them finds missing (one made meanwhile by another will do).
int make_folder(NameData& nd, const std::string& name) {
    if (::mkdirat(nd.at, name.c_str(), nd.mode) != 0 && errno != EEXIST) return failed_errno(errno, nd.reason);
    return 0;
}

// The kernel's may_follow_link: may the link `link` in the folder reached be followed? `it` names the link in a
// refusal. Stricter than the kernel's rule for links in sticky folders: the folder's owner, its group and its
// access-control list count as well as its mode bits.
int may_follow_link(NameData& nd, const struct stat& link, const std::string& it) {
    // Refused when another account owns the link: it leads where that account chose.
    if (!path_walk_trusted_owner(link.st_uid))
        return failed(ELOOP, it + " is a symbolic link that another account owns, which is not followed", nd.reason);
    struct stat folder {};
    if (::fstat(nd.at, &folder) != 0) return failed_errno(errno, nd.reason);
    // Allowed if no other account can rename or replace the link in its folder: it is the one its owner put there.
    if (!folder_entry_others_can_change(nd.at, folder, link)) return 0;
    return failed(ELOOP, it + " is a symbolic link in a folder that another account can change, which is not followed",
                  nd.reason);
}

// A link the kernel keeps for a process's open file or folder (/proc/self/fd/N and the like): it names no path that
// could be opened again, and the kernel follows it to the very file, as its nd_jump_link does.
bool is_magic_link(int link_fd) {
    struct statfs fs {};
    return ::fstatfs(link_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

int jump_magic_link(NameData& nd, const std::string& name, Step want) {
    const int flags = want == Step::Passage ? O_PATH | O_DIRECTORY | O_CLOEXEC : flags_of(want) & ~O_NOFOLLOW;
    UniqueFd fd(open_retry(nd.at, name.c_str(), flags));
    if (fd.get() < 0) return failed_errno(errno, nd.reason);
    return enter(nd, std::move(fd), want);
}

// The kernel's pick_link: the link `link` (its status in `st`) at the component `name`, whose path is `shown`, is
// followed when the rule allows it: to the very file for a magic link, else by putting its target on the stack, to
// be walked from the link's own folder before the components after it.
int pick_link(NameData& nd, const std::string& name, UniqueFd link, const struct stat& st, Step want,
              const std::string& shown, bool at_end) {
    if (may_follow_link(nd, st, at_end ? std::string("it") : shown) != 0) return -1;
    if (is_magic_link(link.get())) return jump_magic_link(nd, name, want);
    if (++nd.total_links > LINKS_MAX) return failed_errno(ELOOP, nd.reason);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
    if (n < 0) return failed_errno(errno, nd.reason);
    if (n == 0) return failed_errno(ENOENT, nd.reason);
    target.resize(static_cast<std::size_t>(n));
    const std::size_t cut = shown.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string() : shown.substr(0, cut == 0 ? 1 : cut);
    return push_path(nd, target, want, at_end, folder);
}

// The kernel's step_into: what the lookup of `name` found (fd, or the lookup's errno in err) is entered, unless it
// is a symbolic link, which goes to pick_link. A link shows in one of two ways. Opened as O_PATH (a folder on the
// way, or an entry), the link itself opens, and fstat says what it is. Opened for reading, O_NOFOLLOW makes the
// open fail (ELOOP, or ENOTDIR with O_DIRECTORY): the name is then opened again as the link itself, and looked at
// once, through that descriptor, so that the link whose owner is checked is the one whose target is read.
int step_into(NameData& nd, const std::string& name, UniqueFd fd, int err, Step want, const std::string& shown,
              bool at_end) {
    UniqueFd link;
    struct stat st {};
    if (fd.get() >= 0 && (want == Step::Passage || want == Step::Entry)) {
        if (::fstat(fd.get(), &st) != 0) return failed_errno(errno, nd.reason);
        if (!S_ISLNK(st.st_mode)) return enter(nd, std::move(fd), want);
        link = std::move(fd);
    } else if (fd.get() >= 0) {
        return enter(nd, std::move(fd), want);
    } else {
        if (err != ELOOP && err != ENOTDIR) return failed_errno(err, nd.reason);
        link.reset(open_retry(nd.at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.get() < 0 || ::fstat(link.get(), &st) != 0) return failed_errno(errno, nd.reason);
        if (!S_ISLNK(st.st_mode)) return failed_errno(err, nd.reason);
    }
    return pick_link(nd, name, std::move(link), st, want, shown, at_end);
}

// The kernel's walk_component: the next component of the path on top of the stack, opened from the folder reached
// without following a link at it (a missing folder made first, in a walk that makes them).
int walk_component(NameData& nd) {
    Frame& f = nd.stack.back();
    const std::string name = f.names[f.next++];
    const bool final = f.next == f.names.size();
    const Step want = final ? f.last : Step::Passage;
    const bool at_end = final && f.at_end;
    f.shown = joined(f.shown, name);
    const std::string shown = f.shown;  // f is gone once a link's target is pushed
    if (name == "." || name == "..") return handle_dots(nd, name, want);
    std::string refused;
    UniqueFd fd(path_walk_openat(nd.at, name.c_str(), flags_of(want), 0, &refused));
    if (fd.get() < 0 && errno == ENOENT && nd.make && (want == Step::Passage || want == Step::Folder)) {
        if (make_folder(nd, name) != 0) return -1;
        fd.reset(path_walk_openat(nd.at, name.c_str(), flags_of(want), 0, &refused));
    }
    if (!refused.empty()) return failed(EPERM, refused, nd.reason);
    const int err = fd.get() < 0 ? errno : 0;
    return step_into(nd, name, std::move(fd), err, want, shown, at_end);
}

// The kernel's link_path_walk: every component of every path on the stack, the top first; a path walked to its end
// leaves the stack, and its last component stands for the link it was the target of. The descriptor reached.
int link_path_walk(NameData& nd) {
    while (!nd.stack.empty()) {
        if (nd.stack.back().next == nd.stack.back().names.size()) {
            nd.stack.pop_back();
            continue;
        }
        if (walk_component(nd) != 0) return -1;
    }
    return nd.held.release();
}

}  // namespace

bool path_walk_trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

int path_walk_openat(int dir_fd, const char* name, int flags, mode_t mode, std::string* why) {
    const int fd = open_retry(dir_fd, name, flags, mode);
    if (fd < 0) return -1;
    const bool reads =
        (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    if (checked_file_confirm(dir_fd, name, fd, reads, why) == 0) return fd;
    ::close(fd);
    errno = EPERM;
    return -1;
}

bool folder_entry_others_can_change(int folder_fd, const struct stat& folder, const struct stat& entry) {
    if (!path_walk_trusted_owner(folder.st_uid)) return true;
    const bool others_write = (folder.st_mode & S_IWOTH) != 0 ||
                              ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0) ||
                              acl_lets_others_write(folder_fd);
    return others_write && ((folder.st_mode & S_ISVTX) == 0 || !path_walk_trusted_owner(entry.st_uid));
}

bool folder_acl_lets_others_write(int folder_fd) { return acl_lets_others_write(folder_fd); }

int path_walk_open_at(int dir_fd, const std::string& name, PathEnd end, std::string* reason) {
    NameData nd;
    nd.reason = reason;
    nd.at = dir_fd;
    Frame f;
    f.names.push_back(name);  // as it is: one component
    f.last = step_of(end);
    f.at_end = true;
    nd.stack.push_back(std::move(f));
    return link_path_walk(nd);
}

int path_walk_open(const std::string& path, PathEnd end, std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) return failed_errno(ENOENT, reason);
    NameData nd;
    nd.reason = reason;
    if (path_init(nd, path, step_of(end), true) != 0) return -1;
    return link_path_walk(nd);
}

int path_walk_make_folders(const std::string& path, mode_t mode, std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) return failed_errno(ENOENT, reason);
    NameData nd;
    nd.reason = reason;
    nd.make = true;
    nd.mode = mode;
    if (path_init(nd, path, Step::Folder, true) != 0) return -1;
    return link_path_walk(nd);
}

int path_walk_open_parent(const std::string& path, std::string* name, std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) return failed_errno(ENOENT, reason);
    const std::size_t cut = path.rfind('/');
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name->empty() || *name == "." || *name == "..") return failed_errno(EISDIR, reason);
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    NameData nd;
    nd.reason = reason;
    if (path_init(nd, folder, Step::Passage, false) != 0) return -1;
    return link_path_walk(nd);
}

int path_walk_open_file(const std::string& path, int flags, mode_t mode, std::string* reason) {
    std::string name;
    const UniqueFd folder(path_walk_open_parent(path, &name, reason));
    if (folder.get() < 0) return -1;
    // Without waiting: a FIFO put at the name is refused below, not waited on.
    std::string refused;
    UniqueFd fd(path_walk_openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                 mode, &refused));
    if (fd.get() < 0) {
        const int err = errno;
        if (!refused.empty()) return failed(err, refused, reason);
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
