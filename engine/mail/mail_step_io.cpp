// What the mail steps share: command lines, replies, the send-fill callback.
#include "base/chained_buffer.h"
#include "engine/client/line_reply.h"
#include "engine/mail/mail_client.h"
#include "engine/mail/mail_steps.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

// Reply lines are logged as information; a server that stays silent past the time limit is reported as the
// client giving up waiting, not as a dropped connection.
const ReplyReader MAIL_REPLIES{mail_step_log, LOG_INFO, false};

}  // namespace

MailClient& mail_client_of(AsyncSocket* socket) { return *static_cast<MailClient*>(socket->settings); }

void mail_step_log(AsyncSocket* socket, const std::string& text, int category) {
    mail_log(mail_client_of(socket).message, 1, text, category);
}

void mail_step_refused(AsyncSocket* socket) { return sock_finish_step(socket, StepResult::Failed); }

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

ReplyState mail_reply_poll(AsyncSocket* socket, int* code) { return reply_poll(socket, MAIL_REPLIES, code); }

std::vector<std::string> mail_reply_take(AsyncSocket* socket) {
    std::vector<std::string> lines;
    mail_split_lines(reply_take(socket, MAIL_REPLIES), lines);
    return lines;
}

}  // namespace engine
