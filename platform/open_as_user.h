// Opening a file with the rights of another user: the open is done by a short-lived child process
// that has taken on the user's identity (groups, group and user ids), and the descriptor is handed
// back. The file is therefore reachable only where that user may go, and a file it creates belongs
// to the user. A symbolic link as the last component is refused (O_NOFOLLOW). Only root can open
// as another user.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/process_run.h"

// Opens `path` (relative paths from the current folder) with open(2) flags and mode as the
// identity: the descriptor (close-on-exec), or -1 with errno set and *error saying why.
int open_as_user(const ProcessIdentity& identity, const std::string& path, int flags, mode_t mode,
                 std::string* error = nullptr);
