// One file over SFTP: the download and upload steps. A download's attributes are asked for by their own
// step, as an upload's are, and the duplicate-file decision is the per-file machine's, which has an upload's old
// file renamed by its own step where the rules keep it. Each then opens the remote file, moves the
// data with pipelined READ or WRITE requests (as large and as many as sftp_io_sizes.h says) and closes the remote
// file; an upload then gives the remote file the local file's time.
//
// Download: the bytes go into a temporary file beside the target (the target itself when resuming),
// each written at the offset it belongs to; the per-file machine puts it in place only after
// success (engine/client/file_machine.h), so a refused OPEN, a dropped connection or a failed check
// leaves the old file as it was. A reply that would leave a hole (data beyond an end of file that the server reported
// lower down), and a file that ends before the size its attributes announced, fail the file.
// Upload: a local read that fails fails the file (never a short success).
//
// Each step takes the file in hand (file_job.h) from the record of its call (a FileCall), and leaves there what
// it learns and decides. The local file the per-file machine opened (FileJob::data_file) becomes the control
// socket's FileObject; it stays open when the step finishes, for TransferSteps::release to close.
#pragma once
#include <cstdint>

#include "engine/net/async_socket.h"
#include "engine/sftp/sftp_io_sizes.h"

namespace engine {

// A download's remote attributes ("get", STAT) into the job's: finishes Ok, or Failed when they cannot be had or
// name a folder (a folder, or the server's refusal, is logged).
void sftp_step_get_attrs(AsyncSocket* socket);
// The download as decided (the job's action and resume offset), into the local target the job opened: OPEN,
// READs, CLOSE. Finishes Ok downloaded, else Failed.
void sftp_step_get(AsyncSocket* socket);
// An upload's remote attributes ("put", STAT) into the job's: finishes Ok, also when the server has none to give
// (the rules then find no file, as for a file known to be absent, which is not asked for); Failed (logged) when the
// connection fails or they name a folder.
void sftp_step_put_attrs(AsyncSocket* socket);
// The duplicate rule's rename of the old remote file to its name with the rename suffix (posix-rename where the
// server offers it, so that an earlier kept copy is replaced): Ok renamed, FailedLogged when the connection
// failed (logged), else refused.
void sftp_step_put_keep_old(AsyncSocket* socket);
// The upload as decided (the job's action and resume offset), from the local file the job opened: OPEN, WRITEs,
// CLOSE, then the remote file's time (SETSTAT). Finishes Ok uploaded, else Failed.
void sftp_step_put(AsyncSocket* socket);

}  // namespace engine
