// The files a folder monitor took in as added and has not yet confirmed complete, or confirmed a moment ago
// (pending_files.h), with an index by name: every change the monitor reads looks its file up there, and a burst of
// thousands of new files keeps thousands in the list, which a walk of the whole list for each change would make
// quadratic.
//
// The index follows every file put in or taken out of the list. A file is indexed under the name it had when it was
// put in (or when the index was last built); a rename of any record (watched_file.h, by the monitor or by a run that
// found its file renamed) has the index built again at its next use, and a lookup checks each file's name as it is
// now, so a file renamed away is never found under its old name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/list_head.h"
#include "schedsource/watched_file.h"

namespace sched {

// A file that was added and is not yet known to be complete, or was confirmed a moment ago; one list per
// folder monitor (folder_monitor.h).
struct PendingFile {
    // Its name (relative to the watched folder), its journal number while it is unconfirmed and the file found under
    // its name when it was added (watched_file.h): the record its event takes over once it is confirmed.
    WatchedFilePtr file;
    int confirmed = 0;
    std::int64_t confirm_tick = 0;  // monotonic milliseconds of the confirmation (0 before)
    bool complete = false;          // it came whole (moved in, or found in a new folder)
    bool written = false;           // a writer closed it since it was added
    // Reported added under a name that no longer led to a file (it was renamed on at once): until its file is
    // found, the monitor does not know whether it is new or a file it knows, renamed.
    bool unseen = false;
    // Its intake could not be written to the journal (a full disk): it is not confirmed until it is.
    bool unwritten = false;
    // Monotonic ms from which it counts as complete: it was found complete and keeps its name until then (a
    // writer may rename a file at once after closing it), 0 before it was found complete.
    std::int64_t settled_at = 0;
    std::string name() const { return file->name(); }
    bool named(const std::string& n) const { return file->named(n); }
    PendingFile* prev = nullptr;
    PendingFile* next = nullptr;

private:
    friend class PendingList;
    bool indexed_ = false;
    std::string indexed_as_;  // the name it is indexed under
};

class PendingList : public engine::ListHead<PendingFile> {
public:
    PendingList() = default;
    PendingList(PendingList&& other) noexcept : ListHead(std::move(other)) { other.unindex(); }
    PendingList& operator=(PendingList&& other) noexcept {
        ListHead::operator=(std::move(other));
        unindex();
        other.unindex();
        return *this;
    }

    // The caller gives the new file its record before the next lookup (it is indexed then).
    PendingFile* push_back(std::unique_ptr<PendingFile> node) {
        PendingFile* p = ListHead::push_back(std::move(node));
        p->indexed_ = false;
        if (!stale_) fresh_.push_back(p);
        return p;
    }
    void erase(PendingFile* p) {
        if (!stale_ && !p->indexed_) std::erase(fresh_, p);
        if (!stale_ && p->indexed_) {
            if (auto it = by_name_.find(p->indexed_as_); it != by_name_.end()) {
                std::erase(it->second, p);
                if (it->second.empty()) by_name_.erase(it);
            }
        }
        ListHead::erase(p);
    }
    void clear() {
        ListHead::clear();
        unindex();
    }

    // The first file of the list named `name` now for which keep(file) is true, or null.
    template <typename Keep>
    PendingFile* find(const std::string& name, const Keep& keep) {
        PendingFile* found = nullptr;
        each_named(name, [&](PendingFile* p) {
            if (found || !keep(p)) return;
            found = p;
        });
        return found;
    }
    PendingFile* find(const std::string& name) {
        return find(name, [](const PendingFile*) { return true; });
    }
    // Calls fn(file) for each file of the list named `name` now, in list order (fn may not change the list).
    template <typename Fn>
    void each_named(const std::string& name, const Fn& fn) {
        if (stale_ || built_at_ != WatchedFile::renames()) rebuild();
        for (PendingFile* p : fresh_) index(p);
        fresh_.clear();
        const auto it = by_name_.find(name);
        if (it == by_name_.end()) return;
        for (PendingFile* p : it->second)
            if (p->named(name)) fn(p);
    }

private:
    // The index is built again at its next use.
    void unindex() {
        by_name_.clear();
        fresh_.clear();
        stale_ = true;
    }
    void index(PendingFile* p) {
        p->indexed_ = true;
        p->indexed_as_ = p->name();
        by_name_[p->indexed_as_].push_back(p);
    }
    void rebuild() {
        built_at_ = WatchedFile::renames();  // read first: a rename meanwhile builds it again
        by_name_.clear();
        fresh_.clear();
        for (PendingFile* p = first; p; p = p->next) index(p);
        stale_ = false;
    }

    std::unordered_map<std::string, std::vector<PendingFile*>> by_name_;
    std::vector<PendingFile*> fresh_;  // put in since the last lookup, not yet indexed (in list order)
    bool stale_ = true;
    std::uint64_t built_at_ = 0;  // WatchedFile::renames() when it was built
};

}  // namespace sched
