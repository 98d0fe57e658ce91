// The FTP control connection: connect, TLS negotiation with its fallbacks, login, and the command sending and
// reply handling that every FTP step shares.
//
// Protocols: 100 plain; 102 explicit TLS ("AUTH TLS", falling back to "AUTH TLS-C", "AUTH TLS-P", "AUTH SSL")
// with protected data; 103 the same with clear data ("PROT C") unless the server took "AUTH TLS-P" or
// "AUTH SSL"; 104 TLS from the first byte. Every FTPS login ends with "PBSZ 0" and "PROT".
#pragma once
#include <string>

#include "base/step_result.h"
#include "engine/client/line_reply.h"

namespace engine {

struct AsyncSocket;

struct ClientSession;
struct TransferClient;

// Events of ftp_connect_chain.
constexpr int FTP_CHAIN_START = 10001;
constexpr int FTP_CHAIN_GREETING_DONE = 10002;
constexpr int FTP_CHAIN_LOGIN_DONE = 10003;
constexpr int FTP_CHAIN_PWD_DONE = 10004;

// The continuation of a connect (OpCompletionFn shape, owner = the client, the step's StepResult): runs the
// greeting, login and folder steps one after the other and delivers the first failure or the folder query's result.
int ftp_connect_chain(int event, void* client, StepResult result);

void ftp_step_greeting(AsyncSocket* socket);
void ftp_step_login(AsyncSocket* socket);
void ftp_step_pwd(AsyncSocket* socket);

// ---- shared by every FTP step on the control connection

ClientSession& ftp_session(AsyncSocket* socket);

// Empties both buffers, appends the command and CR LF, logs it (a password hidden) and starts sending.
// A command whose text holds CR, LF or NUL is not sent: an error is logged and false returned.
bool ftp_send_command(AsyncSocket* socket, const std::string& command);

// What the reply handling found.
enum FtpReplyState {
    FTP_REPLY_WAIT = REPLY_WAIT,      // nothing complete yet; receiving goes on
    FTP_REPLY_READY = REPLY_READY,    // a complete reply is in the receive buffer: *code holds its code
    FTP_REPLY_FAILED = REPLY_FAILED,  // the connection failed (logged and closed); the step finishes Failed
};
// The reply handling of a step waiting for a reply (reply_poll, engine/client/line_reply.h); a failure also
// closes the control connection.
FtpReplyState ftp_reply_poll(AsyncSocket* socket, int* code);
// Logs the lines of the complete reply, empties the receive buffer and returns the reply's last line.
std::string ftp_reply_take(AsyncSocket* socket);

}  // namespace engine
