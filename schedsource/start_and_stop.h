// What the scheduler thread does at its start and at its stop. At the start: the service's state folder is opened
// (an earlier version's files are taken over), the state files that the service before this one left are read
// before anything is written or started, the processes its runs left running are ended, and the scheduled runs it
// cut short run once more. What a step of the start cannot open or read now, for a reason that passes (no descriptor
// free, no memory, a full disk), is said once with its reason and tried again every SCHED_STATE_RETRY_MS, and
// nothing that comes after it starts meanwhile; what it can never use (another reason) is said, and the service
// ends with a non-zero status (SchedContext::failed). At the stop: the monitors stop, every run ends and its thread
// is joined, the journal of folder events goes to the disk, and the list of runs in progress is emptied (not before
// the scheduled runs that the service before this one cut short have run again: they wait for the next start).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_session.h"
#include "schedsource/runs_in_progress.h"
#include "schedsource/sched_part.h"
#include "schedsource/scheduled_starts.h"
#include "schedsource/trigger_journal.h"

namespace sched {

// What a step of the start came to: done; not now, for a reason that passes (tried again); never (the service ends).
enum class StartStep { Done, Again, Never };
// The outcome of a step that failed with the system error `err`: Again for a want of descriptors or memory, or a
// full disk (and for a wait that a stop ended, which ends the start), else Never.
StartStep start_step_for(int err);

class StartAndStop : SchedPart {
public:
    StartAndStop(SchedContext& ctx, ScheduledStarts& starts, RunsInProgress& runs)
        : SchedPart(ctx), starts_(starts), runs_(runs) {}

    // Calls step (which says why it failed in *error) until it is done: false when the service stops first, or the
    // step can never be done (said; the service then ends). `what` names what the step opens, as "The task store",
    // and `done` the verb of its use, as "read": a step that must wait is said once ("... cannot be read: why. The
    // Scheduler runs nothing until it can be read ..."), and so is its end.
    template <typename Step>
    bool until_done(const std::string& what, const std::string& done, const Step& step);

    // The folder of the files that the service keeps across a restart (state_folder.h); an earlier version's files
    // are taken over when it is made. False when the service stops or ends first.
    bool open_state();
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

    // Opens the service log again when it could not be opened for want of descriptors or memory (its lines go to
    // standard error and the system log meanwhile), at most every SCHED_STATE_RETRY_MS: the milliseconds until the
    // next try, or -1 when none is to come.
    std::int64_t reopen_log();

private:
    // Waits `ms` or until the service stops: false when it stops.
    bool wait_or_stop(std::int64_t ms);
    // Calls read (0; 1, said by it; 2 with *error: the file is kept unread) until it gives no 2: false when the
    // service stops first.
    template <typename Read>
    bool read_until_read(const Read& read);
    // Says each file whose record in the tables of tracked files could not be read whole.
    void say_unread(const TrackedTables& tables);
    // True when the store still holds the entry of a run at the time it was due: the store was not
    // written after that start, and its own entry runs it.
    bool store_still_due(const taskstore::ScheduledTask& run) const;
    // True when the run's task repeats and is no longer in the store (deleted while the run went on, or while no
    // service ran).
    bool task_left_store(const taskstore::ScheduledTask& run) const;

    ScheduledStarts& starts_;
    RunsInProgress& runs_;
    bool reran_ = false;  // the scheduled runs cut short have run again
    std::int64_t log_retry_at_ = 0;  // the next try to open the service log (monotonic ms)
};

template <typename Step>
bool StartAndStop::until_done(const std::string& what, const std::string& done, const Step& step) {
    bool said = false;
    for (;;) {
        reopen_log();
        std::string error;
        const StartStep got = step(&error);
        if (got == StartStep::Done) {
            if (said) note(what + " can be " + done + " again: the Scheduler goes on");
            return true;
        }
        if (ctx_.stop.is_set()) return false;
        if (got == StartStep::Never) {
            fail(what + " cannot be " + done + ": " + error + ". The Scheduler cannot run without it, and ends");
            ctx_.failed.set();
            return false;
        }
        if (!said)
            fail(what + " cannot be " + done + ": " + error + ". The Scheduler runs nothing until it can be " + done +
                 " (it is tried again every " + std::to_string(SCHED_STATE_RETRY_MS / 1000) + " seconds)");
        said = true;
        if (!wait_or_stop(SCHED_STATE_RETRY_MS)) return false;
    }
}

}  // namespace sched
