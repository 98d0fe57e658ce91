// The file of a folder event as the scheduler service checked it, held open by the task's process.
//
// Before a task that runs as the service's own account (root) takes the file of a folder event, the service checks
// that it is the very file the event saw and one that every account that could have put it there could read. An
// account that may change the file's folder could still rename another file over that name after the check, one of
// root's it cannot read itself, for the task to read for it. So the service opens the file it checked (read-only)
// and hands the descriptor to the task's process under its own number, which the environment variable FMEVENT_FD
// gives. The console runner takes it at its start (checked_file_take); from then on every open of a file for
// reading by the event file's path (platform/regular_file.h, platform/local_folder.h) compares what it opened with
// it, and another file there is refused.
//
// Threads: taken once, before the run starts its work; read by any thread afterwards.
#pragma once
#include <string>

// The environment variable that gives the number of the descriptor of the event's file.
inline constexpr const char* CHECKED_FILE_VARIABLE = "FMEVENT_FD";

// Takes the descriptor that CHECKED_FILE_VARIABLE names, for the event's file at `path` (its absolute path), and
// takes the variable out of the environment. Nothing when the variable is not set; the descriptor is closed when
// `path` is empty. 0, or 1 with the reason in *error when the variable names no descriptor of a regular file open
// for reading only (a run that was promised a checked file does not go on without it).
int checked_file_take(const std::string& path, std::string* error);

// For a file just opened for reading as `fd` by the name `path`: 0 when no checked file is held, when `path` does
// not name the event's file (compared without "." levels and repeated slashes; a relative path from the current
// folder), or when `fd` is that very file (device and inode). Otherwise -1 with errno EPERM and the reason (no path)
// in *why.
int checked_file_confirm(const std::string& path, int fd, std::string* why);
