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
//
// The thread's loop (folder_monitor.cpp) reads the changes and hands each to the part whose job it is, each in a file
// of its own on the state they share (monitor_part.h): the intake of new files and events, written down before they
// run (monitor_intake.h); the renames and departures, followed in the files known and the records at once
// (monitor_renames.h); the walks of the tree that find what no change told (monitor_scans.h); and what is tried again
// after a passing failure (monitor_retries.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/list_head.h"
#include "schedsource/event_files.h"
#include "schedsource/monitor_set.h"
#include "schedsource/pending_files.h"
#include "schedsource/sched_context.h"

namespace sched {

// The file system's clock (the coarse real-time clock that stamps file times), in ns since 1970.
std::int64_t trig_file_clock_ns();
// The thread of one monitor.
void trig_monitor_thread(FolderMonitor* monitor);

// Queues one folder event of the file `name` of the triggered task `task_id` for the scheduler thread and wakes it;
// `def` is the task's definition, whose name and folder the journal writes down (the queue keeps no copy of it).
void trig_queue_event(const std::string& name, SchedContext& ctx, int type, int task_id,
                      const taskstore::TaskDefinition& def);

}  // namespace sched
