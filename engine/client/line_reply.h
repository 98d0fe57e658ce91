// Replies of the line-based protocols (the FTP control connection, SMTP): their grammar and their reading from a
// socket, shared by every such protocol; each protocol keeps only its own steps.
//
// A reply is one or more lines "ddd text" (a single line; "ddd" alone too) or "ddd-text" ... "ddd text" (a
// multi-line reply whose last line carries the same code and a blank). Received text may hold several replies one
// after the other (a preliminary 1xx reply and the final one in one read): the text is a complete reply when it ends
// with a line feed and its last line ends a reply; the code is that last reply's.
//
// The receive buffer of a connection read this way holds at most REPLY_TEXT_MAX bytes: a server that never ends
// its reply (or sends one reply after another without waiting for a command) fails the step, memory stays small.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

struct AsyncSocket;

// Longest piece of a reply line that is logged or examined at a time.
constexpr std::size_t REPLY_LINE_MAX = 390;
// Received reply text larger than this is refused.
constexpr std::size_t REPLY_TEXT_MAX = 65536;

// 1 and the code when `text` is a complete reply, else 0 (code 0).
// Inside a multi-line reply only a line beginning with the same three digits and a blank ends it; lines
// outside any reply that do not look like reply lines are passed over.
int reply_scan(std::string_view text, int* code);
// `line` without its line end (LF, CR LF or a CR left at its end).
std::string_view reply_strip_line_end(std::string_view line);
// The last line of `text` without its line end (CR LF or LF); empty when `text` does not end with LF.
std::string_view reply_last_line(std::string_view text);
// True when `text` may go into a command line: no CR, LF or NUL, which would end the command early and
// let the rest be read as a command of its own.
bool reply_command_is_safe(std::string_view text);

// How a protocol's steps log what the reader reports: received lines and failures.
struct ReplyReader {
    void (*log)(AsyncSocket* socket, const std::string& text, int category);
    int received_category;  // category of the logged reply lines
    // A step that waited past the socket's time limit: true logs it as a dropped connection, false says that
    // the client gave up waiting.
    bool timeout_is_drop;
};

// Bounds the socket's receive buffer to REPLY_TEXT_MAX (once, when the connection is set up).
void reply_bound_receive(AsyncSocket* socket);

// The whole received reply text, without taking it.
std::string reply_text(AsyncSocket* socket);

enum ReplyState {
    REPLY_WAIT = 0,    // nothing complete yet; receiving goes on
    REPLY_READY = 1,   // a complete reply is in the receive buffer: *code holds its code
    REPLY_FAILED = 2,  // the connection failed or the reply is too long (logged); the step finishes Failed
};
// The reply handling of a step waiting for a reply; tested in this order:
// 1. the send and receive have finished (SOCK_FLAG_IO_DONE) and a complete reply within the bound is in the
//    buffer: READY;
// 2. the server closed the connection, or the socket layer could not go on (SOCK_FLAG_BROKEN): "Network Error -
//    Connection to server was dropped", or after the time limit (unless timeout_is_drop) "Network Error - The
//    client gave up waiting for the server's reply"; FAILED;
// 3. the TLS layer failed: its reason and "dropped", FAILED;
// 4. received text that grew past REPLY_TEXT_MAX (or the buffer refused more): "Network Error - The server's
//    reply is too long", FAILED;
// 5. otherwise keep receiving: WAIT.
ReplyState reply_poll(AsyncSocket* socket, const ReplyReader& reader, int* code);
// Logs the lines of the received reply (in pieces of REPLY_LINE_MAX, without their line ends), empties the receive
// buffer and returns the reply's text.
std::string reply_take(AsyncSocket* socket, const ReplyReader& reader);
// Logs "Network Error - Connection to server was dropped".
void reply_log_dropped(AsyncSocket* socket, const ReplyReader& reader);

}  // namespace engine
