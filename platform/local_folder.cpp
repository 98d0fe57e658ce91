/*
 * Works on the entries of one folder through its descriptor: once open has resolved the path,
 * path_ serves only for messages and no later call looks it up again. Methods that take a name
 * first check that it is a single component, then make a system call relative to fd_. Failures go
 * through fail, which builds the text and sets errno last. enter and make share enter_child, which
 * fills another LocalFolder, so a tree is descended one open folder at a time. Files are judged by
 * the descriptor already open, not by a second look at the name.
 */
#include "platform/local_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/error_text.h"
#include "platform/path_walk.h"
#include "platform/regular_file.h"

namespace {

// The open itself refuses links and everything else that is not a folder, so there is no gap
// between a check and the open in which the entry could be swapped.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Sets *error to "<what> <path>: <reason>" and returns 1 with errno kept as `err`.
int fail(std::string* error, const std::string& what, const std::string& path, const std::string& reason, int err) {
    set_error(error, what + " " + path + ": " + reason);
    // Set last, because building the message and storing it may change errno, which callers are
    // promised.
    errno = err;
    return 1;
}

int fail_errno(std::string* error, const std::string& what, const std::string& path, int err) {
    return fail(error, what, path, std::strerror(err), err);
}

// Why the entry `name` of dir_fd is not what was asked for, as its own status says.
std::string in_the_way(int dir_fd, const std::string& name, const char* wanted) {
    // Runs after an open has failed and only words the message: the entry may have changed since,
    // so the caller keeps the errno of the open itself. When the entry cannot be examined either,
    // that failure becomes the reason.
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link, which is not followed";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return std::string("it is not ") + wanted;
}

// "/srv" and "a" give "/srv/a", "/" and "a" give "/a" without a doubled slash, and the empty path
// of a folder not opened gives "a".
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// closedir also closes the descriptor that fdopendir took over, so list must not close it again
// once this owner holds the stream.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// The NUL test matters because the system calls take c_str(): a name with a NUL inside would be
// cut there and act on a different entry than the one named.
bool local_folder_name_ok(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string LocalFolder::path_of(const std::string& name) const { return joined(path_, name); }

int LocalFolder::open(const std::string& path, bool create, std::string* error) {
    // The old folder is let go before the new path is tried, so a failed open leaves the object
    // closed with an empty path, not on its former folder.
    fd_.reset();
    path_.clear();
    if (path.empty() || path.find('\0') != std::string::npos)
        return fail(error, "Cannot open folder", "\"" + path + "\"", "not a folder name", EINVAL);
    std::string reason;
    UniqueFd fd(create ? path_walk_make_folders(path, 0777, &reason) : path_walk_open(path, PathEnd::Folder, &reason));
    if (fd.get() < 0) return fail(error, "Cannot open folder", path, reason, errno);
    fd_ = std::move(fd);
    // Trailing slashes are dropped for the messages: "/srv/data//" becomes "/srv/data", while "/"
    // keeps its only character.
    path_ = path;
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    return 0;
}

// The open is tried first and the folder is made only after ENOENT. *child is written only on
// success, so a failed call leaves it as it was.
int LocalFolder::enter_child(const std::string& name, bool create, mode_t mode, LocalFolder* child, bool* created,
                             std::string* error) const {
    if (created) *created = false;
    const std::string path = path_of(name);
    if (!local_folder_name_ok(name)) return fail(error, "Cannot enter folder", path, "not a single name", EINVAL);
    if (!is_open()) return fail_errno(error, "Cannot enter folder", path, EBADF);
    std::string refused;
    int fd = path_walk_openat(fd_.get(), name.c_str(), FOLDER_FLAGS, 0, &refused);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means that another process made the entry since the first open. That is no
        // failure: *created stays false, and the second open decides whether the entry is a
        // folder.
        if (::mkdirat(fd_.get(), name.c_str(), mode) == 0) {
            if (created) *created = true;
        } else if (errno != EEXIST) {
            return fail_errno(error, "Cannot create folder", path, errno);
        }
        // Even a folder just made is opened under the same flags, since the name may already lead
        // to something else.
        fd = path_walk_openat(fd_.get(), name.c_str(), FOLDER_FLAGS, 0, &refused);
    }
    if (fd < 0) {
        // Saved before in_the_way, whose fstatat can overwrite it.
        const int err = errno;
        if (!refused.empty()) return fail(error, "Cannot enter folder", path, refused, err);
        // Both codes are looked at because a link opened with O_DIRECTORY and O_NOFOLLOW together
        // can fail with ENOTDIR as well as ELOOP; the entry's status then tells a link from a
        // file.
        if (err == ELOOP || err == ENOTDIR)
            return fail(error, "Cannot enter folder", path, in_the_way(fd_.get(), name, "a folder"), err);
        return fail_errno(error, "Cannot enter folder", path, err);
    }
    // The path and the new descriptor are complete by now, so child may even be this same folder,
    // which then moves down one level.
    child->fd_.reset(fd);
    child->path_ = path;
    return 0;
}

int LocalFolder::enter(const std::string& name, LocalFolder* child, std::string* error) const {
    return enter_child(name, false, 0, child, nullptr, error);
}

int LocalFolder::make(const std::string& name, mode_t mode, LocalFolder* child, bool* created,
                      std::string* error) const {
    return enter_child(name, true, mode, child, created, error);
}

UniqueFd LocalFolder::open_file(const std::string& name, int flags, mode_t mode, std::string* error) const {
    const std::string path = path_of(name);
    if (!local_folder_name_ok(name)) {
        fail(error, "Cannot open", path, "not a single name", EINVAL);
        return UniqueFd();
    }
    std::string refused;
    // With O_NONBLOCK a FIFO opened for reading succeeds at once and is turned away by the type
    // test below; one opened for writing without a reader fails with ENXIO. O_NOCTTY keeps a
    // terminal opened by this name from becoming the process's controlling terminal.
    UniqueFd fd(path_walk_openat(fd_.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode,
                                 &refused));
    if (fd.get() < 0) {
        const int err = errno;
        if (!refused.empty())
            fail(error, "Cannot open", path, refused, err);
        else if (err == ELOOP || err == EISDIR || err == ENXIO)
            fail(error, "Cannot open", path,
                 in_the_way(fd_.get(), name, "a regular file (a FIFO, a device or a socket)"), err);
        else
            fail_errno(error, "Cannot open", path, err);
        return UniqueFd();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail_errno(error, "Cannot open", path, errno);
        return UniqueFd();
    }
    // A folder opened with O_RDONLY gets this far, while one opened for writing already failed
    // with EISDIR. Setting EISDIR here gives callers the same code for both.
    if (!S_ISREG(st.st_mode)) {
        fail(error, "Cannot open", path,
             S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file (a FIFO, a device or a socket)",
             S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return UniqueFd();
    }
    return fd;
}

UniqueFd LocalFolder::open_named_file(const std::string& name, std::string* error) const {
    const std::string path = path_of(name);
    if (!local_folder_name_ok(name)) {
        fail(error, "Cannot open", path, "not a single name", EINVAL);
        return UniqueFd();
    }
    std::string reason;
    UniqueFd fd(regular_file_open_read_at(fd_.get(), name, &reason));
    // A failure takes the same return as success: fd then holds a negative descriptor, and fail
    // has set errno.
    if (fd.get() < 0) {
        const int err = errno;
        fail(error, "Cannot open", path,
             err == EISDIR   ? std::string("it is a folder")
             : err == EINVAL ? std::string("it is not a regular file (a FIFO, a device or a socket)")
                             : reason,
             err);
    }
    return fd;
}

int LocalFolder::open_named(const std::string& name, UniqueFd* file, LocalFolder* folder, std::string* error) const {
    const std::string path = path_of(name);
    if (!local_folder_name_ok(name)) return fail(error, "Cannot open", path, "not a single name", EINVAL);
    std::string reason;
    UniqueFd fd(regular_file_open_named_at(fd_.get(), name, &reason));
    if (fd.get() < 0) return fail(error, "Cannot open", path, reason, errno);
    struct stat st {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // F_SETFL replaces the file status flags as a whole, so they are read first and only
    // O_NONBLOCK is taken out.
    if (::fstat(fd.get(), &st) != 0 || flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail_errno(error, "Cannot open", path, errno);
    // Whatever is not a folder goes to *file, which relies on regular_file_open_named_at giving
    // out only regular files and folders.
    if (S_ISDIR(st.st_mode)) {
        folder->fd_ = std::move(fd);
        folder->path_ = path;
    } else {
        *file = std::move(fd);
    }
    return 0;
}

int LocalFolder::rename(const std::string& from, const std::string& to, std::string* error) const {
    return rename(from, *this, to, error);
}

int LocalFolder::rename(const std::string& from, const LocalFolder& to_folder, const std::string& to,
                        std::string* error) const {
    if (!local_folder_name_ok(from) || !local_folder_name_ok(to))
        return fail(error, "Cannot rename", path_of(from), "not a single name", EINVAL);
    // Both names are resolved from open descriptors. The kernel does not rename across file
    // systems (EXDEV), and nothing is copied instead. The message names both ends: "Cannot rename
    // /a/x: to /b/y: " and the reason.
    if (::renameat(fd_.get(), from.c_str(), to_folder.fd(), to.c_str()) != 0)
        return fail(error, "Cannot rename", path_of(from), "to " + to_folder.path_of(to) + ": " + std::strerror(errno),
                    errno);
    return 0;
}

int LocalFolder::remove_file(const std::string& name, std::string* error) const {
    if (!local_folder_name_ok(name)) return fail(error, "Cannot delete", path_of(name), "not a single name", EINVAL);
    // Without AT_REMOVEDIR a folder is refused, not removed.
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return fail_errno(error, "Cannot delete", path_of(name), errno);
    return 0;
}

int LocalFolder::remove_folder(const std::string& name, std::string* error) const {
    if (!local_folder_name_ok(name))
        return fail(error, "Cannot remove folder", path_of(name), "not a single name", EINVAL);
    // AT_REMOVEDIR takes only an empty folder; a file or a link under this name fails with
    // ENOTDIR.
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0)
        return fail_errno(error, "Cannot remove folder", path_of(name), errno);
    return 0;
}

int LocalFolder::stat(const std::string& name, struct stat* st, std::string* error) const {
    if (!local_folder_name_ok(name)) return fail(error, "Cannot examine", path_of(name), "not a single name", EINVAL);
    if (::fstatat(fd_.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno(error, "Cannot examine", path_of(name), errno);
    return 0;
}

int LocalFolder::list(std::vector<LocalFolderEntry>* entries, std::string* error) const {
    // Filled as the folder is read, so after a failure it can hold the entries read until then.
    entries->clear();
    // fdopendir takes the descriptor it is given: list through a duplicate, read from its start.
    int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno(error, "Cannot list folder", path_, errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        // A failed fdopendir leaves the descriptor with the caller, so it is closed by hand, with
        // errno saved first.
        const int err = errno;
        ::close(fd);
        return fail_errno(error, "Cannot list folder", path_, err);
    }
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before the
        // call tells them apart.
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno != 0) return fail_errno(error, "Cannot list folder", path_, errno);
            return 0;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        LocalFolderEntry e;
        e.name = d->d_name;
        if (::fstatat(fd_.get(), d->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since the folder was read
            return fail_errno(error, "Cannot examine", path_of(e.name), errno);
        }
        entries->push_back(std::move(e));
    }
}

int LocalFolder::duplicate(LocalFolder* copy, std::string* error) const {
    // The lowest free number from 3 up is taken, so the copy never lands on a standard stream that
    // happens to be closed. Both descriptors share one read position, which does not disturb list,
    // as that opens "." anew.
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fail_errno(error, "Cannot open folder", path_, errno);
    copy->fd_.reset(fd);
    copy->path_ = path_;
    return 0;
}
