// The SMTP client of an engine context: it builds one MailMessage and sends it, one send at a time, over a
// connection of its own: plain, TLS from the first byte (implicit TLS), or upgraded with STARTTLS, with AUTH LOGIN
// or AUTH PLAIN when a user name is given.
//
// A send runs three protocol steps on the client's socket: connect (greeting, EHLO or HELO, STARTTLS, AUTH), the
// transaction (MAIL FROM, RCPT TO, DATA and the mail, streamed from its files), and QUIT. The steps run on a worker
// of the process's mail SocketManager; the chain between them and the completion run on the owner thread, the one
// that drains that manager (mail_socket_manager) when the client's wake callback fires. Every send starts on a new
// connection and closes it at the end, also after a failure.
//
// Safety: with STARTTLS asked for, a server that refuses EHLO, does not offer STARTTLS or refuses it fails the send;
// nothing goes out in clear text. TLS servers are checked as for FTPS (the system's trusted authorities, else the
// known_certs file of the data folder). Texts that go into commands or headers are checked before anything is sent
// (mail_message_check). Neither the password nor the encoded credentials are ever logged.
#pragma once
#include <cstdint>
#include <string>

#include "base/engine_log.h"
#include "engine/mail/mail_compose.h"
#include "engine/mail/mail_message.h"

namespace engine {

struct AsyncSocket;
struct SocketManager;
struct SocketWorker;

// Events of mail_send_chain.
enum class MailEvent : int {
    ConnectDone = 1902,
    TransactionDone = 1903,
    QuitDone = 1904,
    Refused = 1905,  // the send was refused before any connection: deliver the result
};

struct MailClient {
    int enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;
    MailMessage message;

    // The current operation; completion null = idle.
    OpCompletionFn completion = nullptr;
    int op_code = 0;
    void* owner = nullptr;

    SocketManager* manager = nullptr;
    AsyncSocket* socket = nullptr;  // settings = this client
    SocketWorker* worker = nullptr;
    OwnerWakeFn wake = nullptr;
    void* wake_user = nullptr;
    uint32_t inactivity_limit = 0;  // milliseconds a step may wait for the server; 0: the socket layer's default

    // The mail being sent (the transaction step on the worker thread).
    MailComposer composer;
    bool composing = false;  // DATA: the socket sends from the composer once its buffer is empty
};

// Life cycle. The first mail client of the process creates the mail SocketManager, the last one shuts it down.
// Null when the socket layer cannot give the client its socket.
MailClient* mail_client_create(LogCallback log_cb, void* log_user, OwnerWakeFn wake, void* wake_user,
                               uint32_t inactivity_limit);
// No send may be pending. Wipes the password.
void mail_client_destroy(MailClient* client);
// The mail SocketManager that hosts drain with sock_manager_run_completions (null while no mail client lives).
SocketManager* mail_socket_manager();
// True while a send is pending (the message must not be changed then).
bool mail_client_busy(const MailClient* client);
// Fails the pending send as a transfer's interrupt does (sock_interrupt): its step ends, the connection is closed
// and the send completes with 1. Nothing when no send is pending (or no client). Owner thread.
void mail_client_interrupt(MailClient* client);

// Starts a new message: empties the body and the attachments and stores the sender and the subject.
void mail_begin_message(MailClient* client, const std::string& sender_name, const std::string& sender_address,
                        const std::string& subject);
// Appends the lines of a text to the body (mail_split_lines).
void mail_add_text(MailClient* client, const std::string& text);
// Appends a file to attach (stored as given: callers pass an absolute path).
void mail_add_attachment(MailClient* client, const std::string& path);

// Sends the message to one recipient: 0 started (the completion follows with 0 when the server accepted the mail,
// else 1), 1 busy (nothing changes, nothing completes). The TLS flags of the message are set by the caller before.
// A message that fails mail_message_check, or a port outside 1 to 65535, completes with 1 without a connection.
int mail_send(MailClient* client, const std::string& server, const std::string& password, const std::string& user,
              OpCompletionFn completion, int op_code, void* owner, int port, const std::string& recipient_name,
              const std::string& recipient_address);

// The continuation of a send (OpCompletionFn shape, owner = the client, the step's StepResult); the send ends Ok
// once the server took the mail, else Failed.
int mail_send_chain(int event, void* client, StepResult result);

}  // namespace engine
