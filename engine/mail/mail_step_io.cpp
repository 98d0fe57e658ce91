// What the mail steps share: command lines, replies, the send-fill callback.
#include "engine/base/chained_buffer.h"
#include "engine/ftp/ftp_reply.h"
#include "engine/mail/mail_client.h"
#include "engine/mail/mail_steps.h"
#include "engine/net/async_socket.h"
#include "engine/net/tls.h"

namespace engine {

namespace {

const char* const DROPPED = "Network Error - Connection to server was dropped";

std::string received_text(AsyncSocket* s) {
    std::string text(s->rx_buf.total, '\0');
    text.resize(cbuf_peek(s->rx_buf, text.data(), text.size()));
    return text;
}

MailReplyState dropped(AsyncSocket* s) {
    mail_step_log(s, DROPPED, LOG_ERROR);
    return MAIL_REPLY_FAILED;
}

}  // namespace

MailClient& mail_client_of(AsyncSocket* socket) { return *static_cast<MailClient*>(socket->settings); }

void mail_step_log(AsyncSocket* socket, const std::string& text, int category) {
    mail_log(mail_client_of(socket).message, 1, text, category);
}

int mail_step_finish(AsyncSocket* socket, int result) {
    sock_finish_step(socket, result);
    return 0;
}

int mail_step_refused(AsyncSocket* socket) { return mail_step_finish(socket, 1); }

void mail_send_line(AsyncSocket* socket, const std::string& line) {
    sock_stream_reset(socket->rx_buf, socket->rx_file);
    sock_stream_reset(socket->tx_buf, socket->tx_file);
    cbuf_append(socket->tx_buf, line);
    cbuf_append(socket->tx_buf, "\r\n");
    sock_start_send(socket);
}

int mail_on_send(AsyncSocket* socket, uint8_t* block, size_t* count, size_t capacity) {
    *count = 0;
    if (socket->tx_buf.total > 0) {
        *count = cbuf_read(socket->tx_buf, block, capacity);
    } else {
        MailClient& client = mail_client_of(socket);
        if (client.composing) *count = mail_compose_read(client.composer, block, capacity);
    }
    return *count > 0 ? 0 : 1;
}

MailReplyState mail_reply_poll(AsyncSocket* socket, int* code) {
    *code = 0;
    int flags = socket->step_flags;
    bool io_done = (flags & SOCK_FLAG_IO_DONE) != 0;
    if (io_done && ftp_reply_scan(received_text(socket), code) == 1) return MAIL_REPLY_READY;
    if (socket->current.has(SOCK_EV_CLOSE) || (flags & SOCK_FLAG_BROKEN)) return dropped(socket);
    if (!io_done) return MAIL_REPLY_WAIT;
    if (socket->mode == SOCK_MODE_TLS && socket->tls && socket->tls->error) {
        if (!socket->tls->error_text.empty())
            mail_step_log(socket, "TLS Error - " + socket->tls->error_text, LOG_ERROR);
        return dropped(socket);
    }
    if (socket->rx_buf.total > FTP_REPLY_MAX) {
        mail_step_log(socket, "Network Error - The server's reply is too long", LOG_ERROR);
        return MAIL_REPLY_FAILED;
    }
    sock_start_io(socket);
    return MAIL_REPLY_WAIT;
}

std::vector<std::string> mail_reply_take(AsyncSocket* socket) {
    std::string text = received_text(socket);
    cbuf_clear(socket->rx_buf);
    std::vector<std::string> lines;
    mail_split_lines(text, lines);
    for (const std::string& line : lines)
        for (size_t at = 0; at == 0 || at < line.size(); at += FTP_LINE_MAX)
            mail_step_log(socket, line.substr(at, FTP_LINE_MAX), LOG_INFO);
    return lines;
}

}  // namespace engine
