// The starts of the folder events: the queued events start in the slots that due scheduled tasks left, each as a
// run of the task it names by id (a one-at-a-time task's event waits for the task's previous run). A triggered run
// that could not start for want of descriptors or memory puts its event back in the queue in its place, and no
// queued event starts for the monitors' retry time; such a shortage is said once, at its first event, and counted
// until a triggered run starts again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/monotonic_clock.h"
#include "schedsource/sched_part.h"

namespace sched {

class EventStarts : SchedPart {
public:
    explicit EventStarts(SchedContext& ctx) : SchedPart(ctx) {}

    // Starts the queued events while slots are free.
    void start_queued_events();
    // A triggered run that could not start for want of descriptors or memory: its event, to go back to the queue
    // in its place, where no event starts for the monitors' retry time. Null when it is not such a run, or its task
    // is no longer in the lists. A shortage that goes on is said once, in `lines`, at its first event, and counted
    // until a triggered run starts again.
    std::unique_ptr<TriggerEvent> queue_again(const RunRecord& r, std::vector<std::string>& lines);
    // A run ended whose event is done: a triggered run that started ends a shortage, said in `lines` with the count
    // of the events that could not start.
    void ended(const RunRecord& r, std::vector<std::string>& lines);
    // Puts the events of queue_again back in the queue, and holds the queue for the monitors' retry time.
    void put_back(std::vector<std::unique_ptr<TriggerEvent>>& requeued);

    // No queued event starts before held_until() (monotonic ms).
    bool queue_held() const { return queue_held_until_ > engine::monotonic_ms(); }
    std::int64_t held_until() const { return queue_held_until_; }

private:
    std::int64_t queue_held_until_ = 0;  // no queued event starts before this (monotonic ms)
    size_t unstarted_ = 0;               // events that could not start since a triggered run last started
};

}  // namespace sched
