// The single SFTP requests, one protocol step each, on the client's control socket. Each reads its
// operands from the session (target path, rename source, argument text) or the SFTP state
// (set-time entry) and finishes with 0 (success), 1 (failure) or, where marked, -1 (the server
// refused the request, as opposed to a broken exchange).
#pragma once
#include "engine/net/async_socket.h"

namespace ssh {

int sftp_step_remove(engine::AsyncSocket* socket);     // REMOVE target path
int sftp_step_rmdir(engine::AsyncSocket* socket);      // RMDIR target path
int sftp_step_mkdir(engine::AsyncSocket* socket);      // MKDIR target path (permissions 0777); -1 refused
int sftp_step_set_mtime(engine::AsyncSocket* socket);  // SETSTAT of the set-time entry's path; -1 refused
int sftp_step_rename(engine::AsyncSocket* socket);     // RENAME rename source to target path
// REALPATH of the target path (which becomes the server's canonical form), then STAT: a folder
// becomes the current remote folder; -1 when the path is not accessible.
int sftp_step_cd(engine::AsyncSocket* socket);
// STAT of the path in the argument text; the size as decimal text (the modification time as
// "YYYYMMDDhhmmss", UTC) replaces it.
int sftp_step_size(engine::AsyncSocket* socket);
int sftp_step_mtime(engine::AsyncSocket* socket);
// The server's hash of the whole file named by the argument text ("check-file-name"), which the
// hash as lower-case hex replaces. 1 when the server has no such extension, answers for another
// algorithm or sends no hash.
int sftp_step_check_crc32(engine::AsyncSocket* socket);
int sftp_step_check_md5(engine::AsyncSocket* socket);
int sftp_step_check_sha1(engine::AsyncSocket* socket);

}  // namespace ssh

namespace ssh {

// What LSTAT says of the target path, the link itself and not what it names: 0 a folder, 2 anything
// else (a link, a file), 1 failure. A server of version 0 has no LSTAT: the answer is 0 there and
// the change of folder decides.
inline constexpr int SFTP_KIND_FOLDER = 0;
inline constexpr int SFTP_KIND_OTHER = 2;
int sftp_step_lstat_kind(engine::AsyncSocket* socket);

}  // namespace ssh
