// The transfer client as the programs see it (the console shell, the benchmarks): one protocol client
// per host, whose operations run one at a time and complete on the owner thread. Part of the engine's
// public face (engine/api/); what the client is made of stays inside (engine/client/transfer_client.h).
//
// Every starter returns 0 when the operation started (its completion follows on the owner thread, once
// the owner has been woken and has called client_run_completions) and 1 when it could not start (an
// operation is pending, or the client is not connected): then nothing completes.
#pragma once
#include <cstdint>
#include <string>

#include "base/engine_log.h"
#include "base/records.h"
#include "engine/api/protocol.h"

namespace engine {

struct TransferClient;

// Life cycle. client_create returns null when the socket layer cannot give the client its sockets.
[[nodiscard]] TransferClient* client_create(LogCallback log_cb, void* log_user, OwnerWakeFn wake, void* wake_user,
                                            Protocol protocol, uint32_t idle_limit);
// Removes the client's sockets (waiting for their workers) and frees it. No operation may be pending.
void client_destroy(TransferClient* client);

// Runs the completions of every transfer client of the process whose steps have finished; the owner
// thread calls it whenever its OwnerWakeFn has been called (engine/api/owner_wake.h does it for a host).
void client_run_completions();
// Runs the completions of every mail client of the process (the sends of mailsend, mailsendssl and
// mailsendtls); the owner thread calls it whenever the mail wake callback of its engine context has been called.
void client_run_mail_completions();

// Starters. Each takes the client, then who hears of the end (OpDone), then the operation's own arguments;
// arguments of one type that could be swapped unnoticed travel in a record whose fields are named at the call.

// Who hears of an operation's end: completion(op, owner, status) on the owner thread.
struct OpDone {
    OpCompletionFn completion = nullptr;
    int op = 0;
    void* owner = nullptr;
};

// Where and as whom a connect logs in; written with the field names ({.host = ..., .port = ..., ...}).
struct ConnectTarget {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    InteractionCallback interaction;  // asked for what the server wants to know during the login; may be empty
};

// A rename: the remote entry `from` gets the name `to` (each made absolute against the current remote folder).
struct RenamePaths {
    std::string from;
    std::string to;
};

// The duplicate-file rules of a transfer: the download rules for pairs that download, the upload rules for the
// others; and the hash check of every file moved: 0 none, else the HashKind the server's hash is asked in.
struct TransferRules {
    DupeRules download;
    DupeRules upload;
    int verify = 0;
};

[[nodiscard]] int client_connect(TransferClient* client, const OpDone& done, const ConnectTarget& target);
[[nodiscard]] int client_disconnect(TransferClient* client, const OpDone& done);
[[nodiscard]] int client_pwd(TransferClient* client, const OpDone& done);
[[nodiscard]] int client_cd(TransferClient* client, const OpDone& done, const std::string& path);
[[nodiscard]] int client_mkdir(TransferClient* client, const OpDone& done, const std::string& name);
[[nodiscard]] int client_rename(TransferClient* client, const OpDone& done, const RenamePaths& paths);
[[nodiscard]] int client_custom_command(TransferClient* client, const OpDone& done, const std::string& text);
// The size (time) of a remote file as the server states it: put into *size (*time) when the query succeeds,
// emptied at the start; the string must outlive the operation. Null: the answer is not kept.
[[nodiscard]] int client_get_size(TransferClient* client, const OpDone& done, const std::string& name,
                                  std::string* size);
[[nodiscard]] int client_get_mtime(TransferClient* client, const OpDone& done, const std::string& name,
                                   std::string* time);
// Completes an operation that needs no network with a status, on the same road as the others.
[[nodiscard]] int client_post_result(TransferClient* client, const OpDone& done, StepResult status);
// Transfers copies of the pairs with the given duplicate-file rules.
[[nodiscard]] int client_start_transfer(TransferClient* client, const OpDone& done, const TransferPairList& pairs,
                                        const TransferRules& rules);
// Deletes copies of the remote entries (files, and folders with everything in them).
[[nodiscard]] int client_start_delete(TransferClient* client, const OpDone& done, const FileEntryList& entries);
// Lists the current remote folder (one level) into `target`: files, folders and links, which are never
// followed. The target must live until the completion.
[[nodiscard]] int client_list_folder(TransferClient* client, const OpDone& done, FileEntryList* target);

// Lists the current remote folder and the folders below it into `target`, `depth` levels deep (1: the folder
// itself; 0: as deep as the tree goes, at most 998 levels below it): every file and link of each level listed,
// named by its path below the folder ("d/f2"), and the folders of the last level listed (the folders of the
// levels in between are entered, not reported). Links are never followed. The client is back in the folder
// when the listing completes, also after a failure. The target must live until the completion.
[[nodiscard]] int client_start_list(TransferClient* client, const OpDone& done, int depth, FileEntryList* target);

// True while an operation is pending.
bool client_busy(const TransferClient* client);
// Stops the pending operation (nothing when none is pending): each of its steps fails at once as a dropped
// connection would, from any point of its work, and its completion follows with a non-zero status. A download
// keeps what arrived for a later resume, as after a drop; the connection may be closed by the failure.
// Owner thread.
void client_interrupt(TransferClient* client);
// True while the control connection is open (nothing is logged).
bool client_connected(const TransferClient* client);

// What a host reads and sets between operations.
Protocol client_protocol(const TransferClient* client);
const std::string& client_remote_folder(const TransferClient* client);
const std::string& client_local_folder(const TransferClient* client);
// Makes an existing folder (relative names against the current one) the client's local folder: 0, or 1
// when it is not an existing folder.
[[nodiscard]] int client_local_chdir(TransferClient* client, const std::string& folder);
// A local (remote) name made absolute against the client's local (remote) folder.
std::string client_local_path(const TransferClient* client, const std::string& name);
std::string client_remote_path(const TransferClient* client, const std::string& name);
// The entries of the client's local folder, sorted by name (folders, files, and links that are never
// followed): 0, or 1 when the folder cannot be read.
[[nodiscard]] int client_local_list(const TransferClient* client, FileEntryList& out);
// How FTP moves files: as ASCII ("TYPE A") or binary ("TYPE I"); auto goes binary, as no name patterns choose
// ASCII.
enum class TransferMode : int { Auto = 0, Binary = 1, Ascii = 2 };

// Passive (PASV) or active (PORT) data connections; name lists (NLST) or full listings (LIST); the transfer mode.
bool client_passive(const TransferClient* client);
void client_set_passive(TransferClient* client, bool passive);
void client_set_name_list(TransferClient* client, bool name_list);
void client_set_transfer_mode(TransferClient* client, TransferMode mode);

}  // namespace engine
