#include "schedsource/folder_monitor.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"
#include "schedsource/monitor_intake.h"
#include "schedsource/monitor_part.h"
#include "schedsource/monitor_renames.h"
#include "schedsource/monitor_retries.h"
#include "schedsource/monitor_scans.h"
#include "schedsource/service_log.h"

namespace sched {

namespace {

// The thread's loop: its parts (each in a file of its own) wired together.
class Monitor {
public:
    explicit Monitor(FolderMonitor& m)
        : s_(m),
          ctx_(*m.ctx),
          retries_(s_),
          intake_(s_, retries_),
          renames_(s_, intake_),
          scans_(s_, intake_, renames_) {
        // The files known are kept in the folder's table of tracked files, for the next start.
        // A new file's entry goes into the room the journal kept for it with its event: a kill after its run cannot
        // leave the file out of the table, new to the next start, on a full disk.
        // Its stamp is kept where the task watches for changes.
        s_.known.keep_in({[this](const FileIdentity& id, const std::string& name, bool owed, const FileStamp& stamp) {
                              ctx_.events.track(s_.key, id, name, owed,
                                                s_.wants(taskstore::TRIG_MODIFY) ? stamp : FileStamp());
                          },
                          [this](const FileIdentity& id) { ctx_.events.untrack(s_.key, id); }});
    }

    void run() {
        FolderMonitor& m = s_.m;
        // A start that failed for a passing reason is tried again; what came meanwhile is taken as added once the
        // watch is in place.
        const std::int64_t first_ns = trig_file_clock_ns();
        // The folder's table of tracked files begins before the first try, with the moment the task began to watch:
        // should the watch never take the folder in (no start succeeds before a stop or a kill), the next start takes
        // as added what came after that moment.
        ctx_.events.track_begin(s_.key, m.def.event_mask,
                                m.catch_up_ns > 0 && m.catch_up_ns < first_ns ? m.catch_up_ns : first_ns);
        bool ok;
        while (!(ok = watch()) && retries_.start_again()) {
            if (m.catch_up_ns <= 0 || m.catch_up_ns > first_ns) m.catch_up_ns = first_ns;
            if (!retries_.wait_to_start_again()) {
                ok = true;  // stopped
                break;
            }
        }
        retries_.started();
        if (!ok) m.failed = true;
        watching();
    }

private:
    // The watch is in place (or could not be): the service may say the task started.
    void watching() {
        if (announced_) return;
        announced_ = true;
        s_.m.watching.set_value();
    }

    // False when the monitor ended for a failure, true when it was stopped.
    bool watch() {
        if (!place_watch()) return false;
        for (;;) {
            s_.turn_root.reset();  // not held while the monitor waits
            const bool waiting = intake_.waiting();
            if (!waiting) trig_pending_purge(s_.pending, engine::monotonic_ms());
            pollfd fds[2] = {{s_.tree.fd(), POLLIN, 0}, {ctx_.monitor_stop.fd(), POLLIN, 0}};
            int timeout = waiting ? static_cast<int>(TRIG_RETEST_MS) : -1;
            if (!read_once_) timeout = 0;
            const auto sooner = [&timeout](int ms) {
                if (ms >= 0) timeout = timeout < 0 ? ms : std::min(timeout, ms);
            };
            sooner(trig_pending_time_to_settle(s_.pending, engine::monotonic_ms()));
            sooner(s_.tree.held_ms());
            sooner(retries_.time_to_scan());
            const int r = ::poll(fds, 2, timeout);
            if (r < 0 && errno != EINTR) return false;
            if (fds[1].revents) s_.draining = true;  // what the kernel reported before the stop is still handled
            std::vector<TreeEvent> events;
            // The first turn also takes what the walk at the start reported (folders it could not watch).
            if (s_.draining || (r > 0 && fds[0].revents) || s_.tree.held_ms() == 0 || !read_once_) {
                read_once_ = true;
                const int err = s_.tree.read_events(events, s_.draining);
                if (err != 0) {
                    monitor_failed(err);
                    return false;
                }
            }
            s_.open_turn_root();
            if (s_.root() < 0 && error_is_passing(errno) && !s_.draining) {
                // Nothing can be looked at: the changes wait for the folder to open again.
                retries_.short_of(errno);
                retries_.keep_unhandled(events);
                continue;
            }
            retries_.take_unhandled(events);
            if (!handle(events)) return false;
            intake_.confirm();
            if (retries_.scan_due()) scan_again();
            // The events and files taken in reach the disk before the next wait.
            ctx_.events.sync();
            ctx_.events.report(ctx_.store);
            if (s_.draining) return true;
        }
    }

    // Places the watch and takes the folder in: false when it could not (to be tried again where the reason passes).
    bool place_watch() {
        std::string error;
        const std::int64_t watch_ns = trig_file_clock_ns();
        s_.tree.set_watch_limit(ctx_.monitor_limits.watches);
        const int rc = s_.tree.open(s_.folder, &error);
        if (rc == ELOOP) {
            watching();
            slog_write(ctx_.store,
                       slog_format("Folder monitoring task %s is refused: %s", s_.m.def.name.c_str(), error.c_str()),
                       SLOG_FAIL);
            return false;
        }
        if (rc != 0) {
            watching();
            if (error_is_passing(rc)) return retries_.start_failed(rc);
            slog_write(ctx_.store,
                       slog_format("Could not start monitoring folder %s [%d] (path incorrect or permission denied)",
                                   s_.folder.c_str(), rc),
                       SLOG_FAIL);
            return false;
        }
        // Known before the task is said to have started: the changes the kernel reports meanwhile wait.
        s_.open_turn_root();
        if (s_.root() < 0 && error_is_passing(errno)) {
            const int err = errno;
            s_.tree.close();
            watching();
            return retries_.start_failed(err);
        }
        ctx_.events.track_begin(s_.key, s_.m.def.event_mask);
        if (const int err = scans_.survey(watch_ns); err != 0) {
            s_.tree.close();
            watching();
            return retries_.start_failed(err);
        }
        if (retries_.started())
            slog_write(ctx_.store,
                       slog_format("Monitoring of folder %s for task %s has started: the files changed while it could "
                                   "not start are taken as added",
                                   s_.folder.c_str(), s_.m.def.name.c_str()),
                       SLOG_NOTE);
        // The table holds the folder as it is now: a file that left it while no monitor watched is dropped.
        const std::set<FileIdentity> known = s_.known.identities();
        ctx_.events.track_sweep(s_.key, [&](const FileIdentity& id) { return known.count(id) != 0; });
        ctx_.events.track_complete(s_.key);
        // Files renamed while no monitor watched (a reload) that events wait for are named where they are before any
        // of them can start: the scheduler thread waits for the watch.
        renames_.follow_identities();
        scans_.queue_changed();
        watching();
        intake_.confirm();  // also the files handed over (by the monitor before this one, or by the service before)
        return true;
    }

    // The kernel dropped changes (`lost`), or a look failed, or folders are not watched: the folders are watched
    // under their names now, and the scan finds what came meanwhile.
    void rescan(bool lost) {
        std::vector<TreeEvent> unwatched;
        s_.tree.rewatch(unwatched);
        handle(unwatched);
        scans_.find_new(lost);
    }

    // The scan that a failed look asked for, or the periodic one of a tree whose folders are not all watched.
    void scan_again() {
        retries_.scan_begins();
        if (s_.root() < 0) {
            if (error_is_passing(errno)) retries_.short_of(errno);
            return;
        }
        rescan(false);
        retries_.scan_ended();
    }

    void monitor_failed(int err) {
        slog_write(ctx_.store,
                   slog_format("Could not monitor folder %s [%d] (path incorrect or permission denied)",
                               s_.folder.c_str(), err),
                   SLOG_FAIL);
    }

    // Hands each change read to the part whose job it is. False when the monitor must end.
    bool handle(const std::vector<TreeEvent>& events) {
        bool lost = false;
        for (const TreeEvent& e : events) {
            switch (e.kind) {
                case TREE_FILE_ADDED: intake_.file_added(e.name, e.complete); break;
                case TREE_FILE_REMOVED:
                    renames_.file_removed(e.name);
                    intake_.queue(taskstore::TRIG_DELETE, e.name);
                    break;
                case TREE_FILE_WRITTEN: intake_.file_written(e.name); break;
                // A rename inside the folder starts no task: no file came or went.
                case TREE_FILE_RENAMED: renames_.file_renamed(e.name, e.new_name); break;
                case TREE_FOLDER_RENAMED: renames_.folder_renamed(e.name, e.new_name); break;
                case TREE_FOLDER_REMOVED: renames_.folder_removed(e.name); break;
                case TREE_OVERFLOW: lost = true; break;
                case TREE_ROOT_GONE: monitor_failed(ENOENT); return false;
                case TREE_FOLDER_UNWATCHED:
                    if (error_is_passing(e.error)) {
                        retries_.short_of(e.error);
                        break;
                    }
                    slog_write(ctx_.store,
                               slog_format("Could not monitor folder %s [%d] (path incorrect or permission denied)",
                                           s_.path_of(e.name).c_str(), e.error),
                               SLOG_WARN);
                    retries_.unwatched_scan(true);
                    break;
                case TREE_WATCH_LIMIT:
                    if (!limit_said_)
                        slog_write(ctx_.store,
                                   slog_format("Folder monitoring of %s for task %s watches at most %zu folders: the "
                                               "folders past that (%s and others) are scanned every %lld seconds",
                                               s_.folder.c_str(), s_.m.def.name.c_str(), ctx_.monitor_limits.watches,
                                               s_.path_of(e.name).c_str(),
                                               static_cast<long long>(ctx_.monitor_limits.unwatched_scan_ms / 1000)),
                                   SLOG_WARN);
                    limit_said_ = true;
                    retries_.unwatched_scan(false);
                    break;
                default: break;
            }
        }
        if (lost) rescan(true);  // once the changes the kernel kept are taken in
        return true;
    }

    MonitorState s_;
    SchedContext& ctx_;
    MonitorRetries retries_;
    MonitorIntake intake_;
    MonitorRenames renames_;
    MonitorScans scans_;
    bool announced_ = false;   // the watch was reported in place (or failed)
    bool limit_said_ = false;  // the watch limit was said
    bool read_once_ = false;   // the changes were read once
};

}  // namespace

void trig_queue_event(const std::string& name, SchedContext& ctx, int type, int task_id,
                      const taskstore::TaskDefinition& def) {
    std::lock_guard lock(ctx.queue_lock);
    trig_append_event(ctx, std::make_shared<WatchedFile>(trig_watched_folder(def), name), type, task_id, def);
}

void trig_monitor_thread(FolderMonitor* monitor) { Monitor(*monitor).run(); }

std::int64_t trig_file_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace sched
