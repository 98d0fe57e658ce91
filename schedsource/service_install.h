// Installing and removing the service: the systemd unit "TarvoScheduler.service" (Type=notify,
// started automatically or on demand), the shared data folder and its group.
#pragma once

#include <string>

namespace sched {

extern const char* const SVC_NAME;          // "TarvoScheduler"
extern const char* const SVC_DISPLAY_NAME;  // "Tarvo Scheduler Service"
extern const char* const SVC_UNIT_NAME;     // "TarvoScheduler.service"

// The unit file of the service for the program at `program` (an absolute path); `data_folder`,
// when not empty, is passed to the service as TARVO_DATA_DIR.
std::string svc_unit_text(const std::string& program, const std::string& data_folder);

// installauto (auto_start 1) and installman (0): creates the shared group and the data folder
// (root, group "tarvo", mode 2770), writes the unit, reloads systemd and, for auto_start, enables
// the unit. 0 done, 1 failed (the reason printed).
int svc_install(int auto_start);
// remove: stops the service when it runs (waiting up to 10 seconds), disables it, deletes the unit
// and reloads systemd. 0 done, 1 failed or not installed.
int svc_remove();

}  // namespace sched
