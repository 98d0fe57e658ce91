#include "schedsource/folder_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "base/paths.h"
#include "engine/client/transfer_utils.h"
#include "platform/inotify_tree.h"
#include "schedsource/service_log.h"

namespace sched {

namespace {

// A lease probe holds its lease for a moment; a writer opening the file then makes the kernel send
// SIGIO, whose default action would end the service.
void ignore_lease_breaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGIO, &ignore, nullptr);
    });
}

std::string monitored_folder(const taskstore::TaskDefinition& def) {
    std::string folder = def.folder;
    engine::path_normalize_local(folder);
    return folder;
}

void add_pending(PendingList& list, const std::string& name, const std::string& folder, bool complete,
                 std::int64_t now) {
    // A name found twice (a new folder's scan and its own event) is pending once.
    for (PendingFile* p = list.first; p; p = p->next)
        if (p->name == name && (!p->confirmed || now - p->confirm_tick <= TRIG_SUPPRESS_MS)) return;
    PendingFile* node = list.push_back(std::make_unique<PendingFile>());
    trig_pending_fill(name, *node, folder);
    node->complete = complete;
}

void drop_pending(PendingList& list, const std::string& name) {
    for (PendingFile* p = list.first; p;) {
        PendingFile* next = p->next;
        if (p->name == name) list.erase(p);
        p = next;
    }
}

bool is_link_or_special(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool has_unconfirmed(const PendingList& list) {
    for (const PendingFile* p = list.first; p; p = p->next)
        if (!p->confirmed) return true;
    return false;
}

class Monitor {
public:
    explicit Monitor(FolderMonitor& m) : m_(m), ctx_(*m.ctx), folder_(monitored_folder(m.def)) {}

    void run() {
        std::string error;
        const int rc = tree_.open(folder_, &error);
        if (rc != 0) {
            slog_write(ctx_.store,
                       slog_format("Could not start monitoring folder %s [%d] (path incorrect or permission denied)",
                                   folder_.c_str(), rc),
                       SLOG_FAIL);
            return;
        }
        for (;;) {
            const bool waiting = has_unconfirmed(pending_);
            if (!waiting) trig_pending_purge(pending_, trig_tick_ms());
            pollfd fds[2] = {{tree_.fd(), POLLIN, 0}, {ctx_.monitor_stop.fd(), POLLIN, 0}};
            const int r = ::poll(fds, 2, waiting ? static_cast<int>(TRIG_RETEST_MS) : -1);
            if (r < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (r > 0 && fds[0].revents) {
                std::vector<TreeEvent> events;
                const int err = tree_.read_events(events);
                if (err != 0) {
                    monitor_failed(err);
                    return;
                }
                if (!handle(events)) return;
            }
            confirm();
        }
    }

private:
    bool wants(int type) const { return (m_.def.event_mask & type) != 0; }

    std::string path_of(const std::string& name) const { return folder_ == "/" ? "/" + name : folder_ + "/" + name; }

    void queue(int type, const std::string& name) {
        if (wants(type)) trig_queue_event(name, ctx_, type, path_of(name), m_.task_id, m_.def);
    }

    void monitor_failed(int err) {
        slog_write(
            ctx_.store,
            slog_format("Could not monitor folder %s [%d] (path incorrect or permission denied)", folder_.c_str(), err),
            SLOG_FAIL);
    }

    // Confirms every pending file that is complete now, in the order they came.
    void confirm() {
        std::vector<const PendingFile*> ready;
        trig_pending_confirm_ready(pending_, trig_tick_ms(), ready);
        for (const PendingFile* p : ready) queue(taskstore::TRIG_ADD, p->name);
    }

    // Tests one file at once (it was just added, or just closed by a writer).
    void confirm_one(const std::string& name) {
        for (PendingFile* p = pending_.first; p; p = p->next) {
            if (p->name != name || p->confirmed) continue;
            const int ready = trig_file_ready(*p);
            if (ready < 0) {
                pending_.erase(p);
            } else if (ready > 0) {
                p->confirmed = 1;
                p->confirm_tick = trig_tick_ms();
                queue(taskstore::TRIG_ADD, name);
            }
            return;
        }
    }

    // False when the monitor must end.
    bool handle(const std::vector<TreeEvent>& events) {
        for (const TreeEvent& e : events) {
            switch (e.kind) {
                case TREE_FILE_ADDED:
                    if (is_link_or_special(path_of(e.name))) {
                        // Another local user who can write the folder could point a link at any file.
                        slog_write(ctx_.store, engine::xfer_link_skipped_text(path_of(e.name)), SLOG_WARN);
                        break;
                    }
                    add_pending(pending_, e.name, folder_, e.complete, trig_tick_ms());
                    confirm_one(e.name);
                    break;
                case TREE_FILE_REMOVED:
                    drop_pending(pending_, e.name);
                    queue(taskstore::TRIG_DELETE, e.name);
                    break;
                case TREE_FILE_WRITTEN:
                    for (PendingFile* p = pending_.first; p; p = p->next)
                        if (p->name == e.name) p->written = true;
                    if (trig_modify_suppressed(e.name, trig_tick_ms(), pending_) == 0)
                        queue(taskstore::TRIG_MODIFY, e.name);
                    confirm_one(e.name);
                    break;
                case TREE_FILE_RENAMED: break;  // a rename inside the folder starts no task: no file came or went
                case TREE_OVERFLOW:
                    slog_write(ctx_.store,
                               slog_format("Folder monitoring of %s lost changes (too many at once); files changed "
                                           "meanwhile may not have started task %s",
                                           folder_.c_str(), m_.def.name.c_str()),
                               SLOG_WARN);
                    break;
                case TREE_ROOT_GONE: monitor_failed(ENOENT); return false;
                case TREE_FOLDER_UNWATCHED:
                    slog_write(ctx_.store,
                               slog_format("Could not monitor folder %s [%d] (path incorrect or permission denied)",
                                           path_of(e.name).c_str(), e.error),
                               SLOG_WARN);
                    break;
                default: break;
            }
        }
        return true;
    }

    FolderMonitor& m_;
    SchedContext& ctx_;
    const std::string folder_;
    InotifyTree tree_;
    PendingList pending_;
};

bool start_monitor_thread(FolderMonitor* m) {
    try {
        m->thread = std::thread(trig_monitor_thread, m);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::int64_t trig_tick_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void trig_pending_fill(const std::string& name, PendingFile& node, const std::string& folder) {
    node.name = name;
    node.full_path = folder == "/" ? "/" + name : folder + "/" + name;
}

int trig_file_ready(const PendingFile& file) {
    struct stat st;
    if (::lstat(file.full_path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return -1;  // a link or a special file is never handed to a task as a file
    if (file.complete) return 1;
    const int fd = ::open(file.full_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? -1 : 0;
    int ready;
    // A read lease is refused (EAGAIN) while any process has the file open for writing.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ready = 1;
    } else if (errno == EAGAIN || errno == EBUSY) {
        ready = 0;
    } else {
        // No right to take leases (not root, not the owner) or a file system without them: a
        // file is complete once a writer closed it.
        ready = file.written ? 1 : 0;
    }
    ::close(fd);
    return ready;
}

void trig_pending_confirm_ready(PendingList& list, std::int64_t now, std::vector<const PendingFile*>& ready) {
    for (PendingFile* p = list.first; p;) {
        PendingFile* next = p->next;
        if (!p->confirmed) {
            const int r = trig_file_ready(*p);
            if (r < 0) {
                list.erase(p);
            } else if (r > 0) {
                p->confirmed = 1;
                p->confirm_tick = now;
                ready.push_back(p);
            }
        }
        p = next;
    }
}

int trig_modify_suppressed(const std::string& name, std::int64_t now, PendingList& list) {
    for (const PendingFile* p = list.first; p; p = p->next) {
        if (p->name != name) continue;
        if (!p->confirmed) return 1;
        if (p->confirm_tick != 0 && now - p->confirm_tick >= 0 && now - p->confirm_tick < TRIG_SUPPRESS_MS) return 1;
    }
    trig_pending_purge(list, now);
    return 0;
}

void trig_pending_purge(PendingList& list, std::int64_t now) {
    for (PendingFile* p = list.first; p;) {
        PendingFile* next = p->next;
        if (p->confirmed && now - p->confirm_tick > TRIG_SUPPRESS_MS) list.erase(p);
        p = next;
    }
}

void trig_queue_event(const std::string& name, SchedContext& ctx, int type, const std::string& path, int task_id,
                      const taskstore::TaskDefinition& def) {
    std::lock_guard lock(ctx.queue_lock);
    TriggerEvent* e = trig_queue_append(ctx.queue);
    e->type = type;
    e->file_name = name;
    e->absolute_path = path;
    e->task_id = task_id;
    taskstore::task_def_copy(def, e->def);
    ctx.queue_event.set();
}

void trig_monitor_thread(FolderMonitor* monitor) { Monitor(*monitor).run(); }

void trig_monitors_start(int limit, SchedContext& ctx) {
    ignore_lease_breaks();
    const int budget_total = limit > 1 ? limit / 2 : limit;
    int budget = budget_total;
    for (taskstore::TriggeredTask* t = ctx.lists.triggered.first; t; t = t->next) {
        if (budget <= 0) {
            slog_write(ctx.store,
                       slog_format("Folder monitoring task %s is not started: the service monitors at most %d folders",
                                   t->def.name.c_str(), budget_total),
                       SLOG_WARN);
            continue;
        }
        FolderMonitor* m = ctx.monitors.push_back(std::make_unique<FolderMonitor>());
        taskstore::task_def_copy(t->def, m->def);
        m->task_id = t->id;
        m->ctx = &ctx;
        if (start_monitor_thread(m)) {
            --budget;
            slog_write(ctx.store, slog_format("Scheduler task %s has started execution", t->def.name.c_str()),
                       SLOG_NOTE);
        } else {
            slog_write(ctx.store, slog_format("Folder monitoring task %s could not be started", t->def.name.c_str()),
                       SLOG_FAIL);
            ctx.monitors.erase(m);
        }
    }
}

void trig_monitors_stop(SchedContext& ctx) {
    ctx.monitor_stop.set();
    for (FolderMonitor* m = ctx.monitors.first; m; m = m->next)
        if (m->thread.joinable()) m->thread.join();
    {
        std::lock_guard lock(ctx.queue_lock);
        trig_queue_clear(ctx.queue);
        ctx.queue_event.reset();
    }
    ctx.monitors.clear();
    ctx.monitor_stop.reset();
}

}  // namespace sched
