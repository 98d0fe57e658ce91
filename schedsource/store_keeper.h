// The scheduler thread's hold on the task store: the load at the start and every reload (on the reload signal, or
// of a store replaced or edited by hand, without the lock and the signal), the write of the store after a batch of
// starts, the wait for the control panel's task manager to close, and the last start and the last run of each task
// (taskstore/run_status.h). A store that is there but incomplete, or holds a text too long for its field, is held:
// the lists stay as they are, no scheduled task starts and the store is not written until a whole store is read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "schedsource/sched_part.h"
#include "taskstore/run_status.h"
#include "taskstore/store_file.h"

namespace sched {

class RunsInProgress;

class StoreKeeper : SchedPart {
public:
    // `runs` keeps room for the starts of the tasks of every store read whole.
    StoreKeeper(SchedContext& ctx, RunsInProgress& runs) : SchedPart(ctx), runs_(runs) {}

    // The lists were loaded: warns about entries whose repeat cannot be computed (they run once), and, when the
    // store was read whole, takes room for the starts of its tasks before any of them starts.
    void check_lists();
    // What a read of the store came to: read (also when there is none, or it cannot be read for a reason that
    // stays: the lists are then empty); held (below); unavailable: the system cannot open or read it now (no
    // descriptor free, no memory), which says nothing of what it holds (why() says so), and the lists stay as they
    // are.
    enum class Load { Read, Held, Unavailable };
    // Reads the store into the (empty) lists; the caller holds the store lock. Held for a store that is there
    // but incomplete, or holds a text too long for its field: the lists stay as they are, and the scheduled tasks
    // are held (none starts, the store is not written) until a whole store is read, at its next change or the
    // reload signal.
    Load load(taskstore::TaskLists& into);
    // Why the last load was Unavailable.
    const std::string& why() const { return unavailable_why_; }
    // The reload itself; the caller holds the store lock and the task manager is closed. The entries that the store
    // read holds at or before their tasks' last starts are moved on in it, so that they do not run twice. True when
    // such an entry was moved (the lists then differ from the store).
    bool reload_locked();
    // Reloads the store when the reload signal came, or a held store changed, unless the reload waits (for the task
    // manager, or after a failure).
    void reload_if_due();
    // Writes the store after a batch of starts; an edit by hand found right before the write is read
    // instead of written over (the batch's entries are moved on in it, and that is written). True when
    // such an edit was read.
    bool save_after_starts();
    // The last save_after_starts wrote the store.
    bool saved() const { return saved_; }
    // The last starts of the tasks as the service before this one wrote them down (run_journal.h): the entries of
    // the lists due at or before them are moved on (move_on_started).
    void set_starts(taskstore::RunStatusList starts) { starts_ = std::move(starts); }
    // Moves on each entry of the lists due at or before its task's last start (a store not yet written after that
    // start, or edited from a copy older than it), so that the run does not happen twice: true when one moved.
    bool move_on_started();
    // Reads a store that was replaced or edited by hand (without the lock and the reload signal): its
    // tasks take the place of this thread's (reload_locked). True when an entry was moved.
    bool take_hand_edit();
    int panel_open();

    // The store differs from the one this thread last read or wrote.
    bool changed() const { return store_stamp() != store_seen_; }
    bool held() const { return store_held_; }
    // The lists are the store as last read whole (not a store that could not be read, or is missing).
    bool read_whole() const { return read_whole_; }
    // A reload waits for a store the system cannot read now: no scheduled task starts from the lists as last read
    // (they may be older than the store), and the reload is tried again at reload_retry_at().
    bool unreadable() const { return unreadable_; }
    // Reloads and due starts wait for the task manager to close.
    bool deferred() const { return deferred_; }
    void set_deferred(bool deferred) { deferred_ = deferred; }
    // A reload that failed is tried again at this time (monotonic ms), 0: none waits.
    std::int64_t reload_retry_at() const { return reload_retry_at_; }

    // Reads the last runs of the tasks at the service's start: false, with *unreadable saying why, when the system
    // cannot read them now (no descriptor free, no memory): they are to be read again before anything is written.
    bool read_statuses(std::string* unreadable);
    void statuses_write();
    taskstore::RunStatusList& statuses() { return statuses_; }
    taskstore::RunStatusList& starts() { return starts_; }

private:
    void try_reload();
    taskstore::StoreStamp store_stamp() const { return taskstore::store_stamp(ctx_.store); }

    RunsInProgress& runs_;
    bool reload_pending_ = false;
    bool deferred_ = false;
    taskstore::StoreStamp store_seen_;   // the store as this thread last read or wrote it
    bool store_held_ = false;            // the store was incomplete when last read: nothing scheduled starts
    bool read_whole_ = false;            // the last load read a whole store
    std::string held_because_;           // what was wrong with it, as logged
    std::string unavailable_why_;        // why the store could not be read now, the last time it could not
    bool unreadable_ = false;            // a reload waits for a store the system cannot read now (said once)
    taskstore::RunStatusList starts_;    // the last start of each scheduled task (by this service or the one before)
    taskstore::RunStatusList statuses_;  // the last run of each task (taskstore/run_status.h)
    std::int64_t reload_retry_at_ = 0;
    bool saved_ = false;
};

}  // namespace sched
