// Folder-trigger monitors: one thread per triggered task watches its folder and every folder below
// it (platform/inotify_tree.h) and hands folder events to the scheduler thread through the event
// queue of the SchedContext.
//
// Events: a file made or moved in is "added" once it is complete: when no process has it open for
// writing (a read lease can be taken on it; without the right to take one, once it was closed
// after writing, or at once when it came whole), and it then kept its name for TRIG_NAME_SETTLE_MS. Until then it is
// pending and re-tested every second and whenever a writer closes it; a pending file that is deleted (or moved out)
// before it was complete is dropped, and one renamed inside the tree (or whose folder is) stays pending under its new
// name. A file closed after writing is "modified", except while it is pending and during the second after it was
// confirmed (the writes of its own copy). A file deleted or moved out is "deleted", and the events of a file that left
// the tree (also with its folder) that have not started end with it; a rename inside the tree is no
// event: the one record of the file (watched_file.h) that its pending entry, its queued event and its run share is
// renamed, also when the rename was seen only by a scan (by the file's identity, where the file system keeps birth
// times). Names compare case-sensitively. Every ready file is confirmed in one pass, so a burst of files starts without
// delay. When the kernel drops changes (too many at once), the monitor scans its tree and takes as added, once, every
// file that was neither there when its watch began nor taken as added before, under any name (known_files.h); lost
// writes and deletes of files it knows give no event, and a file it knows that comes under a new name is renamed, not
// added (a flood of renames starts no task). Every event, and every new file while it is pending, is written to the
// journal of folder events (trigger_journal.h) as it is taken in, so that a kill of the service loses none of them, and
// before it can run: an event the journal cannot take (a full disk) waits, unrun, and is tried again every second. The
// files the monitor knows are kept in the journal's table of the folder, which the next start compares the folder with.
//
// A task that writes into its own watched folder triggers itself again: such tasks must write
// elsewhere, or watch only the events they do not cause.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/list_head.h"
#include "schedsource/sched_context.h"

namespace sched {

constexpr std::int64_t TRIG_RETEST_MS = 1000;    // re-test of pending files
constexpr std::int64_t TRIG_SUPPRESS_MS = 1000;  // no "modified" for this long after a confirmation
// A new file found complete is added once it kept its name this long: a writer that renames its file at once
// after closing it (rsync's temporary name) has it run once, under the name it ends with.
constexpr std::int64_t TRIG_NAME_SETTLE_MS = 500;

// Starts the monitors of the triggered list: at most limit / 2 (the whole limit when it is 1);
// every task beyond that gets a WARN line and no monitor. `prepare`, when given, hands each new
// monitor what it takes over (files not yet complete) before its thread starts.
using MonitorPrepare = std::function<void(taskstore::TriggeredTask&, FolderMonitor&)>;
void trig_monitors_start(int limit, SchedContext& ctx, const MonitorPrepare& prepare = {});
// Stops every monitor (joining its thread) and empties the event queue; the journal of folder events
// (trigger_journal.h) keeps the events and the files not yet complete for the next start.
void trig_monitors_stop(SchedContext& ctx);

// A reload of the store without a gap: the monitors are stopped (trig_monitors_pause) before the new
// lists are read and started again for them (trig_monitors_resume), and no file that comes in between is
// missed or acted on twice:
// - a task of the new lists that a stopped monitor watched (the same settings, or an edit of it: the same
//   name and folder) keeps its queued events and the files its monitor held pending, and its new monitor
//   takes as added the files changed since the old one stopped;
// - a new task takes as added the files changed since the store was saved (saved_ns; 0: none), so that a
//   file dropped into its folder at once after the Save is acted on, and none that was there before;
// - the queued events of tasks that are gone are dropped, and their runs no longer hold back any task.
struct StoppedMonitors {
    engine::ListHead<FolderMonitor> list;
    std::int64_t stopped_ns = 0;  // when their threads had ended, on the file system's clock
};
void trig_monitors_pause(SchedContext& ctx, StoppedMonitors& out);
void trig_monitors_resume(int limit, SchedContext& ctx, StoppedMonitors& old, std::int64_t saved_ns);

// The file system's clock (the coarse real-time clock that stamps file times), in ns since 1970.
std::int64_t trig_file_clock_ns();
// The thread of one monitor.
void trig_monitor_thread(FolderMonitor* monitor);

// Queues one folder event of the file `name` of the triggered task `task_id` for the scheduler thread and wakes it;
// `def` is the task's definition, whose name and folder the journal writes down (the queue keeps no copy of it).
void trig_queue_event(const std::string& name, SchedContext& ctx, int type, int task_id,
                      const taskstore::TaskDefinition& def);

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
// Whether a pending file is complete: 1 yes, 0 not yet, -1 it is gone, cannot be opened, or is no longer a
// regular file (a link or special file put in its place is never handed to a task). It is reached from the
// watched folder, open as root_fd, each folder on the way entered without following a link. A look that failed for want
// of descriptors or memory is 0, with its error number in *short_err.
int trig_file_ready(const PendingFile& file, int root_fd, int* short_err = nullptr);
// Confirms a pending file at `now` once it was found complete (ready, trig_file_ready) for TRIG_NAME_SETTLE_MS
// without a rename or a write: true when it is confirmed now.
bool trig_pending_settle(PendingFile& file, int ready, std::int64_t now);
// Tests every unconfirmed file in list order (those whose intake the journal has not taken excepted): the files
// complete and settled (trig_pending_settle) are confirmed at `now` and appended to `ready`; those that are gone
// (trig_file_ready -1), or still unseen, are appended to `gone` and stay in the list: the caller drops them. A look
// that failed for want of descriptors or memory leaves its error number in *short_err.
void trig_pending_confirm_ready(PendingList& list, int root_fd, std::int64_t now, std::vector<PendingFile*>& ready,
                                std::vector<PendingFile*>& gone, int* short_err = nullptr);
// At the start of a triggered run: true when the name its file's record holds now (watched_file.h: its monitor keeps
// it current) still leads, from the watched folder opened by the link rule and without a link below it, to the very
// file (device, inode and birth time) the monitor saw (also for an event taken up from the journal after a restart),
// or when there is nothing to check (a scheduled run, a deletion). A file with a birth time renamed by a change its
// monitor has not read yet is looked for by its identity (one walk, no link followed): found, its record names it
// where it is, and it is true. An event that does not say which file it saw never runs unchecked: false. False, with
// the reason in *why, when the run must not start, and in *error the error number where the file could not be looked
// at (0 where it was looked at and is refused).
bool trig_run_file_unchanged(const RunRecord& r, std::string* why, int* error = nullptr);
// 1 when a "modified" for the name is to be suppressed: a pending file of that name is
// unconfirmed, or was confirmed less than TRIG_SUPPRESS_MS before now. Otherwise purges the list
// and returns 0.
int trig_modify_suppressed(const std::string& name, std::int64_t now, PendingList& list);
// Drops every confirmed file confirmed more than TRIG_SUPPRESS_MS before now.
void trig_pending_purge(PendingList& list, std::int64_t now);

}  // namespace sched
