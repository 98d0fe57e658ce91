// The run's machine: folder pair after folder pair from the front of the folder stack, each side listed (a
// local side at once, a remote side by entering and listing it), the jobs of the pair worked through
// (sync_jobs.cpp), and at the end the change back into the folders the client started in.
#include "engine/sync/sync_run.h"

#include "base/paths.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_utils.h"
#include "engine/sync/sync_local.h"
#include "engine/sync/sync_state.h"

namespace engine {

namespace {

// These names serve the trace and the report of an unexpected event; sync_run_engine has a case
// for each of the seven.
constexpr EventName<SyncEvent> SYNC_EVENTS[] = {
    {SyncEvent::NextPair, "next folder pair"},
    {SyncEvent::FolderEntered, "remote folder entered"},
    {SyncEvent::FolderListed, "remote folder listed"},
    {SyncEvent::AttributeRead, "remote attribute read"},
    {SyncEvent::Copied, "copied"},
    {SyncEvent::Deleted, "deleted"},
    {SyncEvent::BackInStart, "back in the start folder"},
};
constexpr EventMachine<SyncEvent> SYNC_MACHINE{"Synchronisation run", SYNC_EVENTS};

// Appends to `to` without clearing it, carrying over just the text and tag of each rule. The run
// thus reads its own rules and does not depend on the caller's lists after the start.
void copy_rules(const TextItemList& from, TextItemList& to) {
    for (const TextItem* t = from.first; t; t = t->next) {
        TextItem* copy = textitem_append(to);
        copy->text = t->text;
        copy->tag = t->tag;
    }
}

void log_error(TransferClient* c, const std::string& text) { client_log(c->session, 1, text, LOG_ERROR); }

// The pair's local sides are listed at once; a remote side is entered and listed.
void next_pair(TransferClient* c) {
    SyncRunState& st = sync_state(c);
    // No pair left means the work is over; sync_finish still turns this Ok into a failure if
    // copies or deletes failed.
    if (st.folders.empty()) return sync_finish(c, StepResult::Ok);
    // The pair is moved into the state before the pop destroys the front element, because later
    // events still read it.
    st.pair = std::move(st.folders.front());
    st.folders.pop_front();
    list_free_entries(st.source_listing);
    list_free_entries(st.dest_listing);
    // The direction has one value, so at most one of the two flags is true and a single remote
    // listing is enough.
    const bool remote[2] = {sync_source_remote(st), sync_dest_remote(st)};
    FileEntry* folder[2] = {&st.pair.source, &st.pair.dest};
    FileEntryList* listing[2] = {&st.source_listing, &st.dest_listing};
    for (int side = 0; side < 2; ++side) {
        if (remote[side]) continue;
        std::string error;
        if (sync_local_list(st, side == 1, *folder[side], *listing[side], &error) != 0) {
            log_error(c, "ERROR: " + error);
            log_error(c, "ERROR: Could not list local folder " + folder[side]->full_path);
            // A local folder that can't be listed ends the whole run, unlike a failed copy or
            // delete, which is only counted.
            return sync_finish(c, StepResult::Failed);
        }
    }
    if (remote[0] || remote[1]) {
        // The run continues from here by events; folder_listed goes on to sync_pair_listed once
        // the remote side is in.
        sync_list_remote(c, (remote[0] ? st.pair.source : st.pair.dest).full_path, false);
        return;
    }
    return sync_pair_listed(c);
}

// The remote listing in hand arrived: into the pair's listing of that side, or on to the job that opened it. A
// run that downloads what the server lists leaves out a name no local file may have, with the warning a download
// gives, before anything of it is fetched.
void folder_listed(TransferClient* c) {
    SyncRunState& st = sync_state(c);
    if (sync_source_remote(st) && !st.compare_only) {
        for (FileEntry* e = st.remote_listing.first; e;) {
            // The next entry is read first, because the erase may remove e from the list.
            FileEntry* next = e->next;
            if (xfer_skip_name_too_long(c->session, e->name)) st.remote_listing.erase(e);
            e = next;
        }
    }
    // A job's listing stays in st.remote_listing for the job to read, already rid of the names
    // that are too long.
    if (st.listing_for_job) return sync_job_resume(c, StepResult::Ok);
    const bool source = sync_source_remote(st);
    FileEntryList& target = source ? st.source_listing : st.dest_listing;
    const std::uint32_t state = (source ? st.pair.source : st.pair.dest).state;
    while (FileEntry* e = st.remote_listing.first) {
        // Unlinking before the name check takes the entry off the list even when it is skipped, so
        // the loop always moves on.
        auto entry = st.remote_listing.unlink(e);
        if (!sync_join(st, true, st.remote_folder, entry->name, entry->full_path)) {
            client_log(c->session, 1,
                       "WARNING: Skipping \"" + entry->name + "\" in " + st.remote_folder +
                           ": it is not a plain file or folder name",
                       LOG_WARNING);
            continue;
        }
        // The folder's kept rule bits pass to its entries: below a folder with SYNC_TAKE (0x40000)
        // each entry carries that bit, and the rule test returns it without matching patterns.
        entry->state |= state;
        target.push_back(std::move(entry));
    }
    return sync_pair_listed(c);
}

// The end: the result, once the client is back in the folders it started in.
void deliver(TransferClient* c, StepResult result) {
    // The state is destroyed before the result is delivered, so the completion finds no run in the
    // session. The result comes in by value for that reason, and no reference to the state may be
    // used after this call.
    c->session.run_state.reset();
    client_deliver(c, result);
}

}  // namespace

// The cast is unchecked and needs run_state to be set, which holds from the start of a run until
// deliver.
SyncRunState& sync_state(TransferClient* c) { return static_cast<SyncRunState&>(*c->session.run_state); }
bool sync_source_remote(const SyncRunState& st) { return st.options.direction == SYNC_DIR_REMOTE_TO_LOCAL; }
bool sync_dest_remote(const SyncRunState& st) { return st.options.direction == SYNC_DIR_LOCAL_TO_REMOTE; }

bool sync_join(const SyncRunState& st, bool remote, const std::string& folder, const std::string& name,
               std::string& out) {
    // A name a server gave, or one that goes to a server, is one safe component; a local run takes any name
    // the file system holds.
    const bool checked = remote || st.options.direction != SYNC_DIR_LOCAL_TO_LOCAL;
    if (checked && !path_is_safe_component(name)) return false;
    if (!remote) return path_append_component(out, folder == "/" ? std::string() : folder, name) == 0;
    // The root is special so that no double slash appears: "/" and "a" give "/a", "/x" and "a"
    // give "/x/a". The path is built apart from `out`, which stays untouched when it is too long.
    std::string joined = folder == "/" ? "/" + name : folder + "/" + name;
    if (joined.size() > PATH_CAPACITY) return false;
    out = std::move(joined);
    return true;
}

void sync_list_remote(TransferClient* c, const std::string& folder, bool for_job) {
    SyncRunState& st = sync_state(c);
    st.remote_folder = folder;
    st.listing_for_job = for_job;
    list_free_entries(st.remote_listing);
    // When the client is already in the folder the change is left out, but the same event is
    // posted, so both ways continue in sync_run_engine. If even the post fails, the event is
    // handed over directly as failed.
    if (folder == c->session.current_remote_folder) {
        if (client_post_yield(c, {sync_run_engine, SyncEvent::FolderEntered}) != 0)
            sync_run_engine(SyncEvent::FolderEntered, c, StepResult::Failed);
        return;
    }
    // The lambda holds its own copy of the folder name, so it does not depend on the caller's
    // string when it runs.
    client_push_call(c, {sync_run_engine, SyncEvent::FolderEntered},
                     [c, folder](const ProtocolOps& ops) { return ops.cd(c, PathCall{folder}); });
}

// On true the run has already been finished and its state is gone, so the caller must return at
// once without touching it.
bool sync_connection_lost(TransferClient* c) {
    if (client_connected(c)) return false;
    log_error(c, "ERROR: The connection to the server was lost; the run stops");
    sync_finish(c, StepResult::Failed);
    return true;
}

void sync_finish(TransferClient* c, StepResult result) {
    SyncRunState& st = sync_state(c);
    ClientSession& cs = c->session;
    // Counted failures turn only an Ok into Failed; for example Ok with 2 failures ends as Failed,
    // while another result passes unchanged.
    st.result = result == StepResult::Ok && st.failures > 0 ? StepResult::Failed : result;
    st.jobs.clear();
    st.folders.clear();
    cs.run_flag = false;
    // The session's own settings are put back before the last folder change, so they are restored
    // even if that change fails.
    cs.error_limit = st.saved_error_limit;
    cs.current_local_folder = st.start_local_folder;
    // A local run, a lost connection or a client already in its start folder needs no change back,
    // and the result is delivered right here.
    if (st.options.direction == SYNC_DIR_LOCAL_TO_LOCAL || !client_connected(c) ||
        cs.current_remote_folder == st.start_remote_folder)
        return deliver(c, st.result);
    client_push_call(
        c, {sync_run_engine, SyncEvent::BackInStart},
        [c, folder = st.start_remote_folder](const ProtocolOps& ops) { return ops.cd(c, PathCall{folder}); });
}

int sync_start_run(TransferClient* client, int op, void* owner, OpCompletionFn completion, const SyncOptions& options,
                   const std::string& source_root, const std::string& dest_root, bool compare_only, int verify) {
    const bool local = options.direction == SYNC_DIR_LOCAL_TO_LOCAL;
    // The third argument asks for a connection only when one side is remote. The setup runs inside
    // the callback, so the session is changed only once the client has accepted the operation.
    return client_start_operation(client, {completion, op, owner}, !local, [&]() {
        ClientSession& cs = client->session;
        auto st = std::make_unique<SyncRunState>();
        st->stop = client->stop;
        st->options.direction = options.direction;
        st->options.compare_mode = options.compare_mode;
        st->options.sync_flag = options.sync_flag;
        st->options.source_rule_mode = options.source_rule_mode;
        st->options.dest_rule_mode = options.dest_rule_mode;
        copy_rules(options.include_rules, st->options.include_rules);
        copy_rules(options.exclude_rules, st->options.exclude_rules);
        copy_rules(options.remove_rules, st->options.remove_rules);
        copy_rules(options.preserve_rules, st->options.preserve_rules);
        st->compare_only = compare_only;
        st->verify = verify;
        st->source_root = source_root;
        st->dest_root = dest_root;
        st->start_remote_folder = cs.current_remote_folder;
        st->start_local_folder = cs.current_local_folder;
        // Every copy and delete counts; the run goes on after a failure and ends with it.
        st->saved_error_limit = cs.error_limit;
        // The two roots form the first pair; the run begins with this one alone on the stack.
        FolderPair roots;
        roots.source.type = roots.dest.type = ENTRY_FOLDER;
        roots.source.full_path = source_root;
        roots.dest.full_path = dest_root;
        st->folders.push_back(std::move(roots));
        list_free_entries(cs.compare_list);
        cs.run_state = std::move(st);
        cs.error_limit = 0;
        cs.run_flag = true;
        // The first pair is started by a posted event, not from inside this call. If posting
        // fails, the session changes are undone and 1 is returned.
        if (client_post_yield(client, {sync_run_engine, SyncEvent::NextPair}) == 0) return 0;
        // The saved limit lives in the run state, so it has to be read before the reset below.
        cs.error_limit = sync_state(client).saved_error_limit;
        cs.run_flag = false;
        cs.run_state.reset();
        return 1;
    });
}

void sync_run_engine(SyncEvent event, TransferClient* c, StepResult r) {
    client_trace(c, SYNC_MACHINE, event, r);
    // An event that arrives without a run is reported here, before sync_state would dereference an
    // empty pointer.
    if (!c->session.run_state) return client_unexpected_event(c, SYNC_MACHINE, event);
    SyncRunState& st = sync_state(c);
    switch (event) {
        case SyncEvent::NextPair: return next_pair(c);
        case SyncEvent::FolderEntered:
            if (r != StepResult::Ok) {
                // The connection is checked first, since its loss has its own message and has then
                // already ended the run.
                if (sync_connection_lost(c)) return;
                log_error(c, "ERROR: Could not enter remote folder " + st.remote_folder);
                return sync_finish(c, StepResult::Failed);
            }
            // The listing is written straight into the run state, captured by reference; this
            // relies on the state staying in the session until deliver. sync_list_remote emptied
            // the list beforehand.
            client_push_call(c, {sync_run_engine, SyncEvent::FolderListed},
                             [c, &st](const ProtocolOps& ops) { return ops.list(c, &st.remote_listing); });
            return;
        case SyncEvent::FolderListed:
            if (r != StepResult::Ok) {
                if (sync_connection_lost(c)) return;
                log_error(c, "ERROR: Could not list remote folder " + st.remote_folder);
                return sync_finish(c, StepResult::Failed);
            }
            return folder_listed(c);
        case SyncEvent::AttributeRead:
            // With the connection still up, a failure is passed on to the waiting job instead of
            // ending the run.
            if (r != StepResult::Ok && sync_connection_lost(c)) return;
            return sync_job_resume(c, r);
        case SyncEvent::Copied:
        case SyncEvent::Deleted:
            if (r != StepResult::Ok && sync_connection_lost(c)) return;
            return sync_job_resume(c, r);
        case SyncEvent::BackInStart:
            if (r != StepResult::Ok) {
                log_error(c, "ERROR: Could not change back into remote folder " + st.start_remote_folder);
                // Failing to get back spoils a successful run, but an earlier result other than Ok
                // is kept.
                if (st.result == StepResult::Ok) st.result = StepResult::Failed;
            }
            return deliver(c, st.result);
    }
    return client_unexpected_event(c, SYNC_MACHINE, event);
}

}  // namespace engine
