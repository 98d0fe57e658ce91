// The scheduled runs going on, as the next start of the service needs to know them (run_journal.h): a run starts
// only once its start is written down, and its end is written as it ends. A run whose start cannot be written down
// (a full disk) waits unrun, said once for every run that waits until starts can be written again; so do the tasks
// of a store that grew on a full disk for which the record of the starts has no room, named.
#pragma once

#include <string>
#include <vector>

#include "schedsource/run_journal.h"
#include "schedsource/sched_part.h"
#include "taskstore/task_records.h"

namespace sched {

class RunsInProgress : SchedPart {
public:
    explicit RunsInProgress(SchedContext& ctx) : SchedPart(ctx) {}

    // Reads what the service before this one left (RunJournal::open, which says what it returns).
    int open(LeftRuns& left, std::string* error) { return journal_.open(ctx_.state, left, error); }
    // The store was loaded into the context's lists: room is kept for the starts of its tasks before any of them
    // starts; the tasks that find none wait, named.
    void fit_store();
    // Writes the start of a run of `entry` (as it was due) down at `now`, before the run starts: its number, or 0
    // when the run must wait.
    int record_start(const taskstore::ScheduledTask& entry, const std::string& now);
    // A run has ended, or never started.
    void ended(int journal_id) { journal_.ended(journal_id); }
    // The store holds the next runs of every task started so far.
    void stored() { journal_.stored(); }
    // At the end of a turn of the scheduler's loop: the ends go to the disk, and tasks that waited for room are
    // looked at again.
    void sync();
    bool behind() const { return journal_.behind(); }
    // A stop ends the scheduled runs on purpose: none of them is to run again.
    void clear_at_stop() { journal_.end_all(); }

private:
    // Says which tasks wait for room when that changed, and when none waits any more.
    void say_waiting();

    RunJournal journal_;
    bool waiting_ = false;                   // a run waits for its start to be written down (said once)
    std::vector<std::string> said_waiting_;  // the tasks without room, as last said
};

}  // namespace sched
