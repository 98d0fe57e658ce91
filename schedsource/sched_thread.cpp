#include "schedsource/sched_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>
#include <memory>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"
#include "platform/process_run.h"
#include "platform/process_session.h"
#include "schedsource/event_takeup.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/next_run.h"
#include "schedsource/run_journal.h"
#include "schedsource/service_log.h"
#include "schedsource/task_launcher.h"
#include "taskstore/run_status.h"
#include "taskstore/store_file.h"
#include "taskstore/store_format.h"

namespace sched {

namespace {

using taskstore::ScheduledTask;

// A scheduled entry as it was when its run started: an entry of another load is the same task due at the
// same time when these agree.
struct DueRun {
    explicit DueRun(const ScheduledTask& t)
        : next_run(t.next_run), name(t.def.name), program(t.def.program), arguments(t.def.arguments) {}
    bool matches(const ScheduledTask& t) const {
        return t.next_run == next_run && t.def.name == name && t.def.program == program && t.def.arguments == arguments;
    }
    std::string next_run, name, program, arguments;
};

class Scheduler {
public:
    explicit Scheduler(SchedContext& ctx) : ctx_(ctx) {}

    void run() {
        open_state();
        // What the service before this one left: the process groups of its runs, the scheduled runs it cut short,
        // its folder events; and for each task, what its monitor took in of the new files.
        std::vector<ProcessStamp> groups;
        taskstore::TaskLists cut_short;
        std::vector<JournalEvent> left;
        TrackedTables tables;
        if (!read_state(groups, cut_short, left, tables)) {
            taskstore::task_sched_clear(cut_short);
            finish();
            return;
        }
        end_leftovers(groups);
        {
            taskstore::StoreLockGuard lock(ctx_.store);
            if (!lock.locked()) {
                taskstore::task_sched_clear(cut_short);
                finish();
                return;
            }
            if (load(ctx_.lists)) {
                ctx_.retry.clear();
                check_lists();
            }
            trig_take_up(ctx_, left, tables);
        }
        note("Scheduler init file has been loaded");
        std::string error;
        if (taskstore::run_status_read(ctx_.store, statuses_, &error) != 0)
            warn("The last runs of the tasks cannot be read: " + error);
        // Written again at once: an older file may hold values given to the tasks, and tasks that left the store.
        if (!statuses_.empty()) {
            taskstore::run_status_prune(statuses_, ctx_.lists);
            statuses_write();
        }
        rerun_cut_short(cut_short);
        std::int64_t timeout = 0;
        for (;;) {
            if (!wait(timeout)) break;
            // Every source is looked at after every wait, timed out or not, so that nothing
            // signalled while this thread was busy goes unseen.
            reap();
            ctx_.events.catch_up();
            ctx_.events.report(ctx_.store);
            if (store_reload_is_set(ctx_.store)) reload_pending_ = true;
            // A store held for being incomplete is read again once it changed.
            if (store_held_ && store_stamp() != store_seen_) reload_pending_ = true;
            if (reload_pending_ && !deferred_ && engine::monotonic_ms() >= reload_retry_at_) try_reload();
            if (!deferred_) {
                timeout = start_due();
            } else if (panel_open()) {
                timeout = SCHED_RELOAD_POLL_MS;
            } else {
                deferred_ = false;
                timeout = 0;
            }
            // Folder events take the slots that due tasks left: a due task never waits behind them, however many
            // wait, and they take every slot while none is due.
            if (ctx_.queue_event.is_set() && !queue_held()) start_queued_events();
            // The runs that ended in this turn leave the list of runs in progress in one write with the starts of
            // the turn (start_due), or here when nothing started.
            if (journal_behind_) journal_save();
        }
        finish();
    }

private:
    void note(const std::string& text) { slog_write(ctx_.store, text, SLOG_NOTE); }
    void warn(const std::string& text) { slog_write(ctx_.store, text, SLOG_WARN); }
    void fail(const std::string& text) { slog_write(ctx_.store, text, SLOG_FAIL); }

    // The folder of the files that the service keeps across a restart (state_folder.h); an earlier version's files
    // are taken over when it is made.
    void open_state() {
        std::vector<std::string> notes;
        std::string error;
        const std::vector<StateFolder::File> earlier{{RUN_GROUPS_NAME, RUN_GROUPS_HEADER},
                                                     {TRIGGER_JOURNAL_NAME, TRIGGER_JOURNAL_HEADER},
                                                     {RUN_JOURNAL_NAME, taskstore::STORE_MARKER_HEADER}};
        if (ctx_.state.open(ctx_.store, earlier, notes, &error) != 0)
            fail("The service's state folder cannot be used: " + error);
        for (const std::string& note : notes) warn(note);
    }

    // Reads the state files the service before this one left, before anything is written or started. A file
    // the system cannot read now (no descriptor free, no memory, an I/O error) is kept as it is and read again
    // every SCHED_STATE_RETRY_MS until it can be: nothing starts before, so that none of the process groups, runs
    // and folder events it holds is lost. False when the service stops first.
    bool read_state(std::vector<ProcessStamp>& groups, taskstore::TaskLists& cut_short,
                    std::vector<JournalEvent>& events, TrackedTables& tables) {
        return read_until_read([&](std::string* error) {
                   const int r = ctx_.groups.open(ctx_.state, groups, error);
                   if (r == 1)
                       warn(
                           "The processes that the runs of the service before this one left running cannot be "
                           "looked for: " +
                           *error);
                   return r;
               }) &&
               read_until_read([&](std::string* error) {
                   const int r = run_journal_read(ctx_.state, cut_short, error);
                   if (r == 1)
                       warn("The runs that were going on when the service last ended cannot be read: " + *error);
                   return r;
               }) &&
               read_until_read([&](std::string* error) {
                   std::string set_aside;
                   const int r = ctx_.events.open(ctx_.state, events, error, &set_aside, &tables);
                   if (r == 1) warn("Folder events cannot be kept across a restart of the service: " + *error);
                   if (!set_aside.empty())
                       warn("The folder events of the service before this one are not taken up: " + set_aside);
                   return r;
               });
    }

    // Calls read (0; 1, said by it; 2 with *error: the file is kept unread) until it gives no 2: false when the
    // service stops first.
    template <typename Read>
    bool read_until_read(const Read& read) {
        bool said = false;
        for (;;) {
            std::string error;
            if (read(&error) != 2) {
                if (said) note("The state files of the service can be read again: the Scheduler goes on");
                return true;
            }
            if (!said)
                fail("A state file of the service cannot be read: " + error +
                     ". The Scheduler runs nothing until it can be read (it is tried again every " +
                     std::to_string(SCHED_STATE_RETRY_MS / 1000) + " seconds)");
            said = true;
            pollfd stop{ctx_.stop.fd(), POLLIN, 0};
            int r;
            do r = ::poll(&stop, 1, static_cast<int>(SCHED_STATE_RETRY_MS));
            while (r < 0 && errno == EINTR);
            if (ctx_.stop.is_set()) return false;
        }
    }

    // Ends what the runs of the service before this one left running when it was killed (run_groups.h), before
    // anything runs again.
    void end_leftovers(const std::vector<ProcessStamp>& left) {
        std::string error;
        const std::vector<SessionEnd> ends = process_sessions_end(left, PROC_KILL_GRACE_MS);
        std::vector<ProcessStamp> running;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const SessionEnd& end = ends[i];
            const int group = static_cast<int>(left[i].pid);
            if (end.found > end.left)
                warn(
                    slog_format("Processes left running by a run that the end of the service cut short are ended: "
                                "process group %d, %d ended (%d by SIGKILL)",
                                group, end.found - end.left, end.killed));
            if (end.left > 0) {
                fail(
                    slog_format("Processes left running by a run that the end of the service cut short cannot be "
                                "ended: process group %d, %d still running",
                                group, end.left));
                running.push_back(left[i]);
            }
        }
        if (ctx_.groups.start_with(running, &error) != 0)
            warn("The process groups of the runs cannot be recorded: " + error);
    }

    // Waits up to timeout ms (capped): false when the service stops.
    bool wait(std::int64_t timeout) {
        timeout = std::clamp<std::int64_t>(timeout, 0, SCHED_WAIT_CAP_MS);
        pollfd fds[4];
        nfds_t n = 0;
        fds[n++] = {ctx_.stop.fd(), POLLIN, 0};
        fds[n++] = {ctx_.wake.fd(), POLLIN, 0};
        // Queued events held back after a start that failed for want of descriptors are looked at when that ends.
        if (queue_held())
            timeout = std::min(timeout, queue_held_until_ - engine::monotonic_ms());
        else
            fds[n++] = {ctx_.queue_event.fd(), POLLIN, 0};
        // A reload that waits (for the task manager, or after a failure) keeps the signal set; it
        // is not waited on then, or every wait would end at once.
        const bool reload_waits = deferred_ || reload_retry_at_ > engine::monotonic_ms();
        if (!reload_waits && store_reload_fd(ctx_.store) >= 0) fds[n++] = {store_reload_fd(ctx_.store), POLLIN, 0};
        if (reload_waits && reload_retry_at_ > 0)
            timeout = std::min(timeout, std::max<std::int64_t>(0, reload_retry_at_ - engine::monotonic_ms()));
        // A journal of folder events that lacks records is written anew as soon as there is room.
        if (ctx_.events.behind()) timeout = std::min(timeout, JOURNAL_RETRY_MS);
        if (store_held_) timeout = std::min(timeout, SCHED_RELOAD_POLL_MS);
        int r;
        do r = ::poll(fds, n, static_cast<int>(timeout));
        while (r < 0 && errno == EINTR);
        ++ctx_.loop_turns;
        return !ctx_.stop.is_set();
    }

    int panel_open() {
        std::string error;
        const int open = taskstore::store_panel_is_open(ctx_.store, &error);
        if (open < 0) {
            warn("Cannot tell whether the task manager is open: " + error);
            return 0;
        }
        return open;
    }

    taskstore::StoreStamp store_stamp() const { return taskstore::store_stamp(ctx_.store); }

    // Warns about entries whose repeat cannot be computed: they run once.
    void check_lists() {
        for (const ScheduledTask* t = ctx_.lists.scheduled.first; t; t = t->next) {
            if (t->repeat != 1) continue;
            if (t->repeat_count >= 1 && t->repeat_unit >= taskstore::SCHED_UNIT_YEAR &&
                t->repeat_unit <= taskstore::SCHED_UNIT_SECOND)
                continue;
            warn(slog_format("Scheduler task %s repeats every %d units of kind %d, which cannot be: it runs once",
                             t->def.name.c_str(), t->repeat_count, t->repeat_unit));
        }
    }

    // Reads the store into the (empty) lists; the caller holds the store lock. False for a store that is there
    // but incomplete, or holds a text too long for its field: the lists stay as they are, and the scheduled tasks
    // are held (none starts, the store is not written) until a whole store is read, at its next change or the
    // reload signal.
    bool load(taskstore::TaskLists& into) {
        std::string error;
        taskstore::StoreStamp read;
        const int rc = taskstore::store_read(ctx_.store, into, &error, &read);
        // The store as it was read: one put in its place meanwhile is a change still to read.
        store_seen_ = rc == 0 ? read : store_stamp();
        if (rc == taskstore::STORE_READ_INCOMPLETE || rc == taskstore::STORE_READ_REFUSED) {
            if (!store_held_ || error != held_because_)
                warn(error + (rc == taskstore::STORE_READ_REFUSED
                                  ? ". It is not used, and no scheduled task starts until the store is mended"
                                  : ": it is not used, and no scheduled task starts until the store is complete"));
            store_held_ = true;
            held_because_ = error;
            return false;
        }
        store_held_ = false;
        held_because_.clear();
        if (rc != 0) {
            struct stat st;
            const bool exists =
                ::fstatat(ctx_.store.folder_fd, taskstore::STORE_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                ::fstatat(ctx_.store.folder_fd, (std::string(taskstore::STORE_FILE_NAME) + ".bak").c_str(), &st,
                          AT_SYMLINK_NOFOLLOW) == 0;
            if (exists) warn("The task store cannot be read: " + error);
        }
        return true;
    }

    // The reload itself; the caller holds the store lock and the task manager is closed. The entries that the store
    // read holds at or before their tasks' last starts are moved on in it, so that they do not run twice. True when
    // such an entry was moved (the lists then differ from the store).
    bool reload_locked() {
        store_reload_reset(ctx_.store);
        reload_pending_ = false;
        reload_retry_at_ = 0;
        taskstore::TaskLists fresh;
        if (!load(fresh)) return false;
        StoppedMonitors stopped;
        trig_monitors_pause(ctx_, stopped);
        taskstore::task_trig_clear(ctx_.lists);
        taskstore::task_sched_clear(ctx_.lists);
        ctx_.lists.scheduled = std::move(fresh.scheduled);
        ctx_.lists.triggered = std::move(fresh.triggered);
        ctx_.lists.next_id = fresh.next_id;
        ctx_.retry.clear();  // entry ids are given anew by every load
        check_lists();
        note("Scheduler init file has been reloaded");
        // The store's time is that of its save: a new triggered task acts on every file changed after it.
        trig_monitors_resume(ctx_.task_limit, ctx_, stopped, store_seen_.exists ? store_seen_.mtime_ns : 0);
        // The last runs follow the tasks: an edited task keeps its own, a task that left the store takes its along.
        if (taskstore::run_status_prune(statuses_, ctx_.lists)) statuses_write();
        // An entry that the store read holds at or before its task's last start (a store not yet written after
        // that start, or edited from a copy older than it) is moved on: the run does not happen twice.
        const std::vector<MovedEntry> moved = sched_move_on_started(ctx_.lists, starts_, ctx_.clock->now());
        for (const MovedEntry& m : moved)
            note(slog_format("Scheduler task %s is due at %s in the store read, at or before its last start at %s: it "
                             "is moved on as a run just started is",
                             m.name.c_str(), m.next_run.c_str(), m.last_start.c_str()));
        taskstore::run_status_prune(starts_, ctx_.lists);
        return !moved.empty();
    }

    void statuses_write() {
        std::string error;
        if (taskstore::run_status_write(ctx_.store, statuses_, &error) != 0)
            warn("The last runs of the tasks cannot be written: " + error);
    }

    void try_reload() {
        std::string error;
        taskstore::StoreLockGuard lock(ctx_.store, &error);
        if (!lock.locked()) {
            if (ctx_.stop.is_set()) return;
            warn("The task store cannot be reloaded: " + error);
            reload_retry_at_ = engine::monotonic_ms() + SCHED_DEFER_POLL_MS;
            return;
        }
        if (panel_open()) {
            deferred_ = true;
            return;
        }
        if (reload_locked()) save_after_starts();
    }

    void start_queued_events() {
        int free_slots = sched_run_slots(ctx_.task_limit) - static_cast<int>(ctx_.runs.count);
        std::map<int, const taskstore::TriggeredTask*> tasks;  // by id: each event names its task by id
        for (const taskstore::TriggeredTask* t = ctx_.lists.triggered.first; t; t = t->next) tasks.emplace(t->id, t);
        std::lock_guard lock(ctx_.queue_lock);
        for (TriggerEvent* e = ctx_.queue.first; e && free_slots >= 1;) {
            TriggerEvent* next = e->next;
            const auto task = tasks.find(e->task_id);
            if (task == tasks.end()) {
                // A reload drops the events of the tasks it takes away: none should come here.
                ctx_.events.done(e->journal_seq);
                warn(slog_format("Monitored event %s of %s is dropped: its task is no longer in the store",
                                 trig_event_text(e->type), e->file_name.c_str()));
                trig_queue_remove(ctx_.queue, e);
                e = next;
                continue;
            }
            const taskstore::TaskDefinition& def = task->second->def;
            bool busy = false;
            if (def.one_at_a_time == 1)
                for (const RunRecord* r = ctx_.runs.first; r && !busy; r = r->next)
                    busy = r->triggered == 1 && r->task_id == e->task_id;
            if (!busy) {
                RunRecord* r = run_record_append(ctx_.runs);
                taskstore::task_def_copy(def, r->def);  // the run's own, for as long as it runs
                r->ctx = &ctx_;
                r->triggered = 1;
                r->task_id = e->task_id;
                r->event_type = trig_event_text(e->type);
                r->file_name = e->file_name;
                r->absolute_path = e->absolute_path;
                r->file_id = e->file_id;
                r->file_id_known = e->file_id_known;
                r->started_at = ctx_.clock->now();
                r->event_seq = e->journal_seq;
                if (ctx_.start_run(*r)) {
                    ctx_.events.started(e->journal_seq);
                    --free_slots;
                    note(slog_format("Monitored event triggered task %s has started execution", def.name.c_str()));
                    trig_queue_remove(ctx_.queue, e);
                } else {
                    fail(slog_format("Monitored event triggered task %s could not be started", def.name.c_str()));
                    run_record_remove(ctx_.runs, r);
                }
            }
            e = next;
        }
        ctx_.queue_event.reset();
    }

    std::string finish_status(const RunRecord& r) {
        if (r.status == RUN_LOGON_FAILED) return "Could not run as user " + r.def.user;
        if (r.status != RUN_OK) return "Fail";
        // The run started and ran; only a task that ended by itself with exit code 0 succeeded.
        if (r.signal != 0) return slog_format("Started and ran, but failed: ended by signal %d", r.signal);
        if (r.exit_code != 0) return slog_format("Started and ran, but failed with exit code %d", r.exit_code);
        return "Success";
    }

    // What the Task Manager shows as the result of a run that ended.
    static std::string result_text(const RunRecord& r) {
        return taskstore::run_status_result(r.status == RUN_OK,
                                            r.reason.empty() ? std::string("see the service log") : r.reason, r.signal,
                                            r.exit_code);
    }

    void reap() {
        ctx_.wake.reset();
        const int count = static_cast<int>(ctx_.runs.count);
        int position = 0;
        bool ended = false;
        bool journal_changed = false;
        // Logged once the run's last result is on disk, so that a reader who sees the line finds the result.
        std::vector<std::string> finished, again;
        std::vector<std::unique_ptr<TriggerEvent>> requeued;
        for (RunRecord* r = ctx_.runs.first; r; ++position) {
            RunRecord* next = r->next;
            if (r->ended) {
                if (r->thread.joinable()) r->thread.join();
                finished.push_back(slog_format("Scheduler task %s (ri=%d of %d) has finished execution. Status: %s",
                                               r->def.name.c_str(), position, count, finish_status(*r).c_str()));
                // The run is over: its event never runs again, unless it could not start for a passing reason.
                if (auto e = queue_again(*r, again)) {
                    requeued.push_back(std::move(e));
                } else {
                    ctx_.events.done(r->event_seq);
                    if (r->triggered == 1 && r->status == RUN_OK && unstarted_ != 0) {
                        again.push_back(slog_format("Monitored events start again: %zu could not start for want of "
                                                    "descriptors or memory",
                                                    unstarted_));
                        unstarted_ = 0;
                    }
                }
                ended = true;
                taskstore::run_status_record(
                    statuses_, r->triggered ? taskstore::RUN_STATUS_TRIGGERED : taskstore::RUN_STATUS_SCHEDULED, r->def,
                    r->started_at, result_text(*r));
                if (r->journal_id != 0) {
                    taskstore::task_sched_delete(r->journal_id, journal_);
                    journal_changed = true;
                }
                run_record_remove(ctx_.runs, r);
            }
            r = next;
        }
        if (journal_changed) journal_behind_ = true;  // written at the end of this turn of the loop
        if (!requeued.empty()) {
            std::lock_guard lock(ctx_.queue_lock);
            // Each before the events that came after it (by their numbers in the journal), so the queue keeps the
            // order in which they came, whichever run ended first.
            for (auto& e : requeued) {
                TriggerEvent* later = ctx_.queue.first;
                while (later && e->journal_seq != 0 && (later->journal_seq == 0 || later->journal_seq < e->journal_seq))
                    later = later->next;
                ctx_.queue.insert_before(later, std::move(e));
            }
            queue_held_until_ = engine::monotonic_ms() + ctx_.monitor_limits.retry_ms;
        }
        if (ended) {
            taskstore::run_status_prune(statuses_, ctx_.lists);
            statuses_write();
            for (const std::string& line : finished) note(line);
            for (const std::string& line : again) warn(line);
            // Events held back (a one-at-a-time task's, or for want of a free slot) may start now.
            std::lock_guard lock(ctx_.queue_lock);
            if (!ctx_.queue.empty()) ctx_.queue_event.set();
        }
    }

    // A triggered run that could not start for want of descriptors or memory: its event, to go back to the queue
    // in its place, where no event starts for the monitors' retry time. Null when it is not such a run, or its task
    // is no longer in the lists. A shortage that goes on is said once, in `lines`, at its first event, and counted
    // until a triggered run starts again.
    std::unique_ptr<TriggerEvent> queue_again(const RunRecord& r, std::vector<std::string>& lines) {
        if (r.triggered != 1 || r.status == RUN_OK || r.passing_error == 0) return nullptr;
        const taskstore::TriggeredTask* task = ctx_.lists.triggered.first;
        while (task && task->id != r.task_id) task = task->next;
        if (!task) return nullptr;
        auto e = std::make_unique<TriggerEvent>();
        for (const int type : {taskstore::TRIG_ADD, taskstore::TRIG_MODIFY, taskstore::TRIG_DELETE})
            if (r.event_type == trig_event_text(type)) e->type = type;
        e->file_name = r.file_name;
        e->absolute_path = r.absolute_path;
        e->file_id = r.file_id;
        e->file_id_known = r.file_id_known;
        e->task_id = r.task_id;
        e->journal_seq = r.event_seq;
        if (unstarted_++ == 0)
            lines.push_back(slog_format("Monitored event %s of %s for task %s could not start: %s. It is started again "
                                        "in %lld seconds; other events that cannot start meanwhile are only counted",
                                        r.event_type.c_str(), r.file_name.c_str(), r.def.name.c_str(),
                                        passing_error_text(r.passing_error).c_str(),
                                        static_cast<long long>(ctx_.monitor_limits.retry_ms / 1000)));
        return e;
    }

    // The first due entry that is not waiting for a retry, and the time to wait when none is.
    ScheduledTask* first_startable(std::int64_t now_seconds, std::int64_t& wait_ms) {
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

    // Starts the due entries while slots are free, under one hold of the store lock, and writes
    // the store once for all of them; returns the next timeout.
    std::int64_t start_due() {
        if (store_held_) return SCHED_RELOAD_POLL_MS;  // an incomplete store: nothing starts, nothing is written
        std::optional<taskstore::StoreLockGuard> lock;
        bool started = false;  // a run started under this hold of the lock
        bool dirty = false;         // the lists differ from the store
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
                if (panel_open()) {
                    deferred_ = true;
                    return SCHED_RELOAD_POLL_MS;
                }
                // A save of the control panel that came in meanwhile is read before anything is
                // started or written, so that no edit is lost. While the lock is held no other
                // save can come.
                if (store_reload_is_set(ctx_.store)) {
                    dirty = reload_locked() || dirty;
                    if (store_held_) break;
                    continue;
                }
            }
            // A store replaced or edited without the lock and the reload signal is read too, before
            // each start: the edit wins over what this thread holds.
            if (store_stamp() != store_seen_) {
                dirty = take_hand_edit() || dirty;
                if (store_held_) break;
                continue;
            }
            if (start_entry(*entry, now)) {
                started = true;
                dirty = true;
            }
        }
        if (started) {
            // The runs are recorded as going on before the store moves their entries on: a crash at
            // any moment leaves each run either in the list of runs in progress or still due in the store.
            journal_save();
        }
        if (store_held_) return SCHED_RELOAD_POLL_MS;
        // An edit found at the save may hold entries due now: they are looked at without a wait.
        if (dirty && save_after_starts()) return 0;
        return timeout;
    }

    // Writes the store after a batch of starts; an edit by hand found right before the write is read
    // instead of written over (the batch's entries are moved on in it, and that is written). True when
    // such an edit was read.
    bool save_after_starts() {
        std::string error;
        int saved = 1;
        bool edited = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            saved = taskstore::store_save(ctx_.store, ctx_.lists, &error, &store_seen_);
            if (saved != taskstore::STORE_SAVE_CHANGED) break;
            edited = true;
            // The edit is the store as it stands; an incomplete one is not written over.
            if (!take_hand_edit()) return edited;
        }
        // A save that was made set store_seen_ to the file it wrote.
        if (saved == 0) {
            note("Scheduler init file updated after task execution...");
        } else {
            warn("Scheduler init file could not be updated after task execution: " + error);
        }
        return edited;
    }

    // Reads a store that was replaced or edited by hand (without the lock and the reload signal): its
    // tasks take the place of this thread's (reload_locked). True when an entry was moved.
    bool take_hand_edit() {
        warn("The task store was changed without the reload signal: it is read again before it is written");
        return reload_locked();
    }

    // Starts one entry and moves it to its next run: false when its run could not be started.
    bool start_entry(ScheduledTask& entry, const std::string& now) {
        const std::string name = entry.def.name;
        RunRecord* r = start_scheduled_run(entry);
        if (!r) {
            auto& [retry_at, pause] = ctx_.retry[entry.id];
            pause = pause == 0 ? SCHED_RETRY_FIRST_MS : std::min(pause * 2, SCHED_RETRY_MAX_MS);
            retry_at = engine::monotonic_ms() + pause;
            return false;
        }
        ctx_.retry.erase(entry.id);
        taskstore::run_status_record(starts_, taskstore::RUN_STATUS_SCHEDULED, entry.def, now, std::string(),
                                     entry.stamp);
        int what = RESCHEDULE_MOVED;
        sched_reschedule_entry(entry.id, ctx_.lists, 1, now, &what);
        if (what == RESCHEDULE_OUT_OF_RANGE)
            warn(slog_format("Scheduler task %s has no next run before the year %d: it leaves the schedule",
                             name.c_str(), taskstore::TASK_YEAR_MAX + 1));
        return true;
    }

    // Starts a run of a scheduled entry (of the store, or of the runs a crash cut short), recorded among
    // the runs in progress with the time it was due: the run, or null when it could not be started.
    RunRecord* start_scheduled_run(const ScheduledTask& entry) {
        RunRecord* r = run_record_append(ctx_.runs);
        taskstore::task_def_copy(entry.def, r->def);
        r->ctx = &ctx_;
        // Recorded before the start: the run's thread wipes the password of its own copy.
        ScheduledTask* going = taskstore::task_sched_new(journal_);
        going->id = ++journal_.next_id;
        going->stamp = entry.stamp;
        going->next_run = entry.next_run;
        taskstore::task_def_copy(entry.def, going->def);
        r->journal_id = going->id;
        r->started_at = ctx_.clock->now();
        if (!ctx_.start_run(*r)) {
            fail(slog_format("Scheduler task %s could not be started", entry.def.name.c_str()));
            taskstore::task_sched_remove(journal_, going);
            run_record_remove(ctx_.runs, r);
            return nullptr;
        }
        note(slog_format("Scheduler task %s has started execution", entry.def.name.c_str()));
        return r;
    }

    void journal_save() {
        journal_behind_ = false;
        std::string error;
        if (run_journal_write(ctx_.state, journal_, &error) != 0)
            warn("The list of runs in progress cannot be written: " + error);
    }

    // True when the store still holds the entry of a run at the time it was due: the store was not
    // written after that start, and its own entry runs it.
    bool store_still_due(const ScheduledTask& run) const {
        const DueRun due(run);
        for (const ScheduledTask* t = ctx_.lists.scheduled.first; t; t = t->next)
            if (due.matches(*t)) return true;
        return false;
    }

    // Runs once more every run that the end of the previous service cut short (it was killed, or the
    // machine stopped): once, at the start, whatever its task's schedule.
    void rerun_cut_short(taskstore::TaskLists& left) {
        journal_ready_ = true;
        for (const ScheduledTask* t = left.scheduled.first; t; t = t->next) {
            if (store_still_due(*t)) continue;
            warn(slog_format("Scheduler task %s did not finish before the service ended: it runs again",
                             t->def.name.c_str()));
            start_scheduled_run(*t);
        }
        taskstore::task_sched_clear(left);
        journal_save();
    }

    void finish() {
        trig_monitors_stop(ctx_);
        // ctx.stop is set: every run ends its process group; wait for their threads. A folder event whose run
        // the stop cut short stays in the journal as started: it runs again after the next start, as after a
        // kill (so do the events still waiting); an event whose run had ended is done.
        for (RunRecord* r = ctx_.runs.first; r; r = r->next) {
            if (r->thread.joinable()) r->thread.join();
            // One that could not start for want of descriptors or memory stays, to run after the next start.
            if (!(r->status == RUN_OK && r->terminated) && !(r->triggered == 1 && r->passing_error != 0))
                ctx_.events.done(r->event_seq);
        }
        // What the journal holds in memory goes to the disk now; what it cannot keep is named.
        const TriggerJournal::Unkept unkept = ctx_.events.stop();
        for (const JournalEvent& e : unkept.lost)
            warn(slog_format("Monitored event %s of %s for task %s is not kept for the next start of the service: %s",
                             trig_event_text(e.pending ? taskstore::TRIG_ADD : e.type), e.name.c_str(), e.task.c_str(),
                             unkept.why.c_str()));
        for (const JournalEvent& e : unkept.ended)
            warn(
                slog_format("Monitored event %s of %s for task %s ended, but the end of its run could not be "
                            "written down: it runs again at the next start of the service (%s)",
                            trig_event_text(e.pending ? taskstore::TRIG_ADD : e.type), e.name.c_str(), e.task.c_str(),
                            unkept.why.c_str()));
        // A stop ends the scheduled runs on purpose: none of them is to run again.
        if (journal_ready_) {
            taskstore::task_sched_clear(journal_);
            journal_save();
        }
    }

    SchedContext& ctx_;
    bool reload_pending_ = false;
    bool deferred_ = false;
    // The scheduled runs going on (run_journal.h), each at the time it was due; written once the list of
    // the previous service has been read.
    taskstore::TaskLists journal_;
    bool journal_ready_ = false;
    bool journal_behind_ = false;        // runs have ended that the written list still holds
    taskstore::StoreStamp store_seen_;   // the store as this thread last read or wrote it
    bool store_held_ = false;            // the store was incomplete when last read: nothing scheduled starts
    std::string held_because_;           // what was wrong with it, as logged
    taskstore::RunStatusList starts_;    // the last start of each scheduled task that this service started
    taskstore::RunStatusList statuses_;  // the last run of each task (taskstore/run_status.h)
    std::int64_t reload_retry_at_ = 0;
    std::int64_t queue_held_until_ = 0;  // no queued event starts before this (monotonic ms)
    size_t unstarted_ = 0;               // events that could not start since a triggered run last started
    bool queue_held() const { return queue_held_until_ > engine::monotonic_ms(); }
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
