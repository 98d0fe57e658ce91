// The files a folder monitor took in as added and has not yet confirmed complete (or confirmed a moment ago), in
// the order they came: each is tested until no process has it open for writing and it kept its name for
// TRIG_NAME_SETTLE_MS (folder_monitor.h). Its journal entry (trigger_journal.h) is its record's until its event takes
// it over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schedsource/sched_context.h"

namespace sched {

constexpr std::int64_t TRIG_RETEST_MS = 1000;    // re-test of pending files
constexpr std::int64_t TRIG_SUPPRESS_MS = 1000;  // no "modified" for this long after a confirmation
// A new file found complete is added once it kept its name this long: a writer that renames its file at once
// after closing it (rsync's temporary name) has it run once, under the name it ends with.
constexpr std::int64_t TRIG_NAME_SETTLE_MS = 500;

// The new pending file of the name (`id`: the file found under it; `complete`: it came whole), or null when the name
// is pending already.
PendingFile* trig_pending_add(PendingList& list, const std::string& name, const std::string& folder, bool complete,
                              std::int64_t now, const FileIdentity* id = nullptr);
// The journal is done with a file not yet confirmed (a confirmed one's record is its event's).
void trig_pending_forget(const PendingFile& p, TriggerJournal& journal);
// ... with every file of the list not yet confirmed (their task is gone).
void trig_pending_forget_all(const PendingList& list, TriggerJournal& journal);
// True while a file of the list is not yet confirmed.
bool trig_pending_waiting(const PendingList& list);
// The time until the first file found complete has kept its name long enough (-1: none waits so).
int trig_pending_time_to_settle(const PendingList& list, std::int64_t now);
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
// 1 when a "modified" for the name is to be suppressed: a pending file of that name is
// unconfirmed, or was confirmed less than TRIG_SUPPRESS_MS before now. Otherwise purges the list
// and returns 0.
int trig_modify_suppressed(const std::string& name, std::int64_t now, PendingList& list);
// Drops every confirmed file confirmed more than TRIG_SUPPRESS_MS before now.
void trig_pending_purge(PendingList& list, std::int64_t now);

}  // namespace sched
