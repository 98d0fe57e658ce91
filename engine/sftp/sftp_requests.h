// The single SFTP requests, one protocol step each, on the client's control socket. Each reads its
// operands from the record of its call (client_post_call: a path, a rename, a set-time, a request); a step
// handed no record of its kind fails. Each finishes Ok, Failed or, where marked, Refused (the server refused the
// request, as opposed to a broken exchange).
#pragma once
#include "engine/net/async_socket.h"

namespace engine {

void sftp_step_remove(AsyncSocket* socket);     // REMOVE path
void sftp_step_rmdir(AsyncSocket* socket);      // RMDIR path
void sftp_step_mkdir(AsyncSocket* socket);      // MKDIR path (permissions 0777); may be Refused
void sftp_step_set_mtime(AsyncSocket* socket);  // SETSTAT of the path with the time; may be Refused
void sftp_step_rename(AsyncSocket* socket);     // RENAME from to
// REALPATH of the path (which becomes the server's canonical form), then STAT: a folder
// becomes the current remote folder; Refused when the path is not accessible.
void sftp_step_cd(AsyncSocket* socket);
// STAT of the path in the request's argument; the size as decimal text (the modification time as
// "YYYYMMDDhhmmss", UTC) is its answer.
void sftp_step_size(AsyncSocket* socket);
void sftp_step_mtime(AsyncSocket* socket);
// The server's hash of the whole file named by the request's argument ("check-file-name"), answered as
// lower-case hex. Failed when the server has no such extension, answers for another
// algorithm or sends no hash.
void sftp_step_check_crc32(AsyncSocket* socket);
void sftp_step_check_md5(AsyncSocket* socket);
void sftp_step_check_sha1(AsyncSocket* socket);

// What LSTAT says of the path, the link itself and not what it names (step_result.h): Ok a folder, NotAFolder
// anything else (a link, a file), Failed failure. A server of version 0 has no LSTAT: the answer is Ok there and
// the change of folder decides.
void sftp_step_lstat_kind(AsyncSocket* socket);

}  // namespace engine
