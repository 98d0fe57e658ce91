// The definitions of the tasks of the current load of the task store, one shared read-only copy for each task, made
// when the lists are loaded or reloaded. A run holds its task's (RunRecord::def), so no run copies a definition, and a
// run that outlives a reload keeps the definition it started with. Scheduled and triggered tasks are kept apart, each
// by its entry's id. The scheduler thread's own.
#pragma once

#include <map>
#include <memory>

#include "taskstore/task_records.h"

namespace sched {

using TaskDefPtr = std::shared_ptr<const taskstore::TaskDefinition>;

// A shared copy of a definition.
TaskDefPtr task_def_share(const taskstore::TaskDefinition& def);

class TaskDefinitions {
public:
    // Forgets the definitions of the previous load (runs keep theirs) and shares those of the lists.
    void load(const taskstore::TaskLists& lists);
    // The shared definition of an entry of the lists (made now for one that the load did not hold).
    TaskDefPtr scheduled(const taskstore::ScheduledTask& entry);
    TaskDefPtr triggered(const taskstore::TriggeredTask& entry);
    // A scheduled entry moved on to its next run under a new id keeps its definition; 0: it left the lists.
    void moved(int id, int new_id);
    void clear();

private:
    std::map<int, TaskDefPtr> scheduled_;
    std::map<int, TaskDefPtr> triggered_;
};

}  // namespace sched
