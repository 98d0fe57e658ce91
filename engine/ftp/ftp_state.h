// The FTP part of a transfer client's session: what only FTP and FTPS keep between the steps of an
// operation and from one operation to the next.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/unique_fd.h"
#include "engine/client/download_target.h"
#include "engine/client/transfer_client.h"
#include "engine/ftp/ftp_data_run.h"

namespace engine {

// The FTP part of a client's session (ClientSession::protocol_state of an FTP or FTPS client): the
// control connection's security and address, the data connections and the file in hand.
struct FtpState : ProtocolState {
    // Control connection (ftp_control.h).
    int implicit_tls = 0;        // TLS from the first byte (protocol 104)
    int clear_data = 0;          // 1 = FTPS data connections stay plain ("PROT C")
    int auth_protects_data = 0;  // 1 when the server accepted "AUTH TLS-P" or "AUTH SSL"
    int preliminary_lines = 0;   // lines of preliminary greetings taken by the greeting step so far
    int control_local_port = 0;  // the control connection's local end, which "PORT" names
    std::string control_local_address;
    // 'A' or 'I' once the server accepted that "TYPE" on this control connection; 0 when unknown (a new
    // connection, a TYPE awaiting or refused, a custom command that may have changed it).
    char type_in_force = 0;
    int folder_certain_before = 0;  // the session's remote_folder_certain when the last folder change was sent

    // Setting file times (ftp_step_set_mtime).
    int use_mfmt = 0;             // 1 = set file times with MFMT first
    int mdtm_fallback_count = 0;  // set-time MDTM refusals retried as MFMT
    int mfmt_success_count = 0;   // successful MFMT retries

    // Data connection set-up.
    int active_port = 10000;  // port of the listening data socket, sent with "PORT"
    std::string passive_host;
    int passive_port = 0;
    std::string server_address;  // the control connection's peer: the only address a data connection may have
    int rest_supported = 1;      // 0 once a "REST" failed, for the life of the client
    // The data transfer in flight (ftp_data.h), null between transfers. Its steps reach it as the owner of their
    // step; it is held here only so that it goes with the client.
    std::unique_ptr<FtpDataRun> data_run;

    std::uint64_t resume_offset = 0;            // where a resumed file goes on
    std::int64_t size_answer = -1;              // the file's size by "SIZE" (binary), -1 unknown
    std::int64_t announced_size = -1;           // what "RETR"'s preliminary reply announced, -1 none
    std::int64_t upload_end = 0;                // where the bytes an upload sent end in the local file

    // The file in hand of the per-file machines (ftp_transfer.h).
    FileEntry local_work;
    FileEntry remote_work;  // named inside its folder, which the driver entered
    FileEntry remote_attrs;
    DupeRules download_rules;
    DupeRules upload_rules;
    bool upload_target_absent = false;  // the upload in hand goes where nothing of its name is: no query
    int verify = 0;                     // the hash kind the file in hand is checked by, 0 none
    // The local file of the upload in hand, opened (xfer_local_source_open) before its duplicate-file decision and
    // held to its end: the decision, the data sent, the remote file's time and the hash check all come from it.
    UniqueFd local_source;
    int dupe_action = 0;
    int ascii_flag = 0;
    DownloadTarget download;  // where the download in hand writes, and its partial file
    // The name an upload of a synchronisation run goes under: the file is stored under a temporary name
    // (remote_work.name) first and renamed over this one once it arrived whole; empty otherwise.
    std::string upload_target;
    int upload_target_removed = 0;  // the target was deleted after the server refused to rename over it
};

// The FTP state of an FTP or FTPS client's session.
FtpState& ftp_state(ClientSession& session);

}  // namespace engine
