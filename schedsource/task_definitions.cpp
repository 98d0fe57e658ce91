/*
 * Finds or makes the shared definition of a list entry by its id: load() fills both maps through
 * the same helper that later lookups use, so a lookup copies only when its id is absent.
 */
#include "schedsource/task_definitions.h"

namespace sched {

namespace {

template <typename Entry>
TaskDefPtr shared_of(std::map<int, TaskDefPtr>& defs, const Entry& entry) {
    TaskDefPtr& def = defs[entry.id];
    // The first copy under an id stays: an entry changed later under the same id is not seen until
    // load() or clear().
    if (!def) def = task_def_share(entry.def);
    return def;
}

}  // namespace

TaskDefPtr task_def_share(const taskstore::TaskDefinition& def) {
    auto shared = std::make_shared<taskstore::TaskDefinition>();
    taskstore::task_def_copy(def, *shared);
    return shared;
}

void TaskDefinitions::load(const taskstore::TaskLists& lists) {
    clear();
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next) shared_of(scheduled_, *t);
    for (const taskstore::TriggeredTask* t = lists.triggered.first; t; t = t->next) shared_of(triggered_, *t);
}

TaskDefPtr TaskDefinitions::scheduled(const taskstore::ScheduledTask& entry) { return shared_of(scheduled_, entry); }

TaskDefPtr TaskDefinitions::triggered(const taskstore::TriggeredTask& entry) { return shared_of(triggered_, entry); }

void TaskDefinitions::moved(int id, int new_id) {
    const auto found = scheduled_.find(id);
    if (found == scheduled_.end()) return;
    // Taken out before the erase, which destroys the element; moved(5, 9) then puts 5's definition
    // under 9, replacing any there.
    TaskDefPtr def = std::move(found->second);
    scheduled_.erase(found);
    if (new_id != 0) scheduled_[new_id] = std::move(def);
}

void TaskDefinitions::clear() {
    scheduled_.clear();
    triggered_.clear();
}

}  // namespace sched
