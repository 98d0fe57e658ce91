// Folders and files that several processes share, among them a service running as root: the
// data folder with the task store, its lock files and its signals.
//
// Ownership rule. The system-wide data folder belongs to root and the group SHARED_GROUP_NAME
// ("tarvo": the users who may manage scheduled tasks), mode 2770; files in it are readable by
// that group and writable by nobody else. A personal data folder belongs to its user alone.
// A folder is trusted only when it is a real folder (not a symbolic link), is owned by root or
// by the effective user of this process, is not writable by others, and is writable by its
// group only when that group is the shared group. Objects in it are opened relative to the
// folder's descriptor and never through a symbolic link.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

extern const char* const SHARED_GROUP_NAME;

// The name of the shared group: SHARED_GROUP_NAME, or $TARVO_SHARED_GROUP when set (tests).
std::string shared_group_name();
// The id of the shared group, or -1 with errno: ENOENT when the system has no such group, another value when it could
// not be looked up (EMFILE: no descriptor free to read the group database, say).
long shared_group_id();

// Opens a trusted folder (rule above): an O_DIRECTORY descriptor (close-on-exec), or -1 with
// the reason in *error. With allow_group_write false the folder must not be writable by its
// group either (a folder where only its owner may create files).
int secure_folder_open(const std::string& path, bool allow_group_write, std::string* error);

// Opens (creating it with `mode` when missing) the trusted subfolder `name` of dir_fd.
int secure_subfolder_open(int dir_fd, const std::string& name, mode_t mode, bool allow_group_write, std::string* error);

// Creates the system-wide shared folder when missing (parents 0755) and gives it its owner
// (the calling user, root for an installation), the shared group and mode 2770; without the
// shared group the mode is 0700. For the install step; 0, or 1 with *error.
int secure_folder_make_shared(const std::string& path, std::string* error);

// Checks an object of a trusted folder, as fstatat(AT_SYMLINK_NOFOLLOW) or fstat describe it:
// its file type is `type` (S_IFREG, S_IFIFO), it is not writable by others, and writable by its
// group only when that is the folder's group. False with a message naming `what`.
bool secure_object_ok(const struct stat& st, mode_t type, const struct stat& folder, const std::string& what,
                      std::string* error);

// The mode a new object of the folder gets: `mode` as asked in a folder of the shared group,
// else with the group bits taken away (a personal folder shares nothing).
mode_t secure_object_mode(int dir_fd, mode_t mode);

// Gives a new object the mode from secure_object_mode and the folder's group (umask and the
// creating user's group do not count). 0, or -1 with *error.
int secure_object_adopt(int fd, int dir_fd, mode_t mode, std::string* error);

// Creates the object exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, close-on-exec) with `flags`, then
// adopts it. The descriptor, or -1 with *error (EEXIST in errno when it was there already).
int secure_object_create(int dir_fd, const std::string& name, int flags, mode_t mode, std::string* error);

// Opens an existing object without following a link and without blocking on a FIFO, and checks
// it (secure_object_ok). The descriptor, or -1 with *error (ENOENT in errno when it is missing).
int secure_object_open(int dir_fd, const std::string& name, int flags, mode_t type, std::string* error);

// Why the open file `path` is not the caller's own - a regular file owned by the effective user and
// writable by nobody else - or "" when it is. For files the service alone writes and trusts.
std::string secure_own_file_problem(int fd, const std::string& path);

// "<what>: <strerror(err)>"
std::string secure_error_text(const std::string& what, int err);
