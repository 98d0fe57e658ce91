// A local path opened one component at a time from a folder held open, by one rule for symbolic links.
//
// Every folder of the path, and the entry at its end, is opened from the folder above it without letting the kernel
// follow a link. A link met on the way is followed only when it belongs to the account this process runs as, or to
// root, and so does the folder that holds it, which no other account may change: a link that another account made,
// or could have renamed into place, may stand where the user's folder or file was, to lead a run with more rights
// than that account to a file it was never meant to reach. A link's target is walked by the same rule, at most 40
// links in all, as the kernel allows. A link the kernel keeps for a process's open file or folder (/proc/self/fd/N)
// is followed by the kernel: it names no path that could be opened again, and no account can put one.
//
// Every local path a user names (a file read or written, a folder entered, listed or made, the folder of an entry
// deleted, copied or renamed) is opened here, and the work is then done through the descriptor held: nothing is
// looked up by its path a second time.
#pragma once
#include <sys/stat.h>

#include <string>

// True for root and for this process's effective account: the owners whose links and folders the rule trusts.
bool path_walk_trusted_owner(uid_t uid);

// True when an account other than root and this process's may rename or replace the entry `entry` of the folder
// `folder` (open as folder_fd; O_PATH will do): the folder is another account's, or others may write it (by its
// group other than root's, by anyone, or by an entry of its access-control list for another account or group),
// unless its sticky bit keeps them from the entries they do not own.
bool folder_entry_others_can_change(int folder_fd, const struct stat& folder, const struct stat& entry);

// True when an entry of the access-control list of the folder open as folder_fd lets an account or group other than
// root's and this process's write it (a list that cannot be read counts as one that does).
bool folder_acl_lets_others_write(int folder_fd);

// What the end of a walk must be.
enum class PathEnd {
    Folder,        // a folder, opened for reading (O_RDONLY | O_DIRECTORY)
    File,          // a regular file, opened for reading without waiting (O_NONBLOCK still set)
    FileOrFolder,  // either of the two
    Entry,         // whatever stands there, opened as O_PATH: for its status (fstat) and the *at calls, never read
};

// Opens the entry `name` (one component) of the open folder dir_fd with openat(2) `flags` and `mode`, again when a
// signal breaks in, and shows what it opened to the check of a folder event's file (platform/checked_file.h): another
// file in that file's place, opened so that it can be read (neither O_PATH, nor O_WRONLY, nor made by O_CREAT|O_EXCL),
// is closed again: -1 with errno EPERM and the reason in *why (which is left as it is otherwise). Every open of a
// local entry by its name from a folder held open goes through here (the walks below, platform/local_folder.h).
int path_walk_openat(int dir_fd, const char* name, int flags, mode_t mode = 0, std::string* why = nullptr);

// Opens the entry `name` (one component; "." and ".." too) of the open folder dir_fd by the rule. The descriptor
// (close-on-exec), or -1 with errno set (ELOOP for a link that is not followed, EISDIR for a folder where a file
// was wanted, ENOTDIR for a file where a folder was, EINVAL for a FIFO, a device or a socket) and the reason in
// *reason: for a link refused at `name` itself "it is a symbolic link ...", for one met further on (in a link's
// target) the path of that link and why.
int path_walk_open_at(int dir_fd, const std::string& name, PathEnd end, std::string* reason = nullptr);

// Opens `path` (absolute, or relative to the current folder) by the rule, every component of it.
int path_walk_open(const std::string& path, PathEnd end, std::string* reason = nullptr);

// Opens, by the rule, the folder that holds the last component of `path`, for work on that entry itself through
// the descriptor (an O_PATH descriptor: good for the *at calls, not for reading): -1 with errno and *reason as
// above. *name is the last component; a path that ends in "/", "." or ".." (or is empty) has none and is refused
// with EISDIR (ENOENT when empty).
int path_walk_open_parent(const std::string& path, std::string* name, std::string* reason = nullptr);

// Opens the file at `path` for writing (or for a lock): its folders walked by the rule, the file itself opened from
// the folder held with open(2) `flags` (O_RDWR or O_WRONLY, O_CREAT, O_EXCL, O_APPEND as asked; O_NOFOLLOW and
// O_CLOEXEC are added) and `mode` when it is made. A link at the name is never followed, whoever owns it (a write
// would go where the link leads), and anything but a regular file there is refused (EINVAL). The descriptor, or -1
// with errno and *reason as above.
int path_walk_open_file(const std::string& path, int flags, mode_t mode, std::string* reason = nullptr);

// The same walk for a folder made on the way when missing: each folder of `path` that is not there is made with
// `mode` (less the umask) and entered without following a link. Opened as path_walk_open(path, PathEnd::Folder).
int path_walk_make_folders(const std::string& path, mode_t mode, std::string* reason = nullptr);

// The status of what `path` names (of the entry `name` of the open folder dir_fd), reached by the rule: a link on
// the way or at the end is followed only where path_walk_open would follow it. 0, or -1 with errno and *reason as
// above.
int path_walk_stat(const std::string& path, struct stat* st, std::string* reason = nullptr);
int path_walk_stat_at(int dir_fd, const std::string& name, struct stat* st, std::string* reason = nullptr);
