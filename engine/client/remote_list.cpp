// A listing of the client's current remote folder (one level) as an operation of its own.
#include "engine/client/transfer_client.h"
#include "engine/ftp/ftp_data.h"

namespace engine {

namespace {

int listed(int, TransferClient* client, int status) {
    // Cleared before the delivery, because client_deliver calls the caller's completion, which may
    // start another listing at once; clearing afterwards would take away that listing's target.
    ftp_state(client->session).listing_target = nullptr;
    client_deliver(client, status);
    return 0;
}

}  // namespace

int client_list_folder(TransferClient* client, int op, void* owner, OpCompletionFn completion, FileEntryList* target) {
    if (!client || client_busy(client)) return 1;
    if (client->session.protocol_id == PROTO_SFTP) {
        client_log(client->session, 1, "ERROR: SFTP is not available in this build", LOG_ERROR);
        return client_post_result(client, op, completion, owner, 1);
    }
    if (client_not_connected(client)) return 1;
    // Recorded only after the refusals above, so a return of 1 from them leaves no operation
    // pending. From here on the answer is 0, and the caller waits for its completion.
    client->completion = completion;
    client->op_code = op;
    client->owner = owner;
    FtpTransferState& fs = ftp_state(client->session);
    fs.listing_target = target;
    fs.listing_insert_mode = 0;
    fs.listing_state_bits = 0;
    fs.listing_local_folder.clear();
    if (client_push_operation(client, listed, 0, ftp_list_driver(client->session), FTP_LIST_START) != 0) return 0;
    return 0;
}

}  // namespace engine
