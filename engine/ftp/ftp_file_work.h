// What the FTP machines share (ftp_transfer.cpp, ftp_download.cpp, ftp_upload.cpp, ftp_list.cpp): posting a
// control step that ends the operation when refused, the server's hash command of a kind, and the steps of one
// file (its size and time, the duplicate-file decision, the data address).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/records.h"
#include "engine/client/file_job.h"
#include "engine/client/transfer_client.h"

namespace engine {

struct AsyncSocket;

using FtpStepFn = int (*)(AsyncSocket*);

// A whole line in the client's log.
void ftp_log(TransferClient* client, const std::string& text, int category);

// Posts a step on the control socket; a refused post ends the operation with 1.
void ftp_post_or_fail(TransferClient* client, FtpStepFn step, OpCompletionFn continuation, int event);
// Posts the step of a call with the record of its arguments (client_post_call), as ftp_post_or_fail.
template <class Call>
void ftp_post_call_or_fail(TransferClient* client, FtpStepFn step, Call call, OpCompletionFn continuation, int event) {
    if (client_post_call(client, step, std::move(call), continuation, event) != 0) client_deliver(client, 1);
}
// Sets the transfer type ("TYPE A" or "TYPE I") before a data command, as ftp_post_or_fail. A type the server
// already accepted on this connection goes on to the continuation at once: no step, no wake-up of the socket.
void ftp_post_type(TransferClient* client, bool ascii, OpCompletionFn continuation, int event);

// The step that asks the server for a hash of that kind (HashKind): "XCRC", "XMD5" or "XSHA1" (SHA-1 for any
// other kind).
FtpStepFn ftp_hash_step(int kind);

// ---- the steps the fetch and send machines share, on the file in hand (file_job.h)

// The file starts: data TLS as the protocol wants it, the text mode by the transfer type, and what the pair said
// of the remote file (its size and time) as the remote attributes. 0, or 1 (logged) when the data connection
// cannot have its TLS.
[[nodiscard]] int ftp_file_begin(TransferClient* client, FileJob& job);
// The answer of the "SIZE" ("MDTM") request just made, after its step with `result`, into the remote attributes;
// a refused or unreadable answer is a warning and leaves what the pair said.
void ftp_take_remote_size(TransferClient* client, FileJob& job, int result);
void ftp_take_remote_time(TransferClient* client, FileJob& job, int result);
// A resume that cannot happen (ASCII mode, or a server without "REST") becomes an overwrite with its warning;
// the resume offset is 0 unless the file resumes.
void ftp_settle_resume(TransferClient* client, FileJob& job);
// The data address of the file is set up, with the result of ftp_data_address: a refused "REST" makes the resume
// an overwrite. 0 to go on, 1 when no address could be set up.
[[nodiscard]] int ftp_file_addressed(FileJob& job, int result);

}  // namespace engine
