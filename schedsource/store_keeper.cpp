#include "schedsource/store_keeper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/next_run.h"
#include "schedsource/runs_in_progress.h"
#include "taskstore/store_format.h"

namespace sched {

using taskstore::ScheduledTask;

void StoreKeeper::check_lists() {
    // A store that could not be read (the lists are empty) tells nothing of the tasks' room.
    if (read_whole_) runs_.fit_store();
    for (const ScheduledTask* t = ctx_.lists.scheduled.first; t; t = t->next) {
        if (t->repeat != 1) continue;
        if (t->repeat_count >= 1 && t->repeat_unit >= taskstore::SCHED_UNIT_YEAR &&
            t->repeat_unit <= taskstore::SCHED_UNIT_SECOND)
            continue;
        warn(slog_format("Scheduler task %s repeats every %d units of kind %d, which cannot be: it runs once",
                         t->def.name.c_str(), t->repeat_count, t->repeat_unit));
    }
}

StoreKeeper::Load StoreKeeper::load(taskstore::TaskLists& into) {
    std::string error;
    taskstore::StoreStamp read;
    const int rc = taskstore::store_read(ctx_.store, into, &error, &read);
    if (rc == taskstore::STORE_READ_UNAVAILABLE) {
        unavailable_why_ = error;
        return Load::Unavailable;
    }
    // The store as it was read: one put in its place meanwhile is a change still to read.
    store_seen_ = rc == 0 ? read : store_stamp();
    if (rc != taskstore::STORE_READ_INCOMPLETE && rc != taskstore::STORE_READ_REFUSED) read_whole_ = rc == 0;
    if (rc == taskstore::STORE_READ_INCOMPLETE || rc == taskstore::STORE_READ_REFUSED) {
        if (!store_held_ || error != held_because_)
            warn(error + (rc == taskstore::STORE_READ_REFUSED
                              ? ". It is not used, and no scheduled task starts until the store is mended"
                              : ": it is not used, and no scheduled task starts until the store is complete"));
        store_held_ = true;
        held_because_ = error;
        return Load::Held;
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
    return Load::Read;
}

bool StoreKeeper::reload_locked() {
    store_reload_reset(ctx_.store);
    reload_pending_ = false;
    reload_retry_at_ = 0;
    taskstore::TaskLists fresh;
    const Load got = load(fresh);
    if (got == Load::Unavailable) {
        // Read again shortly: the reload waits, the tasks of the last load go on.
        if (!unreadable_)
            warn("The task store cannot be reloaded now: " + unavailable_why_ + ". It is tried again every " +
                 std::to_string(SCHED_STATE_RETRY_MS / 1000) +
                 " seconds; no scheduled task starts meanwhile (folder events still start)");
        unreadable_ = true;
        reload_pending_ = true;
        reload_retry_at_ = engine::monotonic_ms() + SCHED_STATE_RETRY_MS;
        return false;
    }
    if (unreadable_) note("The task store can be reloaded again");
    unreadable_ = false;
    if (got == Load::Held) return false;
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
    const bool moved = move_on_started();
    // The runs going on keep the definitions they started with; the lists' are shared from now on.
    ctx_.defs.load(ctx_.lists);
    return moved;
}

bool StoreKeeper::move_on_started() {
    const std::vector<MovedEntry> moved = sched_move_on_started(ctx_.lists, starts_, ctx_.clock->now());
    for (const MovedEntry& m : moved)
        note(slog_format("Scheduler task %s is due at %s in the store read, at or before its last start at %s: it "
                         "is moved on as a run just started is",
                         m.name.c_str(), m.next_run.c_str(), m.last_start.c_str()));
    taskstore::run_status_prune(starts_, ctx_.lists);
    return !moved.empty();
}

void StoreKeeper::reload_if_due() {
    if (store_reload_is_set(ctx_.store)) reload_pending_ = true;
    // A store held for being incomplete is read again once it changed.
    if (store_held_ && store_stamp() != store_seen_) reload_pending_ = true;
    if (reload_pending_ && !deferred_ && engine::monotonic_ms() >= reload_retry_at_) try_reload();
}

void StoreKeeper::try_reload() {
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

bool StoreKeeper::save_after_starts() {
    std::string error;
    int saved = 1;
    bool edited = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        saved = taskstore::store_save(ctx_.store, ctx_.lists, &error, &store_seen_);
        if (saved != taskstore::STORE_SAVE_CHANGED) break;
        edited = true;
        // The edit is the store as it stands; an incomplete one is not written over.
        saved_ = false;
        if (!take_hand_edit()) return edited;
    }
    // A save that was made set store_seen_ to the file it wrote.
    saved_ = saved == 0;
    if (saved == 0) {
        note("Scheduler init file updated after task execution...");
    } else {
        warn("Scheduler init file could not be updated after task execution: " + error);
    }
    return edited;
}

bool StoreKeeper::take_hand_edit() {
    warn("The task store was changed without the reload signal: it is read again before it is written");
    return reload_locked();
}

int StoreKeeper::panel_open() {
    std::string error;
    const int open = taskstore::store_panel_is_open(ctx_.store, &error);
    if (open < 0) {
        warn("Cannot tell whether the task manager is open: " + error);
        return 0;
    }
    return open;
}

bool StoreKeeper::read_statuses(std::string* unreadable) {
    std::string error;
    if (taskstore::run_status_read(ctx_.store, statuses_, &error) != 0) {
        // Not read now for want of descriptors or memory: read again, before a write could drop what it holds.
        if (error_is_passing(errno)) {
            *unreadable = error;
            return false;
        }
        warn("The last runs of the tasks cannot be read: " + error);
    }
    // Written again at once: an older file may hold values given to the tasks, and tasks that left the store.
    if (!statuses_.empty()) {
        taskstore::run_status_prune(statuses_, ctx_.lists);
        statuses_write();
    }
    return true;
}

void StoreKeeper::statuses_write() {
    std::string error;
    if (taskstore::run_status_write(ctx_.store, statuses_, &error) != 0)
        warn("The last runs of the tasks cannot be written: " + error);
}

}  // namespace sched
