// The hash check of a transferred file, the same for every protocol: the server's hash of the remote file
// against the local file's.
#pragma once
#include <cstddef>
#include <string>

#include "engine/client/transfer_client.h"

namespace engine {

// "CRC32", "MD5" or "SHA1" for a hash kind (HashKind; any other kind is SHA-1), and the hash of that kind of the
// local file open at `fd` (`shown` names it; with `wire_text` of its text in wire form, as hash_fd_as): empty when
// it cannot be read or the stop is asked meanwhile. The file is read beside the network (sock_run_local_work), so
// that the client's idle connections answer their servers while a large file is hashed.
const char* xfer_hash_name(int kind);
size_t xfer_hash_local(int kind, int fd, const std::string& shown, std::string& out, const StopRequest* stop = nullptr,
                       bool wire_text = false);

// Logs "Verifying file download (upload) by comparing <hash> hashes" (of HashKind `kind`) before the server is
// asked.
void xfer_verify_log_start(TransferClient* client, bool download, int kind);
// The server's hash of `kind` (the answer of the hash request just made, after its step with `result`) against the
// local file open at `local_fd` (the file that was sent or written, `shown` its path): Ok when they match (logged),
// else the result to fail the file with: the step's own when it failed, else FailedLogged (the reason logged). The
// client's stop ends the local hash as a failure. A file moved as `text` (ASCII mode) also matches when the server's
// hash is that of its text with CR LF line ends.
StepResult xfer_verify_result(TransferClient* client, bool download, int kind, StepResult result, int local_fd,
                              const std::string& shown, bool text = false);

// Sets a local file's (or folder's) modification time, of a link itself, never of what it points to, in its folder
// reached by the link rule (platform/path_walk.h); failures are ignored.
void xfer_set_local_mtime(const std::string& path, FileTime time);
// The same for the entry `name` of the folder held open at folder_fd: nothing is looked up by a path.
void xfer_set_local_mtime_at(int folder_fd, const std::string& name, FileTime time);
// The same for the file or folder open at `fd`.
void xfer_set_local_mtime_fd(int fd, FileTime time);

}  // namespace engine
