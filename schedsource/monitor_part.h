// What the parts of one folder monitor's thread (folder_monitor.h) share: the monitor, its watch of the tree, the
// files it knows and those not yet complete, and the watched folder opened for one turn. Each part works on it and
// writes the service log through it.
#pragma once

#include <string>

#include "platform/inotify_tree.h"
#include "platform/unique_fd.h"
#include "schedsource/event_files.h"
#include "schedsource/known_files.h"
#include "schedsource/sched_context.h"
#include "schedsource/service_log.h"
#include "schedsource/watched_file.h"

namespace sched {

struct MonitorState {
    explicit MonitorState(FolderMonitor& monitor)
        : m(monitor),
          ctx(*monitor.ctx),
          folder(trig_watched_folder(monitor.def)),
          key(monitor.def.name, monitor.def.folder) {}

    bool wants(int type) const { return (m.def.event_mask & type) != 0; }
    // Opens the watched folder again (the same folder) for the looks below it of one turn: the changes read
    // together and the confirmation after them.
    void open_turn_root() { turn_root.reset(tree.open_root()); }
    // The watched folder of this turn, for a look below it by descriptor; -1 when it is gone (or its path leads
    // to another folder now).
    int root() const { return turn_root.get(); }
    std::string path_of(const std::string& name) const { return watched_path(folder, name); }

    FolderMonitor& m;
    SchedContext& ctx;
    const std::string folder;
    const WatchKey key;  // the folder's table of tracked files in the journal
    InotifyTree tree;
    // Open only while the monitor handles a turn, closed before it waits: a watched folder held open would not
    // report its removal.
    UniqueFd turn_root;
    KnownFiles known;
    PendingList& pending = m.pending;
    bool draining = false;  // the monitor is stopping: what the kernel reported before the stop is still handled
};

class MonitorPart {
protected:
    explicit MonitorPart(MonitorState& s) : s_(s), ctx_(s.ctx) {}

    void note(const std::string& text) { slog_write(ctx_.store, text, SLOG_NOTE); }
    void warn(const std::string& text) { slog_write(ctx_.store, text, SLOG_WARN); }
    void fail(const std::string& text) { slog_write(ctx_.store, text, SLOG_FAIL); }

    MonitorState& s_;
    SchedContext& ctx_;
};

}  // namespace sched
