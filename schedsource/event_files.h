// The file of a folder event found again where it is now, by its name below the task's watched folder and by its
// identity (device, inode, birth time): at a start, for the events the service before this one left (a file renamed
// while no service watched), and at the start of a run (a file renamed by a change its monitor has not read yet).
// Every look goes from the watched folder down, never through a link; a file is looked for by its identity in one
// walk of the tree (tree_find_files), and only where the file system keeps birth times (without one, an inode used
// again could be another file).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "schedsource/sched_context.h"

namespace sched {

// The folder a task watches, as its monitor opens it (the events' paths begin with it).
std::string trig_watched_folder(const taskstore::TaskDefinition& def);
// True when the file of an event is in the task's watched folder: `path` is the folder, '/', `name`, and the
// name is relative and goes nowhere else (no "." or ".." part).
bool trig_file_in_folder(const taskstore::TaskDefinition& def, const std::string& name, const std::string& path);
// The events of the journal (trigger_journal.h) of one task whose name no longer leads to their file, renamed
// while no service watched the folder: each is looked for by its identity in the task's folder (one walk, no link
// followed) and, when found, names it where it is now (name and path; `moved`, each with its old name). Only files
// with a birth time are looked for (without one, an inode used again could be another file). An event whose file
// another event of the same kind names where it is (a rename written down as a new entry before a kill kept the old
// one) is that event twice: it is left as it is, in `twice`.
struct MovedFiles {
    std::vector<std::pair<JournalEvent*, std::string>> moved;
    std::vector<JournalEvent*> twice;
};
MovedFiles trig_follow_moved_files(const taskstore::TaskDefinition& def, const std::vector<JournalEvent*>& events);
// The events of the journal of one task that do not say which file they saw (an older service wrote them): each
// is given the identity of the file its name leads to now in the task's folder (no link followed). Those whose name
// leads to no file are returned.
std::vector<JournalEvent*> trig_name_files(const taskstore::TaskDefinition& def,
                                           const std::vector<JournalEvent*>& events);
// At the start of a triggered run: true when the name its file's record holds now (watched_file.h: its monitor keeps
// it current) still leads, from the watched folder opened by the link rule and without a link below it, to the very
// file (device, inode and birth time) the monitor saw (also for an event taken up from the journal after a restart),
// or when there is nothing to check (a scheduled run, a deletion). A file with a birth time renamed by a change its
// monitor has not read yet is looked for by its identity (one walk, no link followed): found, its record names it
// where it is, and it is true. An event that does not say which file it saw never runs unchecked: false. False, with
// the reason in *why, when the run must not start, and in *error the error number where the file could not be looked
// at, ENOENT where the file is nowhere in the tree (it left before its run), 0 where it was looked at and is refused.
bool trig_run_file_unchanged(const RunRecord& r, std::string* why, int* error = nullptr);

}  // namespace sched
