// The service's entry: its command line, the run under systemd or in the foreground, and the run
// body that starts and stops the scheduler thread.
//
//   tarvosched                  run as the systemd service TarvoScheduler (Type=notify); started
//                               any other way it exits with 1
//   tarvosched -debug           run in the foreground (other init systems, tests): stops on
//                               SIGINT, SIGTERM, SIGHUP or the stop signal "TarvoScheduler_event_"
//   tarvosched -installauto     install the service, started at boot
//   tarvosched -installman      install the service, started on demand
//   tarvosched -remove          stop and remove the service
//   tarvosched -getconfpath | -resetconfpath | -setconfbasepath FOLDER | -transferconfdata FOLDER
//
// The word may follow '/' as well as '-' and is compared without regard to case; a first argument
// that begins with neither does nothing (exit 0), an unknown word exits with 1. Every command
// exits with 0 when it did what it says, else 1.
#pragma once

#include <cstdint>
#include <vector>

namespace sched {

extern const char* const SVC_EVENT_SOURCE;       // "Tarvo Automation"
extern const char* const MSG_SCHEDULER_STARTED;  // event-log message 2
extern const char* const MSG_SCHEDULER_STOPPED;  // event-log message 3

int svc_main(int argc, char** argv);
int svc_command_line(int argc, char** argv);
// Runs the service until it is stopped: under systemd (debug 0) or in the foreground (debug 1).
int svc_run(int debug);
// The run body: opens the store context, starts the scheduler thread, reports the start (service
// log, event log and, in service mode, systemd), waits until one of stop_fds is readable, stops
// the scheduler (which ends every task) and reports the stop. 0, or 1 when the scheduler could not
// be started or could not go on (what it needs can never be used). A context that cannot be opened for want of
// descriptors or memory is said on standard error and tried again until it opens or a stop comes (then 1).
// `started_ns`: when the service started (trig_file_clock_ns; 0: now), after which files that come into watched
// folders run, also while the start waits.
int svc_run_body(int service_mode, const std::vector<int>& stop_fds, std::int64_t started_ns = 0);

}  // namespace sched
