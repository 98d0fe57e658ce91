// The take-up at the service's start of what the service before this one left in its journal of folder events
// (trigger_journal.h): the events that waited, and those whose run its end cut short, are queued before any new
// one; the files that were not yet complete go to the monitors of their tasks, which are started here; and each
// monitor gets the table of tracked files its task left, which it compares its folder with.
//
// A start says what it took up with one line per task and kind, with a count (not one line per event), and takes
// it up in time that grows linearly with it.
#pragma once

#include <cstdint>
#include <vector>

#include "schedsource/sched_context.h"
#include "schedsource/trigger_journal.h"

namespace sched {

// Takes up `left` (as read by TriggerJournal::open, in order) for the tasks of ctx.lists and starts the folder
// monitors with `tables`. A task without a table it can use (its first watch, or its mask changed) takes as added
// the files changed after `started_ns` (the service's start, ns since 1970 on the file system's clock), and takes
// the rest of its folder as it is. The caller holds the store lock; the event queue is empty.
void trig_take_up(SchedContext& ctx, std::vector<JournalEvent>& left, TrackedTables& tables, std::int64_t started_ns);

}  // namespace sched
