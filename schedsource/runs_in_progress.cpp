/*
 * Passes run starts to the journal and logs when they must wait and when they go on again. Tasks
 * without room and a start that could not be written share one flag, waiting_. It keeps failed
 * starts from repeating the warning and lets the all-clear be logged only after a warning.
 */
#include "schedsource/runs_in_progress.h"

namespace sched {

namespace {

const char* const WAIT_TEXT =
    "Scheduled tasks wait unrun until their starts can be written down, so that none runs twice after a restart: ";
const char* const GOING_ON_TEXT = "The starts of scheduled tasks are written down again: the tasks that waited start";

}  // namespace

void RunsInProgress::fit_store() {
    journal_.fit_store(ctx_.lists, sched_run_slots(ctx_.task_limit));
    say_waiting();
}

void RunsInProgress::sync() {
    journal_.sync();
    say_waiting();
}

void RunsInProgress::say_waiting() {
    const std::vector<std::string>& now = journal_.waiting();
    // This is reached on every sync, so a list that has not changed since it was last logged stays
    // silent.
    if (now == said_waiting_) return;
    if (!now.empty()) {
        std::string names;
        for (const std::string& name : now) names += (names.empty() ? "" : ", ") + name;
        warn(WAIT_TEXT + journal_.waiting_why() + ". The record of their starts has no room for " + names);
        waiting_ = true;
    } else if (waiting_) {
        note(GOING_ON_TEXT);
        waiting_ = false;
    }
    said_waiting_ = now;
}

int RunsInProgress::record_start(const taskstore::ScheduledTask& entry, const std::string& now) {
    std::string why;
    const int seq = journal_.started(entry, now, &why);
    if (seq == 0 && !waiting_) {
        warn(WAIT_TEXT + why);
        waiting_ = true;
    } else if (seq != 0 && waiting_ && journal_.waiting().empty()) {
        // One successful start is not enough: while the journal still lists tasks without room,
        // the all-clear is left to say_waiting.
        note(GOING_ON_TEXT);
        waiting_ = false;
    }
    return seq;
}

}  // namespace sched
