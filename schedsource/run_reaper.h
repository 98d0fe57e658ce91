// The reaping of the runs that ended: each run's thread is joined, its end logged with its position in the list of
// runs (counted from 0), the number of runs and its status, its last run recorded (taskstore/run_status.h), its
// entry taken from the runs in progress and its folder event written off - or, for a run that could not start for
// want of descriptors or memory, its event put back in the queue (event_starts.h).
#pragma once

#include <string>

#include "schedsource/event_starts.h"
#include "schedsource/runs_in_progress.h"
#include "schedsource/sched_part.h"
#include "schedsource/store_keeper.h"

namespace sched {

class RunReaper : SchedPart {
public:
    RunReaper(SchedContext& ctx, StoreKeeper& store, EventStarts& events, RunsInProgress& runs)
        : SchedPart(ctx), store_(store), events_(events), runs_(runs) {}

    void reap();

private:
    std::string finish_status(const RunRecord& r);
    // What the Task Manager shows as the result of a run that ended.
    static std::string result_text(const RunRecord& r);

    StoreKeeper& store_;
    EventStarts& events_;
    RunsInProgress& runs_;
};

}  // namespace sched
