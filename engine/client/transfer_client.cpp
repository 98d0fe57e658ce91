/*
 * Runs a client's operations one at a time over a control socket and, where the protocol asks for
 * one, a data socket. A starter records the caller's completion in the current frame and then
 * hands over to the protocol table, a multi-file engine or a posted result. A start that fails is
 * forgotten and returns 1; one that succeeds ends in client_deliver. An operation can push
 * sub-operations onto a stack of frames, with client_frame giving the top one. Completions and
 * continuations are taken out of their frame before they are called, because they may start the
 * next step at once.
 */
#include "engine/client/transfer_client.h"
#include "base/password_protect.h"

#include "base/paths.h"
#include "engine/client/protocol_ops.h"

#include <openssl/crypto.h>

#include "engine/net/async_socket.h"
#include "engine/net/socket_manager.h"
#include "engine/client/transfer_streams.h"
#include "engine/client/op_hand_off.h"
#include "engine/client/remote_tree_list.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_utils.h"

namespace engine {

namespace {

// Event of the empty step's continuation.
constexpr int EV_POSTED_DONE = 1007;

void wipe(std::string& secret) { pw_wipe(secret); }

// Records the caller's operation; false (and nothing recorded) while another one is pending.
bool begin(TransferClient* client, const OpDone& done) {
    // A recorded completion is what marks the client busy, so done.completion must not be null:
    // the client would look idle while the operation runs. The whole frame is replaced, which also
    // drops any call or continuation left in it.
    if (client_busy(client)) return false;
    client_frame(client) = ClientFrame{done.completion, done.op, done.owner};
    return true;
}

// Forgets a recorded operation that will not start: 1.
int forget(TransferClient* client) {
    client_frame(client) = ClientFrame{};
    return 1;
}

// Completes the operation with `status` through the owner's completion queue, without a hop through the socket's
// worker; on refusal the operation is forgotten.
int post_result(TransferClient* client, StepResult status) {
    if (sock_post_result(client->control, client_request_done, EV_POSTED_DONE, client->wake, client->wake_user, client,
                         status) == 0)
        return 0;
    return forget(client);
}

// Hands a recorded operation to the protocol: `call` runs the table entry. Operations that need the server
// refuse at once when the client is not connected.
enum class Needs { Nothing, Server };
template <class Call>
int run(TransferClient* client, Needs needs, Call call) {
    // The table is tested first because the call below dereferences it. Each refusal goes through
    // forget, so a 1 leaves the client free for the next operation.
    if (!client->ops) return forget(client);
    if (needs == Needs::Server && client_not_connected(client)) return forget(client);
    return call(*client->ops) == 0 ? 0 : forget(client);
}

AsyncSocket* add_socket(TransferClient* client, SocketWorker** worker) {
    const SocketLog log{client->log_cb, client->log_user};
    AsyncSocket* socket = sock_manager_add_socket(client->manager, worker, SOCK_MODE_PLAIN, 0, xfer_on_receive,
                                                  xfer_on_send, xfer_on_idle, &log);
    if (!socket) return nullptr;
    socket->settings = &client->session;
    if (client->idle_limit) socket->wait_limit_ms = static_cast<int>(client->idle_limit);
    return socket;
}

}  // namespace

// ---------------------------------------------------------------- life cycle

void client_session_init(ClientSession& session) {
    TransferClient* client = session.client;
    LogCallback log_cb = session.log_cb;
    void* log_user = session.log_user;
    // Only the back pointer and the two log fields survive. The rest returns to its defaults,
    // including the protocol id and the protocol's state, which is why client_create_with_ops sets
    // those after this call.
    session = ClientSession();
    session.client = client;
    session.log_cb = log_cb;
    session.log_user = log_user;
}

void client_session_free(ClientSession& session) {
    // The secrets are wiped here because freeing the strings with the client could leave their
    // characters in memory.
    wipe(session.password);
    wipe(session.ssh_key_passphrase);
    wipe(session.proxy.password);
    session.interaction = nullptr;
}

TransferClient* client_create_with_ops(const ProtocolOps* ops, LogCallback log_cb, void* log_user, OwnerWakeFn wake,
                                       void* wake_user, Protocol protocol_id, uint32_t idle_limit) {
    auto* client = new TransferClient();
    client->log_cb = log_cb;
    client->log_user = log_user;
    client->session.client = client;
    client->session.log_cb = log_cb;
    client->session.log_user = log_user;
    client_session_init(client->session);
    client->session.protocol_id = protocol_id;
    client->ops = ops;
    if (client->ops) client->session.protocol_state = client->ops->make_state();
    client->wake = wake;
    client->wake_user = wake_user;
    client->idle_limit = idle_limit;
    client->manager = sock_manager_acquire(SOCK_MANAGER_TRANSFER, log_cb, log_user);
    client->control = add_socket(client, &client->control_worker);
    const bool data_socket = client->ops && client->ops->data_socket;
    if (client->control && data_socket) client->data = add_socket(client, &client->data_worker);
    // client_destroy tests each pointer, so it can take down a half-built client and release the
    // manager acquired above.
    if (!client->control || (data_socket && !client->data)) {
        client_destroy(client);
        return nullptr;
    }
    return client;
}

void client_destroy(TransferClient* client) {
    if (!client) return;
    // The sockets go first, while the manager is still held and the session that their settings
    // point to still exists. The manager is released only if it was acquired, which keeps the two
    // calls paired.
    if (client->control) sock_manager_remove_socket(client->control_worker, client->manager, client->control);
    if (client->data) sock_manager_remove_socket(client->data_worker, client->manager, client->data);
    if (client->manager) sock_manager_release(SOCK_MANAGER_TRANSFER);
    client_session_free(client->session);
    delete client;
}

SocketManager* client_socket_manager() { return sock_manager_get(SOCK_MANAGER_TRANSFER); }

void client_run_completions() {
    if (SocketManager* manager = client_socket_manager()) sock_manager_run_completions(manager);
}

// ---------------------------------------------------------------- what hosts read and set

Protocol client_protocol(const TransferClient* client) { return client->session.protocol_id; }
const std::string& client_remote_folder(const TransferClient* client) { return client->session.current_remote_folder; }
const std::string& client_local_folder(const TransferClient* client) { return client->session.current_local_folder; }
int client_local_chdir(TransferClient* client, const std::string& folder) { return xfer_local_chdir(client, folder); }

std::string client_local_path(const TransferClient* client, const std::string& name) {
    std::string path = name;
    xfer_local_path_join(path, client->session.current_local_folder);
    return path;
}

// path_join_remote changes its first argument in place, so it gets a copy of the name. client_cd,
// client_mkdir and client_rename resolve their names here, since their table entries expect
// absolute paths.
std::string client_remote_path(const TransferClient* client, const std::string& name) {
    std::string path = name;
    path_join_remote(path, client->session.current_remote_folder);
    return path;
}

int client_local_list(const TransferClient* client, FileEntryList& out) {
    return xfer_local_list(out, client->session.current_local_folder, 0, "");
}

bool client_passive(const TransferClient* client) { return client->session.passive; }
void client_set_passive(TransferClient* client, bool passive) { client->session.passive = passive; }
void client_set_name_list(TransferClient* client, bool name_list) { client->session.name_list = name_list; }
void client_set_transfer_mode(TransferClient* client, TransferMode mode) { client->session.transfer_mode = mode; }

void client_log(const ClientSession& session, int whole_line, const std::string& text, int category) {
    if (session.log_enabled == 1) engine_log_text(session.log_cb, session.log_user, category, text, whole_line);
}

void client_set_proxy(ClientSession& session, const std::string& host, int type, const std::string& user, int port,
                      const std::string& password) {
    ProxySettings& proxy = session.proxy;
    proxy.enabled = true;
    proxy.type = type;
    proxy.host = host;
    proxy.port = port;
    proxy.user = user;
    // Wiped first, because the assignment may free the old buffer with the former password still
    // in it.
    wipe(proxy.password);
    proxy.password = password;
}

// ---------------------------------------------------------------- the current operation

bool client_busy(const TransferClient* client) { return client_frame(client).completion != nullptr; }

void client_interrupt(TransferClient* client) {
    // An idle client is left alone, or the interrupt could stay on its sockets and hit the
    // operation started next. For a running one, client_deliver clears it at the end.
    if (!client || !client_busy(client)) return;
    if (client->control) sock_interrupt(client->control);
    if (client->data) sock_interrupt(client->data);
}

namespace {

// An SSH session cannot go on once the server has closed or reset the connection, also one that ended while
// no command ran. (An FTP server's last reply before it closed is still read by the next command.)
bool session_ended(AsyncSocket* control) { return control->mode == SOCK_MODE_SSH && sock_peer_closed(control); }

}  // namespace

bool client_connected(const TransferClient* client) {
    // A client whose connect never started holds a fresh, unconnected socket.
    return client->control && !client->session.host.empty() && sock_is_open(client->control) &&
           !session_ended(client->control);
}

bool client_not_connected(TransferClient* client) {
    if (client_connected(client)) return false;
    // client_connected has just failed although these three tests hold, which leaves session_ended
    // as the reason. Once the socket is closed the open test fails, so later calls log only the
    // second message.
    if (client->control && !client->session.host.empty() && sock_is_open(client->control)) {
        // The session ended while no command ran: said once, and the connection closed.
        client_log(client->session, 1, "Network Error - Connection to server was dropped", LOG_ERROR);
        sock_close(client->control);
    }
    client_log(client->session, 1, "ERROR: Not connected to a server", LOG_ERROR);
    return true;
}

int client_post_step(TransferClient* client, SockStepFn step, OpCompletionFn continuation, int event) {
    return sock_post_step(client->control, step, continuation, event, client->wake, client->wake_user, client);
}

int client_post_call(TransferClient* client, SockStepFn step, std::shared_ptr<ClientCall> call,
                     OpCompletionFn continuation, int event) {
    // The record is in the frame before the step is posted, so the step finds it however soon it
    // runs. A failed post leaves it there until forget or client_deliver clears it.
    client_frame(client).call = std::move(call);
    return client_post_step(client, step, continuation, event);
}

namespace {

// The completion of a step posted with a continuation: the running operation goes on with it.
int continue_operation(int, void* owner, StepResult status) {
    auto* client = static_cast<TransferClient*>(owner);
    // Moved out and the slot emptied before the call, because the continuation may post the next
    // step and store its own continuation in this same slot. Clearing afterwards would lose that
    // one, and the operation would not go on.
    const ClientContinuation continuation = std::move(client_frame(client).continuation);
    client_frame(client).continuation = ClientContinuation();
    continuation(client, status);
    return 0;
}

// Keeps `continuation` for the step `post` posts; forgotten when the step could not be posted.
template <class Post>
int post_with(TransferClient* client, ClientContinuation continuation, Post post) {
    // Stored before posting, since the step's completion looks for it here. A frame has one slot:
    // a second step posted with a continuation before the first has completed would replace it.
    client_frame(client).continuation = std::move(continuation);
    if (post() == 0) return 0;
    client_frame(client).continuation = ClientContinuation();
    return 1;
}

}  // namespace

int client_post_step(TransferClient* client, SockStepFn step, ClientContinuation continuation) {
    return post_with(client, std::move(continuation),
                     [&] { return client_post_step(client, step, continue_operation, CLIENT_EV_NONE); });
}

int client_post_call(TransferClient* client, SockStepFn step, std::shared_ptr<ClientCall> call,
                     ClientContinuation continuation) {
    client_frame(client).call = std::move(call);
    return client_post_step(client, step, std::move(continuation));
}

// Calls the continuation with Ok from the owner's completion queue, without running a step on the
// socket. The tree listing uses it when the client is already in the wanted folder, so that its
// machine does not call itself directly.
int client_post_yield(TransferClient* client, ClientContinuation continuation) {
    return post_with(client, std::move(continuation), [&] {
        return sock_post_result(client->control, continue_operation, CLIENT_EV_NONE, client->wake, client->wake_user,
                                client, StepResult::Ok);
    });
}

void client_deliver(TransferClient* client, StepResult status) {
    // An interrupt ends with the operation it was asked for.
    if (client->control) sock_interrupt_clear(client->control);
    if (client->data) sock_interrupt_clear(client->data);
    // What belongs to the ending operation is cleared before op_hand_off, because the completion
    // may start the next one and fill the same fields. In a pushed frame the completion is
    // pop_operation, so this path also ends a sub-operation and resumes the one below. Do not use
    // the frame after the hand-off.
    ClientFrame& frame = client_frame(client);
    frame.call.reset();
    client->session.interaction = nullptr;
    op_hand_off(frame.completion, frame.op_code, frame.owner, status);
}

// ---------------------------------------------------------------- starters

int client_connect(TransferClient* client, const OpDone& done, const ConnectTarget& target) {
    ClientSession& s = client->session;
    // Plain FTP is tested apart; the others are accepted as a range, so a protocol whose enum
    // value lies outside PROTO_SFTP to PROTO_FTPS_IMPLICIT is refused. Refusing before begin
    // leaves nothing to forget.
    if (s.protocol_id != PROTO_FTP && (s.protocol_id < PROTO_SFTP || s.protocol_id > PROTO_FTPS_IMPLICIT)) return 1;
    if (!begin(client, done)) return 1;
    s.host = target.host;
    s.port = target.port;
    s.user = target.user;
    wipe(s.password);
    s.password = target.password;
    s.interaction = target.interaction;
    // The root is only an assumption here: with the certain flag off, client_in_remote_folder
    // answers false even for the root.
    s.current_remote_folder = "/";
    s.remote_folder_certain = false;
    return run(client, Needs::Nothing, [client](const ProtocolOps& ops) { return ops.connect(client); });
}

int client_disconnect(TransferClient* client, const OpDone& done) {
    if (!begin(client, done)) return 1;
    return run(client, Needs::Nothing, [client](const ProtocolOps& ops) { return ops.disconnect(client); });
}

int client_pwd(TransferClient* client, const OpDone& done) {
    if (!begin(client, done)) return 1;
    return run(client, Needs::Server, [client](const ProtocolOps& ops) { return ops.pwd(client); });
}

int client_cd(TransferClient* client, const OpDone& done, const std::string& path) {
    if (!begin(client, done)) return 1;
    PathCall call{client_remote_path(client, path)};
    return run(client, Needs::Server, [&](const ProtocolOps& ops) { return ops.cd(client, std::move(call)); });
}

int client_mkdir(TransferClient* client, const OpDone& done, const std::string& name) {
    if (!begin(client, done)) return 1;
    PathCall call{client_remote_path(client, name)};
    return run(client, Needs::Server, [&](const ProtocolOps& ops) { return ops.mkdir(client, std::move(call)); });
}

int client_rename(TransferClient* client, const OpDone& done, const RenamePaths& paths) {
    if (!begin(client, done)) return 1;
    RenameCall call{client_remote_path(client, paths.from), client_remote_path(client, paths.to)};
    return run(client, Needs::Server, [&](const ProtocolOps& ops) { return ops.rename(client, std::move(call)); });
}

int client_custom_command(TransferClient* client, const OpDone& done, const std::string& text) {
    if (!begin(client, done)) return 1;
    return run(client, Needs::Server, [&](const ProtocolOps& ops) {
        return ops.custom_command(client, RequestCall{text, {}});
    });
}

int client_get_size(TransferClient* client, const OpDone& done, const std::string& name, std::string* size) {
    if (!begin(client, done)) return 1;
    // Emptied first, so after a failed request the string does not show an old answer. The pointer
    // travels in the call record, so the string must live until the completion; null is accepted.
    if (size) size->clear();
    return run(client, Needs::Server, [&](const ProtocolOps& ops) {
        return ops.get_size(client, RequestCall{name, {}, size});
    });
}

int client_get_mtime(TransferClient* client, const OpDone& done, const std::string& name, std::string* time) {
    if (!begin(client, done)) return 1;
    if (time) time->clear();
    return run(client, Needs::Server, [&](const ProtocolOps& ops) {
        return ops.get_mtime(client, RequestCall{name, {}, time});
    });
}

bool client_in_remote_folder(const TransferClient* client, const std::string& folder) {
    return client->session.remote_folder_certain && client->session.current_remote_folder == folder;
}

int client_post_result(TransferClient* client, const OpDone& done, StepResult status) {
    if (!begin(client, done)) return 1;
    return post_result(client, status);
}

int client_list_folder(TransferClient* client, const OpDone& done, FileEntryList* target) {
    if (!client || !begin(client, done)) return 1;
    return run(client, Needs::Server, [client, target](const ProtocolOps& ops) { return ops.list(client, target); });
}

int client_start_transfer(TransferClient* client, const OpDone& done, const TransferPairList& pairs,
                          const TransferRules& rules) {
    if (!begin(client, done)) return 1;
    // The table itself is not used here: run checks it and the connection, and forgets the
    // operation when the engine does not start. The lambda can hold references because run calls
    // it before returning.
    return run(client, Needs::Server, [&](const ProtocolOps&) { return xfer_start_transfer(client, pairs, rules); });
}

int client_start_delete(TransferClient* client, const OpDone& done, const FileEntryList& entries) {
    if (!begin(client, done)) return 1;
    return run(client, Needs::Server, [&](const ProtocolOps&) { return xfer_start_delete(client, entries); });
}

int client_start_list(TransferClient* client, const OpDone& done, int depth, FileEntryList* target) {
    if (!client || !begin(client, done)) return 1;
    // Depth 1 lists the start folder alone: the level counter goes from 0 to 1, reaches the limit
    // and stops. With 2 the folders found there are listed as well, and 0 means
    // LIST_DEPTH_UNLIMITED, 999.
    return run(client, Needs::Server,
               [&](const ProtocolOps&) { return client_list_engine_begin(client, depth, target); });
}

int client_start_operation(TransferClient* client, const OpDone& done, bool needs_server,
                           const std::function<int()>& start) {
    if (!client || !begin(client, done)) return 1;
    // Without the server, start runs even when the client has no protocol table, because run is
    // bypassed. The result means the same either way: 0 promises a completion, and anything else
    // forgets the operation.
    if (!needs_server) return start() == 0 ? 0 : forget(client);
    return run(client, Needs::Server, [&](const ProtocolOps&) { return start(); });
}

void client_push_call(TransferClient* client, ClientContinuation continuation,
                      std::function<int(const ProtocolOps&)> call) {
    // The call can be held by reference because client_push_operation runs start before it
    // returns. When the table or the call is missing or the entry refuses, client_deliver ends the
    // new frame with Failed, so the continuation still hears of it.
    const ClientContinuation start([&call](TransferClient* c, StepResult) {
        if (!c->ops || !call || call(*c->ops) != 0) client_deliver(c, StepResult::Failed);
    });
    (void)client_push_operation(client, std::move(continuation), start);
}

// ---------------------------------------------------------------- the ends of single requests

int client_request_done(int, void* owner, StepResult status) {
    client_deliver(static_cast<TransferClient*>(owner), status);
    return 0;
}

int client_answer_done(int, void* owner, StepResult status) {
    auto* client = static_cast<TransferClient*>(owner);
    // The answer is copied before client_deliver, which drops the call record and then runs the
    // completion that may read the result. On a failure nothing is copied.
    if (const RequestCall* call = client_call<RequestCall>(client); call && call->result && status == StepResult::Ok)
        *call->result = call->answer;
    client_deliver(client, status);
    return 0;
}

// ---------------------------------------------------------------- operation stack

namespace {

// The end of a pushed sub-operation (its frame's completion): the frame below runs again and goes on with its
// continuation.
int pop_operation(int, void* owner, StepResult status) {
    auto* client = static_cast<TransferClient*>(owner);
    if (client->depth == 0) return 1;
    // The finished frame is emptied while depth still points at it; after the decrement
    // client_frame is the waiting operation's. A failed sub-operation does not end that operation
    // by itself: its continuation gets the status and decides.
    client->frames[client->depth] = ClientFrame{};
    --client->depth;
    const ClientContinuation continuation = std::move(client_frame(client).continuation);
    client_frame(client).continuation = ClientContinuation();
    if (continuation) continuation(client, status);
    return 0;
}

}  // namespace

int client_push_operation(TransferClient* client, ClientContinuation continuation, const ClientContinuation& start,
                          std::shared_ptr<ClientCall> record) {
    // The test precedes the increment, so the deepest frame used is frames[CLIENT_STACK_DEPTH],
    // and the array needs one entry more than that constant. A return of 1 means the current
    // operation has already ended with Failed, so the caller must not deliver it again.
    if (client->depth >= CLIENT_STACK_DEPTH) {
        // Nothing would ever complete the sub-operation: end the current operation with a failure instead.
        client_log(client->session, 1, "ERROR: Too many nested operations", LOG_ERROR);
        client_deliver(client, StepResult::Failed);
        return 1;
    }
    client_frame(client).continuation = std::move(continuation);
    // The sub-operation starts without a call in hand; the one below keeps its own.
    ++client->depth;  // before the start, so that a start that nests at once takes the next frame
    // A recorded pop_operation also keeps client_busy true while the sub-operation runs, so a
    // starter called meanwhile is refused.
    client_frame(client) = ClientFrame(pop_operation, 0, client, std::move(record));
    // The start may finish the sub-operation at once, which pops its frame and runs the
    // continuation before this call returns, so nothing after it may rely on the frame.
    start(client, StepResult::Ok);
    return 0;
}

}  // namespace engine
