// Opening a file that is read as data (an archive, a message, a key file, a script, a file to send): only a
// regular file is opened, and without waiting, so that a FIFO, a device or a socket put in its place is refused at
// once instead of blocking the reader for ever (or feeding it without end). A folder is refused too: it opens, but
// every read of it fails.
//
// The folders of the path are followed as the user named them. The file itself is reached through a symbolic link
// only when the link belongs to the account this process runs as, or to root, and so does the folder that holds it,
// which no other account may change: a link that another account made, or could have put there, may stand where the
// user's file was, to lead a run with more rights than that account to a file it was never meant to read. A link's
// target is opened by the same rule, at most 8 links deep.
#pragma once
#include <sys/stat.h>

#include <string>

// True when an account other than root and this process's may rename or replace the entry `entry` of the folder
// `folder`: the folder is another account's, or others may write it (by its group other than root's, or by
// anyone), unless its sticky bit keeps them from the entries they do not own.
bool folder_entry_others_can_change(const struct stat& folder, const struct stat& entry);

// Opens `path` for reading when it is a regular file: the descriptor (close-on-exec, blocking reads), or -1 with
// errno set (EISDIR for a folder, EINVAL for anything else that is not a regular file, ELOOP for a link that is
// not followed) and, when `error` is given, "<path>: <reason>" in it.
int regular_file_open_read(const std::string& path, std::string* error = nullptr);

// The same for the entry `name` (one component) of the open folder `dir_fd`, by the same rule: the descriptor
// (close-on-exec, O_NONBLOCK still set), or -1 with errno set as above and the reason alone (no path) in *reason.
int regular_file_open_read_at(int dir_fd, const std::string& name, std::string* reason = nullptr);

// The same, except that a folder there (or at the end of the links followed by the rule) is opened too: the
// descriptor of a regular file or of a folder (O_NONBLOCK may be set), or -1 with errno and *reason as above.
int regular_file_open_named_at(int dir_fd, const std::string& name, std::string* reason = nullptr);
