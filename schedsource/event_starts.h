// The starts of the folder events: the queued events start in the slots that due scheduled tasks left, each as a
// run of the task it names by id (a one-at-a-time task's event waits for the task's previous run). A triggered run
// that did not start because the service stopped while it waited for descriptors (launch_gate.h) puts its event back
// in the queue in its place (the journal keeps it for the next start).
#pragma once

#include <memory>
#include <vector>

#include "schedsource/sched_part.h"

namespace sched {

class EventStarts : SchedPart {
public:
    explicit EventStarts(SchedContext& ctx) : SchedPart(ctx) {}

    // Starts the queued events while slots are free.
    void start_queued_events();
    // A triggered run that did not start for want of descriptors or memory: its event, to go back to the queue in
    // its place. Null when it is not such a run, or its task is no longer in the lists.
    std::unique_ptr<TriggerEvent> queue_again(const RunRecord& r);
    // Puts the events of queue_again back in the queue.
    void put_back(std::vector<std::unique_ptr<TriggerEvent>>& requeued);
};

}  // namespace sched
