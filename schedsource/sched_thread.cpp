#include "schedsource/sched_thread.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/monotonic_clock.h"
#include "schedsource/event_starts.h"
#include "schedsource/event_takeup.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/run_reaper.h"
#include "schedsource/runs_in_progress.h"
#include "schedsource/scheduled_starts.h"
#include "schedsource/service_log.h"
#include "schedsource/start_and_stop.h"
#include "schedsource/store_keeper.h"
#include "schedsource/task_launcher.h"

namespace sched {

namespace {

// The thread's loop: its parts (each in a file of its own) wired together.
class Scheduler {
public:
    explicit Scheduler(SchedContext& ctx)
        : ctx_(ctx),
          runs_(ctx),
          store_(ctx, runs_),
          starts_(ctx, store_, runs_),
          events_(ctx),
          reaper_(ctx, store_, events_, runs_),
          ends_(ctx, starts_, runs_) {}

    void run() {
        // Files changed in a watched folder after the service started: those a task without a table of its folder
        // finds at its first watch run, also when the start waited (for descriptors, say).
        const std::int64_t started_ns = ctx_.started_ns > 0 ? ctx_.started_ns : trig_file_clock_ns();
        // What the service before this one left: the process groups of its runs, the scheduled runs it cut short,
        // its folder events; and for each task, what its monitor took in of the new files.
        std::vector<ProcessStamp> groups;
        LeftRuns runs;
        std::vector<JournalEvent> left;
        TrackedTables tables;
        if (!ends_.open_state() || !ends_.read_state(groups, runs, left, tables)) {
            taskstore::task_sched_clear(runs.cut_short);
            ends_.finish();
            return;
        }
        ends_.end_leftovers(groups);
        // The entries due at or before the last starts the service before this one wrote down are moved on: a store
        // it could not write after a run (a full disk) does not run it twice.
        store_.set_starts(std::move(runs.starts));
        // The folder events are taken up once the tasks are known: read before, a store that could not be read now
        // would drop them as events of tasks no longer in the store.
        const bool loaded = ends_.until_done("The task store", "read", [&](std::string* error) {
            taskstore::StoreLockGuard lock(ctx_.store, error);
            if (!lock.locked()) return start_step_for(lock.error_number());
            const StoreKeeper::Load got = store_.load(ctx_.lists);
            if (got == StoreKeeper::Load::Unavailable) {
                *error = store_.why();
                return StartStep::Again;
            }
            bool moved = false;
            if (got == StoreKeeper::Load::Read) {
                ctx_.retry.clear();
                store_.check_lists();
                moved = store_.move_on_started();
                ctx_.defs.load(ctx_.lists);
            }
            trig_take_up(ctx_, left, tables, started_ns);
            if (moved) {
                store_.save_after_starts();
                if (store_.saved()) runs_.stored();
            }
            return StartStep::Done;
        });
        if (!loaded || !ends_.until_done("The last runs of the tasks", "read", [&](std::string* error) {
                return store_.read_statuses(error) ? StartStep::Done : StartStep::Again;
            })) {
            taskstore::task_sched_clear(runs.cut_short);
            ends_.finish();
            return;
        }
        slog_write(ctx_.store, "Scheduler init file has been loaded", SLOG_NOTE);
        ends_.rerun_cut_short(runs.cut_short, store_.read_whole() && !store_.held());
        std::int64_t timeout = 0;
        for (;;) {
            if (!wait(timeout)) break;
            // Every source is looked at after every wait, timed out or not, so that nothing
            // signalled while this thread was busy goes unseen.
            reaper_.reap();
            ctx_.events.catch_up();
            ctx_.events.report(ctx_.store);
            store_.reload_if_due();
            if (!store_.deferred()) {
                timeout = starts_.start_due();
            } else if (store_.panel_open()) {
                timeout = SCHED_RELOAD_POLL_MS;
            } else {
                store_.set_deferred(false);
                timeout = 0;
            }
            // Folder events take the slots that due tasks left: a due task never waits behind them, however many
            // wait, and they take every slot while none is due.
            if (ctx_.queue_event.is_set()) events_.start_queued_events();
            // The ends of the runs that ended in this turn go to the disk.
            runs_.sync();
            if (const std::int64_t log_in = ends_.reopen_log(); log_in >= 0) timeout = std::min(timeout, log_in);
        }
        ends_.finish();
    }

private:
    // Waits up to timeout ms (capped): false when the service stops.
    bool wait(std::int64_t timeout) {
        timeout = std::clamp<std::int64_t>(timeout, 0, SCHED_WAIT_CAP_MS);
        pollfd fds[4];
        nfds_t n = 0;
        fds[n++] = {ctx_.stop.fd(), POLLIN, 0};
        fds[n++] = {ctx_.wake.fd(), POLLIN, 0};
        fds[n++] = {ctx_.queue_event.fd(), POLLIN, 0};
        // A reload that waits (for the task manager, or after a failure) keeps the signal set; it
        // is not waited on then, or every wait would end at once.
        const bool reload_waits = store_.deferred() || store_.reload_retry_at() > engine::monotonic_ms();
        if (!reload_waits && store_reload_fd(ctx_.store) >= 0) fds[n++] = {store_reload_fd(ctx_.store), POLLIN, 0};
        if (reload_waits && store_.reload_retry_at() > 0)
            timeout = std::min(timeout, std::max<std::int64_t>(0, store_.reload_retry_at() - engine::monotonic_ms()));
        // A journal that lacks records is written anew as soon as there is room.
        if (ctx_.events.behind() || runs_.behind()) timeout = std::min(timeout, JOURNAL_RETRY_MS);
        if (store_.held()) timeout = std::min(timeout, SCHED_RELOAD_POLL_MS);
        int r;
        do r = ::poll(fds, n, static_cast<int>(timeout));
        while (r < 0 && errno == EINTR);
        ++ctx_.loop_turns;
        return !ctx_.stop.is_set();
    }

    SchedContext& ctx_;
    RunsInProgress runs_;
    StoreKeeper store_;
    ScheduledStarts starts_;
    EventStarts events_;
    RunReaper reaper_;
    StartAndStop ends_;
};

}  // namespace

void sched_thread(SchedContext* ctx) { Scheduler(*ctx).run(); }

bool sched_start(SchedContext& ctx) {
    if (!ctx.start_run) ctx.start_run = run_task_start;
    try {
        ctx.thread = std::thread(sched_thread, &ctx);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void sched_stop(SchedContext& ctx) {
    ctx.stop.set();
    if (ctx.thread.joinable()) ctx.thread.join();
}

void sched_poke(SchedContext& ctx) { ctx.wake.set(); }

}  // namespace sched
