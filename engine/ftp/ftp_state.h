// The FTP part of a transfer client's session: what only FTP and FTPS keep between the steps of an
// operation and from one operation to the next.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/ftp/ftp_data_run.h"

namespace engine {

// The FTP part of a client's session (ClientSession::protocol_state of an FTP or FTPS client): the
// control connection's security and address and the data connections.
struct FtpState : ProtocolState {
    // Control connection (ftp_control.h).
    bool implicit_tls = false;        // TLS from the first byte (protocol 104)
    bool clear_data = false;          // FTPS data connections stay plain ("PROT C")
    bool auth_protects_data = false;  // the server accepted "AUTH TLS-P" or "AUTH SSL"
    int preliminary_lines = 0;        // lines of preliminary greetings taken by the greeting step so far
    int control_local_port = 0;       // the control connection's local end, which "PORT" names
    std::string control_local_address;
    // 'A' or 'I' once the server accepted that "TYPE" on this control connection; 0 when unknown (a new
    // connection, a TYPE awaiting or refused, a custom command that may have changed it).
    char type_in_force = 0;
    bool folder_certain_before = false;  // the session's remote_folder_certain when the last folder change was sent

    // Setting file times (ftp_step_set_mtime).
    bool use_mfmt = false;        // set file times with MFMT first
    int mdtm_fallback_count = 0;  // set-time MDTM refusals retried as MFMT
    int mfmt_success_count = 0;   // successful MFMT retries

    // Data connection set-up.
    int active_port = 10000;  // port of the listening data socket, sent with "PORT"
    std::string passive_host;
    int passive_port = 0;
    std::string server_address;  // the control connection's peer: the only address a data connection may have
    bool rest_supported = true;  // false once a "REST" failed, for the life of the client
    // The data transfer in flight (ftp_data.h), null between transfers. Its steps reach it as the owner of their
    // step; it is held here only so that it goes with the client.
    std::unique_ptr<FtpDataRun> data_run;
};

// The FTP state of an FTP or FTPS client's session.
FtpState& ftp_state(ClientSession& session);

}  // namespace engine
