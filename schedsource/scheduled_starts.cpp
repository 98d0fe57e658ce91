#include "schedsource/scheduled_starts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/monotonic_clock.h"
#include "schedsource/next_run.h"

namespace sched {

using taskstore::ScheduledTask;

ScheduledTask* ScheduledStarts::first_startable(std::int64_t now_seconds, std::int64_t& wait_ms) {
    const std::int64_t mono = engine::monotonic_ms();
    wait_ms = SCHED_IDLE_WAIT_MS;
    for (ScheduledTask* t = ctx_.lists.scheduled.first; t; t = t->next) {
        const std::int64_t due_in = sched_time_to_seconds(t->next_run) - now_seconds;
        if (due_in > 0) {
            wait_ms = std::min(wait_ms, due_in * 1000);
            return nullptr;  // sorted by next run: nothing after it is due either
        }
        auto retry = ctx_.retry.find(t->id);
        if (retry != ctx_.retry.end() && retry->second.first > mono) {
            wait_ms = std::min(wait_ms, retry->second.first - mono);
            continue;
        }
        return t;
    }
    return nullptr;
}

std::int64_t ScheduledStarts::start_due() {
    // An incomplete store, or one that cannot be read now after a change: nothing starts, nothing is written.
    if (store_.held() || store_.unreadable()) return SCHED_RELOAD_POLL_MS;
    std::optional<taskstore::StoreLockGuard> lock;
    bool dirty = false;    // the lists differ from the store
    std::int64_t timeout = 0;
    for (;;) {
        const int free_slots = sched_run_slots(ctx_.task_limit) - static_cast<int>(ctx_.runs.count);
        int millis = 0;
        const std::string now = ctx_.clock->now(millis);
        std::int64_t wait_ms = SCHED_IDLE_WAIT_MS;
        ScheduledTask* entry = first_startable(sched_time_to_seconds(now), wait_ms);
        if (!entry) {
            timeout = std::max<std::int64_t>(wait_ms - millis, 0);  // ends on the due second
            break;
        }
        if (free_slots <= 0) {
            timeout = SCHED_FULL_WAIT_MS;  // a run's end wakes this thread
            break;
        }
        if (!lock) {
            lock.emplace(ctx_.store);
            if (!lock->locked()) return SCHED_DEFER_POLL_MS;  // the stop, or a lock that failed
            if (store_.panel_open()) {
                store_.set_deferred(true);
                return SCHED_RELOAD_POLL_MS;
            }
            // A save of the control panel that came in meanwhile is read before anything is
            // started or written, so that no edit is lost. While the lock is held no other
            // save can come.
            if (store_reload_is_set(ctx_.store)) {
                dirty = store_.reload_locked() || dirty;
                if (store_.held() || store_.unreadable()) break;
                continue;
            }
        }
        // A store replaced or edited without the lock and the reload signal is read too, before
        // each start: the edit wins over what this thread holds.
        if (store_.changed()) {
            dirty = store_.take_hand_edit() || dirty;
            if (store_.held() || store_.unreadable()) break;
            continue;
        }
        if (start_entry(*entry, now)) dirty = true;
    }
    if (store_.held() || store_.unreadable()) return SCHED_RELOAD_POLL_MS;
    if (!dirty) return timeout;
    // Each run's start was written down before it started: a store that cannot be written now (a full disk) is
    // moved on from those records at the next start, so that no run that ended runs twice.
    const bool edited = store_.save_after_starts();
    if (store_.saved()) runs_.stored();
    // An edit found at the save may hold entries due now: they are looked at without a wait.
    return edited ? 0 : timeout;
}

bool ScheduledStarts::start_entry(ScheduledTask& entry, const std::string& now) {
    const std::string name = entry.def.name;
    const int id = entry.id;
    // Written down first (write-ahead): a run whose start the disk cannot take waits.
    const int seq = runs_.record_start(entry, now);
    if (seq == 0) {
        ctx_.retry[id] = {engine::monotonic_ms() + SCHED_RETRY_FIRST_MS, 0};
        return false;
    }
    RunRecord* r = start_scheduled_run(entry, ctx_.defs.scheduled(entry), seq);
    if (!r) {
        auto& [retry_at, pause] = ctx_.retry[id];
        pause = pause == 0 ? SCHED_RETRY_FIRST_MS : std::min(pause * 2, SCHED_RETRY_MAX_MS);
        retry_at = engine::monotonic_ms() + pause;
        return false;
    }
    ctx_.retry.erase(id);
    taskstore::run_status_record(store_.starts(), taskstore::RUN_STATUS_SCHEDULED, entry.def, now, std::string(),
                                 entry.stamp);
    int what = RESCHEDULE_MOVED;
    int next_id = 0;
    sched_reschedule_entry(id, ctx_.lists, 1, now, &what, &next_id);
    ctx_.defs.moved(id, next_id);
    if (what == RESCHEDULE_OUT_OF_RANGE)
        warn(slog_format("Scheduler task %s has no next run before the year %d: it leaves the schedule",
                         name.c_str(), taskstore::TASK_YEAR_MAX + 1));
    return true;
}

RunRecord* ScheduledStarts::start_scheduled_run(const ScheduledTask& entry, TaskDefPtr def, int journal_id) {
    RunRecord* r = run_record_append(ctx_.runs);
    r->def = std::move(def);
    r->ctx = &ctx_;
    r->journal_id = journal_id;
    r->started_at = ctx_.clock->now();
    if (!ctx_.start_run(*r)) {
        fail(slog_format("Scheduler task %s could not be started", entry.def.name.c_str()));
        runs_.ended(journal_id);
        run_record_remove(ctx_.runs, r);
        return nullptr;
    }
    note(slog_format("Scheduler task %s has started execution", entry.def.name.c_str()));
    return r;
}

}  // namespace sched
