// The folder events the service has taken in and is not yet done with: "tarvosched.events" in the
// service's state folder (state_folder.h), so that a kill or a crash of the service loses none of them.
//
// A folder monitor writes each event as it queues it, before the scheduler thread can start it, and
// a new file as soon as it is seen, while it may still be being written; the scheduler thread writes
// the start of its run and its end. When the service starts it reads what the previous one left:
// events that had not started are queued again, events whose run the end of the service cut short
// (the run ends with the service) run again, and files that were not yet complete are watched again
// until they are. Each event runs once; a run that ended is not repeated. An event whose task is no
// longer in the store (by its name and watched folder) is dropped with a log line. A stop of the
// service keeps the events that wait (they start after the next start), and the events whose runs it
// cut short run again after the next start, as after a kill.
//
// What is not kept: changes other than new files that the kernel reported and the monitor had not yet
// read when the service was killed, and changes while no service was watching the folder other than
// new files born after the last watch (the service was not running, or not yet started).
//
// Format: lines of text ending in LF, "TRIGEVENTS 1" first, then one record per line with fields
// separated by TAB, texts escaped ('%', and bytes below 32, as "%XX"):
//   E seq state type task folder name path [dev ino born]
//                                            an event taken in (state P: a new file not yet
//                                            complete, no event queued yet; Q: queued), with the
//                                            identity of its file (device, inode, birth time in ns
//                                            since 1970, 0 where the file system keeps none) when
//                                            the monitor saw one: a run taken up after a restart
//                                            starts only on that file (looked for by identity in
//                                            the task's folder when the name no longer leads to it).
//                                            Records of earlier versions have no identity: their
//                                            runs start unchecked.
//   C seq                                    the new file is complete: its event is queued
//   S seq                                    its run started
//   D seq                                    done: its run ended, or the event or file was dropped
//   W time task folder                       every file born in the task's folder before the time (ns
//                                            since 1970) was taken in or was there before the watch
//
// At the start, a monitor takes as added every file of its folder born since the last W time of its
// task that no event of the journal names, by name or by identity: the files that a kill left not
// taken in, also while the kernel still held their changes. A file renamed since keeps its birth time
// and its identity, and is not taken again. An event that is done while no W time has passed its
// file's birth yet (the moment after its intake) stays in the file, as its E and D records, until one
// does: a kill in that moment does not make its file look not taken in.
// A record cut short (the last line, when the machine stopped) is ignored. The file is rewritten with
// the events alive (and those done events) when the service starts and whenever dead records far
// outnumber them; the service goes on writing through the descriptor it wrote (never opening the name
// again). Records are written as they happen; a monitor flushes them to the disk once per batch of
// changes.
//
// A file under its name that is not the service's own (state_folder.h) is set aside and the service
// starts with no events. It is read as a stream: a line longer than any record is skipped.
//
// A full disk: the file keeps room allocated ahead past its end (64 KiB, topped up as it is used), so
// that records go on being written, and survive a kill, while the disk is full. Part of that room is
// kept for the changes still to come of the events in the file (complete, started, done), which no
// new event may take: an event written down is always written off, however full the disk, so a run
// that ended never runs again because its end could not be written. A record is whole in
// the file or not there (a write that failed is cut back to the last whole record). The events are
// known in memory whatever the file took: once a record could not be written, the file is rewritten
// from them as soon as there is room (retried every second), also when no file could be written at
// the start, so that a run that ended is not run again after the next start because its record came
// late. Records that come while the file is behind are still written to it where they fit. A stop
// tries that rewrite once more and names what the file still lacks.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/tree_files.h"
#include "schedsource/state_folder.h"
#include "taskstore/store_context.h"

namespace sched {

extern const char* const TRIGGER_JOURNAL_NAME;    // "tarvosched.events"
extern const char* const TRIGGER_JOURNAL_HEADER;  // "TRIGEVENTS 1"
// A file that could not be written is tried again this often (ms).
constexpr std::int64_t JOURNAL_RETRY_MS = 1000;

// Each watched folder by task: (task name, folder) -> the time (ns since 1970, on the file system's clock) before
// which every file born in it was taken in (its event is in the journal, or was done) or was there before.
using WatchKey = std::pair<std::string, std::string>;
using TakenTo = std::map<WatchKey, std::int64_t>;

// What the previous service took in of each watched folder (by task): the time above, and the identities of the
// files born since then that its events name, done or not (a file renamed since is known by its identity).
struct TakenIn {
    std::int64_t before_ns = 0;
    std::set<FileIdentity> files;
};
using TakenInFolders = std::map<WatchKey, TakenIn>;

// One event the previous service left.
struct JournalEvent {
    std::uint64_t seq = 0;
    bool pending = false;  // a new file not yet complete: no event was queued yet
    bool started = false;  // its run had started
    int type = 0;          // taskstore::TRIG_ADD (also for a new file not yet complete), TRIG_MODIFY or TRIG_DELETE
    std::string task, folder, name, path;
    FileIdentity file_id;  // the file the monitor saw, when file_id_known (not for a deletion)
    bool file_id_known = false;
};

// Used by every thread of the service (its own lock).
class TriggerJournal {
public:
    TriggerJournal() = default;
    ~TriggerJournal() { close(); }
    TriggerJournal(const TriggerJournal&) = delete;
    TriggerJournal& operator=(const TriggerJournal&) = delete;

    // Reads what the previous service left into `left` (in the order it was taken in), rewrites the
    // file with it and keeps it open for the records to come. A file that is not the service's own is
    // set aside, with the reason in *set_aside. 0; 1 with *error when the file could not be written
    // (it is written once it can be: behind()); 2 with *error when the system could not read it (no
    // descriptor free, no memory, an I/O error): it is kept as it is and the journal stays closed.
    // The state folder must stay open while the journal is.
    int open(const StateFolder& state, std::vector<JournalEvent>& left, std::string* error = nullptr,
             std::string* set_aside = nullptr, TakenInFolders* taken_in = nullptr);
    void close();

    // Each returns the event's number, 0 when the journal is not open. `file_id`: the file the event is about.
    std::uint64_t add_pending(const std::string& task, const std::string& folder, const std::string& name,
                              const std::string& path, const FileIdentity* file_id = nullptr);
    std::uint64_t add_queued(const std::string& task, const std::string& folder, int type, const std::string& name,
                             const std::string& path, const FileIdentity* file_id = nullptr);
    // The monitor of a task has taken in every file born in its folder before since_ns (an earlier time than
    // the one recorded is passed over).
    void watching(const std::string& task, const std::string& folder, std::int64_t since_ns);
    // Nothing happens for number 0.
    // The new file is complete and its event queued, about the file `file_id` now: the event's number, a new one
    // when the file under its name is another than the one written down at its intake (that entry is done).
    std::uint64_t confirmed(std::uint64_t seq, const FileIdentity* file_id = nullptr);
    void started(std::uint64_t seq);
    void done(std::uint64_t seq);

    // Flushes the records written since the last flush to the disk; a file that is behind is written
    // anew first when its last try is a second old.
    void sync();
    // True while the file lacks records (they could not be written).
    bool behind();
    // Why a record could not be written, once per failure (empty when all went well since).
    std::string take_error();
    // True once after the file took every record again, after a failure was reported.
    bool take_resumed();
    // Writes a file that is behind anew when its last try is a second old.
    void catch_up();
    // Logs a failure to write the file (once until it is written again) and its end.
    void report(taskstore::StoreContext& store);

    // What a stop of the service leaves the file without, though it tried to write it then: events taken in that
    // the file lacks (they are lost), and events that ended whose end it lacks (they run again after the start).
    struct Unkept {
        std::vector<JournalEvent> lost, ended;
        std::string why;
    };
    // At a stop of the service, with every run ended and no monitor left: writes the file anew at once when it
    // lacks records, flushes it, and returns what it still lacks.
    Unkept stop();

private:
    std::uint64_t add(JournalEvent e);
    void change(std::uint64_t seq, char kind);
    // Writes a record: false when the file did not take it. Only the records of events in the file (end_room)
    // may use the room kept for their ends.
    bool write_locked(const std::string& line, bool end_room);
    bool compact_locked();
    void fail_locked(const std::string& why);
    void reserve_locked();

    std::mutex lock_;
    const StateFolder* state_ = nullptr;
    int fd_ = -1;
    std::string path_;
    std::map<std::uint64_t, JournalEvent> live_;
    // Events done whose file was born at or after their task's W time: in the file until a W time passes it.
    std::map<std::uint64_t, JournalEvent> done_unpassed_;
    TakenTo taken_to_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t records_ = 0;          // in the file
    off_t size_ = 0;                     // of the whole records in the file
    off_t reserved_end_ = 0;             // the end of the room allocated ahead (0: none)
    bool reserve_works_ = true;          // the file system can allocate ahead
    off_t owed_ = 0;                     // the bytes the change records of the events in the file may still need
    std::set<std::uint64_t> unwritten_;  // events alive whose record the file lacks
    std::map<std::uint64_t, JournalEvent> ended_unwritten_;  // events that ended whose end the file lacks
    bool dirty_ = false;                                     // written since the last flush
    bool behind_ = false;                                    // records are missing from the file: it is written anew
    std::int64_t retry_at_ = 0;                              // monotonic ms of the next try to write it anew
    std::string error_;
    bool error_reported_ = false;
    bool resumed_ = false;
};

}  // namespace sched
