// The scheduled runs going on, each at the time it was due: the scheduler thread's list of them, written to the
// state folder as the list of runs in progress (run_journal.h) once the list of the previous service has been read.
// A run's start adds its entry before the store moves the task on; its end takes the entry away, and the list is
// written again at the end of that turn of the scheduler's loop.
#pragma once

#include "schedsource/sched_part.h"
#include "taskstore/task_records.h"

namespace sched {

class RunsInProgress : SchedPart {
public:
    explicit RunsInProgress(SchedContext& ctx) : SchedPart(ctx) {}

    taskstore::TaskLists& list() { return journal_; }
    // The list of the previous service has been read (and its runs started again): the list may be written.
    void set_ready() { journal_ready_ = true; }
    // A run has ended: its entry leaves the list, which is written at the end of the turn.
    void ended(int journal_id);
    bool behind() const { return journal_behind_; }
    void save();
    // Empties the list and writes it, once it may be written: for the stop.
    void clear_at_stop();

private:
    // The scheduled runs going on (run_journal.h), each at the time it was due; written once the list of
    // the previous service has been read.
    taskstore::TaskLists journal_;
    bool journal_ready_ = false;
    bool journal_behind_ = false;  // runs have ended that the written list still holds
};

}  // namespace sched
