/*
 * Reads code-and-text replies from a socket and tells a waiting step when one is complete.
 * reply_poll scans a copy of the receive buffer from its beginning after a finished read, so no
 * parse state is kept between polls: the buffer alone remembers a half-received reply. After
 * REPLY_READY, reply_take logs the lines and empties the buffer; this has to come before the next
 * reply is awaited, or the old one would be found complete again.
 */
#include "engine/client/line_reply.h"

#include "base/chained_buffer.h"
#include "base/engine_log.h"
#include "engine/net/async_socket.h"
#include "engine/net/tls.h"

namespace engine {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code of a reply line with the given separator after its three digits, else -1. A line of the three digits
// alone ends a reply as a blank would: some servers send a bare "213".
int line_code(std::string_view line, char separator) {
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return -1;
    // "213" alone passes only for the blank separator, so it can end a reply but not open a
    // multi-line one; "2130" fails for both.
    if (line.size() == 3 ? separator != ' ' : line[3] != separator) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

std::string_view reply_strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

int reply_scan(std::string_view text, int* code) {
    *code = 0;
    // The loop below relies on this: with a line feed at the very end, find always succeeds.
    // Otherwise npos + 1 would wrap to 0 and the scan would start over without end.
    if (text.empty() || text.back() != '\n') return 0;
    int open_code = -1;  // code of the multi-line reply being read, -1 outside one
    int last_code = -1;  // code of the reply the latest line ended, -1 when the latest line ended none
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        std::string_view line = reply_strip_line_end(text.substr(start, lf - start + 1));
        start = lf + 1;
        // Reset for each line, so a stray line after a finished reply makes the text incomplete
        // again.
        last_code = -1;
        if (open_code >= 0) {
            // In "226-a", "150 b", "226 done" the middle line is mere text, since its code is not
            // the open one; the result is 226.
            if (line_code(line, ' ') == open_code) {
                last_code = open_code;
                open_code = -1;
            }
        } else if (int multi = line_code(line, '-'); multi >= 0) {
            open_code = multi;
        } else {
            last_code = line_code(line, ' ');
        }
    }
    if (last_code < 0) return 0;
    *code = last_code;
    return 1;
}

std::string_view reply_last_line(std::string_view text) {
    if (text.empty() || text.back() != '\n') return {};
    std::string_view body = reply_strip_line_end(text);
    size_t lf = body.rfind('\n');
    return lf == std::string_view::npos ? body : body.substr(lf + 1);
}

bool reply_command_is_safe(std::string_view text) {
    // The length 3 is given because the literal would otherwise end at its NUL, leaving that
    // character out of the search.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void reply_bound_receive(AsyncSocket* socket) { cbuf_set_cap(socket->rx_buf, REPLY_TEXT_MAX); }

std::string reply_text(AsyncSocket* socket) {
    ChainedBuffer& buf = socket->rx_buf;
    std::string text(buf.total, '\0');
    text.resize(cbuf_peek(buf, text.data(), text.size()));
    return text;
}

void reply_log_dropped(AsyncSocket* socket, const ReplyReader& reader) {
    reader.log(socket, "Network Error - Connection to server was dropped", LOG_ERROR);
}

ReplyState reply_poll(AsyncSocket* socket, const ReplyReader& reader, int* code) {
    *code = 0;
    const int flags = socket->step_flags;
    const bool io_done = (flags & SOCK_FLAG_IO_DONE) != 0;
    // Exactly REPLY_TEXT_MAX bytes still pass by the total; `refused` covers a buffer whose cap
    // kept the total from growing past it.
    const bool too_long = socket->rx_buf.refused || socket->rx_buf.total > REPLY_TEXT_MAX;
    // Tested before the close and failure flags, so a server that sends its last reply and closes
    // at once still has that reply read.
    if (io_done && !too_long && reply_scan(reply_text(socket), code) == 1) return REPLY_READY;
    if (socket->current.has(SOCK_EV_CLOSE) || (flags & SOCK_FLAG_BROKEN)) {
        // The socket layer has said how long it waited; the connection itself may be fine.
        if ((flags & SOCK_FLAG_TIMEOUT) && !reader.timeout_is_drop)
            reader.log(socket, "Network Error - The client gave up waiting for the server's reply", LOG_ERROR);
        else
            reply_log_dropped(socket, reader);
        return REPLY_FAILED;
    }
    if (!io_done) return REPLY_WAIT;
    if (socket->mode == SOCK_MODE_TLS && socket->tls && socket->tls->error) {
        if (!socket->tls->error_text.empty()) reader.log(socket, "TLS Error - " + socket->tls->error_text, LOG_ERROR);
        reply_log_dropped(socket, reader);
        return REPLY_FAILED;
    }
    if (too_long) {
        reader.log(socket, "Network Error - The server's reply is too long", LOG_ERROR);
        return REPLY_FAILED;
    }
    // What has arrived stays in the buffer; the next read adds to it and the whole text is scanned
    // again.
    sock_start_io(socket);
    return REPLY_WAIT;
}

std::string reply_take(AsyncSocket* socket, const ReplyReader& reader) {
    std::string text = reply_text(socket);
    cbuf_clear(socket->rx_buf);
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        std::string_view line(text.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = lf + 1;
        // `at == 0` lets an empty line be logged once. A line of 800 characters goes out as pieces
        // of 390, 390 and 20.
        for (size_t at = 0; at == 0 || at < line.size(); at += REPLY_LINE_MAX)
            reader.log(socket, std::string(line.substr(at, REPLY_LINE_MAX)), reader.received_category);
    }
    return text;
}

}  // namespace engine
