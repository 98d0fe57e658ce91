// The scheduler service's shared state: the task lists of the current load, the runs that are
// going on, the folder events waiting to start, the folder monitors, and the events that wake the
// scheduler thread.
//
// Threads: the scheduler thread (sched_thread.h) owns the task lists with their shared definitions, the runs list,
// the monitors list and the back-off table; monitor threads (folder_monitor.h) add to the event queue under
// queue_lock; each run thread (task_launcher.h) reads its own RunRecord and its task's definition, which nothing
// changes once shared, and writes only its results, which the scheduler thread reads after `ended` is set, and its
// process group to the list of groups (under that list's own lock, which is held with no other). Every thread writes
// the service log (service_log.h). The record of an event's file (watched_file.h) is shared by its monitor, which
// renames it, the queue and the run, under its own lock. Lock order: the store lock, then queue_lock, then a file's
// record lock, then the lock of the journal of folder events, then the log lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/list_head.h"
#include "platform/poll_event.h"
#include "platform/tree_files.h"
#include "schedsource/launch_gate.h"
#include "schedsource/pending_list.h"
#include "schedsource/run_groups.h"
#include "schedsource/state_folder.h"
#include "schedsource/task_definitions.h"
#include "schedsource/trigger_journal.h"
#include "schedsource/watched_file.h"
#include "taskstore/store_context.h"
#include "taskstore/task_records.h"

namespace sched {

constexpr int SCHED_TASK_LIMIT = 32;                  // tasks the service runs at once
constexpr int SCHED_RUN_SLOTS_MAX = 62;               // run slots never exceed this, whatever the limit
constexpr std::int64_t SCHED_IDLE_WAIT_MS = 3600000;  // no scheduled entry
constexpr std::int64_t SCHED_FULL_WAIT_MS = 3600000;  // every slot taken and the next entry due
constexpr std::int64_t SCHED_DEFER_POLL_MS = 10000;   // a store lock that failed is tried again after this
// A due start and a reload wait for the task manager to close: checked this often (never in a loop
// without a pause), so that the tasks saved with it run within about a second after it closes.
constexpr std::int64_t SCHED_RELOAD_POLL_MS = 1000;
// A state file that the system could not read at the start (state_folder.h) is read again after this.
constexpr std::int64_t SCHED_STATE_RETRY_MS = 2000;
// No wait is longer: a change of the wall clock (by hand, NTP or daylight-saving time) is seen
// within this time.
constexpr std::int64_t SCHED_WAIT_CAP_MS = 60000;
// A due entry whose run cannot be started is tried again after this pause, doubled each time up
// to the cap.
constexpr std::int64_t SCHED_RETRY_FIRST_MS = 1000;
constexpr std::int64_t SCHED_RETRY_MAX_MS = 60000;

// Folder monitors (folder_monitor.h).
// A monitor watches at most this many folders of its tree (each takes one of the inotify watches that the kernel
// allows each user, shared by every process of that user): the folders past that are scanned now and then.
constexpr std::size_t TRIG_WATCHES_MAX = 4096;
constexpr std::int64_t TRIG_UNWATCHED_SCAN_MS = 60000;  // the scan of folders not watched
// A monitor that could not start, or a look at a change that failed, for want of descriptors or memory is tried
// again after this.
constexpr std::int64_t TRIG_RETRY_MS = 5000;
// The changes a monitor keeps while its watched folder cannot be opened; past them it scans the folder again once it
// opens, as after an overflow of the kernel's queue (whose default length this is).
constexpr std::size_t TRIG_UNHANDLED_MAX = 16384;
struct MonitorLimits {
    std::size_t watches = TRIG_WATCHES_MAX;
    std::int64_t unwatched_scan_ms = TRIG_UNWATCHED_SCAN_MS;
    std::int64_t retry_ms = TRIG_RETRY_MS;
    std::size_t unhandled = TRIG_UNHANDLED_MAX;
};

// Run statuses.
constexpr int RUN_OK = 0;             // the process was started (its exit is in the record)
constexpr int RUN_FAILED = 1;         // no process was started
constexpr int RUN_LOGON_FAILED = -1;  // the logon as the task's user failed

struct SchedContext;

// One started run, owned by the runs list.
struct RunRecord {
    // The task's definition as the load of the store that started the run holds it, shared with that load
    // (task_definitions.h) and never changed: the run decrypts its password into its own logon request only.
    TaskDefPtr def;
    std::thread thread;
    std::atomic<bool> ended{false};  // set by the run thread as its last act
    int status = RUN_FAILED;
    int triggered = 0;          // 1 for a folder-triggered run
    int task_id = 0;            // the triggered task's id (0 for scheduled runs)
    std::string event_type;     // "add", "mod" or "del" (empty for scheduled runs)
    // A triggered run's file (watched_file.h), which its event in the queue held before: where it is now, the file
    // its monitor saw (not for a deletion), its number in the journal of folder events.
    WatchedFilePtr file;
    int journal_id = 0;         // the run's entry among the runs in progress (run_journal.h), 0: none
    int exit_code = -1;         // the process's exit status (128 + signal when a signal ended it)
    int signal = 0;             // the signal that ended it, 0 when it exited
    int terminated = 0;         // 1 when the service's stop ended it
    std::string started_at;     // when the scheduler started the run, "YYYYMMDDhhmmss"
    std::string reason;         // why no process was started (set by the run thread)
    // Set by the run thread when no process was started for want of descriptors or memory (its errno, or ECANCELED
    // for a run that waited for its turn): the stop came while it waited (launch_gate.h), and a triggered run's event
    // is kept for the next start.
    int passing_error = 0;
    // Set by the run thread when the file of a triggered run's event left the watched tree before the run: the event
    // ends unrun (said), and no run is recorded.
    bool unrun = false;
    SchedContext* ctx = nullptr;
    RunRecord* prev = nullptr;
    RunRecord* next = nullptr;
};

// One queued folder event, owned by the event queue. It names its task by id, not by a copy of its definition (no
// password waits in the queue): the run takes the task's definition from the lists when it starts.
struct TriggerEvent {
    int type = 0;  // taskstore::TRIG_ADD, TRIG_MODIFY or TRIG_DELETE
    WatchedFilePtr file;  // the one record of its file, which the run takes over (watched_file.h)
    int task_id = 0;
    TriggerEvent* prev = nullptr;
    TriggerEvent* next = nullptr;
};

// One folder monitor thread, owned by the monitors list.
struct FolderMonitor {
    taskstore::TaskDefinition def;
    std::thread thread;
    int task_id = 0;  // read and changed under the context's queue_lock while the thread runs
    // The files changed since this time (ns since 1970 on the file system's clock) are taken as added once
    // the watch is in place: those that came while no monitor watched the folder. 0: none.
    std::int64_t catch_up_ns = 0;
    // At the service's start: the table of tracked files that the service before this one kept for the folder
    // (trigger_journal.h). Every file of the folder it does not hold is taken as added, whatever its birth time;
    // a file it holds under another name was renamed. None: the task's first watch (or its mask changed), which
    // takes the folder as it is.
    std::optional<TrackedNames> table;
    // ... and the stamps it kept of them (where the task watches for changes): a file with another stamp now was
    // changed while no service watched, and is taken as modified.
    std::map<FileIdentity, FileStamp> table_stamps;
    PendingList pending;              // the thread's own while it runs; handed to the next monitor of the task
    // The records of the task's files whose events are pending, wait or run, which the monitor's renames follow (the
    // thread's own while it runs; handed to the next monitor of the task, under queue_lock).
    LiveFiles live;
    bool failed = false;              // set by the thread when it ended for a failure (read after it was joined)
    // Kept by the thread once its watch is in place, or could not be put in place: only then does the service
    // say the task started, so a file dropped after that line is seen.
    std::promise<void> watching;
    SchedContext* ctx = nullptr;
    FolderMonitor* prev = nullptr;
    FolderMonitor* next = nullptr;
};

// The wall clock of the scheduler: the current local time as "YYYYMMDDhhmmss". Tests give one of
// their own; the service reads the system's local time.
class SchedClock {
public:
    virtual ~SchedClock() = default;
    virtual std::string now() = 0;
    // The same reading with the milliseconds already past its second (0 when the clock has
    // none), so that a wait can end on the second a task is due.
    virtual std::string now(int& millis) {
        millis = 0;
        return now();
    }
};
SchedClock& sched_system_clock();

// Starts the thread of a run (task_launcher.h: run_task_thread): false when it could not be
// started. Tests give one of their own.
using RunStarter = std::function<bool(RunRecord&)>;

struct SchedContext {
    taskstore::TaskLists lists;
    TaskDefinitions defs;  // the shared definitions of the tasks of the lists, for their runs
    taskstore::StoreContext store;  // role STORE_ROLE_SERVICE
    int task_limit = 1;
    engine::ListHead<RunRecord> runs;

    engine::ListHead<TriggerEvent> queue;  // under queue_lock
    PollEvent queue_event;                 // set while the queue may hold events to start
    std::mutex queue_lock;

    engine::ListHead<FolderMonitor> monitors;
    PollEvent monitor_stop;  // ends every monitor thread (set by trig_monitors_stop)
    MonitorLimits monitor_limits;  // tests give smaller ones
    // Monitors that could not start for want of descriptors try again one at a time: side by side, each would take
    // a share of the few free, and none would start.
    std::mutex monitor_retry;
    StateFolder state;       // where the service keeps what it needs after a restart (opened by the scheduler thread)
    TriggerJournal events;   // the folder events taken in and not yet done with
    RunGroups groups;        // the process groups of the runs going on

    LaunchGate launches;  // the starts of runs that wait for descriptors or memory (launch_gate.h)
    PollEvent stop;  // the service stops: ends the scheduler thread, every run and every wait
    PollEvent wake;  // a run ended (or a test moved its clock): the scheduler looks again
    // Set by the scheduler thread as it ends when the service cannot go on: what it needs can never be used (said in
    // the log). The service then ends with a non-zero status.
    PollEvent failed;
    std::thread thread;

    // When the service started (ns since 1970 on the file system's clock; 0: when the scheduler thread starts): a
    // task that finds no table of its folder at its first watch takes as added the files changed since.
    std::int64_t started_ns = 0;
    SchedClock* clock = nullptr;  // never null once created
    RunStarter start_run;         // run_task_thread on a thread of its own unless replaced

    // The scheduler thread's own state.
    std::map<int, std::pair<std::int64_t, std::int64_t>> retry;  // entry id -> (retry at, pause) in ms
    std::atomic<std::uint64_t> loop_turns{0};                    // waits ended (spin check of the tests)
};

// Opens the service's store context (which creates the reload signal and opens the service log)
// and prepares the events: 0, or 1 with *error and errno. The task limit is 1 until the caller sets it.
int sched_context_create(SchedContext& ctx, std::string* error = nullptr);
// Frees the lists, the runs, the queue and the monitors and closes the store context. The
// scheduler thread must have ended.
void sched_context_destroy(SchedContext& ctx);

// Runs list.
RunRecord* run_record_append(engine::ListHead<RunRecord>& list);
int run_record_remove(engine::ListHead<RunRecord>& list, RunRecord* record);  // 0, or 1 for null
void run_record_list_free(engine::ListHead<RunRecord>& list);

// Event queue (the caller holds queue_lock).
TriggerEvent* trig_queue_append(engine::ListHead<TriggerEvent>& queue);
int trig_queue_remove(engine::ListHead<TriggerEvent>& queue, TriggerEvent* event);  // 0, or 1 for null
void trig_queue_clear(engine::ListHead<TriggerEvent>& queue);

// The event text of a folder event type: "add", "mod" or "del" ("" for another value).
const char* trig_event_text(int type);

// The run slots of a task limit: min(limit, SCHED_RUN_SLOTS_MAX).
int sched_run_slots(int task_limit);

}  // namespace sched
