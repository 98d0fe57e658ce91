// The scheduled runs as the next start of the service needs to know them: "tarvosched.runs" in the service's state
// folder (state_folder.h). A run starts only once its start is written down and flushed to the disk (write-ahead);
// its end is written as it ends. From it the next start knows, whatever the service could not write elsewhere:
//   - the runs that a crash or a kill cut short (started, not ended): they run once more, with the definition and
//     the time due that they started with;
//   - the last start of each task: a store entry due at or before it (the store could not be written after that
//     start, on a full disk say) is moved on as a run just started is, so that a run that ended never runs twice.
//
// Format: lines of text ending in LF, "SCHEDRUNS 1" first, then one record per line with fields separated by TAB,
// texts escaped (state_lines.h):
//   R seq started entry    a run started at `started` ("YYYYMMDDhhmmss"); `entry`: the task's entry in the task
//                          store's format (taskstore/store_format.h, the whole text of a store that holds it alone,
//                          passwords in the stored form), its next run the time the run was due, its repeat
//                          as the store held it (a run of a repeating task whose task has left the store
//                          does not run again; records of earlier versions read as one-time)
//   E seq                  the run ended
// Past its last record the file holds NUL bytes (its room, below), which read as a record cut short. A record cut short
// (the last line, when the machine stopped) is ignored, and so is a line that is none of these. The file is written
// anew when the service starts and when its room is used up, with the records it must keep: the runs going on, and the
// runs that ended whose next run the store may not yet hold (until the store is written after them), the last of each
// task of the store only. So a disk that stays full, where the store cannot be written after any run, keeps the tasks
// starting: each task's runs take the room of its earlier ones.
//
// Room: what the file must keep is bounded by the tasks of the store (the last start of each) and the run slots (the
// runs going on). That room, with as much again at least for the records written between two rewrites, is taken when
// the store is loaded or grows, before a run depends on it, and kept for as long as the service runs: the file and its
// spare are written anew into each other (kept_room_file.h), so no other file on the disk can take it, and a disk
// that stays full never stops a task. A task for which a full disk leaves no room when the store grows waits unrun
// (its start cannot be written down) until there is room, tried every second. Within the room, the ends of the runs
// going on have room of their own that no start may take, so that the end of a run that started is always written.
//
// Earlier versions listed the runs going on in "tarvosched.running" (the store's format): at the start its runs are
// taken up as cut short, and the file is removed once this one holds them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "schedsource/kept_room_file.h"
#include "schedsource/state_folder.h"
#include "taskstore/run_status.h"
#include "taskstore/task_records.h"

namespace sched {

extern const char* const RUN_JOURNAL_NAME;    // "tarvosched.runs"
extern const char* const RUN_JOURNAL_HEADER;  // "SCHEDRUNS 1"
extern const char* const RUN_LIST_OLD_NAME;   // "tarvosched.running", of earlier versions

// What the service before this one left.
struct LeftRuns {
    taskstore::TaskLists cut_short;   // the runs it cut short, each entry's id its number in the file
    taskstore::RunStatusList starts;  // the last start of each task that it started (taskstore/run_status.h)
};

// Used by the scheduler thread alone.
class RunJournal {
public:
    RunJournal() = default;
    ~RunJournal() { close(); }
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Reads what the service before this one left into `left`, writes the file anew and keeps it open for the
    // records to come. 0; 1 with *error when a file was set aside or the file could not be written (it is written
    // once it can: behind()); 2 with *error when the system could not read it (it is kept as it is, and the journal
    // stays closed). The state folder must stay open while the journal is.
    int open(const StateFolder& state, LeftRuns& left, std::string* error = nullptr);
    void close();

    // The store was loaded into `lists` (which stay where they are while the journal is open, and are given again at
    // every load): room is taken for the starts of its scheduled tasks with `slots` runs going on at once, and the
    // runs that ended of tasks no longer in the store are forgotten. The tasks for which the disk has no room left
    // wait (waiting()): their starts are not written down until there is room (sync tries again every second).
    void fit_store(const taskstore::TaskLists& lists, int slots);
    // The names of the tasks whose starts wait for room, and why (empty: none waits).
    const std::vector<std::string>& waiting() const { return waiting_; }
    const std::string& waiting_why() const { return waiting_why_; }

    // Writes the start of a run of `entry` (as it was due) at `started` down and flushes it to the disk: the run's
    // number, or 0 with *why when the file cannot take it now (the run must wait).
    int started(const taskstore::ScheduledTask& entry, const std::string& started, std::string* why = nullptr);
    // The run ended (a run cut short that the store's own entry runs, too). Written in the room owed to it.
    void ended(int seq);
    // Every run going on ended (the stop of the service: none of them is to run again).
    void end_all();
    // The store holds the next runs of every task started so far.
    void stored();
    // Flushes the ends written since the last flush; writes a file that lacks records anew, and takes room for the
    // tasks that wait, when the last try is a second old.
    void sync();
    // The file lacks records (an end it could not take), or a task waits for room: tried again every second.
    bool behind() const { return state_ && (behind_ || !waiting_.empty()); }

private:
    struct Run {
        std::string line;  // its R record
        bool ended = false;
        bool stored = false;  // the store holds its task's next run
        std::string task;     // the task it is of (a later run of it makes this one needless once this one ended)
        taskstore::TaskRunStatus status;  // ... as its last runs know it, which the store's tasks claim
    };
    // The room a task's starts need: its R record and its end, at their longest.
    struct TaskRoom {
        std::string task, name;
        off_t bytes = 0;
    };
    bool compact();
    void recount();
    // Forgets the runs that ended of which a later run of their task is written down, and with `claims` (once the
    // store is known) those that no task of the store claims: the next start needs only the last start of each task of
    // the store, so that a store that cannot be written (a full disk) does not grow the file.
    void prune(bool claims);
    // Takes the room the store's tasks want and says which of them must wait.
    void take_room();
    bool has_room_for(const taskstore::ScheduledTask& entry) const;

    const StateFolder* state_ = nullptr;
    KeptRoomFile file_;
    std::map<int, Run> runs_;
    int next_seq_ = 1;
    off_t owed_ = 0;     // the ends of the runs going on
    off_t rewrite_ = 0;  // the file written anew now
    // The store's scheduled tasks as last loaded, and the room they want (none before the first load: no task waits).
    const taskstore::TaskLists* lists_ = nullptr;
    std::vector<TaskRoom> tasks_;
    int slots_ = 0;
    off_t wanted_ = 0;
    std::vector<std::string> waiting_;  // the names of the tasks without room
    std::set<std::string> waiting_tasks_;
    std::string waiting_why_;
    bool dirty_ = false;
    bool behind_ = false;
    std::string error_;          // why the file could not be written anew, the last time it could not
    std::int64_t retry_at_ = 0;  // monotonic ms of the next try to write a file that is behind anew, or to take room
};

// Reads an earlier version's list of the runs going on (RUN_LIST_OLD_NAME) into `runs` (empty lists): 0 (no file
// reads as no runs); 1 with *error; 2 with *error when the system could not open or read it (it is kept as it is).
int run_list_read_old(const StateFolder& state, taskstore::TaskLists& runs, std::string* error = nullptr);

}  // namespace sched
