// How a folder monitor (folder_monitor.h) follows its files as they move: every rename and departure it reads, and
// every rename a walk of the tree finds by a file's identity, is taken here, at once in the files it knows
// (known_files.h) and in the records of the files whose events are pending, wait or run (watched_file.h).
//
// A rename inside the tree is no event: the one record of each file that moved (the file, or every file below the
// folder) is renamed, so a file not yet complete stays pending under its new name (a writer may rename a file before
// it closes it) and an event names the file where it is now (a writer may rename a file once it closed it). Files
// that leave the tree (deleted, moved out alone or with their folder) end what waits for them that has not started;
// should they come back, they are new files. The other places that find a file moved by its identity, at a start and
// at a run's start, are in event_files.h.
#pragma once

#include <string>

#include "schedsource/monitor_intake.h"
#include "schedsource/monitor_part.h"

namespace sched {

class MonitorRenames : MonitorPart {
public:
    MonitorRenames(MonitorState& s, MonitorIntake& intake) : MonitorPart(s), intake_(intake) {}

    void file_renamed(const std::string& from, const std::string& to);
    void folder_renamed(const std::string& from, const std::string& to);
    // A file deleted or moved out (its "deleted" event is the intake's).
    void file_removed(const std::string& name);
    void folder_removed(const std::string& name);
    // Files whose events wait found under other names by the last walk of the tree (a rename that no monitor saw,
    // or that the kernel dropped): their records name them where they are. Only files with a birth time are
    // followed so (without one, an inode used again could be another file).
    void follow_identities();

private:
    void follow(const std::string& from, const std::string& to, bool folder);
    template <typename Renamed>
    void follow_pending(const Renamed& renamed, const std::string& replaced);
    void departed(const std::string& name, bool folder);
    void rename_file(WatchedFile& f, const std::string& name);

    MonitorIntake& intake_;
};

}  // namespace sched
