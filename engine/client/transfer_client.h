// The transfer client: the engine's one protocol client per engine context (and per console shell).
//
// It owns the ClientSession (every protocol setting and the work state of FTP, FTPS and SFTP), a control and a
// data AsyncSocket, the current operation and a two-deep stack for sub-operations. Its starters are the only way
// the engine begins a network operation: each refuses with 1 while an operation is pending, else records the
// caller's completion (function, operation code, owner), puts its arguments into the session, posts the first
// step and returns 0. When the operation ends the client clears the current operation and then calls the
// completion on the owner thread (the thread that drains the transfer socket manager), so a completion may start
// the next operation at once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/api/client.h"
#include "engine/base/engine_log.h"
#include "engine/base/records.h"

struct AsyncSocket;
struct SocketManager;
struct SocketWorker;

namespace engine {

struct TransferClient;
struct FtpTransferState;  // ftp_data.h: data connections and multi-file work of an FTP client

// What runs when a sub-operation of the stack ends: (event, client, status).
using ClientContinuationFn = int (*)(int event, TransferClient* client, int status);
// Starts a sub-operation: (event, client, status) posts its first step.
using ClientStartFn = int (*)(int event, TransferClient* client, int status);

// Operation-stack depth; a third nested push is refused.
constexpr int CLIENT_STACK_DEPTH = 2;

struct ClientSession {
    TransferClient* client = nullptr;  // the client that embeds this session

    int active_port = 10000;
    int transfer_code = 0;  // 0 auto, 1 binary, 2 ASCII
    std::string current_remote_folder;
    std::string current_local_folder;
    std::string target_path;    // folder of CWD and MKD, new name of a rename
    std::string rename_source;  // old name of a rename; also the file whose time a set-time command sets
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string account;
    std::string ssh_key_file;
    std::string ssh_key_passphrase;
    Protocol protocol_id = PROTO_FTP;
    uint64_t resume_offset = 0;
    int block_size = 32768;
    std::string rename_suffix = ".fbak";
    std::string modtime_result;
    std::string size_result;
    int clear_data = 0;          // 1 = FTPS data connections stay plain ("PROT C")
    int implicit_tls = 0;        // set by client_connect for protocol 104
    int auth_protects_data = 0;  // 1 when the server accepted "AUTH TLS-P" or "AUTH SSL"
    int pasv = 1;
    int nlst = 0;
    std::string argument_text;  // argument of the running request; single-request steps leave their answer here
    int rest_supported = 1;
    int control_local_port = 0;
    std::string control_local_address;
    int posted_result = 0;  // status that client_post_result carries
    InteractionCallback interaction;
    int time_skew = 0;
    int verify = 0;
    int hash_kind = 1;  // 1 CRC-32, 2 MD5, 3 SHA-1
    int error_limit = 0;
    int error_count = 0;
    FileEntryList compare_list;                  // entries of the last compare run, each with its compare bits
    FileEntry* current_listing_entry = nullptr;  // entry whose name the folder probe sends with "CWD"
    int use_mfmt = 0;                            // 1 = set file times with MFMT first
    int mdtm_fallback_count = 0;                 // set-time MDTM refusals retried as MFMT
    int mfmt_success_count = 0;                  // successful MFMT retries
    int proxy_enabled = 0;
    int proxy_type = 201;
    std::string proxy_host;
    int proxy_port = 80;
    std::string proxy_user;
    std::string proxy_password;
    int log_enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;
    std::shared_ptr<FtpTransferState> ftp;  // created on first use by ftp_state()
};

struct TransferClient {
    int log_enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;
    ClientSession session;

    // The current operation; completion null = idle.
    OpCompletionFn completion = nullptr;
    int op_code = 0;
    void* owner = nullptr;

    // The operation stack (CLIENT_STACK_DEPTH slots used).
    OpCompletionFn saved_completion[3] = {};
    int saved_op[3] = {};
    void* saved_owner[3] = {};
    ClientContinuationFn continuation[3] = {};
    int continuation_event[3] = {};
    int depth = 0;

    OwnerWakeFn wake = nullptr;
    void* wake_user = nullptr;
    uint32_t idle_limit = 0;  // milliseconds a step may wait for the server; 0 = the socket layer's default

    SocketManager* manager = nullptr;
    AsyncSocket* control = nullptr;
    SocketWorker* control_worker = nullptr;
    AsyncSocket* data = nullptr;  // none for SFTP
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
bool client_not_connected(TransferClient* client);

// Posts a step on the control socket with the client's owner wake: 0, or 1 when the socket refused it.
int client_post_step(TransferClient* client, int (*step)(AsyncSocket*), OpCompletionFn continuation, int event);
// Ends the current operation: takes the completion, clears it and the interaction callback, then calls it.
void client_deliver(TransferClient* client, int status);

// Operation stack.
int client_push_operation(TransferClient* client, ClientContinuationFn continuation, int continuation_event,
                          ClientStartFn start, int start_event);
int client_pop_operation(int op, void* client, int status);

// Step that finishes at once with 0 (multi-file drivers post it to yield between stages).
int client_step_finish_ok(AsyncSocket* socket);

// Makes a remote path absolute against the current remote folder, in place.
void xfer_remote_path_join(std::string& path, const std::string& current_remote_folder);

}  // namespace engine
