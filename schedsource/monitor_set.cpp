#include "schedsource/monitor_set.h"

#include <signal.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "schedsource/folder_monitor.h"
#include "schedsource/pending_files.h"
#include "schedsource/service_log.h"

namespace sched {

namespace {

// A lease probe holds its lease for a moment; a writer opening the file then makes the kernel send
// SIGIO, whose default action would end the service.
void ignore_lease_breaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGIO, &ignore, nullptr);
    });
}

bool same_env(const taskstore::EnvVarList& a, const taskstore::EnvVarList& b) {
    const taskstore::EnvVar* x = a.first;
    const taskstore::EnvVar* y = b.first;
    for (; x && y; x = x->next, y = y->next)
        if (x->name != y->name || x->value != y->value) return false;
    return !x && !y;
}

// Every setting of the two definitions is the same.
bool same_definition(const taskstore::TaskDefinition& a, const taskstore::TaskDefinition& b) {
    return a.name == b.name && a.kind == b.kind && a.program == b.program && a.arguments == b.arguments &&
           a.output_file == b.output_file && a.runner == b.runner && a.save_output == b.save_output &&
           a.append_output == b.append_output && a.roll_output == b.roll_output && a.roll_size == b.roll_size &&
           a.reserved == b.reserved && a.run_as_user == b.run_as_user && a.user == b.user && a.password == b.password &&
           a.password_sealed == b.password_sealed && a.event_mask == b.event_mask && a.folder == b.folder &&
           a.one_at_a_time == b.one_at_a_time && same_env(a.environment, b.environment);
}

bool start_monitor_thread(FolderMonitor* m) {
    try {
        m->thread = std::thread(trig_monitor_thread, m);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Starts the monitors of the triggered list; `prepare` gives each new monitor what it takes over. A task is said
// to have started once its watch is in place and the files of its tree are known; the monitors do this side by
// side, and the lines are written in the order of the list.
void start_monitors(int limit, SchedContext& ctx, const MonitorPrepare& prepare) {
    ignore_lease_breaks();
    const int budget_total = limit > 1 ? limit / 2 : limit;
    int budget = budget_total;
    enum class Outcome { Running, OverBudget, NotStarted };
    struct Started {
        const taskstore::TriggeredTask* task;
        Outcome outcome;
        std::future<void> watching;  // of a running monitor
    };
    std::vector<Started> started;
    for (taskstore::TriggeredTask* t = ctx.lists.triggered.first; t; t = t->next) {
        if (budget <= 0) {
            started.push_back({t, Outcome::OverBudget, {}});
            continue;
        }
        FolderMonitor* m = ctx.monitors.push_back(std::make_unique<FolderMonitor>());
        taskstore::task_def_copy(t->def, m->def);
        m->task_id = t->id;
        m->ctx = &ctx;
        if (prepare) prepare(*t, *m);
        std::future<void> watching = m->watching.get_future();
        if (start_monitor_thread(m)) {
            --budget;
            started.push_back({t, Outcome::Running, std::move(watching)});
        } else {
            started.push_back({t, Outcome::NotStarted, {}});
            ctx.monitors.erase(m);
        }
    }
    for (Started& s : started) {
        const char* name = s.task->def.name.c_str();
        if (s.outcome == Outcome::Running) {
            s.watching.wait();
            slog_write(ctx.store, slog_format("Scheduler task %s has started execution", name), SLOG_NOTE);
        } else if (s.outcome == Outcome::OverBudget) {
            slog_write(ctx.store,
                       slog_format("Folder monitoring task %s is not started: the service monitors at most %d folders",
                                   name, budget_total),
                       SLOG_WARN);
        } else {
            slog_write(ctx.store, slog_format("Folder monitoring task %s could not be started", name), SLOG_FAIL);
        }
    }
}

void join_monitors(SchedContext& ctx) {
    ctx.monitor_stop.set();
    for (FolderMonitor* m = ctx.monitors.first; m; m = m->next)
        if (m->thread.joinable()) m->thread.join();
    ctx.monitor_stop.reset();
}

// The stopped monitor that a task of the new lists continues: the one with the same settings, else an
// earlier version of it (the same name and folder). Null for a new task.
FolderMonitor* predecessor(engine::ListHead<FolderMonitor>& old, const taskstore::TaskDefinition& def,
                           const std::map<FolderMonitor*, int>& taken) {
    for (FolderMonitor* m = old.first; m; m = m->next)
        if (!taken.count(m) && same_definition(m->def, def)) return m;
    for (FolderMonitor* m = old.first; m; m = m->next)
        if (!taken.count(m) && m->def.name == def.name && m->def.folder == def.folder) return m;
    return nullptr;
}

}  // namespace

void trig_monitors_start(int limit, SchedContext& ctx, const MonitorPrepare& prepare) {
    start_monitors(limit, ctx, prepare);
}

void trig_monitors_pause(SchedContext& ctx, StoppedMonitors& out) {
    // Taken before the stop: every file changed later is either handled by a stopping monitor (which
    // reads what the kernel reported before it ends, and hands those names on) or caught up after.
    out.stopped_ns = trig_file_clock_ns();
    join_monitors(ctx);
    out.list = std::move(ctx.monitors);
}

void trig_monitors_resume(int limit, SchedContext& ctx, StoppedMonitors& old, std::int64_t saved_ns) {
    std::map<FolderMonitor*, int> taken;  // stopped monitor -> the id of the task that continues it
    std::map<int, int> new_id;            // a stopped monitor's task id -> the continuing task's id
    std::lock_guard lock(ctx.queue_lock);
    start_monitors(limit, ctx, [&](taskstore::TriggeredTask& t, FolderMonitor& m) {
        FolderMonitor* before = predecessor(old.list, t.def, taken);
        if (!before) {
            m.catch_up_ns = saved_ns;
            return;
        }
        taken[before] = t.id;
        new_id[before->task_id] = t.id;
        // A monitor that had failed watched nothing: its task takes what came since the Save.
        m.catch_up_ns = before->failed ? saved_ns : old.stopped_ns;
        m.pending = std::move(before->pending);
        m.live.take_from(before->live);
    });
    for (TriggerEvent* e = ctx.queue.first; e;) {
        TriggerEvent* next = e->next;
        auto to = new_id.find(e->task_id);
        if (to == new_id.end()) {
            ctx.events.done(e->file->seq());
            trig_queue_remove(ctx.queue, e);
        } else {
            e->task_id = to->second;
        }
        e = next;
    }
    for (RunRecord* r = ctx.runs.first; r; r = r->next) {
        if (r->triggered != 1) continue;
        auto to = new_id.find(r->task_id);
        r->task_id = to == new_id.end() ? -1 : to->second;
    }
    if (ctx.queue.empty()) ctx.queue_event.reset();
    // The files of the tasks that are gone are no longer waited for.
    for (FolderMonitor* m = old.list.first; m; m = m->next)
        if (!taken.count(m)) trig_pending_forget_all(m->pending, ctx.events);
    old.list.clear();
}

void trig_monitors_stop(SchedContext& ctx) {
    join_monitors(ctx);
    {
        // The events waiting and the files not yet complete stay in the journal: the next start takes them up.
        std::lock_guard lock(ctx.queue_lock);
        trig_queue_clear(ctx.queue);
        ctx.queue_event.reset();
    }
    ctx.monitors.clear();
}

}  // namespace sched
