#include "schedsource/folder_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/monotonic_clock.h"
#include "base/paths.h"
#include "engine/client/transfer_utils.h"
#include "platform/inotify_tree.h"
#include "platform/passing_error.h"
#include "platform/unique_fd.h"
#include "platform/tree_files.h"
#include "schedsource/known_files.h"
#include "schedsource/service_log.h"

namespace sched {

namespace {

// Appends the event of `file`, written to the journal first (a new file's event takes the number the file had
// there, `pending_seq`); the caller holds the queue lock. False when the event of a file (with file_id) could not be
// written down: it is not queued, and the caller tries again later.
bool append_event(SchedContext& ctx, const WatchedFilePtr& file, int type, int task_id,
                  const taskstore::TaskDefinition& def, std::uint64_t pending_seq = 0,
                  const FileIdentity* file_id = nullptr) {
    // The journal writes down the file the event is about: a run taken up after a restart checks it as this one.
    bool held = false;
    const std::uint64_t seq = pending_seq != 0 ? ctx.events.confirmed(pending_seq, file_id, file_id ? &held : nullptr)
                                               : ctx.events.add_queued(def.name, def.folder, type, file->name(),
                                                                       file->path(), file_id,
                                                                       file_id ? &held : nullptr);
    if (held) return false;
    if (file_id) file->set_id(*file_id);
    file->set_seq(seq);
    file->set_state(FileState::Waiting);
    TriggerEvent* e = trig_queue_append(ctx.queue);
    e->type = type;
    e->file = file;
    e->task_id = task_id;
    ctx.queue_event.set();
    return true;
}

class Monitor {
public:
    explicit Monitor(FolderMonitor& m)
        : m_(m), ctx_(*m.ctx), folder_(trig_watched_folder(m.def)), key_(m.def.name, m.def.folder) {
        // The files known are kept in the folder's table of tracked files, for the next start.
        // A new file's entry goes into the room the journal kept for it with its event: a kill after its run cannot
        // leave the file out of the table, new to the next start, on a full disk.
        // Its stamp is kept where the task watches for changes.
        known_.keep_in({[this](const FileIdentity& id, const std::string& name, bool owed, const FileStamp& stamp) {
                            ctx_.events.track(key_, id, name, owed,
                                              wants(taskstore::TRIG_MODIFY) ? stamp : FileStamp());
                        },
                        [this](const FileIdentity& id) { ctx_.events.untrack(key_, id); }});
    }

    void run() {
        // A start that failed for a passing reason is tried again; what came meanwhile is taken as added once the
        // watch is in place.
        const std::int64_t first_ns = trig_file_clock_ns();
        // The folder's table of tracked files begins before the first try, with the moment the task began to watch:
        // should the watch never take the folder in (no start succeeds before a stop or a kill), the next start takes
        // as added what came after that moment.
        ctx_.events.track_begin(key_, m_.def.event_mask,
                                m_.catch_up_ns > 0 && m_.catch_up_ns < first_ns ? m_.catch_up_ns : first_ns);
        bool ok;
        while (!(ok = watch()) && start_again_) {
            retry_turn_ = {};
            start_again_ = false;
            if (m_.catch_up_ns <= 0 || m_.catch_up_ns > first_ns) m_.catch_up_ns = first_ns;
            if (!pause(ctx_.monitor_limits.retry_ms)) {
                ok = true;  // stopped
                break;
            }
            retry_turn_ = std::unique_lock(ctx_.monitor_retry);
        }
        retry_turn_ = {};
        if (!ok) m_.failed = true;
        watching();
    }

private:
    // The watch is in place (or could not be): the service may say the task started.
    void watching() {
        if (announced_) return;
        announced_ = true;
        m_.watching.set_value();
    }

    // False when the monitor ended for a failure, true when it was stopped.
    bool watch() {
        std::string error;
        const std::int64_t watch_ns = trig_file_clock_ns();
        tree_.set_watch_limit(ctx_.monitor_limits.watches);
        const int rc = tree_.open(folder_, &error);
        if (rc == ELOOP) {
            watching();
            slog_write(ctx_.store,
                       slog_format("Folder monitoring task %s is refused: %s", m_.def.name.c_str(), error.c_str()),
                       SLOG_FAIL);
            return false;
        }
        if (rc != 0) {
            watching();
            if (error_is_passing(rc)) return start_failed(rc);
            slog_write(ctx_.store,
                       slog_format("Could not start monitoring folder %s [%d] (path incorrect or permission denied)",
                                   folder_.c_str(), rc),
                       SLOG_FAIL);
            return false;
        }
        // Known before the task is said to have started: the changes the kernel reports meanwhile wait.
        open_turn_root();
        if (root() < 0 && error_is_passing(errno)) {
            const int err = errno;
            tree_.close();
            watching();
            return start_failed(err);
        }
        retry_turn_ = {};  // the descriptors it needs are its own: the next monitor may try
        if (start_said_)
            slog_write(ctx_.store,
                       slog_format("Monitoring of folder %s for task %s has started: the files changed while it could "
                                   "not start are taken as added",
                                   folder_.c_str(), m_.def.name.c_str()),
                       SLOG_NOTE);
        ctx_.events.track_begin(key_, m_.def.event_mask);
        survey(watch_ns);
        // The table holds the folder as it is now: a file that left it while no monitor watched is dropped.
        const std::set<FileIdentity> known = known_.identities();
        ctx_.events.track_sweep(key_, [&](const FileIdentity& id) { return known.count(id) != 0; });
        ctx_.events.track_complete(key_);
        // Files renamed while no monitor watched (a reload) that events wait for are named where they are before any
        // of them can start: the scheduler thread waits for the watch.
        follow_identities();
        queue_changed();
        watching();
        confirm();  // also the files handed over (by the monitor before this one, or by the service before this one)
        for (;;) {
            turn_root_.reset();  // not held while the monitor waits
            const bool waiting = trig_pending_waiting(pending_) || !held_events_.empty();
            if (!waiting) trig_pending_purge(pending_, engine::monotonic_ms());
            pollfd fds[2] = {{tree_.fd(), POLLIN, 0}, {ctx_.monitor_stop.fd(), POLLIN, 0}};
            int timeout = waiting ? static_cast<int>(TRIG_RETEST_MS) : -1;
            if (!read_once_) timeout = 0;
            if (const int settle = trig_pending_time_to_settle(pending_, engine::monotonic_ms()); settle >= 0)
                timeout = timeout < 0 ? settle : std::min(timeout, settle);
            if (const int held = tree_.held_ms(); held >= 0) timeout = timeout < 0 ? held : std::min(timeout, held);
            if (scan_at_ > 0) {
                const int scan = static_cast<int>(std::max<std::int64_t>(scan_at_ - engine::monotonic_ms(), 0));
                timeout = timeout < 0 ? scan : std::min(timeout, scan);
            }
            const int r = ::poll(fds, 2, timeout);
            if (r < 0 && errno != EINTR) return false;
            if (fds[1].revents) draining_ = true;  // what the kernel reported before the stop is still handled
            std::vector<TreeEvent> events;
            // The first turn also takes what the walk at the start reported (folders it could not watch).
            if (draining_ || (r > 0 && fds[0].revents) || tree_.held_ms() == 0 || !read_once_) {
                read_once_ = true;
                const int err = tree_.read_events(events, draining_);
                if (err != 0) {
                    monitor_failed(err);
                    return false;
                }
            }
            open_turn_root();
            if (root() < 0 && error_is_passing(errno) && !draining_) {
                // Nothing can be looked at: the changes wait for the folder to open again.
                short_of(errno);
                keep_unhandled(events);
                continue;
            }
            if (!unhandled_.empty()) events.insert(events.begin(), unhandled_.begin(), unhandled_.end());
            unhandled_.clear();
            unhandled_lost_ = false;
            if (!handle(events)) return false;
            confirm();
            if (scan_at_ > 0 && engine::monotonic_ms() >= scan_at_) scan_again();
            sync_journal();
            if (draining_) return true;
        }
    }

    // Keeps changes read while the watched folder cannot be opened, as the kernel keeps its queue: past the limit the
    // changes of files and folders are dropped for one scan of the folder (an overflow); the folder's end and the
    // folders not watched are kept.
    void keep_unhandled(const std::vector<TreeEvent>& events) {
        const auto is_change = [](const TreeEvent& e) {
            return e.kind == TREE_FILE_ADDED || e.kind == TREE_FILE_REMOVED || e.kind == TREE_FILE_WRITTEN ||
                   e.kind == TREE_FILE_RENAMED || e.kind == TREE_FOLDER_RENAMED || e.kind == TREE_FOLDER_REMOVED;
        };
        for (const TreeEvent& e : events) {
            if (is_change(e) && !unhandled_lost_ && unhandled_.size() >= ctx_.monitor_limits.unhandled) {
                std::erase_if(unhandled_, is_change);
                TreeEvent overflow;
                overflow.kind = TREE_OVERFLOW;
                unhandled_.push_back(overflow);
                unhandled_lost_ = true;
            }
            if (!(is_change(e) && unhandled_lost_)) unhandled_.push_back(e);
        }
    }

    // The events and files taken in reach the disk before the next wait.
    void sync_journal() {
        ctx_.events.sync();
        ctx_.events.report(ctx_.store);
    }

    bool wants(int type) const { return (m_.def.event_mask & type) != 0; }

    // Opens the watched folder again (the same folder) for the looks below it of one turn: the changes read
    // together and the confirmation after them.
    void open_turn_root() { turn_root_.reset(tree_.open_root()); }
    // The watched folder of this turn, for a look below it by descriptor; -1 when it is gone (or its path leads
    // to another folder now).
    int root() const { return turn_root_.get(); }

    std::string path_of(const std::string& name) const { return watched_path(folder_, name); }

    // Queues an event of the file `name`; `pending`: the record of a new file just confirmed, which its event takes.
    void queue(int type, const std::string& name, const WatchedFilePtr& pending = nullptr) {
        // A name handled while stopping is handed to the next monitor as done (its catch-up skips it).
        if (draining_) mark_done(name);
        const std::uint64_t pending_seq = pending ? pending->take_seq() : 0;
        if (!wants(type)) {
            ctx_.events.done(pending_seq);  // an edit of the task took the event away from it
            return;
        }
        // The file the event is about, as reached from the watched folder without a link: its run starts only
        // while the name still leads to it. Gone by now (or no longer reached so), it has no event.
        FileIdentity id;
        FileStamp stamp;
        const NameKind kind =
            type == taskstore::TRIG_DELETE ? NameKind::File : tree_name_kind_at(root(), name, &id, nullptr, &stamp);
        if (kind != NameKind::File) {
            // Only a look that failed says why in errno: a folder or a link at the name now is no want of anything.
            const int err = kind == NameKind::Gone ? errno : 0;
            ctx_.events.done(pending_seq);
            if (error_is_passing(err)) {
                // Not looked at for want of descriptors or memory: the event waits, and is tried again.
                hold(type, std::make_shared<WatchedFile>(folder_, name), nullptr);
                short_of(err);
            } else if (kind == NameKind::Gone && type == taskstore::TRIG_MODIFY && known_.id_of(name, &id)) {
                // Changed, then renamed before this look: the rename, not read yet, moves the event's record, and
                // the event is tried again under the name it ends with (a removal read meanwhile ends it).
                hold(type, std::make_shared<WatchedFile>(folder_, name, &id), nullptr);
            }
            return;
        }
        std::lock_guard lock(ctx_.queue_lock);  // the task's id may change at a reload
        // An event of a file is written down before it can run; one the journal cannot take waits (held_events_).
        // A deletion has no file to wait in: it is kept in memory.
        const bool deleted = type == taskstore::TRIG_DELETE;
        const WatchedFilePtr file =
            pending ? pending : std::make_shared<WatchedFile>(folder_, name, deleted ? nullptr : &id);
        // A new file found with its identity is followed since its intake; one whose intake found none gets it here.
        const bool followed = pending && pending->id_known();
        if (!append_event(ctx_, file, type, m_.task_id, m_.def, pending_seq, deleted ? nullptr : &id)) {
            // A new file keeps its entry in the journal, under its record, until its event is written.
            if (pending) pending->set_seq(pending_seq);
            if (deleted)
                held_events_.push_back({type, name, nullptr, nullptr});
            else
                hold(type, file, pending);
        } else if (!deleted) {
            if (!followed) m_.live.add(file);  // its renames are followed until it ran
            restamp(name, id, stamp);          // written down: a start takes it as changed only after this
        }
    }

    // Holds the event of a file that the journal could not take, or that could not be looked at for want of
    // descriptors or memory, with a record whose name follows the file's renames meanwhile (a new file's own record).
    void hold(int type, const WatchedFilePtr& file, const WatchedFilePtr& pending) {
        if (!pending) m_.live.add(file);
        held_events_.push_back({type, std::string(), file, pending});
    }

    // Tries again the events held: each under the name its record holds now, a deletion's under the name it had.
    void queue_held() {
        std::vector<HeldEvent> held = std::move(held_events_);
        held_events_.clear();
        for (const HeldEvent& h : held) queue(h.type, h.file ? h.file->name() : h.name, h.pending);
    }

    // A new file is written to the journal when its task wants it: a kill before it is complete does not lose it.
    // One the journal cannot take now is not confirmed until it can (write-ahead), and is kept in the folder's table
    // only once it is written. True when it was written (or its task does not want it).
    bool journal_pending(PendingFile* node, const FileIdentity* id) {
        if (!node) return true;
        node->unwritten = false;
        if (wants(taskstore::TRIG_ADD)) {
            bool held = false;
            node->file->set_seq(
                ctx_.events.add_pending(m_.def.name, m_.def.folder, node->name(), node->file->path(), id, &held));
            node->unwritten = held;
        }
        if (!node->unwritten) known_.release(node->name(), node->file->seq() != 0);
        return !node->unwritten;
    }

    // Tries again to write the intake of the new files that the journal could not take.
    void journal_unwritten() {
        for (PendingFile* p = pending_.first; p; p = p->next) {
            if (!p->unwritten || p->confirmed) continue;
            FileIdentity id;
            const bool file = tree_name_kind_at(root(), p->name(), &id) == NameKind::File;
            journal_pending(p, file ? &id : nullptr);
        }
    }

    void mark_done(const std::string& name) {
        for (PendingFile* p = pending_.first; p; p = p->next)
            if (p->name() == name) return;
        PendingFile* node = pending_.push_back(std::make_unique<PendingFile>());
        node->file = std::make_shared<WatchedFile>(folder_, name);
        node->confirmed = 1;
        node->confirm_tick = engine::monotonic_ms();
    }

    // The files of the tree, found once the watch is in place, are known; those changed since catch_up_ns are
    // pending as added (a name that the watch reports too is pending once): what came while no monitor watched.
    // At the service's start the folder is compared with the table the service before this one kept: a file the
    // table does not hold is new, whatever its times.
    void survey(std::int64_t watch_ns) {
        int found = 0;
        std::map<std::string, const PendingFile*> pending;
        for (const PendingFile* p = pending_.first; p; p = p->next) pending.emplace(p->name(), p);
        // The files whose events wait or run (queued again at the start, or kept across a reload), under any name.
        // At a reload only those with a birth time, which follow_identities names where they are: without one, a
        // file renamed while no monitor watched is taken as added, as the time of its change says (its event, under
        // the old name, no longer leads to it).
        std::set<FileIdentity> waited;
        m_.live.each([&](const WatchedFile& f) {
            if (f.id_known() && (m_.table || f.id().born_ns != 0)) waited.insert(f.id());
        });
        const auto take = [&](const std::string& name, const FileIdentity& id, std::int64_t time_ns,
                              FileStamp& stamp) {
            // Pending, handled by the monitor before this one, or named by an event of the service before this
            // one (under this name, or another before a rename).
            if (auto p = pending.find(name); p != pending.end()) return p->second->unwritten ? 2 : 1;
            if (waited.count(id)) return 1;
            if (m_.table && m_.table->count(id) != 0) {
                // Changed while no service watched: it keeps the stamp of the table until its event is written.
                if (auto kept = m_.table_stamps.find(id); kept != m_.table_stamps.end() && kept->second != stamp) {
                    changed_.push_back(name);
                    stamp = kept->second;
                }
                return 0;
            }
            if (!m_.table && (m_.catch_up_ns <= 0 || time_ns < m_.catch_up_ns)) return 0;
            // Its writer closed it before the watch began (the lease test still applies).
            ++found;
            return add_found(name, id) ? 1 : 2;
        };
        known_.survey(root(), watch_ns, take);
        if (m_.table && found > 0)
            slog_write(ctx_.store,
                       slog_format("Folder monitoring of %s found %d new files for task %s that the service before "
                                   "this one had not taken in: they are taken as added",
                                   folder_.c_str(), found, m_.def.name.c_str()),
                       SLOG_WARN);
    }

    // The files of the table changed while no service watched (survey) are taken as modified, where the task watches
    // for changes.
    void queue_changed() {
        std::vector<std::string> changed = std::move(changed_);
        changed_.clear();
        if (changed.empty() || !wants(taskstore::TRIG_MODIFY)) return;
        for (const std::string& name : changed) queue(taskstore::TRIG_MODIFY, name);
        slog_write(ctx_.store,
                   slog_format("Folder monitoring of %s found %zu files changed for task %s while no service watched "
                               "them: they are taken as modified",
                               folder_.c_str(), changed.size(), m_.def.name.c_str()),
                   SLOG_WARN);
    }

    // The file known under `name` keeps the stamp it has now (`id` and `stamp`, as looked at).
    void restamp(const std::string& name, const FileIdentity& id, const FileStamp& stamp) {
        FileIdentity known;
        if (known_.id_of(name, &known) && known == id) known_.restamp(name, stamp);
    }

    // A write that gives no event (the writes of a copy just confirmed): the file is kept as it is now, so that a
    // start does not take it as changed. A file not yet confirmed gets its stamp with its event.
    void restamp_written(const std::string& name) {
        if (!wants(taskstore::TRIG_MODIFY)) return;
        for (const PendingFile* p = pending_.first; p; p = p->next)
            if (p->name() == name && !p->confirmed) return;
        FileIdentity id;
        FileStamp stamp;
        if (tree_name_kind_at(root(), name, &id, nullptr, &stamp) == NameKind::File) restamp(name, id, stamp);
    }

    // A file found by a scan of the tree is pending as added: true when its intake is written.
    bool add_found(const std::string& name, const FileIdentity& id) {
        PendingFile* node = pending_.push_back(std::make_unique<PendingFile>());
        node->file = std::make_shared<WatchedFile>(folder_, name, &id);
        node->written = true;
        m_.live.add(node->file);
        return journal_pending(node, &id);
    }

    // The kernel dropped changes (`lost`), or a look failed, or folders are not watched: the folders are watched
    // under their names now, and every file that came meanwhile (known by no name) is pending as added, unless the
    // name is pending already.
    void rescan(bool lost) {
        std::vector<TreeEvent> unwatched;
        tree_.rewatch(unwatched);
        handle(unwatched);
        const int found = known_.rescan(root(), [&](const std::string& name, const FileIdentity& id) {
            for (PendingFile* p = pending_.first; p; p = p->next) {
                if (p->name() == name && !p->confirmed) {
                    p->unseen = false;  // new to the scan, which took it
                    if (!p->unwritten) known_.release(name);
                    return;
                }
            }
            add_found(name, id);
        });
        follow_identities();  // files whose renames the kernel dropped
        if (lost)
            slog_write(ctx_.store,
                       slog_format("Folder monitoring of %s lost changes (too many at once); a scan of the folder "
                                   "found %d new files for task %s",
                                   folder_.c_str(), found, m_.def.name.c_str()),
                       SLOG_WARN);
        else if (found > 0)
            slog_write(ctx_.store,
                       slog_format("Folder monitoring of %s: a scan of the folder found %d new files for task %s that "
                                   "it could not see (in folders not watched, or looked at when it was short of "
                                   "descriptors or memory)",
                                   folder_.c_str(), found, m_.def.name.c_str()),
                       SLOG_WARN);
    }

    // Waits for the time or the stop: false when stopped.
    bool pause(std::int64_t ms) {
        pollfd stop{ctx_.monitor_stop.fd(), POLLIN, 0};
        int r;
        do r = ::poll(&stop, 1, static_cast<int>(ms));
        while (r < 0 && errno == EINTR);
        return r == 0;
    }

    // The watch could not be placed for a passing reason: false, with the start to be tried again.
    bool start_failed(int err) {
        if (!start_said_)
            slog_write(ctx_.store,
                       slog_format("Could not start monitoring folder %s [%d] (%s): it is tried again every %lld "
                                   "seconds",
                                   folder_.c_str(), err, passing_error_text(err).c_str(),
                                   static_cast<long long>(ctx_.monitor_limits.retry_ms / 1000)),
                       SLOG_FAIL);
        start_said_ = true;
        start_again_ = true;
        return false;
    }

    // A look failed for a passing reason: what it missed is found by a scan of the tree a little later.
    void short_of(int err) {
        short_now_ = true;
        const std::int64_t at = engine::monotonic_ms() + ctx_.monitor_limits.retry_ms;
        if (scan_at_ == 0 || scan_at_ > at) scan_at_ = at;
        if (short_said_) return;
        short_said_ = true;
        slog_write(ctx_.store,
                   slog_format("Folder monitoring of %s for task %s could not look at a change: %s. The folder is "
                               "scanned again in %lld seconds",
                               folder_.c_str(), m_.def.name.c_str(), passing_error_text(err).c_str(),
                               static_cast<long long>(ctx_.monitor_limits.retry_ms / 1000)),
                   SLOG_WARN);
    }

    // Folders of the tree are not watched: their files are found by a scan now and then.
    void unwatched_scan() {
        const std::int64_t at = engine::monotonic_ms() + ctx_.monitor_limits.unwatched_scan_ms;
        if (scan_at_ == 0 || scan_at_ > at) scan_at_ = at;
    }

    // The scan that short_of asked for, or the periodic one of a tree whose folders are not all watched.
    void scan_again() {
        scan_at_ = 0;
        short_now_ = false;
        unwatched_ = false;  // the rewatch of the scan says again which folders are not watched
        if (root() < 0) {
            if (error_is_passing(errno)) short_of(errno);
            return;
        }
        rescan(false);
        if (!short_now_) short_said_ = false;
        if (scan_at_ == 0 && (tree_.limited() || unwatched_))
            scan_at_ = engine::monotonic_ms() + ctx_.monitor_limits.unwatched_scan_ms;
    }

    void monitor_failed(int err) {
        slog_write(
            ctx_.store,
            slog_format("Could not monitor folder %s [%d] (path incorrect or permission denied)", folder_.c_str(), err),
            SLOG_FAIL);
    }

    // Confirms every pending file that is complete now, in the order they came. A file no longer found under
    // its name is dropped only once the kernel holds no more changes: the rename that moved it, which keeps it
    // pending under its new name, may wait there.
    void confirm() {
        journal_unwritten();
        queue_held();
        take_unseen();
        std::vector<PendingFile*> ready, gone;
        int short_err = 0;
        trig_pending_confirm_ready(pending_, root(), engine::monotonic_ms(), ready, gone, &short_err);
        if (short_err != 0) short_of(short_err);  // those files wait, and the scan finds what they missed
        if (!gone.empty() && !tree_.has_unread()) {
            for (PendingFile* p : gone) {
                trig_pending_forget(*p, ctx_.events);
                pending_.erase(p);
            }
        }
        for (PendingFile* p : ready) queue(taskstore::TRIG_ADD, p->name(), p->file);
    }

    // A file added under a name that no longer led to it is taken once found where its renames led: a file the
    // monitor knows (the second half of its rename came without the first, lost with the kernel's dropped changes)
    // is not pending any more.
    void take_unseen() {
        for (PendingFile* p = pending_.first; p;) {
            PendingFile* next = p->next;
            FileIdentity id;
            if (p->unseen && !p->confirmed && tree_name_kind_at(root(), p->name(), &id) == NameKind::File) {
                p->unseen = false;
                if (!known_.take(p->name(), id)) {
                    trig_pending_forget(*p, ctx_.events);
                    pending_.erase(p);
                } else {
                    p->file->set_id(id);
                    m_.live.add(p->file);
                    if (!p->unwritten) known_.release(p->name());
                }
            }
            p = next;
        }
    }

    // Tests one file at once (it was just added, or just closed by a writer). One not found under its name is
    // left to confirm(): a later change of the same batch may have renamed it.
    void confirm_one(const std::string& name) {
        take_unseen();
        for (PendingFile* p = pending_.first; p; p = p->next) {
            if (p->name() != name || p->confirmed) continue;
            if (p->unwritten) return;
            int short_err = 0;
            const int ready = p->unseen ? 0 : trig_file_ready(*p, root(), &short_err);
            if (short_err != 0) short_of(short_err);
            if (trig_pending_settle(*p, ready, engine::monotonic_ms())) queue(taskstore::TRIG_ADD, name, p->file);
            return;
        }
    }

    // The files that a rename inside the tree moved (the file `from`, or every file below the folder `from`) keep
    // what waits for them under their new names: the one record of each file whose event is pending, waits or runs
    // (watched_file.h) is renamed, so a file not yet complete stays pending (a writer may rename a file before it
    // closes it) and an event names the file where it is now (a writer may rename a file once it closed it). A pending
    // file whose name the rename took was replaced.
    void follow_rename(const std::string& from, const std::string& to, bool folder) {
        const std::string below = from + "/";
        auto renamed = [&](const std::string& name) -> std::string {
            if (!folder) return name == from ? to : std::string();
            return name.compare(0, below.size(), below) == 0 ? to + name.substr(from.size()) : std::string();
        };
        follow_rename_pending(renamed, folder ? std::string() : to);
        m_.live.each([&](WatchedFile& f) {
            const std::string name = renamed(f.name());
            if (!name.empty()) rename_file(f, name);
        });
    }

    // Files left the tree (the file `name`, or every file below the folder `name`): what waits for them ends with
    // them, their files not yet complete, their events held or queued and not yet started. Should they come back,
    // they are new files.
    void departed(const std::string& name, bool folder) {
        const std::string below = name + "/";
        const auto gone = [&](const std::string& n) {
            return folder ? n.compare(0, below.size(), below) == 0 : n == name;
        };
        for (PendingFile* p = pending_.first; p;) {
            PendingFile* next = p->next;
            if (gone(p->name())) {
                trig_pending_forget(*p, ctx_.events);
                pending_.erase(p);
            }
            p = next;
        }
        int ended = 0;
        std::erase_if(held_events_, [&](const HeldEvent& h) {
            if (!h.file || !gone(h.file->name())) return false;
            if (h.pending) ctx_.events.done(h.pending->take_seq());
            ++ended;
            return true;
        });
        {
            std::lock_guard lock(ctx_.queue_lock);
            for (TriggerEvent* e = ctx_.queue.first; e;) {
                TriggerEvent* next = e->next;
                // A deletion's record has no file: another file's departure under its name does not end it.
                if (e->task_id == m_.task_id && e->file->id_known() && e->file->state() == FileState::Waiting &&
                    gone(e->file->name())) {
                    ctx_.events.done(e->file->seq());
                    trig_queue_remove(ctx_.queue, e);
                    ++ended;
                }
                e = next;
            }
        }
        if (ended > 0)
            slog_write(ctx_.store,
                       slog_format("%d monitored events for task %s end unrun: their files left %s before they ran",
                                   ended, m_.def.name.c_str(), path_of(name).c_str()),
                       SLOG_NOTE);
    }

    // Files whose events wait found under other names by the last walk of the tree (a rename that no monitor saw,
    // or that the kernel dropped): their records name them where they are. Only files with a birth time are
    // followed so (without one, an inode used again could be another file).
    void follow_identities() {
        m_.live.each([&](WatchedFile& f) {
            if (!f.id_known() || f.id().born_ns == 0) return;
            const std::string name = known_.name_of(f.id());
            if (!name.empty() && name != f.name()) rename_file(f, name);
        });
    }

    // Renames the record of a file whose event is pending, waits or runs. The journal names an event not yet started
    // anew before its old entry is done, so that a kill in between keeps it; when it cannot take the new entry (a full
    // disk), the old one stays, and a start after a kill finds the file by its identity. A run that starts meanwhile
    // waits for the new number (WatchedFile::renumber): its start and its end are written for the entry that stands.
    void rename_file(WatchedFile& f, const std::string& name) {
        f.rename(name);
        if (draining_ && f.state() == FileState::Waiting) mark_done(name);  // the next monitor's catch-up skips it
        const std::string path = f.path();
        f.renumber([&](std::uint64_t seq) { return ctx_.events.renamed(seq, name, path); });
    }

    // The pending part of follow_rename: `renamed` gives a name's new name, or empty when it did not move;
    // `replaced`, the name the rename of a file took. A file not yet complete settles anew under its new name; one
    // whose file was never found (unseen) is renamed here, the others with their records.
    template <typename Renamed>
    void follow_rename_pending(const Renamed& renamed, const std::string& replaced) {
        bool found_there = false;
        if (!replaced.empty()) {
            for (PendingFile* p = pending_.first; p;) {
                PendingFile* next = p->next;
                if (!p->confirmed && p->name() == replaced) {
                    // Found under the new name (by a scan) before the rename was read: the file the rename moved.
                    FileIdentity there;
                    found_there = found_there || (p->file->id_known() &&
                                                  tree_name_kind_at(root(), replaced, &there) == NameKind::File &&
                                                  p->file->id() == there);
                    trig_pending_forget(*p, ctx_.events);
                    pending_.erase(p);
                }
                p = next;
            }
        }
        for (PendingFile* p = pending_.first; p; p = p->next) {
            if (p->confirmed) continue;
            const std::string name = renamed(p->name());
            if (name.empty()) continue;
            if (found_there) p->unseen = false;  // the scan that found it there took it
            p->settled_at = 0;                    // it settles anew under its new name
            if (!p->file->id_known()) rename_file(*p->file, name);
        }
    }

    // False when the monitor must end.
    bool handle(const std::vector<TreeEvent>& events) {
        bool lost = false;
        for (const TreeEvent& e : events) {
            switch (e.kind) {
                case TREE_FILE_ADDED: {
                    FileIdentity id;
                    const NameKind kind = tree_name_kind_at(root(), e.name, &id);
                    if (kind == NameKind::Gone && error_is_passing(errno)) {
                        short_of(errno);  // not known yet: the scan finds it
                        break;
                    }
                    if (kind == NameKind::Other) {
                        // Another local user who can write the folder could point a link at any file.
                        slog_write(ctx_.store, engine::xfer_link_skipped_text(path_of(e.name)), SLOG_WARN);
                        break;
                    }
                    if (kind == NameKind::File && !known_.take(e.name, id)) break;  // found by a scan already
                    const bool found = kind == NameKind::File;
                    PendingFile* node = trig_pending_add(pending_, e.name, folder_, e.complete, engine::monotonic_ms(),
                                                    found ? &id : nullptr);
                    if (node) {
                        node->unseen = !found;
                        if (found) m_.live.add(node->file);
                        journal_pending(node, found ? &id : nullptr);
                    } else if (found) {
                        // Pending under its name already: kept once that intake is written.
                        for (const PendingFile* p = pending_.first; p; p = p->next)
                            if (p->name() == e.name && !p->unwritten) known_.release(e.name);
                    }
                    confirm_one(e.name);
                    break;
                }
                case TREE_FILE_REMOVED:
                    known_.file_removed(e.name);
                    departed(e.name, false);
                    queue(taskstore::TRIG_DELETE, e.name);
                    break;
                case TREE_FILE_WRITTEN:
                    for (PendingFile* p = pending_.first; p; p = p->next)
                        if (p->name() == e.name) {
                            p->written = true;
                            p->settled_at = 0;  // closed after writing: it settles from now
                        }
                    if (trig_modify_suppressed(e.name, engine::monotonic_ms(), pending_) == 0)
                        queue(taskstore::TRIG_MODIFY, e.name);
                    else
                        restamp_written(e.name);
                    confirm_one(e.name);
                    break;
                // A rename inside the folder starts no task: no file came or went. A file not yet complete
                // stays pending under its new name.
                case TREE_FILE_RENAMED:
                    known_.file_renamed(e.name, e.new_name);
                    follow_rename(e.name, e.new_name, false);
                    break;
                case TREE_FOLDER_RENAMED:
                    known_.folder_renamed(e.name, e.new_name);
                    follow_rename(e.name, e.new_name, true);
                    break;
                case TREE_FOLDER_REMOVED:
                    known_.folder_removed(e.name);
                    departed(e.name, true);
                    break;
                case TREE_OVERFLOW: lost = true; break;
                case TREE_ROOT_GONE: monitor_failed(ENOENT); return false;
                case TREE_FOLDER_UNWATCHED:
                    if (error_is_passing(e.error)) {
                        short_of(e.error);
                        break;
                    }
                    slog_write(ctx_.store,
                               slog_format("Could not monitor folder %s [%d] (path incorrect or permission denied)",
                                           path_of(e.name).c_str(), e.error),
                               SLOG_WARN);
                    unwatched_ = true;
                    unwatched_scan();
                    break;
                case TREE_WATCH_LIMIT:
                    if (!limit_said_)
                        slog_write(ctx_.store,
                                   slog_format("Folder monitoring of %s for task %s watches at most %zu folders: the "
                                               "folders past that (%s and others) are scanned every %lld seconds",
                                               folder_.c_str(), m_.def.name.c_str(), ctx_.monitor_limits.watches,
                                               path_of(e.name).c_str(),
                                               static_cast<long long>(ctx_.monitor_limits.unwatched_scan_ms / 1000)),
                                   SLOG_WARN);
                    limit_said_ = true;
                    unwatched_scan();
                    break;
                default: break;
            }
        }
        if (lost) rescan(true);  // once the changes the kernel kept are taken in
        return true;
    }

    FolderMonitor& m_;
    SchedContext& ctx_;
    const std::string folder_;
    InotifyTree tree_;
    // Open only while the monitor handles a turn, closed before it waits: a watched folder held open would not
    // report its removal.
    UniqueFd turn_root_;
    KnownFiles known_;
    PendingList& pending_ = m_.pending;
    bool draining_ = false;
    bool announced_ = false;  // the watch was reported in place (or failed)
    bool start_again_ = false;  // the watch could not be placed for a passing reason
    bool start_said_ = false;   // ... and that was said
    std::unique_lock<std::mutex> retry_turn_;  // held while it tries again (SchedContext::monitor_retry)
    std::int64_t scan_at_ = 0;  // when the tree is scanned again (monotonic ms; 0: not)
    bool short_now_ = false;    // a look failed for a passing reason since the last scan began
    bool short_said_ = false;   // ... and that was said, and no scan since found everything
    bool unwatched_ = false;    // a folder of the tree could not be watched
    bool limit_said_ = false;   // the watch limit was said
    bool read_once_ = false;    // the changes were read once
    std::vector<TreeEvent> unhandled_;  // changes read while the folder could not be opened
    bool unhandled_lost_ = false;       // past the limit: they are dropped for a scan (TREE_OVERFLOW)
    const WatchKey key_;                // the folder's table of tracked files in the journal
    // Events of files not yet written down or looked at (hold()).
    struct HeldEvent {
        int type;
        std::string name;        // a deletion's: its file is gone, another file's rename does not move it
        WatchedFilePtr file;     // any other's record, whose name follows its file
        WatchedFilePtr pending;  // a new file's record (also `file`), which holds its journal entry
    };
    std::vector<HeldEvent> held_events_;
    std::vector<std::string> changed_;  // files of the table changed while no service watched (survey)
};

}  // namespace

void trig_queue_event(const std::string& name, SchedContext& ctx, int type, int task_id,
                      const taskstore::TaskDefinition& def) {
    std::lock_guard lock(ctx.queue_lock);
    append_event(ctx, std::make_shared<WatchedFile>(trig_watched_folder(def), name), type, task_id, def);
}

void trig_monitor_thread(FolderMonitor* monitor) { Monitor(*monitor).run(); }

std::int64_t trig_file_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace sched
