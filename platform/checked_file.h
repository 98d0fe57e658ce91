// The file of a folder event as the scheduler service checked it, held open by the task's process.
//
// Before a task that runs as the service's own account (root) takes the file of a folder event, the service checks
// that it is the very file the event saw and one that every account that could have put it there could read. An
// account that may change the file's folder could still put another file in its place after the check, one of
// root's it cannot read itself, for the task to read for it: by renaming it over the file's name, or by swapping
// the file's folder for another that holds it. So the service opens the file it checked (read-only) and hands the
// descriptor to the task's process under its own number, which the environment variable FMEVENT_FD gives.
//
// The console runner takes it at its start (checked_file_take). From then on every open of an entry of a folder
// (platform/path_walk.h: path_walk_openat) shows what it opened to checked_file_confirm, which keeps to what was
// opened, never to how its path was spelt. The places of the event's path are the folders its first components
// lead to: those they led to when the run took the file, and every folder that an open of this run has found since
// under the next component's name in a folder of the place before. An open that can read the entry with the event
// file's name in a folder of the last place must find the checked file itself; another file there is refused,
// whatever path led to it (the event's path, ".." or a link on the way, a bare name in a local folder set through a
// link, a folder walked for a copy, an archive or an upload). The checked file is read by every path that reaches it.
//
// Threads: taken once, before the run starts its work; confirmed by any thread afterwards.
#pragma once
#include <string>

// The environment variable that gives the number of the descriptor of the event's file.
inline constexpr const char* CHECKED_FILE_VARIABLE = "FMEVENT_FD";

// Takes the descriptor that CHECKED_FILE_VARIABLE names, for the event's file at `path` (its absolute path), and
// takes the variable out of the environment. Nothing when the variable is not set; the descriptor is closed when
// `path` is empty. 0, or 1 with the reason in *error when the variable names no descriptor of a regular file open
// for reading only, or `path` names no file (a run that was promised a checked file does not go on without it).
int checked_file_take(const std::string& path, std::string* error);

// For the entry `name` of the folder open as dir_fd, just opened as fd (O_PATH will do), which the open can read
// when `reads`: 0 when no checked file is held, when the entry is not in a place of the event's path (a folder
// there is noted as one of its place), or when it is in the event file's place and is the checked file (device and
// inode) or is not opened to be read. Otherwise -1 with errno EPERM and the reason (no path) in *why.
int checked_file_confirm(int dir_fd, const char* name, int fd, bool reads, std::string* why);
