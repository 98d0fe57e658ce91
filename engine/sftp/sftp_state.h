// The SFTP part of a transfer client's session: what the SFTP steps and engines keep between the
// steps of an operation and from one operation to the next.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/unique_fd.h"
#include "engine/client/download_target.h"
#include "engine/client/transfer_client.h"

namespace engine {

// One READ or WRITE in flight: its request id and the range it asks for (what is still missing of
// it, for a READ answered short).
struct SftpInFlight {
    uint32_t id = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
};

struct SftpState : ProtocolState {
    // The connection.
    int version = 0;               // from the server's VERSION
    uint32_t request_counter = 0;  // the last request id used
    uint32_t last_id = 0;          // the id of the request whose reply a step waits for
    uint32_t first_id = 1;         // the first id of the running step: replies to older ids are stale
    bool posix_rename = false;     // the server offers "posix-rename@openssh.com" (renames that replace)

    // Single requests (sftp_requests.h).
    FileEntry remote_attrs;          // STAT answers; the attributes MKDIR sends
    std::string handle;              // the open file or folder

    // One file's transfer (sftp_file_steps.h, sftp_transfer.h).
    FileEntry local_work;
    FileEntry remote_work;
    DupeRules download_rules;
    DupeRules upload_rules;
    bool upload_target_absent = false;  // the upload in hand goes where nothing of its name is: no STAT
    int verify = 0;                     // the hash kind the file in hand is checked by, 0 none
    // The local file of the upload in hand, opened (xfer_local_source_open) before its duplicate-file decision and
    // held to its end: the decision, the data sent, the remote file's time and the hash check all come from it.
    UniqueFd local_source;
    int dupe_action = 0;
    std::vector<SftpInFlight> in_flight;
    uint64_t next_offset = 0;  // the resume offset, then the offset of the next request
    int eof = 0;
    uint32_t block_size = 32768;
    bool size_known = false;  // the STAT gave the remote file's size
    uint64_t eof_at = 0;      // download: the lowest offset the server answered with end of file
    uint64_t data_end = 0;    // download: the end of the furthest data written
    DownloadTarget download;  // where the download in hand writes, and its partial file
};

SftpState& sftp_state(ClientSession& session);

}  // namespace engine
