#include "schedsource/event_starts.h"

#include <map>
#include <mutex>


namespace sched {

void EventStarts::start_queued_events() {
    int free_slots = sched_run_slots(ctx_.task_limit) - static_cast<int>(ctx_.runs.count);
    std::map<int, const taskstore::TriggeredTask*> tasks;  // by id: each event names its task by id
    for (const taskstore::TriggeredTask* t = ctx_.lists.triggered.first; t; t = t->next) tasks.emplace(t->id, t);
    std::lock_guard lock(ctx_.queue_lock);
    for (TriggerEvent* e = ctx_.queue.first; e && free_slots >= 1;) {
        TriggerEvent* next = e->next;
        const auto task = tasks.find(e->task_id);
        if (task == tasks.end()) {
            // A reload drops the events of the tasks it takes away: none should come here.
            ctx_.events.done(e->file->seq());
            warn(slog_format("Monitored event %s of %s is dropped: its task is no longer in the store",
                             trig_event_text(e->type), e->file->name().c_str()));
            trig_queue_remove(ctx_.queue, e);
            e = next;
            continue;
        }
        const TaskDefPtr def = ctx_.defs.triggered(*task->second);
        bool busy = false;
        if (def->one_at_a_time == 1)
            for (const RunRecord* r = ctx_.runs.first; r && !busy; r = r->next)
                busy = r->triggered == 1 && r->task_id == e->task_id;
        if (!busy) {
            RunRecord* r = run_record_append(ctx_.runs);
            r->def = def;  // shared with the load of the store, for as long as it runs
            r->ctx = &ctx_;
            r->triggered = 1;
            r->task_id = e->task_id;
            r->event_type = trig_event_text(e->type);
            r->file = e->file;  // the one record of its file, which its monitor keeps naming it
            r->started_at = ctx_.clock->now();
            e->file->set_state(FileState::Running);
            if (ctx_.start_run(*r)) {
                ctx_.events.started(e->file->seq());
                --free_slots;
                note(slog_format("Monitored event triggered task %s has started execution", def->name.c_str()));
                trig_queue_remove(ctx_.queue, e);
            } else {
                fail(slog_format("Monitored event triggered task %s could not be started", def->name.c_str()));
                e->file->set_state(FileState::Waiting);
                run_record_remove(ctx_.runs, r);
            }
        }
        e = next;
    }
    ctx_.queue_event.reset();
}

std::unique_ptr<TriggerEvent> EventStarts::queue_again(const RunRecord& r) {
    if (r.triggered != 1 || r.status == RUN_OK || r.passing_error == 0) return nullptr;
    const taskstore::TriggeredTask* task = ctx_.lists.triggered.first;
    while (task && task->id != r.task_id) task = task->next;
    if (!task) return nullptr;
    auto e = std::make_unique<TriggerEvent>();
    for (const int type : {taskstore::TRIG_ADD, taskstore::TRIG_MODIFY, taskstore::TRIG_DELETE})
        if (r.event_type == trig_event_text(type)) e->type = type;
    e->file = r.file;
    e->file->set_state(FileState::Waiting);
    e->task_id = r.task_id;
    return e;
}

void EventStarts::put_back(std::vector<std::unique_ptr<TriggerEvent>>& requeued) {
    std::lock_guard lock(ctx_.queue_lock);
    // Each before the events that came after it (by their numbers in the journal), so the queue keeps the
    // order in which they came, whichever run ended first.
    for (auto& e : requeued) {
        TriggerEvent* later = ctx_.queue.first;
        const std::uint64_t seq = e->file->seq();
        while (later && seq != 0 && (later->file->seq() == 0 || later->file->seq() < seq)) later = later->next;
        ctx_.queue.insert_before(later, std::move(e));
    }
}

}  // namespace sched
