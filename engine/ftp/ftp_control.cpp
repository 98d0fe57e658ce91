/*
 * Runs the control connection of an FTP or FTPS client from name lookup to a known remote folder,
 * and supplies the command sending and reply reading its steps rest on. The connect chain posts
 * the greeting, login and folder steps in turn, and each step's result brings it back with the
 * next event. A step is re-entered on every wake-up and finds its place from its step state. It
 * sends one command, enters the state that awaits the reply, and returns until the poll reports
 * one. Session and FTP state carry decisions between steps, such as whether data connections are
 * encrypted, so the order of the steps matters.
 */
#include "engine/ftp/ftp_control.h"

#include <algorithm>

#include "engine/net/async_socket.h"
#include "base/chained_buffer.h"
#include "engine/ftp/ftp_reply.h"
#include "engine/ftp/ftp_state.h"
#include "engine/ftp/ftp_step_state.h"
#include "engine/net/host_cache.h"
#include "engine/net/plain_layer.h"
#include "engine/net/socket_options.h"
#include "engine/net/tls.h"
#include "engine/net/tls_layer.h"
#include "engine/client/line_reply.h"
#include "engine/client/transfer_client.h"

namespace engine {

namespace {

ChainedBuffer& rx(AsyncSocket* s) { return s->rx_buf; }
ChainedBuffer& tx(AsyncSocket* s) { return s->tx_buf; }

// Both directions are emptied together, so a new command starts with neither an old reply nor
// unsent bytes beside it.
void clear_buffers(AsyncSocket* s) {
    sock_stream_reset(rx(s), s->rx_file);
    sock_stream_reset(tx(s), s->tx_file);
}

void log_line(AsyncSocket* s, const std::string& text, int category) { client_log(ftp_session(s), 1, text, category); }

// Reply lines are logged as received; a step that waited past the time limit is logged as a dropped connection.
const ReplyReader FTP_REPLIES{log_line, LOG_RECEIVED, true};

// The clear-data variant counts too: its control connection is still TLS, and the login must still
// send PBSZ and PROT to agree on unencrypted data.
bool is_tls_protocol(int protocol) {
    return protocol == PROTO_FTPS_EXPLICIT || protocol == PROTO_FTPS_EXPLICIT_CLEAR_DATA ||
           protocol == PROTO_FTPS_IMPLICIT;
}

// Sends the next command of a step and enters `state`; a refused command ends the step with 1.
void send_or_fail(AsyncSocket* s, const std::string& command, FtpStepState state) {
    // Once sock_finish_step has run, the step is over, so the awaiting state is entered only after
    // a successful send. Callers return straight after this call for the same reason.
    if (!ftp_send_command(s, command)) return sock_finish_step(s, StepResult::Failed);
    ftp_step_enter(s, state);
}

// After a good reply to PASS (or ACCT): plain FTP is logged in; FTPS goes on with "PBSZ 0".
void logged_in(AsyncSocket* s) {
    // Reached from three replies: USER answered below 300, PASS answered below 300, and ACCT
    // answered with 1 to 299.
    if (!is_tls_protocol(ftp_session(s).protocol_id)) return sock_finish_step(s, StepResult::Ok);
    return send_or_fail(s, "PBSZ 0", FtpStepState::LoginPbszReply);
}

// The text goes on by reference. In the login it is the session's own user or password, read right
// afterwards to build the command, so a value written there by the callback is the one sent.
// Without a callback the stored value is used.
void interact(ClientSession& session, int kind, std::string& text, int flag) {
    if (session.interaction) session.interaction(kind, text, flag);
}

}  // namespace

// The cast is unchecked: the socket's settings must point to a live ClientSession before any step
// or helper here runs on it.
ClientSession& ftp_session(AsyncSocket* socket) { return *static_cast<ClientSession*>(socket->settings); }

// Returns false without finishing the step, so the caller must end it. The buffers are cleared
// even when the command is then rejected.
bool ftp_send_command(AsyncSocket* socket, const std::string& command) {
    clear_buffers(socket);
    // A line break inside a path or name would reach the server as the end of one command and the
    // start of another, and the replies would no longer pair up with the commands.
    if (!reply_command_is_safe(command)) {
        log_line(socket, "ERROR: Command not sent: its text contains a line break or NUL character", LOG_ERROR);
        return false;
    }
    // The line ending is added only to what is sent. The log gets the text that
    // ftp_command_log_text makes of the command, not the command itself.
    cbuf_append(tx(socket), command + "\r\n");
    log_line(socket, ftp_command_log_text(command), LOG_SENT);
    sock_start_send(socket);
    return true;
}

namespace {

// A control connection that failed is closed: a reply that arrives late would otherwise be read as the answer to
// the next command. Later operations find the client not connected.
FtpReplyState control_failed(AsyncSocket* socket) {
    // Only the connection is ended here; the step is still running, and the caller has to finish
    // it when it sees FTP_REPLY_FAILED.
    sock_stop_events(socket);
    sock_close(socket);
    return FTP_REPLY_FAILED;
}

}  // namespace

// On WAIT the caller simply returns and polls again at the next wake-up. On READY the reply stays
// in the buffer, so reply_text can still read it until ftp_reply_take removes it. A ready reply
// with code 0 counts as a failure in the steps.
FtpReplyState ftp_reply_poll(AsyncSocket* socket, int* code) {
    const ReplyState state = reply_poll(socket, FTP_REPLIES, code);
    if (state == REPLY_FAILED) return control_failed(socket);
    return state == REPLY_READY ? FTP_REPLY_READY : FTP_REPLY_WAIT;
}

// Gives back only the last line, the one that carries the final code and, for PWD, the quoted
// folder. Taking also logs the lines, so a caller that wants the whole text must fetch it with
// reply_text first.
std::string ftp_reply_take(AsyncSocket* socket) {
    return std::string(reply_last_line(reply_take(socket, FTP_REPLIES)));
}

// ---------------------------------------------------------------- connect chain

namespace {

// The values are those of the FTP_CHAIN_ constants, because the event travels through
// client_post_step as a plain int and is cast back in the chain.
enum class ConnectEvent : int {
    Start = FTP_CHAIN_START,
    GreetingDone = FTP_CHAIN_GREETING_DONE,
    LoginDone = FTP_CHAIN_LOGIN_DONE,
    FolderAsked = FTP_CHAIN_PWD_DONE,
};

// Names for the trace; an event added to the enum needs its entry here and its case in the chain.
constexpr EventName<ConnectEvent> CONNECT_EVENTS[] = {
    {ConnectEvent::Start, "start"},
    {ConnectEvent::GreetingDone, "greeting done"},
    {ConnectEvent::LoginDone, "login done"},
    {ConnectEvent::FolderAsked, "folder asked"},
};
constexpr EventMachine<ConnectEvent> CONNECT_MACHINE{"FTP connect", CONNECT_EVENTS};

// Each step reports back to the same chain function, and the event given here says which step has
// just ended. Nonzero means the step was not posted, so no later call of the chain will come from
// it.
int post(TransferClient* client, SockStepFn step, ConnectEvent event) {
    return client_post_step(client, step, ftp_connect_chain, static_cast<int>(event));
}

// A connect that failed leaves no connection behind: later commands see that they are not connected.
int connect_failed(TransferClient* client, StepResult result) {
    // Closed before the result is delivered, so the receiver already finds the connection gone. An
    // Ok passed in is turned into Failed: this path can't report success.
    sock_close(client->control);
    client_deliver(client, result != StepResult::Ok ? result : StepResult::Failed);
    return 0;
}

}  // namespace

// The result is that of the step that just ended, and has no meaning for Start. Each case either
// posts the next step or delivers the final result, never both, so the operation ends once.
int ftp_connect_chain(int event, void* owner, StepResult result) {
    auto* client = static_cast<TransferClient*>(owner);
    client_trace(client, CONNECT_MACHINE, event, result);
    ClientSession& s = client->session;
    FtpState& fs = ftp_state(s);
    AsyncSocket* control = client->control;
    switch (static_cast<ConnectEvent>(event)) {
        case ConnectEvent::Start:
            // The greeting step only ever sets this to true, so a value left from an earlier
            // connection would wrongly force encrypted data.
            fs.auth_protects_data = false;
            // Replies never need more: a server that talks on and on is refused once this is full.
            reply_bound_receive(control);
            // The new connection has accepted no TYPE yet. A type kept from the last one would
            // make the TYPE steps skip a command this server still needs.
            fs.type_in_force = 0;
            sock_detach_security(control);
            sock_set_host(control, s.host);
            control->port = s.port;
            if (post(client, ftp_step_greeting, ConnectEvent::GreetingDone) != 0)
                client_deliver(client, StepResult::Failed);
            return 0;
        case ConnectEvent::GreetingDone:
            if (result != StepResult::Ok) return connect_failed(client, result);
            sock_local_address(control, &fs.control_local_address, &fs.control_local_port);
            // Explicit FTPS starts TLS here, after the greeting step got its AUTH accepted.
            // Implicit FTPS has already done so inside that step, before the greeting was read.
            if (s.protocol_id == PROTO_FTPS_EXPLICIT || s.protocol_id == PROTO_FTPS_EXPLICIT_CLEAR_DATA) {
                // The handshake starts now and goes on with the login's first bytes.
                if (sock_attach_tls(control, s.tls_context.get(), 1) != 0 || tls_handshake(control) != 0) {
                    std::string why = control->tls ? control->tls->error_text : std::string("no TLS connection");
                    client_log(s, 1, "TLS Error - " + why, LOG_ERROR);
                    return connect_failed(client, StepResult::Failed);
                }
            }
            // Must be settled before the login is posted, which reads clear_data to choose between
            // PROT C and PROT P. After AUTH TLS-P or AUTH SSL even the clear-data protocol gets
            // encrypted data; otherwise explicit FTPS follows its protocol, and plain FTP leaves
            // the value as it was.
            if (s.protocol_id == PROTO_FTPS_IMPLICIT || fs.auth_protects_data)
                fs.clear_data = false;
            else if (s.protocol_id != PROTO_FTP)
                fs.clear_data = s.protocol_id == PROTO_FTPS_EXPLICIT_CLEAR_DATA;
            if (post(client, ftp_step_login, ConnectEvent::LoginDone) != 0)
                return connect_failed(client, StepResult::Failed);
            return 0;
        case ConnectEvent::LoginDone:
            if (result != StepResult::Ok) return connect_failed(client, result);
            if (post(client, ftp_step_pwd, ConnectEvent::FolderAsked) != 0)
                return connect_failed(client, StepResult::Failed);
            return 0;
        case ConnectEvent::FolderAsked: client_deliver(client, result); return 0;
    }
    // Only an event outside the enum gets here, since every case returns.
    client_log(s, 1, event_unexpected_text(CONNECT_MACHINE.name, event), LOG_ERROR);
    return connect_failed(client, StepResult::Failed);
}

// ---------------------------------------------------------------- greeting

void ftp_step_greeting(AsyncSocket* s) {
    ClientSession& cs = ftp_session(s);
    // A new step goes straight on into the resolve case below; later wake-ups enter the switch at
    // the state left behind.
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::GreetResolve);
        ftp_state(cs).preliminary_lines = 0;
        clear_buffers(s);
    }
    int code = 0;
    switch (ftp_step_state(s)) {
        case FtpStepState::GreetResolve:
            if (sock_resolve(s) != 0) {
                log_line(s, "Network Error - Cannot resolve host " + host_name_part(cs.host), LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            ftp_step_enter(s, FtpStepState::GreetConnecting);
            // Success here means only that the connect is under way; its outcome arrives as an
            // event in GreetConnecting.
            if (sock_create_no_delay(s) < 0 || sock_connect(s) != 0) {
                log_line(s, "Network Error - Cannot connect to " + s->address_text + ":" + std::to_string(s->port),
                         LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
            return;
        case FtpStepState::GreetConnecting: {
            // A close or a broken socket counts as a failed connect even when no error code came
            // with a connect or write event.
            const NetEvents& ev = s->current;
            bool failed = (ev.has(SOCK_EV_CONNECT) && ev.error(SOCK_EV_CONNECT) != 0) ||
                          (ev.has(SOCK_EV_WRITE) && ev.error(SOCK_EV_WRITE) != 0) || ev.has(SOCK_EV_CLOSE) ||
                          (s->step_flags & SOCK_FLAG_BROKEN);
            if (failed) {
                log_line(s, "Network Error - Cannot connect to " + s->address_text + ":" + std::to_string(s->port),
                         LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            // A wake-up that says nothing about the connect leaves the state alone and keeps
            // waiting.
            if (!ev.has(SOCK_EV_WRITE) && !ev.has(SOCK_EV_CONNECT)) return;
            ftp_step_enter(s, FtpStepState::GreetAwait);
            sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
            // With implicit FTPS the client must speak first, so the handshake starts before any
            // reply is read and its bytes are pushed out. Otherwise the server speaks first and
            // the step only waits to read.
            if (cs.protocol_id == PROTO_FTPS_IMPLICIT) {
                log_line(s, "Implicit SSL connection enabled ...", LOG_INFO);
                clear_buffers(s);
                if (sock_attach_tls(s, cs.tls_context.get(), 1) != 0 || tls_handshake(s) != 0) {
                    log_line(s, "TLS Error - " + s->tls->error_text, LOG_ERROR);
                    return sock_finish_step(s, StepResult::Failed);
                }
                sock_start_send(s);
            } else {
                sock_start_io(s);
            }
            return;
        }
        case FtpStepState::GreetAwait: {
            FtpReplyState st = ftp_reply_poll(s, &code);
            if (st == FTP_REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
            if (st == FTP_REPLY_WAIT) return;
            if (code >= 100 && code < 200) {
                // A preliminary greeting ("120 ready in a moment"): the real one follows, after a few lines at most.
                const std::string text = reply_text(s);
                int& taken = ftp_state(cs).preliminary_lines;
                // Lines are counted, not replies, and the total lasts across wake-ups: a
                // preliminary reply of two lines followed by one of a single line makes 3.
                taken += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
                if (taken > FTP_PRELIMINARY_MAX) {  // not logged: the lines logged before say enough
                    log_line(s,
                             "ERROR: The server sent more than " + std::to_string(FTP_PRELIMINARY_MAX) +
                                 " lines of preliminary replies and no greeting",
                             LOG_ERROR);
                    return sock_finish_step(s, StepResult::Failed);
                }
                ftp_reply_take(s);
                sock_start_io(s);
                return;
            }
            // 220 passes, 421 and a reply without a code (0) do not. Codes 100 to 199 were dealt
            // with above.
            bool bad = code < 200 || code > 399;
            if (cs.interaction) {
                // Copied before ftp_reply_take empties the buffer. The callback also sees a
                // refusal, with flag 1.
                std::string greeting = reply_text(s);
                interact(cs, INTERACT_GREETING, greeting, bad ? 1 : 0);
            }
            ftp_reply_take(s);
            if (bad) return sock_finish_step(s, StepResult::Failed);
            if (cs.protocol_id != PROTO_FTPS_EXPLICIT && cs.protocol_id != PROTO_FTPS_EXPLICIT_CLEAR_DATA)
                return sock_finish_step(s, StepResult::Ok);
            return send_or_fail(s, "AUTH TLS", FtpStepState::GreetAuthTls);
        }
        case FtpStepState::GreetAuthTls:
        case FtpStepState::GreetAuthTlsC:
        case FtpStepState::GreetAuthTlsP:
        case FtpStepState::GreetAuthSsl: {
            FtpReplyState st = ftp_reply_poll(s, &code);
            if (st == FTP_REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
            if (st == FTP_REPLY_WAIT) return;
            ftp_reply_take(s);
            // AUTH forms are tried in the order TLS, TLS-C, TLS-P, SSL, and the state tells which
            // one this reply answers. For example, 502 to AUTH TLS sends AUTH TLS-C, 504 to that
            // sends AUTH TLS-P, and 234 then ends the step Ok with auth_protects_data set.
            const FtpStepState state = ftp_step_state(s);
            if (code == 0) return sock_finish_step(s, StepResult::Failed);
            if (state == FtpStepState::GreetAuthSsl) {
                // The last form is judged more loosely: a 334 is accepted here, while for the TLS
                // forms it leads to the next attempt.
                if (code > 399) return sock_finish_step(s, StepResult::Failed);
                ftp_state(cs).auth_protects_data = true;
                return sock_finish_step(s, StepResult::Ok);
            }
            if (code < 300) {
                if (state == FtpStepState::GreetAuthTlsP) ftp_state(cs).auth_protects_data = true;
                return sock_finish_step(s, StepResult::Ok);
            }
            if (state == FtpStepState::GreetAuthTls) return send_or_fail(s, "AUTH TLS-C", FtpStepState::GreetAuthTlsC);
            if (state == FtpStepState::GreetAuthTlsC) return send_or_fail(s, "AUTH TLS-P", FtpStepState::GreetAuthTlsP);
            return send_or_fail(s, "AUTH SSL", FtpStepState::GreetAuthSsl);
        }
        default:
            // A state the step never sets: end the step instead of waiting for ever.
            log_line(s, "ERROR: FTP greeting step: unexpected state " + std::to_string(s->step_state), LOG_ERROR);
            return sock_finish_step(s, StepResult::Failed);
    }
}

// ---------------------------------------------------------------- login

void ftp_step_login(AsyncSocket* s) {
    ClientSession& cs = ftp_session(s);
    // Taken once on entry, so a handshake that ends during this call is noticed at the next
    // wake-up.
    const bool handshaking = s->mode == SOCK_MODE_TLS && s->tls && !tls_handshake_done(s->tls.get());
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        clear_buffers(s);
        // USER goes out (and is logged) only once the server's certificate is accepted: a refused server never
        // learns the user's name.
        ftp_step_enter(s, handshaking ? FtpStepState::LoginTls : FtpStepState::LoginUser);
        if (handshaking) {
            sock_start_io(s);
            return;
        }
    }
    // If tls_handshake does not return 0, the state stays LoginTls and the poll below decides
    // whether to wait or fail.
    if (ftp_step_state(s) == FtpStepState::LoginTls && !handshaking && tls_handshake(s) == 0)
        ftp_step_enter(s, FtpStepState::LoginUser);
    if (ftp_step_state(s) == FtpStepState::LoginUser) {
        interact(cs, INTERACT_USER, cs.user, 0);
        return send_or_fail(s, "USER " + cs.user, FtpStepState::LoginUserReply);
    }
    int code = 0;
    FtpReplyState st = ftp_reply_poll(s, &code);
    if (st == FTP_REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
    if (st == FTP_REPLY_WAIT) return;
    ftp_reply_take(s);
    switch (ftp_step_state(s)) {
        case FtpStepState::LoginUserReply:
            // 230 needs no password, 331 asks for one, and 530 or no code at all ends the login.
            if (code == 0 || code >= 400) return sock_finish_step(s, StepResult::Failed);
            // Logged in without a password: FTPS still needs PBSZ and PROT, or its data connections would not match.
            if (code < 300) return logged_in(s);
            interact(cs, INTERACT_PASSWORD, cs.password, 0);
            return send_or_fail(s, "PASS " + cs.password, FtpStepState::LoginPassReply);
        case FtpStepState::LoginPassReply:
            if (code == 0 || code >= 400) return sock_finish_step(s, StepResult::Failed);
            // A 332 after PASS asks for an account; the stored one is sent as it is, without
            // consulting the callback.
            if (code >= 300) return send_or_fail(s, "ACCT " + cs.account, FtpStepState::LoginAcctReply);
            return logged_in(s);
        case FtpStepState::LoginAcctReply:
            if (code < 1 || code > 299) return sock_finish_step(s, StepResult::Failed);
            return logged_in(s);
        case FtpStepState::LoginPbszReply:
            if (code < 1 || code > 299) return sock_finish_step(s, StepResult::Failed);
            // The connect chain fixed clear_data before posting this step.
            return send_or_fail(s, ftp_state(cs).clear_data ? "PROT C" : "PROT P", FtpStepState::LoginProtReply);
        case FtpStepState::LoginProtReply:
            // A refused PROT fails the whole login, since the two sides would disagree on whether
            // data connections are encrypted.
            return sock_finish_step(s, code >= 1 && code <= 299 ? StepResult::Ok : StepResult::Failed);
        case FtpStepState::LoginTls:
            return sock_finish_step(s, StepResult::Failed);  // a reply before the TLS handshake ended, to no command
        default:
            log_line(s, "ERROR: FTP login step: unexpected state " + std::to_string(s->step_state), LOG_ERROR);
            return sock_finish_step(s, StepResult::Failed);
    }
}

// ---------------------------------------------------------------- folder query

void ftp_step_pwd(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::PwdSend);
        return send_or_fail(s, "PWD", FtpStepState::PwdReply);
    }
    int code = 0;
    FtpReplyState st = ftp_reply_poll(s, &code);
    if (st == FTP_REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
    if (st == FTP_REPLY_WAIT) return;
    std::string last = ftp_reply_take(s);
    std::string folder;
    // For 257 "/pub" the folder becomes /pub. The session is changed only after the path was read,
    // so a refusal or a reply without a quoted path leaves the remembered folder untouched.
    if (code < 1 || code > 299 || ftp_line_quoted(last, &folder) != 0) return sock_finish_step(s, StepResult::Failed);
    ftp_session(s).current_remote_folder = folder;
    // Set together with the folder: commands such as CWD or RMD clear this flag while the server's
    // folder is in doubt, and a PWD answer settles it.
    ftp_session(s).remote_folder_certain = true;
    return sock_finish_step(s, StepResult::Ok);
}

}  // namespace engine
