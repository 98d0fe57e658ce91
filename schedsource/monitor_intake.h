// The intake of a folder monitor (folder_monitor.h): new files until they are complete (pending_files.h), and the
// events of files, each written to the journal of folder events (trigger_journal.h) before it is queued for the
// scheduler thread (write-ahead). An event the journal cannot take (a full disk), or whose file could not be looked
// at for want of descriptors or memory, is held, with a record that follows the file's renames, and tried again at
// every turn; a new file whose intake the journal cannot take is not confirmed until it can.
//
// A file the monitor knows (known_files.h) is kept in the folder's table with the stamp its last event written
// down saw, where the task watches for changes: a start that finds another stamp takes it as modified.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "schedsource/monitor_part.h"
#include "schedsource/monitor_retries.h"

namespace sched {

class MonitorIntake : MonitorPart {
public:
    MonitorIntake(MonitorState& s, MonitorRetries& retries) : MonitorPart(s), retries_(retries) {}

    // A file reported added (`complete`: it came whole): pending until it is complete, and tested at once.
    void file_added(const std::string& name, bool complete);
    // A file closed after writing: "modified", except while it is pending and for a moment after it was confirmed
    // (the writes of its own copy); a pending file settles from now.
    void file_written(const std::string& name);
    // A file found by a scan of the tree that the monitor did not know: one pending under its name is the scan's
    // (its intake is kept in the table once written), any other is pending as added.
    void file_found(const std::string& name, const FileIdentity& id);
    // A file found by a scan is pending as added: true when its intake is written.
    bool add_found(const std::string& name, const FileIdentity& id);
    // Queues an event of the file `name`; `pending`: the record of a new file just confirmed, which its event takes.
    void queue(int type, const std::string& name, const WatchedFilePtr& pending = nullptr);
    // Confirms every pending file that is complete now, in the order they came, after the intakes and the events
    // held are tried again.
    void confirm();
    // A name handled while stopping is handed to the next monitor as done (its catch-up skips it).
    void mark_done(const std::string& name);
    // Ends what waits for the files for which `gone` is true (they left the tree): their files not yet complete,
    // their events held or queued and not yet started. The number of events ended.
    int end_unstarted(const std::function<bool(const std::string& name)>& gone);
    // Files are pending or events held: the monitor looks again within a second.
    bool waiting() const;

private:
    // The file an event is about, as reached from the watched folder without a link, in `id` and `stamp`: false
    // when it has no event now (gone, or held to be tried again).
    bool look(int type, const std::string& name, FileIdentity& id, FileStamp& stamp);
    // Writes the event down and queues it, or holds it when the journal cannot take it.
    void write_down(int type, const std::string& name, const WatchedFilePtr& pending, std::uint64_t pending_seq,
                    const FileIdentity& id, const FileStamp& stamp);
    void hold(int type, const WatchedFilePtr& file, const WatchedFilePtr& pending);
    void queue_held();
    bool journal_pending(PendingFile* node, const FileIdentity* id);
    void journal_unwritten();
    void confirm_one(const std::string& name);
    void take_unseen();
    void restamp(const std::string& name, const FileIdentity& id, const FileStamp& stamp);
    void restamp_written(const std::string& name);

    MonitorRetries& retries_;
    // Events of files not yet written down or looked at (hold()).
    struct HeldEvent {
        int type;
        std::string name;        // a deletion's: its file is gone, another file's rename does not move it
        WatchedFilePtr file;     // any other's record, whose name follows its file
        WatchedFilePtr pending;  // a new file's record (also `file`), which holds its journal entry
    };
    std::vector<HeldEvent> held_events_;
    // A file may be pending unseen (take_unseen looks): also one handed over by the monitor before this one.
    bool unseen_ = true;
};

// Appends the event of `file` to the queue, written to the journal first (a new file's event takes the number the
// file had there, `pending_seq`); the caller holds the queue lock. False when the event of a file (with file_id)
// could not be written down: it is not queued, and the caller tries again later.
bool trig_append_event(SchedContext& ctx, const WatchedFilePtr& file, int type, int task_id,
                       const taskstore::TaskDefinition& def, std::uint64_t pending_seq = 0,
                       const FileIdentity* file_id = nullptr);

}  // namespace sched
