// The SFTP part of a transfer client's session: what the SFTP steps and engines keep between the
// steps of an operation and from one operation to the next.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/sftp/sftp_io_sizes.h"
#include "engine/sftp/sftp_wire.h"

namespace engine {

// One READ or WRITE in flight: its request id and the range it asks for (what is still missing of
// it, for a READ answered short); a WRITE also when it was queued.
struct SftpInFlight {
    uint32_t id = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    int64_t queued_us = 0;
};

struct SftpState : ProtocolState {
    // The connection.
    int version = 0;               // from the server's VERSION
    uint32_t request_counter = 0;  // the last request id used
    uint32_t last_id = 0;          // the id of the request whose reply a step waits for
    uint32_t first_id = 1;         // the first id of the running step: replies to older ids are stale
    bool posix_rename = false;     // the server offers "posix-rename@openssh.com" (renames that replace)
    bool limits_offered = false;   // the server offers "limits@openssh.com"
    SftpLimits limits;             // what it stated when asked; none stated otherwise

    std::string handle;  // the folder a listing has open
    SftpReply replies;   // holds each reply of a data phase in turn: its storage serves every read and write
};

SftpState& sftp_state(ClientSession& session);

}  // namespace engine
