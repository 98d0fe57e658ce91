/*
 * Sets up and ends an engine context, formats its log lines and drives what happens when a client
 * operation completes. Operations are started with op_on_complete as callback and the context as
 * owner, so the context must outlive whatever is pending. A completion records its status, updates
 * the folders or results kept in the context, and then either starts a follow-up operation or
 * hands the status on. When a follow-up starts, its own completion reports to the script later, so
 * that a command is answered once.
 */
#include "engine/engine_context.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/paths.h"
#include "engine/transfer_client.h"
#include "engine/transfer_utils.h"

namespace engine {

namespace {

// Atomic, so contexts may be created and destroyed on different threads without losing a count.
std::atomic<int> live_contexts{0};

// Step 3 of a completion: the status goes to the automation hook or to the script.
void hand_on(EngineContext& ctx, int status) {
    // The hook takes precedence: when it is set the script callback is not called. With neither
    // set, the status remains only in last_status.
    if (ctx.completion_event) {
        ctx.completion_event(status);
        return;
    }
    if (ctx.script_callback) ctx.script_callback(ctx.script_user, 53, status);
}

// A follow-up operation that could not start: the command fails instead of waiting for ever.
void follow_up(EngineContext& ctx, int started) {
    // Started means that a later completion will answer the command, so nothing may be handed on
    // here.
    if (started == 0) return;
    eng_log(ctx, LOG_ERROR, "ERROR: The transfer engine is busy; the operation could not continue");
    hand_on(ctx, 1);
}

}  // namespace

void eng_log(const EngineContext& ctx, int category, const char* format, ...) {
    // Checked before any formatting, so a silent context does not pay for building the text.
    if (!ctx.log_enabled || !ctx.log_cb) return;
    va_list args;
    va_start(args, format);
    char stack[1024];
    va_list copy;
    // The first vsnprintf uses up its argument list. Long messages are formatted a second time, so
    // that pass needs the untouched original.
    va_copy(copy, args);
    int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return;
    }
    // The returned length leaves out the ending zero: 1023 characters fit the stack buffer, while
    // 1024 take the other branch, with a string of 1025 bytes.
    if (static_cast<size_t>(n) < sizeof stack) {
        ctx.log_cb(stack, category, 1, ctx.log_user);
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, args);
        big.pop_back();
        // The text lives only until this call returns, so a log callback that needs it longer must
        // copy it.
        ctx.log_cb(big.c_str(), category, 1, ctx.log_user);
    }
    va_end(args);
}

// The context comes from the caller and is returned as it was given, even if no client could be
// made; eng_post answers 1 for a context without a client.
EngineContext* eng_init(EngineContext* ctx, LogCallback log_cb, void* log_user, OwnerWakeFn owner_wake,
                        void* owner_wake_user, OwnerWakeFn mail_wake, void* mail_wake_user) {
    ctx->log_enabled = 1;
    ctx->log_cb = log_cb;
    ctx->log_user = log_user;
    ctx->owner_wake = owner_wake;
    ctx->owner_wake_user = owner_wake_user;
    ctx->mail_wake = mail_wake;
    ctx->mail_wake_user = mail_wake_user;
    ctx->pasv = 1;
    ctx->nlst = 0;
    ctx->transfer_type = TRANSFER_TYPE_AUTO;
    ctx->download_rules = DupeRules{};
    ctx->upload_rules = DupeRules{};
    // -1 stands until the first completion stores a real status.
    ctx->last_status = -1;
    ctx->idle_limit = 0;
    sync_state_init(ctx->sync_options);
    ++live_contexts;
    // Created last, as it takes the idle limit set above.
    ctx->client = client_create(log_cb, log_user, owner_wake, owner_wake_user, PROTO_FTP, ctx->idle_limit);
    return ctx;
}

// Call once for each eng_init, since every call lowers the live count. The context's own memory
// stays with the caller. Clearing the client pointer makes a later eng_post return 1 instead of
// using a destroyed client.
void eng_destroy(EngineContext* ctx) {
    if (ctx->client) client_destroy(ctx->client);
    ctx->client = nullptr;
    sync_state_free(ctx->sync_options);
    --live_contexts;
}

int eng_live_count() { return live_contexts.load(); }

// Returns to the start folders and forgets keys, passphrases and proxy settings. The client and
// its connection are not touched.
void eng_reset(EngineContext* ctx) {
    ctx->current_local_folder = ctx->start_local_folder;
    ctx->current_remote_folder = ctx->start_remote_folder;
    for (std::string* s : {&ctx->ssh_key_file, &ctx->ssh_key_passphrase, &ctx->proxy_host, &ctx->proxy_user,
                           &ctx->proxy_password, &ctx->client_certificate_file, &ctx->client_key_file,
                           &ctx->client_key_passphrase, &ctx->rename_extension}) {
        // clear() alone only sets the length to 0 and can leave the old characters in the buffer,
        // so they are overwritten first, at the string's full length.
        s->assign(s->size(), '\0');
        s->clear();
    }
    ctx->proxy_port = 0;
}

// Sends a result through the client so that it arrives at op_on_complete like that of a real
// operation. A return of 1 for a missing client means that no completion will follow.
int eng_post(EngineContext& ctx, int op_code, int status) {
    if (!ctx.client) return 1;
    return client_post_result(ctx.client, op_code, op_on_complete, &ctx, status);
}

// OP_SCRIPT_COMMAND has no step of its own in op_on_complete, so the status is just recorded and
// handed on.
int op_complete(EngineContext* ctx, int status) { return eng_post(*ctx, OP_SCRIPT_COMMAND, status); }

// Changes the name in place, also when it returns false. The last test refuses a name that is
// still relative, as happens when the current local folder is itself not absolute.
bool eng_local_path(const EngineContext& ctx, std::string& name) {
    if (path_make_local(name, ctx.current_local_folder) != 0) return false;
    path_remove_dotdot(name);
    return !name.empty() && name[0] == '/';
}


// A case that breaks hands its status on at the end; one that returns has started a follow-up or
// handed on by itself. Keep to one of the two in a new case, or the script gets no answer or two.
int op_on_complete(int op_code, void* owner, int status) {
    auto& ctx = *static_cast<EngineContext*>(owner);
    ctx.last_status = status;
    TransferClient* client = ctx.client;
    switch (op_code) {
        case OP_CONNECT:
            // A successful connect is not reported yet: the server's folder is asked for first,
            // and OP_FOLDER_QUERY answers the command. A failed connect is handed on at once.
            if (status == 0 && client) return follow_up(ctx, client_pwd(client, OP_FOLDER_QUERY, op_on_complete, &ctx)), 0;
            break;
        case OP_FOLDER_QUERY:
            ctx.current_local_folder = ctx.start_local_folder;
            if (status == 0 && client) {
                ctx.current_remote_folder = client->session.current_remote_folder;
            } else {
                // The connection stands even without an answer to the query, so the start folder
                // is assumed and the flag keeps later transfers and deletes from changing back to
                // a folder that was never confirmed.
                ctx.remote_folder_unknown = 1;
                ctx.current_remote_folder = ctx.start_remote_folder;
            }
            xfer_local_chdir(ctx.current_local_folder, client);
            eng_log(ctx, LOG_INFO, "Remote path: %s", ctx.current_remote_folder.c_str());
            eng_log(ctx, LOG_INFO, "Local  path: %s", ctx.current_local_folder.c_str());
            // Reports 0 even after a failed query, because the command being answered is the
            // connect, which succeeded.
            hand_on(ctx, 0);
            return 0;
        case OP_SET_REMOTE_PATH:
            if (status == 0 && client) {
                ctx.current_remote_folder = client->session.current_remote_folder;
                eng_log(ctx, LOG_INFO, "Remote path: %s", ctx.current_remote_folder.c_str());
            }
            break;
        case OP_TRANSFER:
        case OP_DELETE_REMOTE:
            // After a successful transfer or delete the client is sent back to the context's
            // remote folder, and the script then gets the status of that folder change. A failure,
            // or an unknown folder, skips this and is handed on directly.
            if (status == 0 && ctx.remote_folder_unknown == 0 && client) {
                int code = op_code == OP_TRANSFER ? OP_CD_AFTER_TRANSFER : OP_CD_AFTER_DELETE;
                return follow_up(ctx, client_cd(client, ctx.current_remote_folder, code, op_on_complete, &ctx)), 0;
            }
            break;
        case OP_GET_MODTIME:
        case OP_GET_SIZE: {
            // A reference to the pointer field, so that setting it to null below clears the field
            // in the context. The string it points to must stay valid until this completion; after
            // a failure it is left empty.
            std::string*& result = op_code == OP_GET_MODTIME ? ctx.modtime_result : ctx.size_result;
            if (result) {
                result->clear();
                if (status == 0 && client)
                    *result = op_code == OP_GET_MODTIME ? client->session.modtime_result : client->session.size_result;
            }
            result = nullptr;
            break;
        }
        // These codes need no work here beyond passing on their status. A new operation must be
        // added to this list or get its own case, since the default answers nobody and its command
        // would wait for ever.
        case OP_DISCONNECT: case OP_SET_LOCAL_PATH: case OP_GET_LOCAL_LIST: case OP_PASV: case OP_RUN_PROGRAM:
        case OP_RUN_GPG: case OP_TRANSFER_TYPE: case OP_DUPE_RULES: case OP_MAKE_REMOTE_FOLDER:
        case OP_MAKE_LOCAL_FOLDER: case OP_DELETE_LOCAL: case OP_RENAME_REMOTE: case OP_RENAME_LOCAL:
        case OP_MOVE_LOCAL: case OP_COPY_LOCAL: case OP_REGEX_MATCH: case OP_WILDCARD_MATCH:
        case OP_LOAD_PRIVATE_KEY: case OP_LOAD_CERTIFICATE: case OP_HTTP_PROXY: case OP_NLST:
        case OP_GET_TIMESTAMP: case OP_GET_ENV_VAR: case OP_REGEX_REPLACE: case OP_GET_COMPUTER_NAME:
        case OP_MESSAGE_BOX: case OP_ARCHIVE: case OP_WAIT_SECONDS: case OP_CUSTOM_COMMAND: case OP_MAIL_CREATE:
        case OP_MAIL_SEND: case OP_SCRIPT_COMMAND: case OP_CD_AFTER_TRANSFER: case OP_CD_AFTER_DELETE:
        case OP_READ_REGISTRY: case OP_MAIL_ADD_LINE: case OP_MAIL_ADD_FILE: case OP_SYNC_RUN:
        case OP_GET_USER_NAME: case OP_PGP_IMPORT: case OP_PGP_EXPORT: case OP_PGP_ENCRYPT: case OP_PGP_DECRYPT:
        case OP_LIST_COMPARE: case OP_FORMAT_TIMESTAMP: case OP_LIST_APPEND: case OP_MAIL_GET: case OP_TIME_SKEW:
        case OP_LOAD_LIST: case OP_SAVE_LIST: case OP_LIST_SORT: case OP_AUTOMATION_1060: case OP_AUTOMATION_1061:
        case OP_ERROR_LIMIT: case OP_DISABLE_SIZE_CHECK: case OP_TRANSFER_NOTHING: case OP_DELETE_NOTHING:
        case OP_FORMAT_FILENAME:
            break;
        default:
            // An unknown code completes nothing.
            return 0;
    }
    hand_on(ctx, status);
    return 0;
}

}  // namespace engine
