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
// Beside the events it keeps each watched folder's table of tracked files (one per task and folder): every
// file of the folder by its identity (device, inode, birth time where the file system keeps one) with its
// name, as the folder's monitor knows it. A start compares the folder as it is with that table: a file the
// table does not hold came while no service watched (or its intake was lost) and is taken as added,
// whatever its birth time; a file the table holds under another name was renamed and is not new. A task
// without a table (its first watch, also the first start after an upgrade from a journal without tables), or
// whose event mask changed, takes its folder as it is without runs; one whose first watch never took the folder in
// (its monitor could not start) takes as added what changed after its task began to watch. A new file enters the
// table only once
// its event is written (write-ahead): an event the disk has no room for waits in the folder, unrun, and is
// found by the next walk.
//
// What is not kept: deletions that the kernel reported and the monitor had not yet read when the service was killed,
// and deletions while no service was watching. A change is found by the next start where the table keeps the stamps
// of its files (size and modification time, as the last event written down saw them: a task that watches changes).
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
//   C seq                                    the new file is complete: its event is queued
//   S seq                                    its run started
//   D seq                                    done: its run ended, or the event or file was dropped
//   T table mask task folder [since]         the table of tracked files of a watched folder begins
//                                            (anew: what an earlier table of that number held is gone);
//                                            until it is complete, `since` (ns since 1970) is when its
//                                            task began to watch the folder
//   V table                                  the table holds every file its folder held when its
//                                            watch began (a table without it is not used at a start)
//   K table dev ino born name [size mtime]   the file is tracked under this name (with its stamp: its
//                                            size and modification time as its last event written saw
//                                            them, where the task watches for changes)
//   U table dev ino born                     the file is no longer tracked (deleted or moved out)
// Records of earlier versions (W, events without an identity) are read; they give no table.
//
// A record cut short (the last line, when the machine stopped) is ignored. The file is rewritten with
// the events alive and the tables when the service starts and whenever it is many times as long (in bytes) as they are;
// the service goes on writing through the descriptor it wrote (never opening the name again). Records are
// written as they happen; a monitor flushes them to the disk once per batch of changes.
//
// A file under its name that is not the service's own (state_folder.h) is set aside and the service
// starts with no events. It is read as a stream: a line longer than any record is skipped.
//
// A full disk: the file keeps room allocated ahead past its end (64 KiB, topped up as it is used, while it holds a
// table or an event: a service without triggered tasks keeps none), so that records go on being written, and survive
// a kill, while the disk is full. Part of that room is
// kept for the changes still to come of the events in the file (complete, started, done, and the entry
// of a new file in its table), which no new event may take: an event written down is always written
// off, however full the disk, so a run that ended never runs again because its end could not be written.
// An event of a file (added or modified) that the file cannot take is not kept at all: the monitor holds
// it and tries again, and a kill meanwhile leaves the file new to the next start's walk. Before it waits, the file
// is written anew without the records of what is done (once a second at most), which gives their room back: every
// record but a change of an event in the file leaves the disk room for that rewrite (free, or allocated ahead past
// what the changes owe, which is given back to the rewrite), so however full the disk, the journal's own records
// never keep it from giving their room back. A record is
// whole in the file or not there (a write that failed is cut back to the last whole record). What else could not be
// written (a deletion's event, a table's change) is written with the rest when the file is rewritten from memory as
// soon as there is room (retried every second), also when no file could be written at the start. A stop tries that
// rewrite once more and names what the file still lacks.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/tree_files.h"
#include "schedsource/room_ahead.h"
#include "schedsource/state_folder.h"
#include "taskstore/store_context.h"

namespace sched {

extern const char* const TRIGGER_JOURNAL_NAME;    // "tarvosched.events"
extern const char* const TRIGGER_JOURNAL_HEADER;  // "TRIGEVENTS 1"
// A file that could not be written is tried again this often (ms).
constexpr std::int64_t JOURNAL_RETRY_MS = 1000;

// Each watched folder by task: (task name, folder).
using WatchKey = std::pair<std::string, std::string>;

// The tracked files of one watched folder as the journal keeps them: each file by its identity, with its name.
using TrackedNames = std::map<FileIdentity, std::string>;
struct TrackedTable {
    int mask = 0;           // the event mask of the task that keeps it: another mask starts the table anew
    bool complete = false;  // it holds every file of the folder found when its first watch began
    // Until it is complete: when its task began to watch the folder (ns since 1970 on the file system's clock; 0:
    // not known), so that a start takes as added what came after, though the first watch never took the folder in.
    std::int64_t since_ns = 0;
    TrackedNames files;
    std::map<FileIdentity, FileStamp> stamps;  // of the files whose stamp is kept
    // The files whose last records name them but cannot be read whole (their stamp is lost): each is kept without a
    // stamp, as a file whose changes while no service watched are not known, and said by the start.
    std::set<FileIdentity> unread;
};
using TrackedTables = std::map<WatchKey, TrackedTable>;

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
             std::string* set_aside = nullptr, TrackedTables* tables = nullptr);
    void close();

    // Each returns the event's number, 0 when the journal is not open. `file_id`: the file the event is about.
    // With `held` given (an event of a file, which can wait in its folder), an event the file cannot take now is
    // not kept: 0, and *held is true; the caller tries again later (write-ahead). Without it, such an event is
    // kept in memory and written when the file is rewritten.
    std::uint64_t add_pending(const std::string& task, const std::string& folder, const std::string& name,
                              const std::string& path, const FileIdentity* file_id = nullptr, bool* held = nullptr);
    std::uint64_t add_queued(const std::string& task, const std::string& folder, int type, const std::string& name,
                             const std::string& path, const FileIdentity* file_id = nullptr, bool* held = nullptr);

    // The table of tracked files of a watched folder (the monitor of its task keeps it current). track_begin
    // continues the table the journal holds for the folder when its mask is `mask`, and starts it anew otherwise,
    // from `since_ns` (TrackedTable::since_ns).
    void track_begin(const WatchKey& key, int mask, std::int64_t since_ns = 0);
    // Every file of the folder found when the watch began is in the table.
    void track_complete(const WatchKey& key);
    // The file is tracked under `name` with `stamp` (a record only when that changes it). `owed`: the entry of a new
    // file whose event is in the file, written in the room kept for it.
    void track(const WatchKey& key, const FileIdentity& id, const std::string& name, bool owed = false,
               const FileStamp& stamp = {});
    void untrack(const WatchKey& key, const FileIdentity& id);
    // Drops the tables of the folders not in `keys` (their tasks left the store).
    void track_retain(const std::set<WatchKey>& keys);
    // Drops every file of the table for which `keep` is false.
    template <typename Keep>
    void track_sweep(const WatchKey& key, const Keep& keep) {
        std::vector<FileIdentity> gone;
        {
            std::lock_guard guard(lock_);
            auto table = tables_.find(key);
            if (table == tables_.end()) return;
            for (const auto& [id, name] : table->second.t.files)
                if (!keep(id)) gone.push_back(id);
        }
        for (const FileIdentity& id : gone) untrack(key, id);
    }
    // Nothing happens for number 0.
    // The new file is complete and its event queued, about the file `file_id` now: the event's number, a new one
    // when the file under its name is another than the one written down at its intake (that entry is done).
    // With `held` given, a new event the file cannot take now is not kept: 0, *held is true, and the entry of the new
    // file stays as it was (write-ahead: the caller tries again).
    std::uint64_t confirmed(std::uint64_t seq, const FileIdentity* file_id = nullptr, bool* held = nullptr);
    // The file of an event not yet started (pending or queued) was renamed: the event's number, a new one once the
    // file took the event under its new name (the old entry is then done); the old one when it could not.
    std::uint64_t renamed(std::uint64_t seq, const std::string& name, const std::string& path);
    void started(std::uint64_t seq);
    void done(std::uint64_t seq);

    // Flushes the records written since the last flush to the disk; a file that is behind is written
    // anew first when its last try is a second old. A monitor calls it at the end of each turn, in which it tried
    // again every event of a file that waited: the wait is over when none was held since the last call.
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
    std::uint64_t add(JournalEvent e, bool* held);
    void change(std::uint64_t seq, char kind);
    // Writes a record: false when the file did not take it. Only the records of events in the file (end_room)
    // may use the room kept for their ends.
    // `need`: the room that must be left after it, for the changes the record will have and its place in the file
    // written anew. Any record but an end leaves room to write the file anew.
    bool write_locked(const std::string& line, bool end_room, off_t need = 0);
    // Counts what the room owes and the bytes of the rewrite anew from the events and tables in memory.
    void recount_locked();
    bool compact_locked();
    // The file takes every record again: said once (take_resumed) when its failure was.
    void resume_locked();
    // Room is kept ahead while a task watches or an event is alive: a journal of no triggered task keeps none.
    void keep_room_locked();
    void fail_locked(const std::string& why);

    std::mutex lock_;
    const StateFolder* state_ = nullptr;
    int fd_ = -1;
    std::string path_;
    std::map<std::uint64_t, JournalEvent> live_;
    struct Table {
        int number = 0;  // in the file
        TrackedTable t;
    };
    std::map<WatchKey, Table> tables_;
    int next_table_ = 1;
    std::uint64_t next_seq_ = 1;
    // The room kept ahead; it owes the change records of the events in the file.
    RoomAhead room_;
    std::set<std::uint64_t> unwritten_;  // events alive whose record the file lacks
    std::map<std::uint64_t, JournalEvent> ended_unwritten_;  // events that ended whose end the file lacks
    bool dirty_ = false;                                     // written since the last flush
    bool behind_ = false;                                    // records are missing from the file: it is written anew
    bool holding_ = false;                                   // an event of a file waits for room (write-ahead)
    bool held_turn_ = false;                                 // ... and one was held since the last sync
    std::int64_t reclaim_at_ = 0;  // monotonic ms of the next rewrite that may give back the room of records done
    std::int64_t retry_at_ = 0;                              // monotonic ms of the next try to write it anew
    std::string error_;
    bool error_reported_ = false;
    bool resumed_ = false;
};

}  // namespace sched
