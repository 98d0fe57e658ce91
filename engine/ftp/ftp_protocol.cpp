/*
 * Binds the FTP steps to the operation table through which the transfer client drives a protocol.
 * A single request posts one step on the control connection and names the function that ends the
 * operation, with its event number. Connecting enters the connect chain instead, and a listing
 * pushes a machine of its own with the call record. What FTP keeps for a client sits in the state
 * object built by make_state, which the code here reaches through ftp_state.
 */
#include "engine/ftp/ftp_protocol.h"

#include "engine/client/transfer_client.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_state.h"
#include "engine/ftp/ftp_transfer.h"

namespace engine {

// Events at which the single-request operations end.
constexpr int FTP_EV_CUSTOM_DONE = 1022;
constexpr int FTP_EV_SIZE_DONE = 1015;
constexpr int FTP_EV_MTIME_DONE = 1011;

// The cast is unchecked and the pointer is dereferenced, so the session must already hold the
// state that make_state built.
FtpState& ftp_state(ClientSession& session) { return static_cast<FtpState&>(*session.protocol_state); }

namespace {

std::unique_ptr<ProtocolState> make_state() { return std::make_unique<FtpState>(); }

int connect(TransferClient* c) {
    // Written at each connect before the chain starts, so it follows the protocol id the session
    // has now.
    ftp_state(c->session).implicit_tls = c->session.protocol_id == PROTO_FTPS_IMPLICIT;
    return ftp_connect_chain(FTP_CHAIN_START, c, StepResult::Ok);
}

int disconnect(TransferClient* c) { return client_post_step(c, ftp_step_quit, client_request_done, FTP_EV_QUIT_DONE); }
int pwd(TransferClient* c) { return client_post_step(c, ftp_step_pwd, client_request_done, FTP_EV_PWD_DONE); }

// SIZE in binary mode (a server may refuse it after a listing's "TYPE A"), MDTM, or the hash commands.
int compare_attribute(TransferClient* c, std::shared_ptr<ClientCall> request, int compare_mode) {
    SockStepFn step = nullptr;
    switch (compare_mode) {
        case CMP_BY_SIZE:
        case CMP_BY_LARGER_SIZE: step = ftp_step_image_size; break;
        case CMP_BY_DATE:
        case CMP_BY_NEWER_DATE: step = ftp_step_mdtm; break;
        case CMP_BY_CRC: step = ftp_hash_step(HASH_CRC32); break;
        case CMP_BY_MD5: step = ftp_hash_step(HASH_MD5); break;
        case CMP_BY_SHA1: step = ftp_hash_step(HASH_SHA1); break;
        // An unknown mode is refused before a step is posted, so client_request_done does not run
        // for it.
        default: return 1;
    }
    return client_post_call(c, step, std::move(request), client_request_done, CLIENT_EV_NONE);
}

// A listing of its own: it ends the operation.
int list(TransferClient* c, FileEntryList* target) {
    (void)client_push_operation(c, ClientContinuation(client_deliver), {ftp_list_folder, FtpListEvent::Start},
                                std::make_shared<ClientCall>(ListingCall{.target = target}));
    // 0 whatever the push did: a refused push has itself ended the operation.
    return 0;
}

}  // namespace

const ProtocolOps FTP_PROTOCOL = {
    .make_state = make_state,
    .data_socket = true,
    .connect = connect,
    .disconnect = disconnect,
    .pwd = pwd,
    .cd = protocol_call_entry<PathCall, ftp_step_cwd, client_request_done, FTP_EV_CWD_DONE>,
    .mkdir = protocol_call_entry<PathCall, ftp_step_mkdir, client_request_done, FTP_EV_MKDIR_DONE>,
    .rename = protocol_call_entry<RenameCall, ftp_step_rename, client_request_done, FTP_EV_RENAME_DONE>,
    .custom_command = protocol_call_entry<RequestCall, ftp_step_custom, client_request_done, FTP_EV_CUSTOM_DONE>,
    .get_size = protocol_call_entry<RequestCall, ftp_step_size, client_answer_done, FTP_EV_SIZE_DONE>,
    .get_mtime = protocol_call_entry<RequestCall, ftp_step_mdtm, client_answer_done, FTP_EV_MTIME_DONE>,
    .compare_attribute = compare_attribute,
    .list = list,
    .steps = &FTP_TRANSFER_STEPS,
};

}  // namespace engine
