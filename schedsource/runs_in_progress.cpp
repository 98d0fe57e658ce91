#include "schedsource/runs_in_progress.h"

namespace sched {

int RunsInProgress::record_start(const taskstore::ScheduledTask& entry, const std::string& now) {
    std::string why;
    const int seq = journal_.started(entry, now, &why);
    if (seq == 0 && !waiting_) {
        warn(
            "Scheduled tasks wait unrun until their starts can be written down, so that none runs twice after a "
            "restart: " +
            why);
        waiting_ = true;
    } else if (seq != 0 && waiting_) {
        note("The starts of scheduled tasks are written down again: the tasks that waited start");
        waiting_ = false;
    }
    return seq;
}

}  // namespace sched
