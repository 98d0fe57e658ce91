// FTP command steps: one protocol step per command that the transfer client sends on its control connection
// (apart from connect and login, and the data-transfer commands).
//
// Results: 0 success, 1 failure, and for the folder change, MKD and the hash commands -1 when the server
// refused with a code of 300 or more. Each reads its arguments from the record of its call (client_post_call:
// a PathCall, RenameCall, SetTimeCall or RequestCall, as said beside it) and fails when handed none of that kind;
// steps that ask for a value leave it in their request's answer. A command argument holding CR, LF or NUL is
// never sent: the step fails.
//
// With them, what the FTP operations share to post such a step: one that ends the operation when refused, the
// "TYPE" a transfer needs, and the hash command of a kind.
#pragma once
#include <string>

#include "engine/client/transfer_client.h"

namespace engine {

struct AsyncSocket;

// A whole line in the client's log.
void ftp_log(TransferClient* client, const std::string& text, int category);

// Sets the transfer type ("TYPE A" or "TYPE I") before a data command; a refused post ends the operation Failed.
// A type the server already accepted on this connection goes on to the continuation at once: no step, no wake-up
// of the socket.
void ftp_post_type(TransferClient* client, bool ascii, ClientContinuation continuation);

// The step that asks the server for a hash of that kind (HashKind): "XCRC", "XMD5" or "XSHA1" (SHA-1 for any
// other kind).
SockStepFn ftp_hash_step(int kind);

// Events at which the single-command operations end (ftp_protocol.cpp).
constexpr int FTP_EV_PWD_DONE = 10222;
constexpr int FTP_EV_CWD_DONE = 10242;
constexpr int FTP_EV_RENAME_DONE = 10262;
constexpr int FTP_EV_MKDIR_DONE = 10282;
constexpr int FTP_EV_QUIT_DONE = 10302;

void ftp_step_cwd(AsyncSocket* socket);  // "CWD " path, then "PWD": the folder becomes the reply's
// "CWD " path of an entry that may be a folder: 0 when the server changes into it (which leaves the server there;
// the listing changes back), -1 when it refuses (not a folder), 1 when no answer came.
void ftp_step_probe_folder(AsyncSocket* socket);
void ftp_step_mkdir(AsyncSocket* socket);   // "MKD " path
void ftp_step_rmdir(AsyncSocket* socket);   // "RMD " path
void ftp_step_delete(AsyncSocket* socket);  // "DELE " path
void ftp_step_rest(AsyncSocket* socket);    // "REST " argument (decimal offset)
void ftp_step_size(AsyncSocket* socket);    // "SIZE " argument -> answer = the size
void ftp_step_mdtm(AsyncSocket* socket);    // "MDTM " argument -> answer = the time
void ftp_step_xcrc(AsyncSocket* socket);    // "XCRC " argument -> answer = the hash
void ftp_step_xmd5(AsyncSocket* socket);
void ftp_step_xsha1(AsyncSocket* socket);
void ftp_step_image_size(AsyncSocket* socket);  // "TYPE I", then "SIZE " argument
void ftp_step_set_mtime(AsyncSocket* socket);   // "MDTM time path" (or "MFMT time path") of a SetTimeCall;
                                                // see the source for the MFMT fallback
// Setting a remote file's time inside a step (ftp_step_set_mtime, and a file's steps after its upload):
// ftp_set_time_send sends "MDTM time path", or "MFMT time path" once MFMT has proved itself (false when it could
// not be sent). ftp_set_time_reply judges the reply's code: 0 set, 1 failed, or -1 when a refusal of 500-598 was
// retried as "MFMT" (while fewer than eight such retries happened in the client's life), whose reply is judged
// the same way with `retried` true; after five successful retries MFMT is sent first.
[[nodiscard]] bool ftp_set_time_send(AsyncSocket* socket, const std::string& path, FileTime time);
int ftp_set_time_reply(AsyncSocket* socket, int code, bool retried, const std::string& path, FileTime time);
void ftp_step_type_ascii(AsyncSocket* socket);  // "TYPE A"
void ftp_step_type_image(AsyncSocket* socket);  // "TYPE I"
void ftp_step_custom(AsyncSocket* socket);      // the request's argument as it stands
void ftp_step_rename(AsyncSocket* socket);      // "RNFR " from, then "RNTO " to
void ftp_step_quit(AsyncSocket* socket);        // "QUIT", whatever the answer; the control connection is closed

}  // namespace engine
