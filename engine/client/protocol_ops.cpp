/*
 * Looks up a protocol's operation table and its display name in one static list of rows, by a
 * linear search that both lookups share.
 */
#include "engine/client/protocol_ops.h"

#include "engine/ftp/ftp_protocol.h"
#include "engine/sftp/sftp_protocol.h"

namespace engine {

namespace {

struct ProtocolRow {
    Protocol protocol;
    const char* name;
    const ProtocolOps* ops;  // null: not in this build
};

// A protocol that brings its table names it here.
const ProtocolRow PROTOCOLS[] = {
    {PROTO_FTP, "FTP", &FTP_PROTOCOL},
    {PROTO_SFTP, "SFTP", &ssh::SFTP_PROTOCOL},
    {PROTO_FTPS_EXPLICIT, "FTPS", &FTP_PROTOCOL},
    {PROTO_FTPS_EXPLICIT_CLEAR_DATA, "FTPS", &FTP_PROTOCOL},
    {PROTO_FTPS_IMPLICIT, "FTPS", &FTP_PROTOCOL},
};

const ProtocolRow* row_of(Protocol protocol) {
    for (const ProtocolRow& row : PROTOCOLS)
        if (row.protocol == protocol) return &row;
    return nullptr;
}

}  // namespace

// Null comes back for a protocol without a row as well as for a row whose ops are null, so one
// test by the caller covers both.
const ProtocolOps* protocol_ops(Protocol protocol) {
    const ProtocolRow* row = row_of(protocol);
    return row ? row->ops : nullptr;
}

const char* protocol_name(Protocol protocol) {
    const ProtocolRow* row = row_of(protocol);
    return row ? row->name : "this protocol";
}

}  // namespace engine
