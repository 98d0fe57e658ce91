// Opening a file that is read as data (an archive, a message, a key file, a script): only a regular file is
// opened, and without waiting, so that a FIFO, a device or a socket put in its place is refused at once instead
// of blocking the reader for ever (or feeding it without end). A folder is refused too: it opens, but every read
// of it fails.
#pragma once
#include <string>

// Opens `path` for reading when it is a regular file: the descriptor (close-on-exec, blocking reads), or -1 with
// errno set (EISDIR for a folder, EINVAL for anything else that is not a regular file) and, when `error` is
// given, "<path>: <reason>" in it.
int regular_file_open_read(const std::string& path, std::string* error = nullptr);
