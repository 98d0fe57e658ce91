// Opening a file that is read as data (an archive, a message, a key file, a script, a file to send): only a
// regular file is opened, and without waiting, so that a FIFO, a device or a socket put in its place is refused at
// once instead of blocking the reader for ever (or feeding it without end). A folder is refused too: it opens, but
// every read of it fails.
//
// The path is walked one component at a time by the rule of platform/path_walk.h: a symbolic link, among the folders
// of the path or at the file itself, is followed only when the link belongs to the account this process runs as,
// or to root, and so does the folder that holds it, which no other account may change.
#pragma once
#include <cstddef>
#include <string>

// Opens `path` for reading when it is a regular file: the descriptor (close-on-exec, blocking reads), or -1 with
// errno set (EISDIR for a folder, EINVAL for anything else that is not a regular file, ELOOP for a link that is
// not followed) and, when `error` is given, "<path>: <reason>" in it.
int regular_file_open_read(const std::string& path, std::string* error = nullptr);

// The same, for an input a user named: the descriptor, or -1 with errno set and the reason alone (no path) in *why
// when the file is there but refused or unreadable ("" when it is missing).
int regular_file_open_input(const std::string& path, std::string* why);

// The same for the entry `name` (one component) of the open folder `dir_fd`, by the same rule: the descriptor
// (close-on-exec, O_NONBLOCK still set), or -1 with errno set as above and the reason alone (no path) in *reason.
int regular_file_open_read_at(int dir_fd, const std::string& name, std::string* reason = nullptr);

// The same, except that a folder there (or at the end of the links followed by the rule) is opened too: the
// descriptor of a regular file or of a folder (O_NONBLOCK may be set), or -1 with errno and *reason as above.
int regular_file_open_named_at(int dir_fd, const std::string& name, std::string* reason = nullptr);

// Reads the whole of the file at `path`, opened as regular_file_open_read opens it, into *content: 0, or -1 with
// errno set (as above; EFBIG for a file of more than `limit` bytes) and, when `error` is given, "<path>: <reason>"
// in it. *content is emptied first.
int regular_file_read_all(const std::string& path, std::string* content, std::size_t limit,
                          std::string* error = nullptr);
