// The files of a watched tree that its folder monitor knows, by name and identity (platform/tree_files.h):
// those that were there before the watch began, which never start the task, and those taken as added.
//
// When the kernel dropped changes, a scan of the tree tells the files that came meanwhile from those
// known: a file is new when its identity is not known under any name (a file renamed, or in a folder
// renamed, while the changes were lost is known by its identity), and each new file is taken once.
// Changes that were lost for files known (writes, deletes) give no event. So also for a file reported
// added under a new name (the other half of its rename was lost): where the file system keeps birth
// times, a file known under another name is the same file renamed, not a new one. A known file that a
// scan does not find (renamed meanwhile from a name the scan had not yet read to one it had) is still
// known by its identity until the next scan; identities without a birth time are not, since the inode
// number of a deleted file is given to the next new one.
//
// Every file of the tree is held while the monitor lives: about a hundred bytes and its name each.
//
// The files known are kept, by identity and name, where the monitor's Keep says (the journal's table of the
// folder, trigger_journal.h), so that the next start knows them: a file there before the watch at once; a file
// taken as added only once the monitor released it (its event is written down: write-ahead); a file born since
// the watch and not yet taken, never (its own event may come). Each is kept with its stamp (platform/tree_files.h) as
// the last event of it that was written down saw it, where the monitor keeps stamps: a start that finds another
// stamp takes the file as modified.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/tree_files.h"

namespace sched {

class KnownFiles {
public:
    // The first scan of the watched folder (open as root_fd), once the watch is in place. `take` tells whether the
    // monitor takes a file as added at once (it is pending already, or it came while no monitor watched); it gets
    // the file's identity and its change time, or with `by_birth` its birth time where the file system keeps one (a
    // file renamed keeps it). A file born since watch_ns (where the file system keeps birth times) and not taken is
    // known only until a scan: its event may be lost. `stamp` is the file's now, which `take` may change to the one
    // it is kept with.
    // `take` returns 0 (not taken), 1 (taken, and may be kept at once) or 2 (taken, kept once released).
    // A folder of the tree that cannot be read for want of descriptors or memory makes the whole survey wait: nothing
    // is taken or known, and the error number is returned (0 once the tree was read).
    using SurveyFn = std::function<int(const std::string& name, const FileIdentity& id, std::int64_t time_ns,
                                       FileStamp& stamp)>;
    int survey(int root_fd, std::int64_t watch_ns, const SurveyFn& take, bool by_birth = false);
    // A file reported added; false when this very file was taken as added under this name already (it was found
    // twice: by a scan and by its own event), or is known under another name (it was renamed; with a birth time).
    bool take(const std::string& name, const FileIdentity& id);
    void file_removed(const std::string& name);
    void file_renamed(const std::string& from, const std::string& to);
    void folder_renamed(const std::string& from, const std::string& to);
    void folder_removed(const std::string& name);
    // A scan after lost changes: `added` is called for each new file, which is taken (and held: see release) from
    // then on. The number of new files.
    int rescan(int root_fd, const std::function<void(const std::string& name, const FileIdentity& id)>& added);

    // Where the files known are kept: `keep` a file under its name, `forget` one that is gone.
    struct Keep {
        // `owed`: a file released whose event the journal kept room for its entry with.
        std::function<void(const FileIdentity& id, const std::string& name, bool owed, const FileStamp& stamp)> keep;
        std::function<void(const FileIdentity& id)> forget;
    };
    void keep_in(Keep keep) { keep_ = std::move(keep); }
    // A file taken as added (by take, a survey's 2 or a scan) is kept once released: its event is written down
    // (`owed`: with the room for its entry, which Keep::keep is told).
    void release(const std::string& name, bool owed = false);
    // An event of the file known under `name` was written down, or a write of it gives none: it is kept with the
    // stamp it has now.
    void restamp(const std::string& name, const FileStamp& stamp);
    // The identities of the files known (under any name, or unfound by the last scan): one pass, for a whole table.
    std::set<FileIdentity> identities() const;
    // The name a file with a birth time is known under now ("" when it is not known so).
    std::string name_of(const FileIdentity& id) const;
    // The file known under `name` now: false when none is.
    bool id_of(const std::string& name, FileIdentity* id) const;

private:
    enum class Seen { There, Born, Taken };
    struct Entry {
        FileIdentity id;
        Seen seen = Seen::There;
        bool held = false;  // taken, not yet released: not kept
        FileStamp stamp;    // as it is kept
    };
    using Names = std::map<std::string, Entry>;
    void put(const std::string& name, const Entry& e);
    // `gone`: the file left the tree (it is forgotten), else it is put under another name.
    Names::iterator drop(Names::iterator it, bool gone = true);
    void drop_below(const std::string& folder, bool gone = true);
    bool kept(const Entry& e) const { return !e.held && e.seen != Seen::Born; }

    Keep keep_;

    Names names_;
    std::map<FileIdentity, std::string> by_id_;  // a name of each file with a birth time
    std::map<FileIdentity, Entry> unfound_;      // files known that the last scan did not find (with a birth time)
};

}  // namespace sched
