/*
 * Opens, creates and checks folders and files that processes of different users share, and refuses
 * those whose type, owner or mode would let an outsider change them. The opening functions examine
 * the descriptor they already hold, so what was checked is what the caller goes on to use. A
 * caller opens a folder first and passes its descriptor to the subfolder and object functions,
 * which work relative to it. A new object or subfolder is at first open to its creator alone;
 * secure_object_adopt then gives it the folder's group and the final mode.
 */
#include "platform/secure_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/accounts.h"
#include "platform/error_text.h"
#include "platform/passing_error.h"

const char* const SHARED_GROUP_NAME = "tarvo";

namespace {

// Sets *error and returns -1 with errno kept as it was.
int fail(std::string* error, const std::string& text, int err) {
    // errno is assigned last, so nothing done while the message is stored can change what the
    // caller reads.
    set_error(error, text);
    errno = err;
    return -1;
}

// "/srv/data//" becomes "/srv/data", but "/" stays "/", because the last character is never
// removed.
std::string trim_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// 0 when the folder may be used; else an errno value with *error: EPERM when it is refused, or the error of a look-up
// of the shared group that the system could not make now (no descriptor free, no memory), which refuses nothing.
int folder_ok(const struct stat& st, const std::string& path, bool allow_group_write, std::string* error) {
    if (!S_ISDIR(st.st_mode)) {
        set_error(error, path + " is not a folder");
        return EPERM;
    }
    // Root is accepted as owner besides the effective user, so an ordinary member of the shared
    // group can use the system-wide folder.
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        set_error(error, "The folder " + path + " belongs to user " + std::to_string(st.st_uid) +
                             ", not to root or to this user; refusing to use it");
        return EPERM;
    }
    if (st.st_mode & S_IWOTH) {
        set_error(error, "The folder " + path + " is writable by every user; refusing to use it");
        return EPERM;
    }
    if (st.st_mode & S_IWGRP) {
        if (!allow_group_write) {
            set_error(error, "The folder " + path + " is writable by its group; only its owner may write there");
            return EPERM;
        }
        // The group is looked up only for a group-writable folder; without that bit a folder
        // passes even when the group database cannot be read.
        long shared = shared_group_id();
        // A passing failure goes back as its own errno instead of EPERM, so the caller can tell a
        // look-up worth repeating from a refusal.
        if (shared < 0 && error_is_passing(errno)) {
            const int err = errno;
            set_error(error, secure_error_text("Cannot look up the group " + shared_group_name() + " that may write "
                                               "in the folder " + path, err));
            return err;
        }
        // Any other failed look-up ends here too: with no shared group known, group write is
        // refused whatever group the folder has.
        if (shared < 0 || st.st_gid != static_cast<gid_t>(shared)) {
            set_error(error, "The folder " + path + " is writable by the group " + account_group_name(st.st_gid) +
                                 ", which is not the group " + SHARED_GROUP_NAME + "; refusing to use it");
            return EPERM;
        }
    }
    return 0;
}

}  // namespace

std::string secure_error_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Stricter than secure_object_ok: the owner must be the effective user, so even root's file fails
// for another user, and group write is refused whatever the group.
std::string secure_own_file_problem(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return secure_error_text("Cannot examine " + path, errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (st.st_uid != ::geteuid()) return path + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return path + " is writable by other users";
    return "";
}

std::string shared_group_name() {
    // An empty variable counts as unset.
    const char* overridden = std::getenv("TARVO_SHARED_GROUP");
    return overridden && *overridden ? overridden : SHARED_GROUP_NAME;
}

long shared_group_id() {
    const std::string name = shared_group_name();
    struct group grp;
    struct group* found = nullptr;
    // getgrnam_r stores the record's strings here and reports ERANGE when they do not fit; the
    // loop then doubles the size, 4096 to 8192 and so on. Only the numeric id leaves the function,
    // so nothing refers to the buffer afterwards.
    std::vector<char> buf(4096);
    int err;
    while ((err = getgrnam_r(name.c_str(), &grp, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
    // An unknown name gives 0 with a null result, and real errors come as the return value, so
    // errno has to be set by hand; folder_ok reads it to choose between retry and refusal.
    if (err != 0 || !found) {
        errno = err != 0 ? err : ENOENT;
        return -1;
    }
    return static_cast<long>(found->gr_gid);
}

int secure_folder_open(const std::string& path_in, bool allow_group_write, std::string* error) {
    if (path_in.empty() || path_in[0] != '/')
        return fail(error, "The data folder \"" + path_in + "\" is not an absolute path", EINVAL);
    // Without the trailing '/', O_NOFOLLOW applies to the folder's own name.
    const std::string path = trim_trailing_slashes(path_in);
    // O_NOFOLLOW guards only the last name of the path; links in the parent folders are still
    // followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // The open has been refused by now, and lstat only finds the clearer message. A link may
        // show up as ENOTDIR because O_DIRECTORY is given too; it is reported as ELOOP either way.
        if (err == ELOOP || err == ENOTDIR) {
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return fail(error, "The folder " + path + " is a symbolic link; refusing to use it", ELOOP);
        }
        return fail(error, secure_error_text("Cannot open the folder " + path, err), err);
    }
    struct stat st;
    // Asking the descriptor, not the path, means that renaming or replacing the folder after the
    // open cannot change which one is judged.
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(error, secure_error_text("Cannot examine the folder " + path, err), err);
    }
    if (const int refused = folder_ok(st, path, allow_group_write, error); refused != 0) {
        ::close(fd);
        // Set after close, which may overwrite errno.
        errno = refused;
        return -1;
    }
    return fd;
}

int secure_subfolder_open(int dir_fd, const std::string& name, mode_t mode, bool allow_group_write,
                          std::string* error) {
    // Mode 0700 keeps everybody else out until the group is right. `created` also decides who may
    // change the folder: one that was there already keeps its group and mode and is only checked.
    bool created = ::mkdirat(dir_fd, name.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return fail(error, secure_error_text("Cannot create the folder " + name, errno), errno);
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP || err == ENOTDIR)
            return fail(error, "The folder " + name + " is a symbolic link or not a folder; refusing to use it", err);
        return fail(error, secure_error_text("Cannot open the folder " + name, err), err);
    }
    if (created && secure_object_adopt(fd, dir_fd, mode, error) != 0) {
        ::close(fd);
        return -1;
    }
    // Read after the adoption, so folder_ok judges the final group and mode, for new and existing
    // folders alike.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, secure_error_text("Cannot examine the folder " + name, err), err);
    }
    if (const int refused = folder_ok(st, name, allow_group_write, error); refused != 0) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    return fd;
}

int secure_folder_make_shared(const std::string& path_in, std::string* error) {
    const std::string path = trim_trailing_slashes(path_in);
    if (path.empty() || path[0] != '/') {
        set_error(error, "The folder \"" + path_in + "\" is not an absolute path");
        return 1;
    }
    // For "/var/lib/x" this makes "/var" and "/var/lib"; the search starts at 1 to skip the root,
    // and the last name is left to the stricter mkdir below. Parents that exist are not altered.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            set_error(error, secure_error_text("Cannot create the folder " + part, errno));
            return 1;
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        set_error(error, secure_error_text("Cannot create the folder " + path, errno));
        return 1;
    }
    // A link in the last place makes this open fail, so the group and mode changes below reach
    // only a real folder.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, secure_error_text("Cannot open the folder " + path, errno));
        return 1;
    }
    long gid = shared_group_id();
    int rc = 0;
    // The group comes before the mode: with 02770 set first, members of the previous group could
    // write for a moment. The uid -1 leaves the owner as it is, and the leading 2 (setgid) makes
    // new entries inherit the folder's group.
    if (gid >= 0 && ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) {
        set_error(error,
                  secure_error_text("Cannot give the folder " + path + " to the group " + SHARED_GROUP_NAME, errno));
        rc = 1;
    } else if (::fchmod(fd, gid >= 0 ? 02770 : 0700) != 0) {
        set_error(error, secure_error_text("Cannot set the mode of the folder " + path, errno));
        rc = 1;
    }
    ::close(fd);
    return rc;
}

bool secure_object_ok(const struct stat& st, mode_t type, const struct stat& folder, const std::string& what,
                      std::string* error) {
    // The type is tested before the permissions because Linux shows a link's mode as 0777, which
    // would otherwise be reported as writable by every user.
    if ((st.st_mode & S_IFMT) != type) {
        set_error(error, S_ISLNK(st.st_mode) ? what + " is a symbolic link; refusing to use it"
                         : type == S_IFIFO   ? what + " is not a FIFO; refusing to use it"
                                             : what + " is not a regular file; refusing to use it");
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        set_error(error, what + " is writable by every user; refusing to use it");
        return false;
    }
    // Only equality with the folder's group counts here; whether that group may write in the
    // folder at all is for folder_ok to decide.
    if ((st.st_mode & S_IWGRP) && st.st_gid != folder.st_gid) {
        set_error(error, what + " is writable by the group " + account_group_name(st.st_gid) + "; refusing to use it");
        return false;
    }
    return true;
}

// 0660 stays 0660 in a folder of the shared group and becomes 0600 elsewhere; 02770 becomes 02700,
// as only the group's rwx bits go. A failed fstat or group look-up also gives the narrower mode.
mode_t secure_object_mode(int dir_fd, mode_t mode) {
    struct stat folder;
    long shared = shared_group_id();
    if (::fstat(dir_fd, &folder) == 0 && shared >= 0 && folder.st_gid == static_cast<gid_t>(shared)) return mode;
    return mode & ~static_cast<mode_t>(S_IRWXG);
}

int secure_object_adopt(int fd, int dir_fd, mode_t mode, std::string* error) {
    struct stat folder;
    struct stat st;
    if (::fstat(dir_fd, &folder) != 0 || ::fstat(fd, &st) != 0)
        return fail(error, secure_error_text("Cannot examine a new file", errno), errno);
    // In a setgid folder the object usually has the right group already and the call is skipped.
    if (st.st_gid != folder.st_gid && ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0)
        return fail(error, secure_error_text("Cannot give a new file the group of its folder", errno), errno);
    // Done after the group change, so group permissions never apply to the creator's own group;
    // fchmod also ignores the umask.
    if (::fchmod(fd, secure_object_mode(dir_fd, mode)) != 0)
        return fail(error, secure_error_text("Cannot set the mode of a new file", errno), errno);
    return 0;
}

int secure_object_create(int dir_fd, const std::string& name, int flags, mode_t mode, std::string* error) {
    // O_EXCL guarantees that the file is this call's own, which is why the failure path below may
    // delete it by name.
    int fd = ::openat(dir_fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        return fail(error, secure_error_text("Cannot create " + name, err), err);
    }
    if (secure_object_adopt(fd, dir_fd, mode, error) != 0) {
        // Saved because close and unlinkat may overwrite the errno that secure_object_adopt left.
        int err = errno;
        ::close(fd);
        ::unlinkat(dir_fd, name.c_str(), 0);
        errno = err;
        return -1;
    }
    return fd;
}

int secure_object_open(int dir_fd, const std::string& name, int flags, mode_t type, std::string* error) {
    // Without O_NONBLOCK, opening a FIFO for writing would wait for a reader; with it the open
    // fails with ENXIO. The flag stays on the returned descriptor, and SignalListener::reset needs
    // it to stop at an empty FIFO.
    int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP) return fail(error, name + " is a symbolic link; refusing to use it", err);
        return fail(error, secure_error_text("Cannot open " + name, err), err);
    }
    struct stat st;
    struct stat folder;
    if (::fstat(fd, &st) != 0 || ::fstat(dir_fd, &folder) != 0) {
        int err = errno;
        ::close(fd);
        return fail(error, secure_error_text("Cannot examine " + name, err), err);
    }
    if (!secure_object_ok(st, type, folder, name, error)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}
