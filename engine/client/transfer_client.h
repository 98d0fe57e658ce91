// The transfer client: the engine's one protocol client per engine context (and per console shell).
//
// It owns the ClientSession (the connection's settings, the client's settings and the protocol's own state), a
// control and a data AsyncSocket, the current operation and a two-deep stack for sub-operations. Its starters are
// the only way the engine begins a network operation: each refuses with 1 while an operation is pending, else
// records the caller's completion (function, operation code, owner) and hands the operation's arguments to the
// protocol's entry (protocol_ops.h), which posts the first step with them in a record of their own - the record
// of its call (client_post_call) or the job record of a multi-file driver - and returns 0. When the operation
// ends the client clears the current operation and then calls the completion on the owner thread (the thread
// that drains the transfer socket manager), so a completion may start the next operation at once.
//
// What a step ends with travels as a StepResult (base/step_result.h) through every continuation - the
// completions of the steps, the sub-operations' continuations, the machines - up to the operation's completion;
// the number its caller sees is made there, at the caller's end of the operation.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/engine_log.h"
#include "base/event_machine.h"
#include "base/file_hash.h"
#include "base/records.h"
#include "base/stop_request.h"
#include "engine/api/client.h"
#include "engine/net/async_socket.h"

namespace engine {

struct AsyncSocket;
struct SocketManager;
struct SocketWorker;
struct TlsContext;

struct TransferClient;
struct ProtocolOps;
struct FileJob;

// What an operation goes on with when its step or its sub-operation ends: a machine and the event it goes on
// at, of the machine's own event type - machine(event, client, what the step ended with) - or, where no machine
// is, any function of (client, result).
class ClientContinuation {
public:
    ClientContinuation() = default;
    template <class Event>
    ClientContinuation(void (*machine)(Event, TransferClient*, StepResult), Event event)
        : run_([machine, event](TransferClient* client, StepResult result) { machine(event, client, result); }) {}
    explicit ClientContinuation(std::function<void(TransferClient*, StepResult)> run) : run_(std::move(run)) {}

    explicit operator bool() const { return static_cast<bool>(run_); }
    void operator()(TransferClient* client, StepResult result) const { run_(client, result); }

private:
    std::function<void(TransferClient*, StepResult)> run_;
};

// Sub-operations that may stand on an operation at once; a push beyond them is refused.
constexpr int CLIENT_STACK_DEPTH = 2;

// The state a protocol keeps in a client's session beyond what every protocol shares (FtpState for
// FTP and FTPS); made by the protocol's table when the client is created.
struct ProtocolState {
    virtual ~ProtocolState() = default;
};

// The work state of an operation built over the protocol's operations (a synchronisation run, a recursive
// listing), made by that operation when it starts and dropped when it ends.
struct RunState {
    virtual ~RunState() = default;
};

// The HTTP proxy that a connect goes through (SFTP).
struct ProxySettings {
    bool enabled = false;
    int type = 201;  // HTTP CONNECT
    std::string host;
    int port = 80;
    std::string user;
    std::string password;
};

// The arguments of one call, one record per kind. The operation that makes the call holds its record while the
// call's step runs (client_post_call); the step reads its arguments there and leaves its answer there, so no
// operation sees another one's arguments and a finished call's answer is read from its own record.
struct PathCall {  // a folder change, a folder made or removed, a file deleted, the kind of an entry
    std::string path;
};
struct RenameCall {  // a rename: `from` gets the name `to`
    std::string from;
    std::string to;
};
struct SetTimeCall {  // a remote file's (or folder's) modification time
    std::string path;
    FileTime time = 0;
};
struct RequestCall {  // a single request (a custom command, a resume offset, a size, time or hash query)
    std::string argument;
    std::string answer;             // what the server answered, where the request asks for a value
    std::string* result = nullptr;  // the caller's copy of the answer (client_get_size, client_get_mtime): set
                                    // when the request succeeds, left empty when it fails
};
// A listing of the folder the connection is in.
struct ListingCall {
    FileEntryList* target = nullptr;  // where the entries go
    int insert_mode = 0;              // 1: new entries at the head
    std::string local_folder{};       // when set: each entry's local path names it in that folder
    std::uint32_t state_bits = 0;     // added to the state of every new entry
    bool resolve_links = true;        // false: entries keep what the server listed (deletes)
    // The listing's work on the way: the new links, asked about one by one, and a failure seen before they are.
    std::vector<FileEntry*> links{};
    std::size_t link_index = 0;
    int failed = 0;
};
struct FileCall {  // one file of a multi-file transfer, the file in hand of the driver's job (file_job.h)
    std::shared_ptr<FileJob> job;
    // The data state of the protocol's step that moves the file's data: made, read and typed by that step alone,
    // and gone with the call.
    std::shared_ptr<void> io{};
};
using ClientCall = std::variant<std::monostate, PathCall, RenameCall, SetTimeCall, RequestCall, ListingCall, FileCall>;

// What every protocol's operations share: their answers, the connection's address and
// credentials, the client's settings and the per-protocol state.
struct ClientSession {
    TransferClient* client = nullptr;  // the client that embeds this session
    Protocol protocol_id = PROTO_FTP;

    // The connection.
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string account;             // sent with "ACCT" when an FTP server asks for one
    std::string ssh_key_file;        // SFTP public-key authentication
    std::string ssh_key_passphrase;  //
    // FTPS: the TLS context holding this client's certificate, shared by its control and data connections;
    // null without a client certificate (the process's context then serves).
    std::shared_ptr<TlsContext> tls_context;
    ProxySettings proxy;
    InteractionCallback interaction;  // set by client_connect; cleared when any operation completes

    // Folders, and the answers of the running operation.
    std::string current_remote_folder;
    // True while current_remote_folder is the server's own answer and nothing sent since can have moved the
    // connection's folder or renamed or removed it: changing into that folder again then needs no round trip.
    bool remote_folder_certain = false;
    std::string current_local_folder;
    StepResult posted_result = StepResult::Ok;  // what a step posted by a test finishes with
    FileEntryList compare_list;  // entries of the last compare run, each with its compare bits
    // True while a synchronisation run transfers: the per-file transfers then skip the duplicate-file queries
    // (the run forces overwriting), and every file they write is put in place whole or not at all.
    bool run_flag = false;
    std::unique_ptr<RunState> run_state;  // the work of the operation in hand that keeps one
    std::unique_ptr<RunState> job;        // the job record of a multi-file transfer or delete (transfer_driver.h)

    // Settings that every connect copies from the engine context; each protocol reads what applies to it.
    // FTP: passive data connections ("PASV") or active ones ("PORT"); name lists ("NLST") or full listings
    // ("LIST"); how files go (ASCII or binary).
    bool passive = true;
    bool name_list = false;
    TransferMode transfer_mode = TransferMode::Auto;
    std::string rename_suffix = ".fbak";
    int time_skew = 0;    // seconds of tolerance when file times are compared
    int error_limit = 0;  // failed files a multi-file transfer tolerates
    int error_count = 0;  // failed files tolerated so far; never reset while the client lives

    int log_enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;

    std::unique_ptr<ProtocolState> protocol_state;  // the protocol's own part (FtpState)
};

// One operation on the client's stack.
struct ClientFrame {
    ClientFrame() = default;
    ClientFrame(OpCompletionFn done, int op, void* by, std::shared_ptr<ClientCall> started_with = nullptr)
        : completion(done), op_code(op), owner(by), record(std::move(started_with)) {}

    // Who hears of its end: the starter's caller, or for a pushed sub-operation the stack, which goes back to the
    // frame below and runs that frame's continuation.
    OpCompletionFn completion = nullptr;
    int op_code = 0;
    void* owner = nullptr;
    // The record of the call it has in hand (client_post_call): read by the call's step on the worker thread,
    // dropped when the operation ends. Shared with a caller that reads the answer itself.
    std::shared_ptr<ClientCall> call;
    // The record a pushed sub-operation was started with (a listing's), held for its whole life while the calls
    // of its steps come and go (client_operation_call).
    std::shared_ptr<ClientCall> record;
    // What it goes on with when the step it posted, or the sub-operation it pushed, ends.
    ClientContinuation continuation;
};

struct TransferClient {
    int log_enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;
    ClientSession session;
    const ProtocolOps* ops = nullptr;  // the protocol's operations; null: the protocol is not in this build

    // The operation stack: frames[0] holds the operation a starter began (its completion null: the client is
    // idle), frames[1..depth] the sub-operations pushed on it; frames[depth] is the one that runs.
    std::array<ClientFrame, CLIENT_STACK_DEPTH + 1> frames{};
    int depth = 0;

    OwnerWakeFn wake = nullptr;
    void* wake_user = nullptr;
    uint32_t idle_limit = 0;  // milliseconds a step may wait for the server; 0 = the socket layer's default
    // The host's stop of local work that runs on the owner thread (the hash of a verified transfer); given by
    // the engine context (eng_set_stop_fd).
    StopRequest stop;

    SocketManager* manager = nullptr;
    AsyncSocket* control = nullptr;
    SocketWorker* control_worker = nullptr;
    AsyncSocket* data = nullptr;  // only when the protocol's table asks for one (FTP)
    SocketWorker* data_worker = nullptr;
};

// Life cycle (client_create, client_destroy: engine/api/client.h).
void client_session_init(ClientSession& session);
// Frees the session's work state and wipes its secrets.
void client_session_free(ClientSession& session);
void client_log(const ClientSession& session, int whole_line, const std::string& text, int category);
void client_set_proxy(ClientSession& session, const std::string& host, int type, const std::string& user, int port,
                      const std::string& password);
// The transfer socket manager (null while no client lives); client_run_completions drains it.
SocketManager* client_socket_manager();

// The starters are declared in engine/api/client.h.

// For starters that need the server: when the control connection is not open, logs
// "ERROR: Not connected to a server" and returns true (the starter then refuses with 1, so the
// command fails at once instead of waiting on a connection that is gone).
[[nodiscard]] bool client_not_connected(TransferClient* client);
// True when the connection is in `folder` for certain (as the server last answered, nothing since that can
// have moved or removed it): changing into it would change nothing.
bool client_in_remote_folder(const TransferClient* client, const std::string& folder);

// The operation that runs: the top of the stack.
inline ClientFrame& client_frame(TransferClient* client) { return client->frames[client->depth]; }
inline const ClientFrame& client_frame(const TransferClient* client) { return client->frames[client->depth]; }

// Posts a step on the control socket with the client's owner wake: 0, or 1 when the socket refused it.
[[nodiscard]] int client_post_step(TransferClient* client, SockStepFn step, OpCompletionFn continuation, int event);
// Posts the step of a call: `call` becomes the record of the current operation's call in hand (replacing the one
// before), where the step finds its arguments and leaves its answer. 0, or 1 when the socket refused the step.
[[nodiscard]] int client_post_call(TransferClient* client, SockStepFn step, std::shared_ptr<ClientCall> call,
                                   OpCompletionFn continuation, int event);
template <class Call>
[[nodiscard]] int client_post_call(TransferClient* client, SockStepFn step, Call call, OpCompletionFn continuation,
                                   int event) {
    return client_post_call(client, step, std::make_shared<ClientCall>(std::move(call)), continuation, event);
}
// As client_post_step and client_post_call, and the running operation goes on with `continuation` when the step
// ends.
[[nodiscard]] int client_post_step(TransferClient* client, SockStepFn step, ClientContinuation continuation);
[[nodiscard]] int client_post_call(TransferClient* client, SockStepFn step, std::shared_ptr<ClientCall> call,
                                   ClientContinuation continuation);
template <class Call>
[[nodiscard]] int client_post_call(TransferClient* client, SockStepFn step, Call call,
                                   ClientContinuation continuation) {
    return client_post_call(client, step, std::make_shared<ClientCall>(std::move(call)), std::move(continuation));
}
// The record of the current operation's call when it is of that kind, else null (a step then fails).
template <class Call>
Call* client_call(const TransferClient* client) {
    const std::shared_ptr<ClientCall>& call = client_frame(client).call;
    return call ? std::get_if<Call>(call.get()) : nullptr;
}
// The record the innermost pushed sub-operation was started with when it is of that kind, else null.
template <class Call>
Call* client_operation_call(const TransferClient* client) {
    const std::shared_ptr<ClientCall>& record = client_frame(client).record;
    return record ? std::get_if<Call>(record.get()) : nullptr;
}
// Ends the current operation with `status`: takes the completion, clears it, the call's record and the interaction
// callback, then calls it.
void client_deliver(TransferClient* client, StepResult status);

// Starts an operation built over the protocol's operations (a synchronisation run, a recursive listing): records
// the completion as every starter does, then `start` posts the operation's first step (0) or cannot (non-zero:
// the operation is forgotten). 1 while another operation is pending, or when the operation needs the server
// and the client is not connected (logged), or uses the protocol and the protocol is not in this build.
[[nodiscard]] int client_start_operation(TransferClient* client, const OpDone& done, bool needs_server,
                                         const std::function<int()>& start);
// Runs one call of the protocol's table as a sub-operation of the current operation (pushed on the stack): `call`
// posts its first step (0) or cannot (non-zero: the sub-operation ends Failed at once). When it ends,
// `continuation` runs with what it ended with.
void client_push_call(TransferClient* client, ClientContinuation continuation,
                      std::function<int(const ProtocolOps&)> call);

// Pushes a sub-operation on the stack, with a record of its own when given (client_operation_call), and starts
// it: start(client, Ok) posts its first step. When it ends (client_deliver), the frame below runs again and
// `continuation` runs with what the sub-operation ended with. 1 when the stack is full: the running operation
// then ends Failed (logged) and nothing starts.
int client_push_operation(TransferClient* client, ClientContinuation continuation, const ClientContinuation& start,
                          std::shared_ptr<ClientCall> record = nullptr);

// The ends of single requests (OpCompletionFn shape, owner = the client): deliver the step's result; a query
// whose caller takes the answer (RequestCall::result) first copies it there when the step succeeded. Neither
// reads the event: a step posted only for them that has no number of its own posts CLIENT_EV_NONE.
int client_request_done(int event, void* client, StepResult status);
int client_answer_done(int event, void* client, StepResult status);
constexpr int CLIENT_EV_NONE = 0;

// The operation machines (base/event_machine.h) on a client: the trace of a transition in the client's
// log, and the one ending of an event a machine does not know - its line, then the operation ends Failed.
// (An event is the machine's own enum, or the number a step's completion carries.)
template <class Event, class Value>
void client_trace(const TransferClient* client, const EventMachine<Event>& machine, Value event, StepResult result) {
    const int number = static_cast<int>(event);
    if (event_trace_on())
        client_log(client->session, 1,
                   event_trace_text(machine.name, machine.event_name(number), number, status_of(result)), LOG_INFO);
}
template <class Event, class Value>
void client_unexpected_event(TransferClient* client, const EventMachine<Event>& machine, Value event) {
    client_log(client->session, 1, event_unexpected_text(machine.name, static_cast<int>(event)), LOG_ERROR);
    client_deliver(client, StepResult::Failed);
}

// Yields: continuation(client, Ok) runs when the owner next drains its completions, never inside this call
// (multi-file drivers yield between stages so that a starter returns before anything completes). Nothing runs on
// the socket's worker and no thread but the owner is woken. 0, or 1 when the control socket is busy.
[[nodiscard]] int client_post_yield(TransferClient* client, ClientContinuation continuation);

}  // namespace engine
