// The starts of the scheduled tasks: the due entries start while run slots are free, under one hold of the store
// lock, each written down among the runs in progress (runs_in_progress.h) before it starts and before the store
// moves it to its next run; the store is then written once for all of them. A due entry whose run cannot be started
// waits in the retry table (the context's `retry`) for a pause that doubles up to a minute; one whose start cannot
// be written down waits there a second at a time.
#pragma once

#include <cstdint>
#include <string>

#include "schedsource/runs_in_progress.h"
#include "schedsource/sched_part.h"
#include "schedsource/store_keeper.h"

namespace sched {

class ScheduledStarts : SchedPart {
public:
    ScheduledStarts(SchedContext& ctx, StoreKeeper& store, RunsInProgress& runs)
        : SchedPart(ctx), store_(store), runs_(runs) {}

    // Starts the due entries while slots are free, under one hold of the store lock, and writes
    // the store once for all of them; returns the next timeout.
    std::int64_t start_due();
    // Starts a run of a scheduled entry (of the store, or of the runs a crash cut short) with the entry's shared
    // definition, whose start is written down among the runs in progress as `journal_id`: the run, or null when it
    // could not be started (its record is then written off).
    RunRecord* start_scheduled_run(const taskstore::ScheduledTask& entry, TaskDefPtr def, int journal_id);

private:
    // The first due entry that is not waiting for a retry, and the time to wait when none is.
    taskstore::ScheduledTask* first_startable(std::int64_t now_seconds, std::int64_t& wait_ms);
    // Starts one entry and moves it to its next run: false when its run could not be started.
    bool start_entry(taskstore::ScheduledTask& entry, const std::string& now);

    StoreKeeper& store_;
    RunsInProgress& runs_;
};

}  // namespace sched
