#include "schedsource/start_and_stop.h"

#include <poll.h>

#include <cerrno>
#include <string>

#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"
#include "platform/process_run.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/next_run.h"
#include "schedsource/run_journal.h"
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

}  // namespace

StartStep start_step_for(int err) {
    return error_is_passing(err) || err == ENOSPC || err == EDQUOT || err == ECANCELED ? StartStep::Again
                                                                                       : StartStep::Never;
}

bool StartAndStop::wait_or_stop(std::int64_t ms) {
    pollfd stop{ctx_.stop.fd(), POLLIN, 0};
    int r;
    do r = ::poll(&stop, 1, static_cast<int>(ms));
    while (r < 0 && errno == EINTR);
    return !ctx_.stop.is_set();
}

std::int64_t StartAndStop::reopen_log() {
    if (ctx_.store.log_open_error == 0 || !error_is_passing(ctx_.store.log_open_error)) return -1;
    const std::int64_t now = engine::monotonic_ms();
    if (now < log_retry_at_) return log_retry_at_ - now;
    log_retry_at_ = now + SCHED_STATE_RETRY_MS;
    // Once open, the next line says how many lines went elsewhere meanwhile (service_log.h).
    if (taskstore::store_log_reopen(ctx_.store) == 0) return -1;
    return SCHED_STATE_RETRY_MS;
}

bool StartAndStop::open_state() {
    const std::vector<StateFolder::File> earlier{{RUN_GROUPS_NAME, RUN_GROUPS_HEADER},
                                                 {TRIGGER_JOURNAL_NAME, TRIGGER_JOURNAL_HEADER},
                                                 {RUN_LIST_OLD_NAME, taskstore::STORE_MARKER_HEADER}};
    return until_done("The service's state folder", "used", [&](std::string* error) {
        std::vector<std::string> notes;
        const int rc = ctx_.state.open(ctx_.store, earlier, notes, error);
        const int err = errno;
        for (const std::string& note : notes) warn(note);
        return rc == 0 ? StartStep::Done : start_step_for(err);
    });
}

bool StartAndStop::read_state(std::vector<ProcessStamp>& groups, LeftRuns& runs, std::vector<JournalEvent>& events,
                              TrackedTables& tables) {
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
               const int r = runs_.open(runs, error);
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
               if (r != 2) say_unread(tables);
               return r;
           });
}

void StartAndStop::say_unread(const TrackedTables& tables) {
    for (const auto& [key, table] : tables)
        for (const FileIdentity& id : table.unread)
            if (auto file = table.files.find(id); file != table.files.end())
                warn(
                    slog_format("The record that the service before this one kept of %s for task %s cannot be "
                                "read: the file is taken as one it knew, whose changes while no service watched are "
                                "not known",
                                watched_path(key.second, file->second).c_str(), key.first.c_str()));
}

template <typename Read>
bool StartAndStop::read_until_read(const Read& read) {
    return until_done("A state file of the service", "read",
                      [&](std::string* error) { return read(error) == 2 ? StartStep::Again : StartStep::Done; });
}

void StartAndStop::end_leftovers(const std::vector<ProcessStamp>& left) {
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

bool StartAndStop::store_still_due(const ScheduledTask& run) const {
    const DueRun due(run);
    for (const ScheduledTask* t = ctx_.lists.scheduled.first; t; t = t->next)
        if (due.matches(*t)) return true;
    return false;
}

bool StartAndStop::task_left_store(const ScheduledTask& run) const {
    // A one-time task leaves the store as it starts: only a task that stays there once started (it repeats) can be
    // found gone.
    WallTime next;
    if (run.repeat != 1 ||
        sched_next_run(run.next_run, run.repeat_count, run.repeat_unit, false, 0, &next) != NEXT_RUN_OK)
        return false;
    // The same task: one of its name (as a folder event's task is found), or one made with it that runs the same (a
    // task renamed keeps its creation stamp).
    for (const ScheduledTask* t = ctx_.lists.scheduled.first; t; t = t->next)
        if (t->def.name == run.def.name || (!run.stamp.empty() && t->stamp == run.stamp &&
                                            t->def.program == run.def.program && t->def.arguments == run.def.arguments))
            return false;
    return true;
}

void StartAndStop::rerun_cut_short(taskstore::TaskLists& left, bool store_known) {
    // Each run again under its record, which the file holds already.
    for (const ScheduledTask* t = left.scheduled.first; t; t = t->next) {
        if (store_still_due(*t)) {
            runs_.ended(t->id);
            continue;
        }
        if (store_known && task_left_store(*t)) {
            // Written off: said at this start only.
            runs_.ended(t->id);
            warn(
                slog_format("Scheduler task %s did not finish before the service ended, but it is no longer in the "
                            "store: it does not run again",
                            t->def.name.c_str()));
            continue;
        }
        warn(slog_format("Scheduler task %s %s", t->def.name.c_str(), SLOG_RUN_AGAIN));
        starts_.start_scheduled_run(*t, task_def_share(t->def), t->id);
    }
    taskstore::task_sched_clear(left);
    runs_.sync();
    reran_ = true;
}

void StartAndStop::finish() {
    trig_monitors_stop(ctx_);
    // ctx.stop is set: every run ends its process group; wait for their threads. A folder event whose run
    // the stop cut short stays in the journal as started: it runs again after the next start, as after a
    // kill (so do the events still waiting); an event whose run had ended is done.
    for (RunRecord* r = ctx_.runs.first; r; r = r->next) {
        if (r->thread.joinable()) r->thread.join();
        // One that could not start for want of descriptors or memory stays, to run after the next start.
        if (!(r->status == RUN_OK && r->terminated) && !(r->triggered == 1 && r->passing_error != 0))
            if (r->file) ctx_.events.done(r->file->seq());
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
    // A stop ends the scheduled runs on purpose: none of them is to run again. Those that the service before this one
    // cut short, which a stop during the start kept from running again, wait for the next start.
    if (reran_) runs_.clear_at_stop();
}

}  // namespace sched
