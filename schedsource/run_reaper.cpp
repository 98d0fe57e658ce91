#include "schedsource/run_reaper.h"

#include <memory>
#include <mutex>
#include <vector>

namespace sched {

std::string RunReaper::finish_status(const RunRecord& r) {
    if (r.status == RUN_LOGON_FAILED) return "Could not run as user " + r.def->user;
    if (r.status != RUN_OK) return "Fail";
    // The run started and ran; only a task that ended by itself with exit code 0 succeeded.
    if (r.signal != 0) return slog_format("Started and ran, but failed: ended by signal %d", r.signal);
    if (r.exit_code != 0) return slog_format("Started and ran, but failed with exit code %d", r.exit_code);
    return "Success";
}

std::string RunReaper::result_text(const RunRecord& r) {
    return taskstore::run_status_result(r.status == RUN_OK,
                                        r.reason.empty() ? std::string("see the service log") : r.reason, r.signal,
                                        r.exit_code);
}

void RunReaper::reap() {
    ctx_.wake.reset();
    const int count = static_cast<int>(ctx_.runs.count);
    int position = 0;
    bool ended = false;
    // Logged once the run's last result is on disk, so that a reader who sees the line finds the result.
    std::vector<std::string> finished;
    std::vector<std::unique_ptr<TriggerEvent>> requeued;
    for (RunRecord* r = ctx_.runs.first; r; ++position) {
        RunRecord* next = r->next;
        if (r->ended && r->unrun) {
            // Its file left before it ran (said by the run): the event is done, and no run is recorded.
            if (r->thread.joinable()) r->thread.join();
            if (r->file) ctx_.events.done(r->file->seq());
            ended = true;
            run_record_remove(ctx_.runs, r);
        } else if (r->ended) {
            if (r->thread.joinable()) r->thread.join();
            finished.push_back(slog_format("Scheduler task %s (ri=%d of %d) has finished execution. Status: %s",
                                           r->def->name.c_str(), position, count, finish_status(*r).c_str()));
            // The run is over: its event never runs again, unless it could not start for a passing reason.
            if (auto e = events_.queue_again(*r))
                requeued.push_back(std::move(e));
            else if (r->file)
                ctx_.events.done(r->file->seq());
            ended = true;
            taskstore::run_status_record(
                store_.statuses(), r->triggered ? taskstore::RUN_STATUS_TRIGGERED : taskstore::RUN_STATUS_SCHEDULED,
                *r->def, r->started_at, result_text(*r));
            if (r->journal_id != 0) runs_.ended(r->journal_id);  // flushed at the end of this turn of the loop
            run_record_remove(ctx_.runs, r);
        }
        r = next;
    }
    if (!requeued.empty()) events_.put_back(requeued);
    if (ended) {
        taskstore::run_status_prune(store_.statuses(), ctx_.lists);
        store_.statuses_write();
        for (const std::string& line : finished) note(line);
        // Events held back (a one-at-a-time task's, or for want of a free slot) may start now.
        std::lock_guard lock(ctx_.queue_lock);
        if (!ctx_.queue.empty()) ctx_.queue_event.set();
    }
}

}  // namespace sched
