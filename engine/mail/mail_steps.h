// The protocol steps of a mail send and what they share: sending a command line, waiting for a complete reply,
// logging it. Steps run on the socket's worker thread; the socket's settings are the MailClient.
//
// Replies are SMTP replies: "ddd text" or "ddd-text" lines ending in "ddd text", read by the reader of every
// line-based protocol (engine/client/line_reply.h). Every reply line is logged as information; commands are not
// logged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/step_result.h"
#include "engine/client/line_reply.h"

namespace engine {

struct AsyncSocket;

struct MailClient;

// Connect, greeting, EHLO (or HELO), STARTTLS and authentication: finishes Ok when the server is ready for a mail.
void mail_step_connect(AsyncSocket* socket);
// MAIL FROM, RCPT TO, DATA and the mail: finishes Ok when the server accepted it.
void mail_step_transaction(AsyncSocket* socket);
// Sends QUIT and closes the connection without waiting for the reply: finishes Ok once QUIT went out.
void mail_step_quit(AsyncSocket* socket);
// Finishes at once Failed (a send refused before any connection).
void mail_step_refused(AsyncSocket* socket);

// Send-fill callback of the mail socket: the send buffer while it holds bytes, then, during DATA, the composer.
int mail_on_send(AsyncSocket* socket, uint8_t* block, size_t* count, size_t capacity);

// ---- shared by the steps

MailClient& mail_client_of(AsyncSocket* socket);
void mail_step_log(AsyncSocket* socket, const std::string& text, int category);
// Empties both buffers, appends the line and CR LF and starts sending.
void mail_send_line(AsyncSocket* socket, const std::string& line);

// The reply handling of a step waiting for a reply (reply_poll): a complete reply is REPLY_READY; a connection
// that was closed, broke or whose TLS failed is REPLY_FAILED ("Network Error - Connection to server was
// dropped"), as is a server that stayed silent past the time limit ("Network Error - The client gave up waiting
// for the server's reply") and a reply that grows past REPLY_TEXT_MAX; otherwise receiving goes on.
ReplyState mail_reply_poll(AsyncSocket* socket, int* code);
// Logs the lines of the complete reply (information), empties the receive buffer and returns the lines.
std::vector<std::string> mail_reply_take(AsyncSocket* socket);

}  // namespace engine
