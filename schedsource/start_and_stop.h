// What the scheduler thread does at its start and at its stop. At the start: the service's state folder is opened
// (an earlier version's files are taken over), the state files that the service before this one left are read
// before anything is written or started (a file the system cannot read now is read again until it can be), the
// processes its runs left running are ended, and the scheduled runs it cut short run once more. At the stop: the
// monitors stop, every run ends and its thread is joined, the journal of folder events goes to the disk, and the
// list of runs in progress is emptied.
#pragma once

#include <vector>

#include "platform/process_session.h"
#include "schedsource/runs_in_progress.h"
#include "schedsource/sched_part.h"
#include "schedsource/scheduled_starts.h"
#include "schedsource/trigger_journal.h"

namespace sched {

class StartAndStop : SchedPart {
public:
    StartAndStop(SchedContext& ctx, ScheduledStarts& starts, RunsInProgress& runs)
        : SchedPart(ctx), starts_(starts), runs_(runs) {}

    // The folder of the files that the service keeps across a restart (state_folder.h); an earlier version's files
    // are taken over when it is made.
    void open_state();
    // Reads the state files the service before this one left, before anything is written or started. A file
    // the system cannot read now (no descriptor free, no memory, an I/O error) is kept as it is and read again
    // every SCHED_STATE_RETRY_MS until it can be: nothing starts before, so that none of the process groups, runs
    // and folder events it holds is lost. False when the service stops first.
    bool read_state(std::vector<ProcessStamp>& groups, LeftRuns& runs, std::vector<JournalEvent>& events,
                    TrackedTables& tables);
    // Ends what the runs of the service before this one left running when it was killed (run_groups.h), before
    // anything runs again.
    void end_leftovers(const std::vector<ProcessStamp>& left);
    // Runs once more every run that the end of the previous service cut short (it was killed, or the
    // machine stopped): once, at the start, whatever its task's schedule (an entry's id is its record's number).
    // With `store_known` (the lists are the store as read whole), a run of a repeating task that is no longer in the
    // store is written off instead, with a line.
    void rerun_cut_short(taskstore::TaskLists& left, bool store_known);
    void finish();

private:
    // Calls read (0; 1, said by it; 2 with *error: the file is kept unread) until it gives no 2: false when the
    // service stops first.
    template <typename Read>
    bool read_until_read(const Read& read);
    // True when the store still holds the entry of a run at the time it was due: the store was not
    // written after that start, and its own entry runs it.
    bool store_still_due(const taskstore::ScheduledTask& run) const;
    // True when the run's task repeats and is no longer in the store (deleted while the run went on, or while no
    // service ran).
    bool task_left_store(const taskstore::ScheduledTask& run) const;

    ScheduledStarts& starts_;
    RunsInProgress& runs_;
};

}  // namespace sched
