// The transaction step of a mail send: MAIL FROM, RCPT TO, DATA, the mail itself and the server's verdict.
#include <ctime>
#include <string>

#include "engine/mail/mail_client.h"
#include "engine/mail/mail_step_state.h"
#include "engine/mail/mail_steps.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

using S = MailStepState;

// Ends the step; the attachments are closed first.
void finish(AsyncSocket* s, StepResult result) {
    MailClient& client = mail_client_of(s);
    client.composing = false;
    mail_compose_end(client.composer);
    return sock_finish_step(s, result);
}

void refused(AsyncSocket* s, const char* text) {
    mail_step_log(s, text, LOG_ERROR);
    return finish(s, StepResult::Failed);
}

// The mail cannot be completed (an attachment could not be read whole): the connection is dropped before the
// mail's end, so the server discards what it received.
void abandon(AsyncSocket* s) {
    mail_step_log(s, "ERROR: The mail was not sent: " + mail_client_of(s).composer.error_text, LOG_ERROR);
    sock_stop_events(s);
    sock_close(s);
    return finish(s, StepResult::Failed);
}

}  // namespace

void mail_step_transaction(AsyncSocket* s) {
    MailClient& client = mail_client_of(s);
    const MailMessage& m = client.message;
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        client.composing = false;
        // Every attachment is opened now: a file that cannot be read fails the mail before any of it is sent.
        if (mail_compose_begin(client.composer, m, m.local_name, std::time(nullptr)) != 0) {
            mail_step_log(s, "ERROR: The mail was not sent: " + client.composer.error_text, LOG_ERROR);
            return finish(s, StepResult::Failed);
        }
        mail_send_line(s, "MAIL FROM:<" + m.sender_address + ">");
        mail_step_enter(s, S::MailFromReply);
        return;
    }
    if (mail_step_state(s) == S::MessageReply && client.composer.failed) return abandon(s);
    int code = 0;
    ReplyState st = mail_reply_poll(s, &code);
    // The mail's text is still being sent while its reply is awaited: the socket may hand this step its sent
    // blocks before the text ends, and the poll then sends on. The failure may show in that send, which waits
    // for a reply the server never gives to a mail that has not ended.
    if (mail_step_state(s) == S::MessageReply && client.composer.failed) return abandon(s);
    if (st == REPLY_FAILED) return finish(s, StepResult::Failed);
    if (st == REPLY_WAIT) return;
    mail_reply_take(s);
    bool good = code >= 1 && code <= 299;
    switch (mail_step_state(s)) {
        case S::MailFromReply:
            if (!good) return refused(s, "ERROR: The mail server refused the sender");
            mail_send_line(s, "RCPT TO:<" + m.recipient_address + ">");
            mail_step_enter(s, S::RcptToReply);
            return;
        case S::RcptToReply:
            if (!good) return refused(s, "ERROR: The mail server refused the recipient");
            mail_send_line(s, "DATA");
            mail_step_enter(s, S::DataReply);
            return;
        case S::DataReply:
            if (code < 1 || code > 399) return refused(s, "ERROR: The mail server refused the DATA command");
            sock_stream_reset(s->rx_buf, s->rx_file);
            sock_stream_reset(s->tx_buf, s->tx_file);
            client.composing = true;
            sock_start_send(s);
            mail_step_enter(s, S::MessageReply);
            return;
        case S::MessageReply:
            if (!good) return refused(s, "ERROR: The mail server did not accept the mail");
            return finish(s, StepResult::Ok);
        default: break;
    }
    // A state the step never sets: end the step instead of waiting for ever.
    mail_step_log(s, "ERROR: Mail transaction step: unexpected state " + std::to_string(s->step_state), LOG_ERROR);
    return finish(s, StepResult::Failed);
}

}  // namespace engine
