// The mail handlers of the operation layer: build the context's mail message and send it with its MailClient.
//
// mailcreate, mailaddline and mailaddfile change the message at once and complete through the transfer client
// (client_post_result) with their operation codes; mailsend, mailsendssl and mailsendtls start a send of the mail
// client, which completes on the owner thread that drains the mail SocketManager. Each returns 0 when its
// completion will follow, 1 when a client was busy (a send pending) and nothing will complete.
#pragma once
#include <cstdint>
#include <string>

#include "engine/ops/engine_context.h"

namespace engine {

// Kinds of op_mail_send.
constexpr int MAIL_SEND_PLAIN = 1;         // mailsend
constexpr int MAIL_SEND_IMPLICIT_TLS = 2;  // mailsendssl: TLS from the first byte
constexpr int MAIL_SEND_STARTTLS = 4;      // mailsendtls: upgraded with STARTTLS, never sent in clear text

// A new message: sender, subject and the first body text (its lines; none when it is empty).
int op_mail_create(EngineContext& ctx, const std::string& sender_name, const std::string& sender_address,
                   const std::string& subject, const std::string& first_text);
// The lines of a text appended to the body (an empty text is one empty line).
int op_mail_add_line(EngineContext& ctx, const std::string& text);
// A file to attach, resolved against the current local folder; it must be readable now (status 1 otherwise).
int op_mail_add_file(EngineContext& ctx, const std::string& file);
// Sends the message to one recipient; the user and password may be empty (no authentication). The message stays,
// so it can be sent again.
int op_mail_send(EngineContext& ctx, int type, const std::string& server, int64_t port,
                 const std::string& recipient_name, const std::string& recipient_address, const std::string& user,
                 const std::string& password);

}  // namespace engine
