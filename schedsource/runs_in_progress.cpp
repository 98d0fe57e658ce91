#include "schedsource/runs_in_progress.h"

#include <string>

#include "schedsource/run_journal.h"

namespace sched {

void RunsInProgress::ended(int journal_id) {
    taskstore::task_sched_delete(journal_id, journal_);
    journal_behind_ = true;
}

void RunsInProgress::save() {
    journal_behind_ = false;
    std::string error;
    if (run_journal_write(ctx_.state, journal_, &error) != 0)
        warn("The list of runs in progress cannot be written: " + error);
}

void RunsInProgress::clear_at_stop() {
    if (journal_ready_) {
        taskstore::task_sched_clear(journal_);
        save();
    }
}

}  // namespace sched
