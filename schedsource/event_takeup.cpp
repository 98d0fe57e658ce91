#include "schedsource/event_takeup.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "schedsource/folder_monitor.h"
#include "schedsource/service_log.h"

namespace sched {

namespace {

using taskstore::TriggeredTask;

// The lines of a take-up: for each kind, how many events (or files) of each task.
class Tally {
public:
    void add(const char* what, const std::string& task) { ++counts_[{what, task}]; }
    // One line for each task that has a count: the format gets the count and the task's name.
    void say(SchedContext& ctx, const char* what, const char* format, int level) const {
        for (auto it = counts_.lower_bound({what, std::string()}); it != counts_.end() && it->first.first == what;
             ++it)
            slog_write(ctx.store, slog_format(format, it->second, it->first.second.c_str()), level);
    }

private:
    std::map<std::pair<std::string, std::string>, int> counts_;
};

class TakeUp {
public:
    TakeUp(SchedContext& ctx, std::vector<JournalEvent>& left, TrackedTables& tables, std::int64_t started_ns)
        : ctx_(ctx), left_(left), tables_(tables), started_ns_(started_ns) {
        // The first task of each name and folder, found in one look for each event.
        for (TriggeredTask* t = ctx.lists.triggered.first; t; t = t->next)
            tasks_.try_emplace({t->def.name, t->def.folder}, t);
    }

    void run() {
        std::set<WatchKey> watched;
        for (const auto& [key, task] : tasks_) watched.insert(key);
        ctx_.events.track_retain(watched);  // the tables of tasks that left the store
        follow_moved_files();
        name_unknown_files();
        queue_left();
        start_monitors();
        tally_.say(ctx_, "gone", "%d monitored events for task %s are dropped: the task is no longer in the store",
                   SLOG_WARN);
        tally_.say(ctx_, "moved",
                   "%d files for task %s were renamed while the service was not running: their events follow them",
                   SLOG_NOTE);
        tally_.say(ctx_, "cut",
                   "%d monitored events for task %s did not finish before the service ended: they run again",
                   SLOG_WARN);
        tally_.say(ctx_, "waited",
                   "%d monitored events for task %s were waiting when the service ended: they are queued again",
                   SLOG_NOTE);
        tally_.say(ctx_, "pending",
                   "%d files for task %s were not yet complete when the service ended: they are watched again",
                   SLOG_NOTE);
        tally_.say(ctx_, "unwatched",
                   "%d files for task %s are no longer waited for: the task's folder is not monitored", SLOG_WARN);
        ctx_.events.sync();
    }

private:
    TriggeredTask* task_of(const JournalEvent& e) const {
        auto it = tasks_.find({e.task, e.folder});
        return it == tasks_.end() ? nullptr : it->second;
    }

    // The events and files not yet complete whose file was renamed while no service watched its folder name it where
    // it is now (trig_follow_moved_files): its run starts, and it is watched, under its new name. The journal names it
    // anew before its old entry is done, so that a kill in between keeps it.
    void follow_moved_files() {
        std::map<TriggeredTask*, std::vector<JournalEvent*>> by_task;
        for (JournalEvent& e : left_) {
            TriggeredTask* task = e.file_id_known ? task_of(e) : nullptr;
            if (task && trig_file_in_folder(task->def, e.name, e.path)) by_task[task].push_back(&e);
        }
        std::set<std::uint64_t> twice;
        for (const auto& [task, events] : by_task) {
            const MovedFiles found = trig_follow_moved_files(task->def, events);
            for (const auto& [e, old_name] : found.moved) {
                // One the journal cannot take now (a full disk) keeps its old entry, which a start finds again.
                bool held = false;
                const std::uint64_t seq =
                    e->pending
                        ? ctx_.events.add_pending(e->task, e->folder, e->name, e->path, &e->file_id, &held)
                        : ctx_.events.add_queued(e->task, e->folder, e->type, e->name, e->path, &e->file_id, &held);
                if (!held) ctx_.events.done(std::exchange(e->seq, seq));
                tally_.add("moved", e->task);
            }
            for (const JournalEvent* e : found.twice) twice.insert(e->seq);
        }
        // Written off, and not taken up: the same event stands under the file's new name.
        for (const std::uint64_t seq : twice) ctx_.events.done(seq);
        std::erase_if(left_, [&](const JournalEvent& e) { return twice.count(e.seq) != 0; });
    }

    // The events of files that an older service left without saying which file they saw are about the file their
    // name leads to now (trig_name_files): none, and they are dropped; so none runs unchecked.
    void name_unknown_files() {
        std::map<TriggeredTask*, std::vector<JournalEvent*>> by_task;
        for (JournalEvent& e : left_) {
            if (e.file_id_known || e.type == taskstore::TRIG_DELETE) continue;
            TriggeredTask* task = task_of(e);
            if (task && trig_file_in_folder(task->def, e.name, e.path)) by_task[task].push_back(&e);
        }
        std::set<std::uint64_t> nameless;
        for (const auto& [task, events] : by_task)
            for (const JournalEvent* e : trig_name_files(task->def, events)) nameless.insert(e->seq);
        if (nameless.empty()) return;
        for (const std::uint64_t seq : nameless) ctx_.events.done(seq);
        slog_write(ctx_.store,
                   slog_format("%zu monitored events that the service before this one left name no file that is "
                               "still there: they are dropped",
                               nameless.size()),
                   SLOG_WARN);
        std::erase_if(left_, [&](const JournalEvent& e) { return nameless.count(e.seq) != 0; });
    }

    // Queues the events that waited or were cut short, before any new one; sorts out the files not yet complete.
    void queue_left() {
        std::lock_guard lock(ctx_.queue_lock);
        for (const JournalEvent& e : left_) {
            TriggeredTask* task = task_of(e);
            if (!task) {
                ctx_.events.done(e.seq);
                tally_.add("gone", e.task);
                continue;
            }
            if (!trig_file_in_folder(task->def, e.name, e.path)) {
                // Rare, and worth its own line: an edited journal, or one of another system.
                ctx_.events.done(e.seq);
                slog_write(ctx_.store,
                           slog_format("Monitored event %s of %s for task %s is dropped: the file %s is not in the "
                                       "task's folder",
                                       trig_event_text(e.pending ? taskstore::TRIG_ADD : e.type), e.name.c_str(),
                                       e.task.c_str(), e.path.c_str()),
                           SLOG_WARN);
                continue;
            }
            if (e.pending) {
                files_[task->id].push_back(&e);
                continue;
            }
            TriggerEvent* q = trig_queue_append(ctx_.queue);
            q->type = e.type;
            q->file = record(*task, e);  // its run starts only while its name leads to the file the event saw
            q->file->set_state(FileState::Waiting);
            q->task_id = task->id;
            tally_.add(e.started ? "cut" : "waited", e.task);
        }
        if (!ctx_.queue.empty()) ctx_.queue_event.set();
    }

    void start_monitors() {
        trig_monitors_start(ctx_.task_limit, ctx_, [&](TriggeredTask& task, FolderMonitor& m) {
            // A table kept for another mask is none: the folder is taken as it is, but for what came after the
            // service started. One not yet complete is the folder's first watch, which never took it in: what came
            // after the task began to watch is added.
            m.catch_up_ns = started_ns_;
            if (auto table = tables_.find({task.def.name, task.def.folder});
                table != tables_.end() && table->second.mask == task.def.event_mask) {
                if (table->second.complete) {
                    m.table = std::move(table->second.files);
                    m.table_stamps = std::move(table->second.stamps);
                    m.catch_up_ns = 0;
                } else if (table->second.since_ns > 0) {
                    m.catch_up_ns = std::min(m.catch_up_ns, table->second.since_ns);
                }
            }
            // The monitor follows the renames of the files whose events wait.
            if (auto records = live_.find(task.id); records != live_.end())
                for (const WatchedFilePtr& file : records->second) m.live.add(file);
            auto found = files_.find(task.id);
            if (found == files_.end()) return;
            for (const JournalEvent* e : found->second) {
                PendingFile* file = m.pending.push_back(std::make_unique<PendingFile>());
                file->file = record(task, *e);
                // Its writer may have closed it while no service watched (the lease test applies).
                file->written = true;
                if (file->file->id_known()) m.live.add(file->file);
                tally_.add("pending", e->task);
            }
            files_.erase(found);
        });
        for (const auto& [id, pending] : files_)
            for (const JournalEvent* e : pending) {
                ctx_.events.done(e->seq);
                tally_.add("unwatched", e->task);
            }
    }

    // The record of the file of an event left (watched_file.h), with its number in the journal; one with an identity
    // is followed by its task's monitor.
    WatchedFilePtr record(const TriggeredTask& task, const JournalEvent& e) {
        auto file = std::make_shared<WatchedFile>(trig_watched_folder(task.def), e.name,
                                                  e.file_id_known ? &e.file_id : nullptr);
        file->set_seq(e.seq);
        if (e.file_id_known && !e.pending) live_[task.id].push_back(file);
        return file;
    }

    SchedContext& ctx_;
    std::vector<JournalEvent>& left_;
    TrackedTables& tables_;
    const std::int64_t started_ns_;
    std::map<WatchKey, TriggeredTask*> tasks_;
    std::map<int, std::vector<const JournalEvent*>> files_;  // task id -> its files not yet complete
    std::map<int, std::vector<WatchedFilePtr>> live_;        // task id -> the records of its events queued again
    Tally tally_;
};

}  // namespace

void trig_take_up(SchedContext& ctx, std::vector<JournalEvent>& left, TrackedTables& tables, std::int64_t started_ns) {
    TakeUp(ctx, left, tables, started_ns).run();
}

}  // namespace sched
