// The protocol table of the transfer client: one set of operations per protocol, chosen once when the
// client is created. The client's starters do what every protocol shares - refuse while an operation is
// pending, record the caller's completion, refuse when not connected - and then call the protocol's entry with
// the operation's arguments, which posts the operation's first step.
//
// A protocol's table lives with the protocol (engine/ftp/ftp_protocol.cpp: FTP_PROTOCOL, engine/sftp/sftp_protocol.cpp:
// SFTP_PROTOCOL); engine/protocols/protocol_table.cpp lists them and hands each client its table.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/engine_log.h"
#include "base/records.h"
#include "engine/api/protocol.h"
#include "engine/client/transfer_client.h"

namespace engine {

struct TransferClient;
struct ProtocolState;
struct TransferSteps;

// Each entry returns 0 when it posted the first step (the operation's completion follows), or 1 when it
// could not (nothing was posted; the starter forgets the operation). The connection's settings are in the
// session; a call's own arguments are handed to its entry, which posts the call's step with them
// (client_post_call).
struct ProtocolOps {
    // The protocol's own part of the session, made when the client is created.
    std::unique_ptr<ProtocolState> (*make_state)();
    bool data_socket;  // the client gets a second socket for data connections

    int (*connect)(TransferClient* client);                  // host, port, user, password, account, interaction
    int (*disconnect)(TransferClient* client);               //
    int (*pwd)(TransferClient* client);                      // -> current remote folder
    int (*cd)(TransferClient* client, PathCall call);        // path (absolute) -> current remote folder
    int (*mkdir)(TransferClient* client, PathCall call);     // path (absolute)
    int (*rename)(TransferClient* client, RenameCall call);  // from -> to (both absolute)
    int (*custom_command)(TransferClient* client, RequestCall call);  // the command line
    int (*get_size)(TransferClient* client, RequestCall call);        // name -> size result
    int (*get_mtime)(TransferClient* client, RequestCall call);       // name -> modtime result
    // What a compare mode (CMP_BY_*, records.h) needs to know of the remote file named by the request's argument
    // (a full path): its size in bytes, its modification time ("YYYYMMDDhhmmss", UTC) or its CRC-32, MD5
    // or SHA-1 as hexadecimal text, left in the request's answer when the operation completes with 0. The
    // caller keeps the request (a RequestCall) to read the answer.
    int (*compare_attribute)(TransferClient* client, std::shared_ptr<ClientCall> request, int compare_mode);
    // The current remote folder, one level, appended to `target`.
    int (*list)(TransferClient* client, FileEntryList* target);
    // The small steps the multi-file drivers (transfer_driver.h) run over this protocol (transfer_steps.h).
    const TransferSteps* steps;
};

// A table entry that posts one call's step with the call's record (client_post_call); the operation ends
// through `Done` at `Event`.
template <class Call, SockStepFn Step, OpCompletionFn Done, int Event>
int protocol_call_entry(TransferClient* client, Call call) {
    return client_post_call(client, Step, std::move(call), Done, Event);
}

// Makes a client over a protocol's table (null: the protocol is not in this build, and every operation that needs
// it refuses). The client knows no protocol by name: the layer that knows them all (engine/protocols/) hands
// each client its table (client_create, engine/api/client.h).
[[nodiscard]] TransferClient* client_create_with_ops(const ProtocolOps* ops, LogCallback log_cb, void* log_user,
                                                     OwnerWakeFn wake, void* wake_user, Protocol protocol_id,
                                                     uint32_t idle_limit);

}  // namespace engine
