// The folder monitors of the service (folder_monitor.h) as a set: started for the triggered list of a load of the
// store, within the service's budget, stopped at the end, and paused and resumed across a reload.
#pragma once

#include <cstdint>
#include <functional>

#include "base/list_head.h"
#include "schedsource/sched_context.h"

namespace sched {

// Starts the monitors of the triggered list: at most limit / 2 (the whole limit when it is 1);
// every task beyond that gets a WARN line and no monitor. `prepare`, when given, hands each new
// monitor what it takes over (files not yet complete) before its thread starts.
using MonitorPrepare = std::function<void(taskstore::TriggeredTask&, FolderMonitor&)>;
void trig_monitors_start(int limit, SchedContext& ctx, const MonitorPrepare& prepare = {});
// Stops every monitor (joining its thread) and empties the event queue; the journal of folder events
// (trigger_journal.h) keeps the events and the files not yet complete for the next start.
void trig_monitors_stop(SchedContext& ctx);

// A reload of the store without a gap: the monitors are stopped (trig_monitors_pause) before the new
// lists are read and started again for them (trig_monitors_resume), and no file that comes in between is
// missed or acted on twice:
// - a task of the new lists that a stopped monitor watched (the same settings, or an edit of it: the same
//   name and folder) keeps its queued events and the files its monitor held pending, and its new monitor
//   takes as added the files changed since the old one stopped;
// - a new task takes as added the files changed since the store was saved (saved_ns; 0: none), so that a
//   file dropped into its folder at once after the Save is acted on, and none that was there before;
// - the queued events of tasks that are gone are dropped, and their runs no longer hold back any task.
struct StoppedMonitors {
    engine::ListHead<FolderMonitor> list;
    std::int64_t stopped_ns = 0;  // when their threads had ended, on the file system's clock
};
void trig_monitors_pause(SchedContext& ctx, StoppedMonitors& out);
void trig_monitors_resume(int limit, SchedContext& ctx, StoppedMonitors& old, std::int64_t saved_ns);

}  // namespace sched
