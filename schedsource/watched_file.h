// The file of one folder event, from its monitor's intake to the end of its run: the one record of it that the
// monitor's list of files not yet complete, the event queue and the run share (none holds a copy of its name, its
// path or its journal number). The monitor of its folder keeps its name current while the file is renamed inside the
// watched folder, whether its event is pending, waits in the queue or runs; the take-up at a start names it where the
// file is then. A run starts on the file under the name the record holds at that moment, and only while that name
// leads to the file the monitor saw (or where its identity is found, after a rename the monitor has not read yet).
//
// Threads: the monitor renames it (and a run, as above); the scheduler thread and the run read it. Each record has its
// own lock, which the monitor holds while the journal renames the file's entry (renumber).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tree_files.h"

namespace sched {

enum class FileState {
    Pending,  // a new file not yet complete: no event queued yet
    Waiting,  // its event waits in the queue
    Running,  // its event's run started
};

class WatchedFile {
public:
    // `folder`: the watched folder (as the monitor opens it); `name` relative to it; `id`: the file the monitor saw
    // under that name (none for a deletion, or a new file not found under its name).
    WatchedFile(std::string folder, std::string name, const FileIdentity* id = nullptr);

    bool id_known() const;
    FileIdentity id() const;
    // Found under its name later (a new file first reported under a name it had already left).
    void set_id(const FileIdentity& id);

    std::string name() const;
    // Whether it is named `name` now (no copy of its name).
    bool named(const std::string& name) const;
    std::string path() const;  // the folder, '/', the name
    struct Where {
        std::string name, path;
    };
    Where where() const;  // both, read at once
    void rename(const std::string& name);
    // How many renames of any record there were (in any thread): an index by name built before this changed may be
    // out of date.
    static std::uint64_t renames();

    std::uint64_t seq() const;  // its event in the journal of folder events, 0: none
    void set_seq(std::uint64_t seq);
    std::uint64_t take_seq();  // the number, which the record no longer holds
    // For an event whose run has not started: its number becomes rename(number), under the record's lock, so that a
    // run's start (set_state Running) comes wholly before or after it and the run ends the number the journal holds.
    // `rename` takes no other lock than the journal's.
    template <typename Rename>
    void renumber(const Rename& rename) {
        std::lock_guard guard(lock_);
        if (state_ != FileState::Running && seq_ != 0) seq_ = rename(seq_);
    }

    FileState state() const;
    void set_state(FileState state);

private:
    mutable std::mutex lock_;
    const std::string folder_;
    std::string name_;
    FileIdentity id_;
    bool id_known_ = false;
    std::uint64_t seq_ = 0;
    FileState state_ = FileState::Pending;
};
using WatchedFilePtr = std::shared_ptr<WatchedFile>;

// The full path of `name` in the watched folder `folder`.
std::string watched_path(const std::string& folder, const std::string& name);

// The records of one monitor's files whose events are pending, wait or run, which its renames follow: a record is
// held here only as long as something else holds it. Those no longer held are forgotten as the list grows (it holds
// at most about twice the records alive), also where no file is ever renamed.
class LiveFiles {
public:
    void add(const WatchedFilePtr& file);
    // Calls `visit` with each record still alive (and forgets those no longer held).
    template <typename Visit>
    void each(const Visit& visit) {
        forget_ended();
        for (const std::weak_ptr<WatchedFile>& w : files_)
            if (WatchedFilePtr f = w.lock()) visit(*f);
    }
    void take_from(LiveFiles& other);  // a reload hands a task's records to its next monitor

private:
    void forget_ended();

    std::vector<std::weak_ptr<WatchedFile>> files_;
    std::size_t forget_at_ = 0;  // the size at which add() forgets the records no longer held
};

}  // namespace sched
