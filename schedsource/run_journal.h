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
// A record cut short (the last line, when the machine stopped) is ignored, and so is a line that is none of these.
// The file is written anew when the service starts and whenever it is many times as long as the records it must
// keep: the runs going on, and the runs that ended whose next run the store may not yet hold (until the store is
// written after them), the last of each task only. It is written through the descriptor of the file it wrote (never
// opening the name again). So a disk that stays full, where the store cannot be written after any run, keeps the
// tasks starting: each task's runs take the room of its earlier ones.
//
// A full disk: the file keeps room allocated ahead past its end (room_ahead.h), part of it owed to the ends of the
// runs going on, which no start may take, so that the end of a run that started is always written down. A start
// that the file cannot take waits unrun (the caller tries again); before it waits, the file is written anew without
// what it no longer needs (once a second at most), which gives that room back.
//
// Earlier versions listed the runs going on in "tarvosched.running" (the store's format): at the start its runs are
// taken up as cut short, and the file is removed once this one holds them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "schedsource/room_ahead.h"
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

    // Writes the start of a run of `entry` (as it was due) at `started` down and flushes it to the disk: the run's
    // number, or 0 with *why when the file cannot take it now (the run must wait).
    int started(const taskstore::ScheduledTask& entry, const std::string& started, std::string* why = nullptr);
    // The run ended (a run cut short that the store's own entry runs, too). Written in the room owed to it.
    void ended(int seq);
    // Every run going on ended (the stop of the service: none of them is to run again).
    void end_all();
    // The store holds the next runs of every task started so far.
    void stored();
    // Flushes the ends written since the last flush; writes a file that lacks records anew when its last try is
    // a second old.
    void sync();
    // The file lacks records (an end it could not take): it is written anew as soon as it can be.
    bool behind() const { return state_ && behind_; }

    const RoomAhead& room() const { return room_; }

private:
    struct Run {
        std::string line;  // its R record
        bool ended = false;
        bool stored = false;  // the store holds its task's next run
        std::string task;     // the task it is of (a later run of it makes this one needless once this one ended)
    };
    bool write(const std::string& line, bool owed, off_t need);
    bool compact();
    void recount();
    // Forgets the runs that ended of which a later run of their task is written down: the next start needs only
    // each task's last start, so that a store that cannot be written (a full disk) does not grow the file.
    void drop_superseded();

    const StateFolder* state_ = nullptr;
    int fd_ = -1;
    std::string path_;
    std::map<int, Run> runs_;
    int next_seq_ = 1;
    // Owes the ends of the runs going on. Its records are few and short (a start each, while the store is not yet
    // written after it): a small room, which leaves the journal of folder events sharing the disk the room it needs.
    RoomAhead room_{16 * 1024, 4 * 1024};
    bool dirty_ = false;
    bool behind_ = false;
    std::string error_;            // why the file could not be written anew, the last time it could not
    std::int64_t retry_at_ = 0;    // monotonic ms of the next try to write a file that is behind anew
    std::int64_t reclaim_at_ = 0;  // ... of the next rewrite that gives back the room of what is no longer needed
};

// Reads an earlier version's list of the runs going on (RUN_LIST_OLD_NAME) into `runs` (empty lists): 0 (no file
// reads as no runs); 1 with *error; 2 with *error when the system could not open or read it (it is kept as it is).
int run_list_read_old(const StateFolder& state, taskstore::TaskLists& runs, std::string* error = nullptr);

}  // namespace sched
