/*
 * Sets up and tears down the state that the scheduler's threads share, and holds the small helpers
 * for its run and event lists. Creation checks the events first, then fills in the clock and the
 * log callbacks, and opens the store last, so a wait during the opening can already be cancelled
 * and logged. Teardown joins threads before it frees the records that own them, and closes the
 * store at the end.
 */
#include "schedsource/sched_context.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/error_text.h"
#include "schedsource/service_log.h"
#include "taskstore/store_file.h"
#include "taskstore/task_records.h"

namespace sched {

namespace {

class SystemClock : public SchedClock {
public:
    std::string now() override {
        int millis;
        return now(millis);
    }
    std::string now(int& millis) override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm local{};
        localtime_r(&ts.tv_sec, &local);
        // Taken from the same reading as the seconds, so the two agree: 250000000 ns gives 250 ms.
        millis = static_cast<int>(ts.tv_nsec / 1000000);
        return taskstore::task_stamp_text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                          local.tm_min, local.tm_sec);
    }
};

}  // namespace

SchedClock& sched_system_clock() {
    // Built on the first call and kept until the program exits, so a context can hold its address.
    static SystemClock clock;
    return clock;
}

int sched_context_create(SchedContext& ctx, std::string* error) {
    if (!ctx.queue_event.ok() || !ctx.monitor_stop.ok() || !ctx.stop.ok() || !ctx.wake.ok() || !ctx.failed.ok()) {
        // An eventfd fails for want of descriptors or memory alone.
        set_error(error, "no event descriptors are left");
        // Set after the error text, since building that text may change errno.
        errno = EMFILE;
        return 1;
    }
    // A clock placed in the context beforehand is kept.
    if (!ctx.clock) ctx.clock = &sched_system_clock();
    ctx.task_limit = 1;
    // Waits for the store lock end when the service stops, and long ones are written to the log.
    ctx.store.wait.cancel_fd = ctx.stop.fd();
    // The callbacks keep this address after the function returns, so the context must stay where
    // it is while they can be called.
    taskstore::StoreContext* store = &ctx.store;
    ctx.store.wait.notice = [store](const std::string& text) { slog_write(*store, text, SLOG_WARN); };
    ctx.launches.say_to([store](int kind, const std::string& text) { slog_write(*store, text, kind); });
    return taskstore::store_open(ctx.store, taskstore::STORE_ROLE_SERVICE, error);
}

void sched_context_destroy(SchedContext& ctx) {
    taskstore::task_trig_clear(ctx.lists);
    taskstore::task_sched_clear(ctx.lists);
    ctx.defs.clear();
    {
        // The list and its event change under one lock, so a thread that takes the lock never
        // finds the event still set for the entries removed here.
        std::lock_guard lock(ctx.queue_lock);
        trig_queue_clear(ctx.queue);
        ctx.queue_event.reset();
    }
    // Must come before the joins, which would otherwise wait for threads that were not told to
    // end.
    ctx.monitor_stop.set();
    for (FolderMonitor* m = ctx.monitors.first; m; m = m->next)
        if (m->thread.joinable()) m->thread.join();
    ctx.monitors.clear();
    ctx.monitor_stop.reset();
    // Waits until every run thread has returned; nothing in this function signals them to stop.
    run_record_list_free(ctx.runs);
    ctx.retry.clear();
    ctx.events.close();
    ctx.groups.close();
    ctx.state.close();
    taskstore::store_close(ctx.store);
}

RunRecord* run_record_append(engine::ListHead<RunRecord>& list) {
    return list.push_back(std::make_unique<RunRecord>());
}


int run_record_remove(engine::ListHead<RunRecord>& list, RunRecord* record) {
    if (!record) return 1;
    // Destroying a std::thread that is still joinable ends the program, so the join comes before
    // the erase, which also frees the record.
    if (record->thread.joinable()) record->thread.join();
    list.erase(record);
    return 0;
}

void run_record_list_free(engine::ListHead<RunRecord>& list) {
    // All threads are joined before any record is freed.
    for (RunRecord* r = list.first; r; r = r->next)
        if (r->thread.joinable()) r->thread.join();
    list.clear();
}

TriggerEvent* trig_queue_append(engine::ListHead<TriggerEvent>& queue) {
    return queue.push_back(std::make_unique<TriggerEvent>());
}

int trig_queue_remove(engine::ListHead<TriggerEvent>& queue, TriggerEvent* event) {
    if (!event) return 1;
    queue.erase(event);
    return 0;
}

void trig_queue_clear(engine::ListHead<TriggerEvent>& queue) { queue.clear(); }

const char* trig_event_text(int type) {
    switch (type) {
        case taskstore::TRIG_ADD: return "add";
        case taskstore::TRIG_MODIFY: return "mod";
        case taskstore::TRIG_DELETE: return "del";
        default: return "";
    }
}

// A limit of 32 gives 32 slots, and a limit of 100 gives 62.
int sched_run_slots(int task_limit) { return std::min(task_limit, SCHED_RUN_SLOTS_MAX); }

}  // namespace sched
