// The mail message that a MailClient builds and sends: server settings, envelope, headers, body lines and the
// files to attach.
//
// Body texts are kept as lines without line ends: every text handed in is split at each CR LF, CR or LF, so no
// text can carry a line end of its own onto the wire (where a line holding only "." would end the message early).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_log.h"

namespace engine {

struct MailMessage {
    std::string server;  // mail server host, set by mail_send
    int port = 25;
    std::string local_name;  // the connection's local address, filled after the greeting
    std::string user;        // empty: no authentication
    std::string password;
    std::string sender_name;  // display names may be empty
    std::string sender_address;
    std::string recipient_name;
    std::string recipient_address;
    std::string subject;
    std::vector<std::string> body;         // lines, without line ends
    std::vector<std::string> attachments;  // file paths, in the order they were added
    int implicit_tls = 0;                  // 1: TLS starts right after the TCP connect
    int starttls = 0;                      // 1: the connection is upgraded with STARTTLS after EHLO
    int log_enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;
};

// Appends the lines of `text` to `lines`: each CR LF, CR or LF ends a line; the text after the last line end is a
// line of its own unless it is empty. An empty text adds one empty line.
void mail_split_lines(std::string_view text, std::vector<std::string>& lines);

// Checks what the message puts into SMTP commands and headers before anything is sent: the server, the user, the
// addresses, the display names and the subject must hold no CR, LF or NUL (each would end a command or a header
// early and let the rest be read as one of its own), and an address no '<' or '>' (each would end the address
// inside MAIL FROM or RCPT TO). True when it may be sent; otherwise false with the reason in *why.
bool mail_message_check(const MailMessage& message, std::string* why);

// Sends one whole line to the message's log sink while logging is enabled.
void mail_log(const MailMessage& message, int whole_line, const std::string& text, int category);

}  // namespace engine
