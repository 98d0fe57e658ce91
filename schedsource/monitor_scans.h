// The walks of a folder monitor's tree (folder_monitor.h) that find what no change it read told: the survey once the
// watch is in place (what came, and what changed, while no monitor watched the folder), and the scan after the
// kernel dropped changes, after a look failed for want of descriptors or memory, or of folders not watched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schedsource/monitor_intake.h"
#include "schedsource/monitor_part.h"
#include "schedsource/monitor_renames.h"

namespace sched {

class MonitorScans : MonitorPart {
public:
    MonitorScans(MonitorState& s, MonitorIntake& intake, MonitorRenames& renames)
        : MonitorPart(s), intake_(intake), renames_(renames) {}

    // The files of the tree, found once the watch is in place (watch_ns), are known; those changed since catch_up_ns
    // are pending as added (a name that the watch reports too is pending once): what came while no monitor watched.
    // At the service's start the folder is compared with the table the service before this one kept: a file the
    // table does not hold is new, whatever its times, and one it holds with another stamp was changed (changed()).
    // A tree that cannot be read whole for want of descriptors or memory changes nothing: its error number is
    // returned (0 once it was read), and the watch is placed again later.
    int survey(std::int64_t watch_ns);
    // The files of the table changed while no service watched (survey) are taken as modified, where the task watches
    // for changes.
    void queue_changed();
    // A scan once the folders are watched under their names again: every file that came meanwhile (known by no name)
    // is pending as added, unless the name is pending already; `lost`: the kernel dropped changes.
    void find_new(bool lost);

private:
    MonitorIntake& intake_;
    MonitorRenames& renames_;
    std::vector<std::string> changed_;  // files of the table changed while no service watched (survey)
};

}  // namespace sched
