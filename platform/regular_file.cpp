#include "platform/regular_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace {

constexpr int MAX_LINKS = 8;

int failed(int err, const std::string& why, std::string* reason) {
    if (reason) *reason = why;
    errno = err;
    return -1;
}

int failed_errno(int err, std::string* reason) {
    if (err == EINVAL) return failed(err, "not a regular file (a FIFO, a device or a socket)", reason);
    return failed(err, std::strerror(err), reason);
}

int open_at(int dir_fd, const std::string& name, int links, bool folder_ok, std::string* reason);

// The target of the link `link` (an O_PATH descriptor of it), which stands in the folder dir_fd, opened by the rule.
int open_link_target(int dir_fd, int link, int links, bool folder_ok, std::string* reason) {
    if (links >= MAX_LINKS) return failed_errno(ELOOP, reason);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0) return failed_errno(errno, reason);
    target.resize(static_cast<std::size_t>(n));
    const std::size_t cut = target.rfind('/');
    const std::string last = cut == std::string::npos ? target : target.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") {
        // A target that names a folder by its last component: the link's own folder names it.
        if (!folder_ok) return failed_errno(EISDIR, reason);
        UniqueFd folder;
        do folder.reset(::openat(target[0] == '/' ? AT_FDCWD : dir_fd, target.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (folder.get() < 0 && errno == EINTR);
        return folder.get() >= 0 ? folder.release() : failed_errno(errno, reason);
    }
    if (cut == std::string::npos) return open_at(dir_fd, last, links + 1, folder_ok, reason);
    // The folders of the target are followed as the link's owner named them, from the link's own folder.
    const std::string folder = cut == 0 ? "/" : target.substr(0, cut);
    UniqueFd parent;
    do parent.reset(::openat(target[0] == '/' ? AT_FDCWD : dir_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (parent.get() < 0 && errno == EINTR);
    if (parent.get() < 0) return failed_errno(errno, reason);
    return open_at(parent.get(), last, links + 1, folder_ok, reason);
}

int open_at(int dir_fd, const std::string& name, int links, bool folder_ok, std::string* reason) {
    UniqueFd fd;
    do fd.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    while (fd.get() < 0 && errno == EINTR);
    if (fd.get() < 0 && errno == ELOOP) {
        // A symbolic link at the name. Looked at once, through a descriptor of the link itself, so that the link
        // whose owner is checked is the one whose target is read.
        UniqueFd link(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (link.get() < 0 || ::fstat(link.get(), &st) != 0) return failed_errno(errno, reason);
        if (!S_ISLNK(st.st_mode)) return failed_errno(ELOOP, reason);
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return failed(ELOOP, "it is a symbolic link that another account owns, which is not followed", reason);
        struct stat folder {};
        if (::fstat(dir_fd, &folder) != 0) return failed_errno(errno, reason);
        if (folder_entry_others_can_change(folder, st))
            return failed(ELOOP, "it is a symbolic link in a folder that another account can change, which is not followed",
                          reason);
        // A link the kernel keeps for a process's open file (/proc/self/fd/N, what /dev/stdin leads to) names
        // no path that could be opened again: the kernel follows it to the very file, and no account can put one.
        struct statfs fs {};
        if (::fstatfs(link.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            do fd.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            while (fd.get() < 0 && errno == EINTR);
        } else {
            return open_link_target(dir_fd, link.get(), links, folder_ok, reason);
        }
    }
    if (fd.get() < 0) return failed_errno(errno, reason);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed_errno(errno, reason);
    if (S_ISDIR(st.st_mode) && folder_ok) return fd.release();
    if (!S_ISREG(st.st_mode)) return failed_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, reason);
    return fd.release();
}

}  // namespace

bool folder_entry_others_can_change(const struct stat& folder, const struct stat& entry) {
    const auto trusted = [](uid_t uid) { return uid == 0 || uid == ::geteuid(); };
    if (!trusted(folder.st_uid)) return true;
    const bool others_write = (folder.st_mode & S_IWOTH) != 0 || ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0);
    return others_write && ((folder.st_mode & S_ISVTX) == 0 || !trusted(entry.st_uid));
}

int regular_file_open_read_at(int dir_fd, const std::string& name, std::string* reason) {
    return open_at(dir_fd, name, 0, false, reason);
}

int regular_file_open_named_at(int dir_fd, const std::string& name, std::string* reason) {
    return open_at(dir_fd, name, 0, true, reason);
}

int regular_file_open_read(const std::string& path, std::string* error) {
    std::string reason;
    const std::size_t cut = path.rfind('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    UniqueFd fd;
    if (path.empty() || path.find('\0') != std::string::npos) {
        failed_errno(ENOENT, &reason);
    } else if (name.empty() || name == "." || name == "..") {
        failed_errno(EISDIR, &reason);
    } else {
        const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
        UniqueFd parent;
        do parent.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (parent.get() < 0 && errno == EINTR);
        if (parent.get() < 0) failed_errno(errno, &reason);
        else fd.reset(open_at(parent.get(), name, 0, false, &reason));
    }
    if (fd.get() >= 0) {
        // Reads of the file wait for their bytes as reads of any file do.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) return fd.release();
        const int err = errno;
        fd.reset();
        failed_errno(err, &reason);
    }
    const int err = errno;
    if (error) *error = path + ": " + reason;
    errno = err;
    return -1;
}
