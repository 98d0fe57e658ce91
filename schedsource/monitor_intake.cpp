#include "schedsource/monitor_intake.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/client/transfer_utils.h"
#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"
#include "platform/tree_files.h"
#include "schedsource/pending_files.h"

namespace sched {

bool trig_append_event(SchedContext& ctx, const WatchedFilePtr& file, int type, int task_id,
                       const taskstore::TaskDefinition& def, std::uint64_t pending_seq, const FileIdentity* file_id) {
    // The journal writes down the file the event is about: a run taken up after a restart checks it as this one.
    bool held = false;
    const std::uint64_t seq = pending_seq != 0
                                  ? ctx.events.confirmed(pending_seq, file_id, file_id ? &held : nullptr)
                                  : ctx.events.add_queued(def.name, def.folder, type, file->name(), file->path(),
                                                          file_id, file_id ? &held : nullptr);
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

void MonitorIntake::file_added(const std::string& name, bool complete) {
    FileIdentity id;
    const NameKind kind = tree_name_kind_at(s_.root(), name, &id);
    if (kind == NameKind::Gone && error_is_passing(errno)) {
        retries_.short_of(errno);  // not known yet: the scan finds it
        return;
    }
    if (kind == NameKind::Other) {
        // Another local user who can write the folder could point a link at any file.
        warn(engine::xfer_link_skipped_text(s_.path_of(name)));
        return;
    }
    if (kind == NameKind::File && !s_.known.take(name, id)) return;  // found by a scan already
    const bool found = kind == NameKind::File;
    PendingFile* node =
        trig_pending_add(s_.pending, name, s_.folder, complete, engine::monotonic_ms(), found ? &id : nullptr);
    if (node) {
        node->unseen = !found;
        unseen_ = unseen_ || !found;
        if (found) s_.m.live.add(node->file);
        journal_pending(node, found ? &id : nullptr);
    } else if (found) {
        // Pending under its name already: kept once that intake is written.
        s_.pending.each_named(name, [&](const PendingFile* p) {
            if (!p->unwritten) s_.known.release(name);
        });
    }
    confirm_one(name);
}

void MonitorIntake::file_written(const std::string& name) {
    s_.pending.each_named(name, [](PendingFile* p) {
        p->written = true;
        p->settled_at = 0;  // closed after writing: it settles from now
    });
    if (trig_modify_suppressed(name, engine::monotonic_ms(), s_.pending) == 0)
        queue(taskstore::TRIG_MODIFY, name);
    else
        restamp_written(name);
    confirm_one(name);
}

void MonitorIntake::file_found(const std::string& name, const FileIdentity& id) {
    if (PendingFile* p = s_.pending.find(name, [](const PendingFile* f) { return !f->confirmed; })) {
        p->unseen = false;  // new to the scan, which took it
        if (!p->unwritten) s_.known.release(name);
        return;
    }
    add_found(name, id);
}

bool MonitorIntake::add_found(const std::string& name, const FileIdentity& id) {
    PendingFile* node = s_.pending.push_back(std::make_unique<PendingFile>());
    node->file = std::make_shared<WatchedFile>(s_.folder, name, &id);
    node->written = true;
    s_.m.live.add(node->file);
    return journal_pending(node, &id);
}

void MonitorIntake::queue(int type, const std::string& name, const WatchedFilePtr& pending) {
    if (s_.draining) mark_done(name);
    const std::uint64_t pending_seq = pending ? pending->take_seq() : 0;
    FileIdentity id;
    FileStamp stamp;
    // An edit of the task took the event away from it, or its file is not there now.
    if (!s_.wants(type) || (type != taskstore::TRIG_DELETE && !look(type, name, id, stamp))) {
        ctx_.events.done(pending_seq);
        return;
    }
    write_down(type, name, pending, pending_seq, id, stamp);
}

bool MonitorIntake::look(int type, const std::string& name, FileIdentity& id, FileStamp& stamp) {
    // Its run starts only while the name still leads to the file looked at here. Gone by now (or no longer reached
    // so), it has no event.
    const NameKind kind = tree_name_kind_at(s_.root(), name, &id, nullptr, &stamp);
    if (kind == NameKind::File) return true;
    // Only a look that failed says why in errno: a folder or a link at the name now is no want of anything.
    const int err = kind == NameKind::Gone ? errno : 0;
    if (error_is_passing(err)) {
        // Not looked at for want of descriptors or memory: the event waits, and is tried again.
        hold(type, std::make_shared<WatchedFile>(s_.folder, name), nullptr);
        retries_.short_of(err);
    } else if (kind == NameKind::Gone && type == taskstore::TRIG_MODIFY && s_.known.id_of(name, &id)) {
        // Changed, then renamed before this look: the rename, not read yet, moves the event's record, and the event
        // is tried again under the name it ends with (a removal read meanwhile ends it).
        hold(type, std::make_shared<WatchedFile>(s_.folder, name, &id), nullptr);
    }
    return false;
}

void MonitorIntake::write_down(int type, const std::string& name, const WatchedFilePtr& pending,
                               std::uint64_t pending_seq, const FileIdentity& id, const FileStamp& stamp) {
    std::lock_guard lock(ctx_.queue_lock);  // the task's id may change at a reload
    // A deletion has no file to wait in: it is kept in memory.
    const bool deleted = type == taskstore::TRIG_DELETE;
    const WatchedFilePtr file =
        pending ? pending : std::make_shared<WatchedFile>(s_.folder, name, deleted ? nullptr : &id);
    // A new file found with its identity is followed since its intake; one whose intake found none gets it here.
    const bool followed = pending && pending->id_known();
    if (!trig_append_event(ctx_, file, type, s_.m.task_id, s_.m.def, pending_seq, deleted ? nullptr : &id)) {
        // A new file keeps its entry in the journal, under its record, until its event is written.
        if (pending) pending->set_seq(pending_seq);
        if (deleted)
            held_events_.push_back({type, name, nullptr, nullptr});
        else
            hold(type, file, pending);
    } else if (!deleted) {
        if (!followed) s_.m.live.add(file);  // its renames are followed until it ran
        restamp(name, id, stamp);            // written down: a start takes it as changed only after this
    }
}

// Holds the event of a file that the journal could not take, or that could not be looked at for want of descriptors
// or memory, with a record whose name follows the file's renames meanwhile (a new file's own record).
void MonitorIntake::hold(int type, const WatchedFilePtr& file, const WatchedFilePtr& pending) {
    if (!pending) s_.m.live.add(file);
    held_events_.push_back({type, std::string(), file, pending});
}

// Tries again the events held: each under the name its record holds now, a deletion's under the name it had.
void MonitorIntake::queue_held() {
    std::vector<HeldEvent> held = std::move(held_events_);
    held_events_.clear();
    for (const HeldEvent& h : held) queue(h.type, h.file ? h.file->name() : h.name, h.pending);
}

// A new file is written to the journal when its task wants it: a kill before it is complete does not lose it. One
// the journal cannot take now is not confirmed until it can (write-ahead), and is kept in the folder's table only
// once it is written. True when it was written (or its task does not want it).
bool MonitorIntake::journal_pending(PendingFile* node, const FileIdentity* id) {
    if (!node) return true;
    node->unwritten = false;
    if (s_.wants(taskstore::TRIG_ADD)) {
        bool held = false;
        node->file->set_seq(
            ctx_.events.add_pending(s_.m.def.name, s_.m.def.folder, node->name(), node->file->path(), id, &held));
        node->unwritten = held;
    }
    if (!node->unwritten) s_.known.release(node->name(), node->file->seq() != 0);
    return !node->unwritten;
}

// Tries again to write the intake of the new files that the journal could not take.
void MonitorIntake::journal_unwritten() {
    for (PendingFile* p = s_.pending.first; p; p = p->next) {
        if (!p->unwritten || p->confirmed) continue;
        FileIdentity id;
        const bool file = tree_name_kind_at(s_.root(), p->name(), &id) == NameKind::File;
        journal_pending(p, file ? &id : nullptr);
    }
}

void MonitorIntake::mark_done(const std::string& name) {
    if (s_.pending.find(name)) return;
    PendingFile* node = s_.pending.push_back(std::make_unique<PendingFile>());
    node->file = std::make_shared<WatchedFile>(s_.folder, name);
    node->confirmed = 1;
    node->confirm_tick = engine::monotonic_ms();
}

// The file known under `name` keeps the stamp it has now (`id` and `stamp`, as looked at).
void MonitorIntake::restamp(const std::string& name, const FileIdentity& id, const FileStamp& stamp) {
    FileIdentity known;
    if (s_.known.id_of(name, &known) && known == id) s_.known.restamp(name, stamp);
}

// A write that gives no event (the writes of a copy just confirmed): the file is kept as it is now, so that a start
// does not take it as changed. A file not yet confirmed gets its stamp with its event.
void MonitorIntake::restamp_written(const std::string& name) {
    if (!s_.wants(taskstore::TRIG_MODIFY)) return;
    if (s_.pending.find(name, [](const PendingFile* p) { return !p->confirmed; })) return;
    FileIdentity id;
    FileStamp stamp;
    if (tree_name_kind_at(s_.root(), name, &id, nullptr, &stamp) == NameKind::File) restamp(name, id, stamp);
}

// A file no longer found under its name is dropped only once the kernel holds no more changes: the rename that
// moved it, which keeps it pending under its new name, may wait there.
void MonitorIntake::confirm() {
    journal_unwritten();
    queue_held();
    take_unseen();
    std::vector<PendingFile*> ready, gone;
    int short_err = 0;
    trig_pending_confirm_ready(s_.pending, s_.root(), engine::monotonic_ms(), ready, gone, &short_err);
    if (short_err != 0) retries_.short_of(short_err);  // those files wait, and the scan finds what they missed
    if (!gone.empty() && !s_.tree.has_unread()) {
        for (PendingFile* p : gone) {
            trig_pending_forget(*p, ctx_.events);
            s_.pending.erase(p);
        }
    }
    for (PendingFile* p : ready) queue(taskstore::TRIG_ADD, p->name(), p->file);
}

// A file added under a name that no longer led to it is taken once found where its renames led: a file the monitor
// knows (the second half of its rename came without the first, lost with the kernel's dropped changes) is not
// pending any more.
void MonitorIntake::take_unseen() {
    if (!unseen_) return;
    unseen_ = false;
    for (PendingFile* p = s_.pending.first; p;) {
        PendingFile* next = p->next;
        FileIdentity id;
        if (p->unseen && !p->confirmed && tree_name_kind_at(s_.root(), p->name(), &id) != NameKind::File) {
            unseen_ = true;  // still not found
        } else if (p->unseen && !p->confirmed) {
            p->unseen = false;
            if (!s_.known.take(p->name(), id)) {
                trig_pending_forget(*p, ctx_.events);
                s_.pending.erase(p);
            } else {
                p->file->set_id(id);
                s_.m.live.add(p->file);
                if (!p->unwritten) s_.known.release(p->name());
            }
        }
        p = next;
    }
}

// Tests one file at once (it was just added, or just closed by a writer). One not found under its name is left to
// confirm(): a later change of the same batch may have renamed it.
void MonitorIntake::confirm_one(const std::string& name) {
    take_unseen();
    PendingFile* p = s_.pending.find(name, [](const PendingFile* f) { return !f->confirmed; });
    if (!p || p->unwritten) return;
    int short_err = 0;
    const int ready = p->unseen ? 0 : trig_file_ready(*p, s_.root(), &short_err);
    if (short_err != 0) retries_.short_of(short_err);
    if (trig_pending_settle(*p, ready, engine::monotonic_ms())) queue(taskstore::TRIG_ADD, name, p->file);
}

int MonitorIntake::end_unstarted(const std::function<bool(const std::string& name)>& gone) {
    for (PendingFile* p = s_.pending.first; p;) {
        PendingFile* next = p->next;
        if (gone(p->name())) {
            trig_pending_forget(*p, ctx_.events);
            s_.pending.erase(p);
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
    std::lock_guard lock(ctx_.queue_lock);
    for (TriggerEvent* e = ctx_.queue.first; e;) {
        TriggerEvent* next = e->next;
        // A deletion's record has no file: another file's departure under its name does not end it.
        if (e->task_id == s_.m.task_id && e->file->id_known() && e->file->state() == FileState::Waiting &&
            gone(e->file->name())) {
            ctx_.events.done(e->file->seq());
            trig_queue_remove(ctx_.queue, e);
            ++ended;
        }
        e = next;
    }
    return ended;
}

bool MonitorIntake::waiting() const { return trig_pending_waiting(s_.pending) || !held_events_.empty(); }

}  // namespace sched
