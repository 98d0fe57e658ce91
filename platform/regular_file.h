// Opening a file that is read as data (an archive, a message, a key file, a script, a file to send): only a
// regular file is opened, and without waiting, so that a FIFO, a device or a socket put in its place is refused at
// once instead of blocking the reader for ever (or feeding it without end). A folder is refused too: it opens, but
// every read of it fails.
//
// The folders of the path are followed as the user named them. The file itself is reached through a symbolic link
// only when the link belongs to the account this process runs as, or to root: a link that another account made
// may have been put where the user's file was, to lead a run with more rights than that account to a file it was
// never meant to read. A link's target is opened by the same rule, at most 8 links deep.
#pragma once
#include <string>

// Opens `path` for reading when it is a regular file: the descriptor (close-on-exec, blocking reads), or -1 with
// errno set (EISDIR for a folder, EINVAL for anything else that is not a regular file, ELOOP for a link that is
// not followed) and, when `error` is given, "<path>: <reason>" in it.
int regular_file_open_read(const std::string& path, std::string* error = nullptr);

// The same for the entry `name` (one component) of the open folder `dir_fd`, by the same rule: the descriptor
// (close-on-exec, O_NONBLOCK still set), or -1 with errno set as above and the reason alone (no path) in *reason.
int regular_file_open_read_at(int dir_fd, const std::string& name, std::string* reason = nullptr);
