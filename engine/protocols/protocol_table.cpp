// The protocols of this build and their tables: the one place that names them all. A client is made here with
// its protocol's table, so the transfer client itself knows no protocol by name.
#include "engine/api/client.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_client.h"
#include "engine/ftp/ftp_protocol.h"
#include "engine/sftp/sftp_protocol.h"

namespace engine {

namespace {

struct ProtocolRow {
    Protocol protocol;
    const ProtocolOps* ops;
};

// A protocol that brings its table names it here.
const ProtocolRow PROTOCOLS[] = {
    {PROTO_FTP, &FTP_PROTOCOL},
    {PROTO_SFTP, &SFTP_PROTOCOL},
    {PROTO_FTPS_EXPLICIT, &FTP_PROTOCOL},
    {PROTO_FTPS_EXPLICIT_CLEAR_DATA, &FTP_PROTOCOL},
    {PROTO_FTPS_IMPLICIT, &FTP_PROTOCOL},
};

// The table of a protocol; null for a number that names no protocol.
const ProtocolOps* ops_of(Protocol protocol) {
    for (const ProtocolRow& row : PROTOCOLS)
        if (row.protocol == protocol) return row.ops;
    return nullptr;
}

}  // namespace

TransferClient* client_create(LogCallback log_cb, void* log_user, OwnerWakeFn wake, void* wake_user, Protocol protocol,
                              uint32_t idle_limit) {
    return client_create_with_ops(ops_of(protocol), log_cb, log_user, wake, wake_user, protocol, idle_limit);
}

}  // namespace engine
