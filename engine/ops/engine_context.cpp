/*
 * Runs one engine context: it owns a transfer client and a mail client, turns the names a script
 * gives into local and remote paths, and receives the ends of the client's operations. An
 * operation is started with a completion function and an owner pointer; the completion records the
 * status in the context, may start a follow-up operation, and at last hands one number to the
 * automation hook or the script. The completions share the context's current folders, last status
 * and remote listing. A context must be initialised before use and destroyed afterwards.
 */
#include "engine/ops/engine_context.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/ops/list_ops.h"
#include "base/number_text.h"
#include "base/paths.h"
#include "base/time_text.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_utils.h"
#include "engine/mail/mail_client.h"
#include "engine/sync/sync_run.h"
#include "platform/local_folder.h"

namespace engine {

namespace {

// Raised by eng_init and lowered by eng_destroy, so the two must be paired for eng_live_count to
// be right.
std::atomic<int> live_contexts{0};

// Where every operation's result ends, as the number its caller sees: the automation hook, or the script.
void hand_on(EngineContext& ctx, StepResult status) {
    const int number = status_of(status);
    // The hook replaces the script's callback: when it is set, command_done is not called.
    if (ctx.completion_event) {
        ctx.completion_event(number);
        return;
    }
    if (ctx.command_done) ctx.command_done(ctx.command_done_user, number);
}

// A follow-up operation that could not start: the command fails instead of waiting for ever.
void follow_up(EngineContext& ctx, int started) {
    // Zero means the follow-up was accepted and its completion will hand on the result. Reporting
    // here as well would end the command twice.
    if (started == 0) return;
    eng_log(ctx, LOG_ERROR, "ERROR: The transfer engine is busy; the operation could not continue");
    hand_on(ctx, StepResult::Failed);
}

const char* kind_word(bool folders) { return folders ? "folders" : "files"; }

// A remote listing that a command asked for becomes the command's list items: each entry is freed as its item is
// made (its texts move into the item), so that a large listing is held once, not twice, on its way to the script.
void listing_to_items(EngineContext& ctx) {
    // Without a result list the entries stay where they are, and the caller frees them.
    if (!ctx.listing_result) return;
    while (ctx.remote_listing.first) {
        const std::unique_ptr<FileEntry> e = ctx.remote_listing.unlink(ctx.remote_listing.first);
        ListItem* item = list_append_item(*ctx.listing_result);
        item->name = std::move(e->name);
        item->isfolder = e->type;
        // The server's own time text is preferred; the parsed time stamp is formatted only when
        // there is none. The size below follows the same rule.
        if (!e->modtime_text.empty()) {
            item->modtime = std::move(e->modtime_text);
        } else {
            FileTime ignored = 0;
            listing_time_to_text(e->time_stamp, item->modtime, ignored);
        }
        item->size = e->size_text.empty() ? text_u64_to_radix(e->size, 10) : std::move(e->size_text);
        item->pathname = std::move(e->full_path);
        path_normalize_remote(item->pathname);
    }
}

// A download or delete by pattern: the entries of the listing that the pattern selects, as a transfer or a delete.
void pattern_selected(EngineContext& ctx, int op_code, const PatternWork& work, StepResult status) {
    // Second half of a pattern command, run once the remote listing has arrived. It collects the
    // matches, frees the listing and starts one transfer or delete for them together; a path that
    // cannot be built abandons the whole command before anything is started.
    bool download = op_code == OP_PATTERN_DOWNLOAD_LIST;
    const std::string& pattern = work.pattern;
    const int type = work.folders ? ENTRY_FOLDER : ENTRY_FILE;
    const char* verb = download ? "download" : "delete";
    if (status != StepResult::Ok) {
        eng_log(ctx, LOG_ERROR, "Remote listing failed. No matching %s found to %s for pattern %s",
                kind_word(work.folders), verb, pattern.c_str());
        hand_on(ctx, status);
        return;
    }
    TransferPairList pairs;
    FileEntryList entries;
    int count = 0;
    for (const FileEntry* e = ctx.remote_listing.first; e; e = e->next) {
        if (e->type != type || !wild_select(pattern, e->name)) continue;
        // With the local name "x.txt" and the matches a.txt and b.txt, a.txt is saved as x.txt and
        // b.txt keeps its own name, because count is 1 by then.
        const bool named = !work.local_name.empty() && count == 0;  // the first match goes to the name given
        // The length matters only for a name that is used locally, so the match that takes the
        // given name is exempt. A skipped entry does not count as a match.
        if (download && !named && xfer_skip_name_too_long(ctx.client->session, e->name)) continue;
        std::string remote = e->name;
        if (!eng_remote_path(ctx, remote)) {
            list_free_entries(ctx.remote_listing);
            hand_on(ctx, StepResult::Failed);
            return;
        }
        std::string remote_name = remote;
        path_remote_name(remote_name);
        if (download) {
            TransferPair* p = list_append_pair(pairs);
            p->local.full_path = named ? work.local_name : e->name;
            if (!eng_local_path(ctx, p->local.full_path)) {
                eng_log(ctx, LOG_ERROR, "Specified local path is invalid");
                list_free_entries(ctx.remote_listing);
                hand_on(ctx, StepResult::Failed);
                return;
            }
            // Starts as the full path and is cut down to its last part by the next call.
            p->local.name = p->local.full_path;
            path_local_name(p->local.name);
            p->remote.full_path = remote;
            p->remote.name = remote_name;
            p->local.type = p->remote.type = e->type;
        } else {
            FileEntry* d = list_append_entry(entries);
            d->name = remote_name;
            d->full_path = remote;
            d->type = e->type;
        }
        ++count;
    }
    // The pairs and entries hold their own copies of the texts, so the listing can go before the
    // work starts.
    list_free_entries(ctx.remote_listing);
    // No match is a success, not an error. The result is posted through the client, so the command
    // ends by way of op_done like other operations.
    if (count == 0) {
        eng_log(ctx, LOG_INFO, "No matching %s found to %s for pattern %s", kind_word(work.folders), verb,
                pattern.c_str());
        follow_up(ctx,
                  client_post_result(ctx.client, {op_done, download ? OP_TRANSFER_NOTHING : OP_DELETE_NOTHING, &ctx},
                                     StepResult::Ok));
        return;
    }
    eng_log(ctx, LOG_INFO, "%d matching %s found to %s for pattern %s. Initiating %s...", count,
            kind_word(work.folders), verb, pattern.c_str(), download ? "download" : "deletion");
    // Both end in op_transfer_done; the operation code passed here tells it which kind of work it
    // was.
    if (download)
        follow_up(ctx, client_start_transfer(
                           ctx.client, {op_transfer_done, OP_TRANSFER, &ctx}, pairs,
                           {.download = ctx.download_rules, .upload = ctx.upload_rules, .verify = work.verify}));
    else
        follow_up(ctx, client_start_delete(ctx.client, {op_transfer_done, OP_DELETE_REMOTE, &ctx}, entries));
}

}  // namespace

void eng_log(const EngineContext& ctx, int category, const char* format, ...) {
    if (!ctx.log_enabled) return;
    va_list args;
    va_start(args, format);
    engine_vlog(ctx.log_cb, ctx.log_user, category, format, args);
    va_end(args);
}

// Sets up a context in storage the caller provides. The settings come before the two clients are
// created because the clients are given the callbacks and the idle limit. The start folders are
// not set here.
EngineContext* eng_init(EngineContext* ctx, LogCallback log_cb, void* log_user, OwnerWakeFn owner_wake,
                        void* owner_wake_user, OwnerWakeFn mail_wake, void* mail_wake_user) {
    ctx->log_enabled = 1;
    ctx->log_cb = log_cb;
    ctx->log_user = log_user;
    ctx->owner_wake = owner_wake;
    ctx->owner_wake_user = owner_wake_user;
    ctx->mail_wake = mail_wake;
    ctx->mail_wake_user = mail_wake_user;
    ctx->passive = true;
    ctx->name_list = false;
    ctx->transfer_mode = TransferMode::Auto;
    ctx->download_rules = DupeRules{};
    ctx->upload_rules = DupeRules{};
    // Stays -1 until the first completion records a status through context_of.
    ctx->last_status = -1;
    ctx->idle_limit = 0;
    sync_state_init(ctx->sync_options);
    ++live_contexts;
    ctx->client = client_create(log_cb, log_user, owner_wake, owner_wake_user, PROTO_FTP, ctx->idle_limit);
    ctx->mail = mail_client_create(log_cb, log_user, mail_wake, mail_wake_user, ctx->idle_limit);
    return ctx;
}

// Makes a context on the heap, to be released with eng_free. Only the start folders are filled in;
// the current ones follow from eng_reset or a finished connect.
EngineContext* eng_create(LogCallback log_cb, void* log_user, OwnerWakeFn wake, void* wake_user, OwnerWakeFn mail_wake,
                          void* mail_wake_user, const std::string& start_local_folder,
                          const std::string& start_remote_folder) {
    auto* ctx = new EngineContext();
    eng_init(ctx, log_cb, log_user, wake, wake_user, mail_wake, mail_wake_user);
    ctx->start_local_folder = start_local_folder;
    ctx->start_remote_folder = start_remote_folder;
    return ctx;
}

// For contexts from eng_create. One that was set up in the caller's own storage with eng_init
// takes eng_destroy alone, which does not delete it.
void eng_free(EngineContext* ctx) {
    if (!ctx) return;
    eng_destroy(ctx);
    delete ctx;
}

void eng_interrupt(EngineContext* ctx) {
    if (!ctx) return;
    client_interrupt(ctx->client);
    mail_client_interrupt(ctx->mail);
}

void eng_set_stop_fd(EngineContext* ctx, int fd) {
    if (!ctx) return;
    ctx->stop.fd = fd;
    // The client has a stop of its own, so it is updated together with the context's.
    if (ctx->client) ctx->client->stop = ctx->stop;
}

void eng_destroy(EngineContext* ctx) {
    if (ctx->client) client_destroy(ctx->client);
    // Cleared so that later calls see that the client is gone: eng_busy then answers false and
    // eng_post returns 1.
    ctx->client = nullptr;
    mail_client_destroy(ctx->mail);
    ctx->mail = nullptr;
    sync_state_free(ctx->sync_options);
    --live_contexts;
}

int eng_live_count() { return live_contexts.load(); }

// Puts folders, key files, proxy and client certificate settings back to their starting state. The
// clients and the last status are not touched.
void eng_reset(EngineContext* ctx) {
    ctx->current_local_folder = ctx->start_local_folder;
    ctx->current_remote_folder = ctx->start_remote_folder;
    for (std::string* s :
         {&ctx->ssh_key_file, &ctx->ssh_key_passphrase, &ctx->proxy_host, &ctx->proxy_user, &ctx->proxy_password,
          &ctx->client_certificate_file, &ctx->client_key_file, &ctx->client_key_passphrase, &ctx->rename_extension}) {
        // The old text is overwritten with zero bytes first, since clear() alone only sets the
        // length to 0 and would leave passwords and passphrases in the buffer.
        s->assign(s->size(), '\0');
        s->clear();
    }
    ctx->client_tls.reset();
    ctx->proxy_port = 0;
}

bool eng_busy(const EngineContext& ctx) { return ctx.client && client_busy(ctx.client); }

// Ends an operation that has no transfer of its own: `done` is queued with the client and gets
// this context as its owner. A non-zero return means that it was not accepted, so the caller must
// not wait for it.
int eng_post(EngineContext& ctx, int op_code, int status, OpCompletionFn done) {
    if (!ctx.client) return 1;
    return client_post_result(ctx.client, {done, op_code, &ctx}, step_result(status));
}

int op_complete(EngineContext* ctx, int status) { return eng_post(*ctx, OP_SCRIPT_COMMAND, status); }

namespace {

// True when a name the script gave names the file of the folder event: its text, or its name below the watched
// folder while that is the current local folder.
bool is_event_file(const EngineContext& ctx, const std::string& name) {
    const EngineContext::EventFile& event = ctx.event_file;
    if (event.absolute.empty()) return false;
    // With /in watched and "a/b.txt" changed, "/in/a/b.txt" matches from anywhere, but "a/b.txt"
    // only while /in is the current local folder; elsewhere the same text means another file.
    return name == event.absolute || (name == event.relative && ctx.current_local_folder == event.folder);
}

// `names` joined below the remote `folder`, each one name as it is: false (logged) for a name no server can take so.
bool remote_names_below(const EngineContext& ctx, std::string folder, const std::vector<std::string>& names,
                        std::string& name) {
    // `folder` grows by one name per round and `name` is replaced only at the end, so the error
    // line still shows the name as it was given.
    std::string why;
    for (const std::string& n : names) {
        if (path_append_remote_component(folder, folder, n, &why) != 0) {
            eng_log(ctx, LOG_ERROR, "ERROR: Cannot upload %s: %s", name.c_str(), why.c_str());
            return false;
        }
    }
    name = std::move(folder);
    return true;
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "/") + n;
    return out;
}

}  // namespace

// Splits an event's path into the watched folder and the names below it: "/in/a/b.txt" with
// "a/b.txt" has its slash at index 11 - 7 - 1 = 3, which gives the folder "/in" and the names "a"
// and "b.txt". The event is built aside and stored last, so a refused one leaves the earlier event
// in place.
void eng_set_event_file(EngineContext* ctx, const std::string& absolute, const std::string& relative) {
    EngineContext::EventFile event;
    if (!ctx || relative.empty() || absolute.size() <= relative.size() ||
        absolute.compare(absolute.size() - relative.size(), relative.size(), relative) != 0 ||
        absolute[absolute.size() - relative.size() - 1] != '/')
        return;
    event.folder = absolute.substr(0, absolute.size() - relative.size() - 1);
    // A file directly below the root, such as "/b.txt", leaves nothing in front of its slash.
    if (event.folder.empty()) event.folder = "/";
    path_normalize_local(event.folder);
    if (event.folder.empty() || event.folder[0] != '/') return;
    // The <= lets a trailing slash produce an empty last name, which then goes through the name
    // check instead of being dropped unnoticed.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        event.names.push_back(relative.substr(start, end - start));
        if (!local_folder_name_ok(event.names.back())) return;
        start = end + 1;
    }
    event.absolute = absolute;
    event.relative = relative;
    ctx->event_file = std::move(event);
}

// The event's file is put together from its stored parts and bypasses the usual path rules, so its
// names stay exactly as reported. Other names are resolved against the current local folder, and
// the result must be absolute.
bool eng_local_path(const EngineContext& ctx, std::string& name) {
    if (is_event_file(ctx, name)) {
        const EngineContext::EventFile& event = ctx.event_file;
        name = (event.folder == "/" ? "/" : event.folder + "/") + joined_names(event.names);
        return true;
    }
    if (path_make_local(name, ctx.current_local_folder) != 0) return false;
    path_remove_dotdot(name);
    return !name.empty() && name[0] == '/';
}

// Opens the folder that directly holds the event's file. A null result has two meanings: the name
// is not the event's file, with *error left alone, or a folder could not be opened.
std::shared_ptr<const LocalFolder> eng_event_folder(const EngineContext& ctx, const std::string& name,
                                                    std::string* error) {
    if (!is_event_file(ctx, name)) return nullptr;
    const EngineContext::EventFile& event = ctx.event_file;
    auto folder = std::make_shared<LocalFolder>();
    if (folder->open(event.folder, false, error) != 0) return nullptr;
    // Goes down one name at a time and stops before the last, which is the file: for "a/b.txt"
    // only "a" is entered.
    for (std::size_t i = 0; i + 1 < event.names.size(); ++i) {
        LocalFolder next;
        if (folder->enter(event.names[i], &next, error) != 0) return nullptr;
        *folder = std::move(next);
    }
    return folder;
}

bool eng_remote_path(const EngineContext& ctx, std::string& name) {
    std::string why;
    // The event's name below the watched folder, given as a remote name, keeps its names as they are.
    const EngineContext::EventFile& event = ctx.event_file;
    if (!event.absolute.empty() && name == event.relative) {
        // An unknown current folder counts as the root.
        std::string folder = ctx.current_remote_folder.empty() ? "/" : ctx.current_remote_folder;
        return remote_names_below(ctx, folder, event.names, name);
    }
    if (path_make_remote(name, ctx.current_remote_folder, &why) == 0) return true;
    eng_log(ctx, LOG_ERROR, "ERROR: %s", why.c_str());
    return false;
}

bool eng_local_path_inside(const EngineContext& ctx, std::string& name) {
    std::string why;
    if (path_make_local_inside(name, ctx.current_local_folder, &why) == 0) return true;
    eng_log(ctx, LOG_ERROR, "ERROR: %s", why.c_str());
    return false;
}

// Unlike eng_remote_path, this keeps the watched folder's path too: that folder is first placed
// below the current remote folder by the usual rules, and then the event's names are added to it
// unchanged.
bool eng_remote_path_inside(const EngineContext& ctx, std::string& name) {
    std::string why;
    if (!is_event_file(ctx, name)) {
        if (path_make_remote_inside(name, ctx.current_remote_folder, &why) == 0) return true;
        eng_log(ctx, LOG_ERROR, "ERROR: %s", why.c_str());
        return false;
    }
    // The event's names go to the server as they are, each one name.
    std::string folder = ctx.event_file.folder;
    if (path_make_remote_inside(folder, ctx.current_remote_folder, &why) != 0) {
        eng_log(ctx, LOG_ERROR, "ERROR: %s", why.c_str());
        return false;
    }
    return remote_names_below(ctx, folder, ctx.event_file.names, name);
}

// Sorts compared entries into the script's four lists: 0 only in the source, 1 only in the
// destination, 2 different, 3 the same. A list the script did not ask for is null and its entries
// are passed over.
void eng_fill_compare_results(EngineContext& ctx, const FileEntryList& compare) {
    for (const FileEntry* e = compare.first; e; e = e->next) {
        int list;
        // The whole value is compared, not single bits, so a combination without a case of its own
        // is left out by the default, whose `continue` moves on to the next entry.
        switch (e->compare_bits) {
            case CMP_BIT_SOURCE_ONLY: list = 0; break;
            case CMP_BIT_DEST_ONLY: list = 1; break;
            case CMP_BIT_DIFFERENT:
            case CMP_BIT_FILE_FOLDER:
            case CMP_BIT_IN_DEST_FOLDER:
            case CMP_BIT_IN_SOURCE_FOLDER:
            case CMP_BIT_FACED_FILE: list = 2; break;
            case CMP_BIT_SAME: list = 3; break;
            default: continue;  // CMP_BIT_SKIPPED: the rules left the file out
        }
        ItemList* target = ctx.compare_results[list];
        if (!target) continue;
        ListItem* item = list_append_item(*target);
        item->pathname = e->full_path;
        item->isfolder = e->type;
        item->name = e->name;
    }
}

// Points into the client's session, so it must not be used after the client is destroyed; null
// without a client.
const FileEntryList* eng_compare_entries(const EngineContext& ctx) {
    return ctx.client ? &ctx.client->session.compare_list : nullptr;
}

// ---------------------------------------------------------------- the operations' ends

namespace {

// The context an operation ended in, which keeps the number of its result as its last status.
EngineContext& context_of(void* owner, StepResult status) {
    // For completions whose owner is the context itself. Those with another owner must take the
    // context out of it first.
    auto& ctx = *static_cast<EngineContext*>(owner);
    ctx.last_status = status_of(status);
    return ctx;
}

// The connect ends with the server's answer to the folder query: asking again would only repeat it.
int folder_query_done(int, void* owner, StepResult status) {
    EngineContext& ctx = context_of(owner, status);
    TransferClient* client = ctx.client;
    ctx.current_local_folder = ctx.start_local_folder;
    if (status == StepResult::Ok && client) {
        ctx.current_remote_folder = client->session.current_remote_folder;
    } else {
        // Tells op_transfer_done not to change back: the start folder assumed here was not
        // confirmed by the server.
        ctx.remote_folder_unknown = 1;
        ctx.current_remote_folder = ctx.start_remote_folder;
    }
    // The client takes the folder only when it exists.
    static_cast<void>(xfer_local_chdir(client, ctx.current_local_folder));
    eng_log(ctx, LOG_INFO, "Remote path: %s", ctx.current_remote_folder.c_str());
    eng_log(ctx, LOG_INFO, "Local  path: %s", ctx.current_local_folder.c_str());
    // The connect itself succeeded, so the command reports Ok even when the folder query failed.
    hand_on(ctx, StepResult::Ok);
    return 0;
}

// The change back into the script's remote folder after a transfer or a delete, the owner of its completion: the
// work's own status, which stays the result when it is a failure.
struct ChangeBack {
    EngineContext* ctx = nullptr;
    StepResult status = StepResult::Ok;
};

// Frees the ChangeBack and chooses the result: a failed transfer followed by a good change back
// still reports the transfer's failure, while a good transfer followed by a failed change reports
// the change's. last_status is set again because context_of recorded the change alone.
int back_in_folder_done(int, void* owner, StepResult status) {
    const std::unique_ptr<ChangeBack> back(static_cast<ChangeBack*>(owner));
    EngineContext& ctx = context_of(back->ctx, status);
    if (back->status != StepResult::Ok) status = back->status;
    ctx.last_status = status_of(status);
    hand_on(ctx, status);
    return 0;
}

}  // namespace

int op_done(int, void* owner, StepResult status) {
    hand_on(context_of(owner, status), status);
    return 0;
}

// A successful connect is not handed on yet: folder_query_done does that once the remote folder is
// settled. A failed one ends here.
int op_connect_done(int, void* owner, StepResult status) {
    EngineContext& ctx = context_of(owner, status);
    TransferClient* client = ctx.client;
    if (status == StepResult::Ok && client) {
        const OpDone done{folder_query_done, OP_FOLDER_QUERY, &ctx};
        // When the client already knows its folder, a ready result is posted instead of a question
        // to the server; both ways end in the same completion.
        follow_up(ctx, client_in_remote_folder(client, client_remote_folder(client))
                           ? client_post_result(client, done, StepResult::Ok)
                           : client_pwd(client, done));
        return 0;
    }
    hand_on(ctx, status);
    return 0;
}

int op_remote_path_done(int, void* owner, StepResult status) {
    EngineContext& ctx = context_of(owner, status);
    if (status == StepResult::Ok && ctx.client) {
        ctx.current_remote_folder = ctx.client->session.current_remote_folder;
        eng_log(ctx, LOG_INFO, "Remote path: %s", ctx.current_remote_folder.c_str());
    }
    hand_on(ctx, status);
    return 0;
}

int op_transfer_done(int op_code, void* owner, StepResult status) {
    EngineContext& ctx = context_of(owner, status);
    TransferClient* client = ctx.client;
    // Back into the script's remote folder, after a failure too (while connected): else the client's folder
    // and the script's differ, and the next command works in the wrong one. A failure stays the result.
    // A connection that is in that folder for certain (a transfer of files of this folder) needs no change.
    if (ctx.remote_folder_unknown == 0 && client && (status == StepResult::Ok || !client_not_connected(client)) &&
        !client_in_remote_folder(client, ctx.current_remote_folder)) {
        auto back = std::make_unique<ChangeBack>(ChangeBack{&ctx, status});
        const int code = op_code == OP_TRANSFER ? OP_CD_AFTER_TRANSFER : OP_CD_AFTER_DELETE;
        const int started = client_cd(client, {back_in_folder_done, code, back.get()}, ctx.current_remote_folder);
        // Only an accepted operation takes over the ChangeBack. If it did not start, the
        // unique_ptr still owns it and follow_up reports the failure.
        if (started == 0) static_cast<void>(back.release());  // the completion frees it
        follow_up(ctx, started);
        return 0;
    }
    hand_on(ctx, status);
    return 0;
}

int op_remote_list_done(int, void* owner, StepResult status) {
    EngineContext& ctx = context_of(owner, status);
    if (status == StepResult::Ok) listing_to_items(ctx);
    // Done after a failure too, so entries of a partial listing do not reach the next command.
    list_free_entries(ctx.remote_listing);
    hand_on(ctx, status);
    return 0;
}

// The owner is a PatternWork, not the context, and is freed when this returns. It must therefore
// come from new and belong to one operation only.
int op_pattern_list_done(int op_code, void* owner, StepResult status) {
    const std::unique_ptr<PatternWork> work(static_cast<PatternWork*>(owner));
    EngineContext& ctx = context_of(work->ctx, status);
    if (ctx.client)
        pattern_selected(ctx, op_code, *work, status);
    else
        hand_on(ctx, status);
    return 0;
}

int op_compare_done(int, void* owner, StepResult status) {
    EngineContext& ctx = context_of(owner, status);
    // The lists are filled before the result is handed on, so the script finds them complete when
    // its command ends.
    if (status == StepResult::Ok && ctx.client) eng_fill_compare_results(ctx, ctx.client->session.compare_list);
    hand_on(ctx, status);
    return 0;
}

}  // namespace engine
