// The scheduler thread: owns the service's copy of the task lists, starts every scheduled task
// when its next run comes and every folder-triggered task when its monitor reports an event,
// moves each started scheduled task to its next run and writes the store back, reaps runs when
// they end, and reloads the store whenever the control panel has saved it - except while the
// control panel's task manager is open, when reloads and scheduled starts wait (folder events
// still start).
//
// The thread sleeps in one poll between events: the stop, the reload signal, the event queue, the
// end of a run, the next due time, or a check of the task manager. No wait is longer than a
// minute, so that a change of the wall clock is seen. A reload signal that arrives while a due
// task is being started is seen before the store is written: the start happens under the store
// lock, after the reload; the tasks due at one moment start under one hold of the lock and the
// store is written once for all of them. A store replaced or edited by hand, without the lock and the
// signal, is read as an edit before each start and right before the store is written, never written
// over; a run just started that the edit still holds due is moved on in it. A due task whose run
// cannot be started is tried again after a pause that doubles up to a minute.
//
// A run slot that frees goes to a due scheduled task before any folder event: a task starts when it
// is due however many folder events wait, and the events take every slot that no due task needs.
//
// The end of a run is logged with its position in the list of runs (counted from 0) and the
// number of runs, and with the exit code or the signal of its process.
//
// A scheduled run starts only once its start is written down among the runs in progress (run_journal.h): a run that
// a crash or a kill cut short runs again after a restart, and one that ended never does, also when the store could
// not be written after it (the next start moves the store on from those records). The folder events that the
// service before this one left in its journal (trigger_journal.h) are taken up at the start: those that waited are
// queued before any new one, those whose run was cut short run again, and new files not yet complete go back to
// their monitors.
//
// The thread's loop (sched_thread.cpp) wires its parts, each in a file of its own: the hold on the task store
// (store_keeper.h), the scheduled starts (scheduled_starts.h), the folder events' starts (event_starts.h), the
// reaping of ended runs (run_reaper.h), the list of runs in progress (runs_in_progress.h), and what happens at the
// start and the stop (start_and_stop.h).
#pragma once

#include <string>

#include "schedsource/sched_context.h"

namespace sched {

// The thread procedure: loads the store, starts the monitors and runs until ctx.stop is set; then
// stops the monitors, ends every run (their process groups) and waits for their threads.
void sched_thread(SchedContext* ctx);

// Starts the scheduler thread: false when it could not be started.
bool sched_start(SchedContext& ctx);
// Sets the stop and waits for the scheduler thread (and so for every run and monitor) to end.
void sched_stop(SchedContext& ctx);
// Makes the scheduler thread look at its lists again (a test that moved its clock).
void sched_poke(SchedContext& ctx);

}  // namespace sched
