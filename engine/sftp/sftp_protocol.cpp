/*
 * Fills the table through which the transfer client drives SFTP, mostly by posting one step
 * function together with the completion and event that end it. Arguments travel in a call record
 * that is moved or shared into the post, and the steps write answers back into it. Connecting
 * enters a chain of its own instead. The functions here only start work; results come later
 * through the completions.
 */
#include "engine/sftp/sftp_protocol.h"

#include "base/paths.h"
#include "engine/client/transfer_client.h"
#include "engine/net/async_socket.h"
#include "engine/sftp/sftp_connect.h"
#include "engine/sftp/sftp_list.h"
#include "engine/sftp/sftp_requests.h"
#include "engine/sftp/sftp_step.h"
#include "engine/sftp/sftp_transfer.h"
#include "engine/sftp/ssh_socket_transport.h"

namespace engine {

namespace {

// Events at which the single-request operations end.
constexpr int EV_CD_DONE = 141;
constexpr int EV_PWD_DONE = 151;
constexpr int EV_RENAME_DONE = 162;
constexpr int EV_MKDIR_DONE = 172;
constexpr int EV_LIST_DONE = 111;
constexpr int EV_DISCONNECT_DONE = 1001;
constexpr int EV_SIZE_DONE = 1017;
constexpr int EV_MTIME_DONE = 1013;

std::unique_ptr<ProtocolState> make_state() {
    ssh_install_socket_transport();  // SFTP clients' control sockets run in SSH mode
    return std::make_unique<SftpState>();
}

// Events are stopped before the socket is closed, and the step ends Ok at once without waiting for
// an answer.
void step_disconnect(AsyncSocket* s) {
    sock_stop_events(s);
    sock_close(s);
    return sock_finish_step(s, StepResult::Ok);
}

void step_custom_command(AsyncSocket* s) {
    sftp_log(s, "ERROR: Custom commands are not supported over SFTP", LOG_ERROR);
    return sock_finish_step(s, StepResult::Failed);
}

// For steps that take no call record; those with arguments go through client_post_call.
int post(TransferClient* c, SockStepFn step, OpCompletionFn done, int event) {
    return client_post_step(c, step, done, event);
}

int connect(TransferClient* c) { return sftp_connect_chain(SFTP_CONNECT_START, c, StepResult::Ok); }
int disconnect(TransferClient* c) { return post(c, step_disconnect, client_request_done, EV_DISCONNECT_DONE); }
int pwd(TransferClient* c) { return post(c, sftp_step_pwd, client_request_done, EV_PWD_DONE); }

// The name is joined with the current folder before the record is moved away, since sftp_step_size
// puts the argument into its STAT as it stands.
int get_size(TransferClient* c, RequestCall call) {
    path_join_remote(call.argument, c->session.current_remote_folder);
    return client_post_call(c, sftp_step_size, std::move(call), client_answer_done, EV_SIZE_DONE);
}

int get_mtime(TransferClient* c, RequestCall call) {
    path_join_remote(call.argument, c->session.current_remote_folder);
    return client_post_call(c, sftp_step_mtime, std::move(call), client_answer_done, EV_MTIME_DONE);
}

// What a compare mode needs of the remote file named by the request (a full path): STAT for the
// size and the time, the server's hash extension for the hashes.
int compare_attribute(TransferClient* c, std::shared_ptr<ClientCall> request, int compare_mode) {
    // Both size modes fetch the same number and both date modes the same time; which side is
    // larger or newer is not decided here. An unknown mode returns 1 with nothing posted.
    SockStepFn step = nullptr;
    switch (compare_mode) {
        case CMP_BY_SIZE:
        case CMP_BY_LARGER_SIZE: step = sftp_step_size; break;
        case CMP_BY_DATE:
        case CMP_BY_NEWER_DATE: step = sftp_step_mtime; break;
        case CMP_BY_CRC: step = sftp_step_check_crc32; break;
        case CMP_BY_MD5: step = sftp_step_check_md5; break;
        case CMP_BY_SHA1: step = sftp_step_check_sha1; break;
        default: return 1;
    }
    return client_post_call(c, step, std::move(request), client_request_done, CLIENT_EV_NONE);
}

// Only the target is set and the other fields keep their defaults; the step itself resets the
// links, their index and the failure mark when it opens the folder.
int list(TransferClient* c, FileEntryList* target) {
    return client_post_call(c, sftp_step_list, ListingCall{.target = target}, client_request_done, EV_LIST_DONE);
}

}  // namespace

// Designated initializers must keep the order in which ProtocolOps declares its fields, so a new
// entry belongs at its declared place.
const ProtocolOps SFTP_PROTOCOL = {
    .make_state = make_state,
    .data_socket = false,
    .connect = connect,
    .disconnect = disconnect,
    .pwd = pwd,
    .cd = protocol_call_entry<PathCall, sftp_step_cd, client_request_done, EV_CD_DONE>,
    .mkdir = protocol_call_entry<PathCall, sftp_step_mkdir, client_request_done, EV_MKDIR_DONE>,
    .rename = protocol_call_entry<RenameCall, sftp_step_rename, client_request_done, EV_RENAME_DONE>,
    .custom_command = protocol_call_entry<RequestCall, step_custom_command, client_request_done, CLIENT_EV_NONE>,
    .get_size = get_size,
    .get_mtime = get_mtime,
    .compare_attribute = compare_attribute,
    .list = list,
    .steps = &SFTP_TRANSFER_STEPS,
};

}  // namespace engine
