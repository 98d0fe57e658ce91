/*
 * Carries one mail at a time from a stored MailMessage to a single completion call. mail_send
 * records the operation, checks the message and posts the first step; each step's result comes
 * back to mail_send_chain, which posts the next step or ends the send through complete(). A
 * non-null completion pointer is what marks the client busy, so a path that left the chain without
 * calling complete() would block later sends. The client, its message and its socket object
 * outlive a send and are used again by the next one, which is why mail_send resets what the last
 * send left in them.
 */
#include "engine/mail/mail_client.h"
#include "base/password_protect.h"

#include <openssl/crypto.h>

#include "base/event_machine.h"
#include "engine/api/client.h"
#include "engine/client/line_reply.h"
#include "engine/client/op_hand_off.h"
#include "engine/client/transfer_streams.h"
#include "engine/mail/mail_steps.h"
#include "engine/net/async_socket.h"
#include "engine/net/plain_layer.h"
#include "engine/net/socket_manager.h"

namespace engine {

namespace {

// The switch in mail_send_chain works on MailEvent itself and does not read these names, so a new
// event needs an entry here and a case there.
constexpr EventName<MailEvent> MAIL_EVENTS[] = {
    {MailEvent::ConnectDone, "connect done"},
    {MailEvent::TransactionDone, "transaction done"},
    {MailEvent::QuitDone, "quit done"},
    {MailEvent::Refused, "refused"},
};
constexpr EventMachine<MailEvent> MAIL_MACHINE{"Mail send", MAIL_EVENTS};

void wipe(std::string& secret) { pw_wipe(secret); }

// Ends the current operation (op_hand_off).
void complete(MailClient* c, StepResult status) {
    // An interrupt ends with the send it was asked for.
    if (c->socket) sock_interrupt_clear(c->socket);
    // The completion is the owner's code, so callers do not touch the client after this call; keep
    // it the last action of a path.
    op_hand_off(c->completion, c->op_code, c->owner, status);
}

// Posts a step on the client's socket; the chain receives `event` with the step's result. False when refused.
bool post(MailClient* c, SockStepFn step, MailEvent event) {
    // The client itself travels as the chain's owner argument. After a false result no event will
    // follow, so the caller has to end the send itself.
    return sock_post_step(c->socket, step, mail_send_chain, static_cast<int>(event), c->wake, c->wake_user, c) == 0;
}

// Closes the connection but keeps the AsyncSocket object, which the next mail_send sets up again;
// mail_client_destroy gives it up.
void close_connection(MailClient* c) {
    sock_stop_events(c->socket);
    sock_close(c->socket);
}

// Ends a send that failed, without a connection left behind.
void fail_send(MailClient* c) {
    close_connection(c);
    complete(c, StepResult::Failed);
}

}  // namespace

MailClient* mail_client_create(LogCallback log_cb, void* log_user, OwnerWakeFn wake, void* wake_user,
                               uint32_t inactivity_limit) {
    auto* client = new MailClient();
    client->log_cb = log_cb;
    client->log_user = log_user;
    // mail_log is given the message rather than the client, so the message needs its own copy of
    // the callback.
    client->message.log_cb = log_cb;
    client->message.log_user = log_user;
    client->wake = wake;
    client->wake_user = wake_user;
    client->inactivity_limit = inactivity_limit;
    client->manager = sock_manager_acquire(SOCK_MANAGER_MAIL, log_cb, log_user);
    const SocketLog log{log_cb, log_user};
    client->socket = sock_manager_add_socket(client->manager, &client->worker, SOCK_MODE_PLAIN, 0, xfer_on_receive,
                                             mail_on_send, xfer_on_idle, &log);
    // mail_client_destroy copes with this half-built client: it skips the null socket but still
    // releases the manager acquired above.
    if (!client->socket) {
        mail_client_destroy(client);
        return nullptr;
    }
    client->socket->settings = client;
    // Replies never need more: a server that talks on and on is refused once this is full.
    reply_bound_receive(client->socket);
    if (inactivity_limit) client->socket->wait_limit_ms = static_cast<int>(inactivity_limit);
    return client;
}

// The order matters: the socket leaves its worker before the manager is released, and the composer
// is ended only after that, because the transaction step reads from it on the worker thread.
void mail_client_destroy(MailClient* client) {
    if (!client) return;
    if (client->socket) sock_manager_remove_socket(client->worker, client->manager, client->socket);
    if (client->manager) sock_manager_release(SOCK_MANAGER_MAIL);
    mail_compose_end(client->composer);
    wipe(client->message.password);
    delete client;
}

SocketManager* mail_socket_manager() { return sock_manager_get(SOCK_MANAGER_MAIL); }

void client_run_mail_completions() {
    if (SocketManager* manager = mail_socket_manager()) sock_manager_run_completions(manager);
}

bool mail_client_busy(const MailClient* client) { return client->completion != nullptr; }

// The busy test keeps an interrupt off an idle client. In this file only complete() clears one, so
// it would otherwise stay set into the next send.
void mail_client_interrupt(MailClient* client) {
    if (client && mail_client_busy(client) && client->socket) sock_interrupt(client->socket);
}

// Server, credentials, port and recipient are left as they are, since mail_send overwrites them.
void mail_begin_message(MailClient* client, const std::string& sender_name, const std::string& sender_address,
                        const std::string& subject) {
    MailMessage& m = client->message;
    m.body.clear();
    m.attachments.clear();
    m.sender_name = sender_name;
    m.sender_address = sender_address;
    m.subject = subject;
}

void mail_add_text(MailClient* client, const std::string& text) { mail_split_lines(text, client->message.body); }

void mail_add_attachment(MailClient* client, const std::string& path) { client->message.attachments.push_back(path); }

// Once past the busy test the return value is 0 even for a send that fails; the outcome arrives
// through the completion.
int mail_send(MailClient* client, const std::string& server, const std::string& password, const std::string& user,
              OpCompletionFn completion, int op_code, void* owner, int port, const std::string& recipient_name,
              const std::string& recipient_address) {
    if (mail_client_busy(client)) return 1;
    client->completion = completion;
    client->op_code = op_code;
    client->owner = owner;
    MailMessage& m = client->message;
    m.server = server;
    // Assignment alone could free the old buffer, or overwrite just part of it, with the former
    // password still inside.
    wipe(m.password);
    m.password = password;
    m.user = user;
    m.port = port;
    m.recipient_name = recipient_name;
    m.recipient_address = recipient_address;
    m.local_name.clear();

    std::string why;
    // The first problem found wins. Port 0 gives "the mail server port 0 is not valid", the other
    // two checks are skipped, and the Refused event later completes the send as Failed.
    if (port < 1 || port > 65535) why = "the mail server port " + std::to_string(port) + " is not valid";
    if (why.empty() && server.empty()) why = "no mail server was given";
    if (why.empty()) mail_message_check(m, &why);
    if (!why.empty()) {
        mail_log(m, 1, "ERROR: The mail was not sent: " + why, LOG_ERROR);
        // Going through a step makes the failure arrive by way of mail_send_chain, like that of a
        // started send, and not from inside this call.
        if (post(client, mail_step_refused, MailEvent::Refused)) return 0;
        complete(client, StepResult::Failed);  // the socket refused the step: never leave the caller waiting
        return 0;
    }
    // A security layer left by an earlier TLS send has to come off before the socket is used for a
    // new connection.
    sock_detach_security(client->socket);
    sock_set_host(client->socket, server);
    client->socket->port = port;
    if (!post(client, mail_step_connect, MailEvent::ConnectDone)) complete(client, StepResult::Failed);
    return 0;
}

int mail_send_chain(int event, void* owner, StepResult result) {
    auto* c = static_cast<MailClient*>(owner);
    event_trace(MAIL_MACHINE, event, result, c->log_cb, c->log_user);
    switch (static_cast<MailEvent>(event)) {
        case MailEvent::ConnectDone:
            // The next step is posted only after an Ok, so a failed step and a refused post both
            // end in fail_send.
            if (result != StepResult::Ok || !post(c, mail_step_transaction, MailEvent::TransactionDone)) fail_send(c);
            return 0;
        case MailEvent::TransactionDone:
            if (result != StepResult::Ok) {
                fail_send(c);
                return 0;
            }
            if (post(c, mail_step_quit, MailEvent::QuitDone)) return 0;
            [[fallthrough]];
        case MailEvent::QuitDone:
            // The server accepted the mail before QUIT: that is the send's outcome, whatever became of QUIT.
            close_connection(c);
            complete(c, StepResult::Ok);
            return 0;
        // No connection was opened for this send, so there is none to close.
        case MailEvent::Refused: complete(c, StepResult::Failed); return 0;
    }
    // An event this machine never posts: fail the send instead of leaving the caller waiting.
    mail_log(c->message, 1, event_unexpected_text(MAIL_MACHINE.name, event), LOG_ERROR);
    fail_send(c);
    return 0;
}

}  // namespace engine
