/*
 * Brings the control socket from closed to a working SFTP session with a known remote folder,
 * using two nested state machines. The chain at the end prepares the socket, posts the connect
 * step and then the folder step, and is called back with an event and a result after each. Within
 * a step, the state stored for the socket tells which answer is awaited, because the step function
 * is entered anew for each socket event. SSH is attached before connecting when the way is direct,
 * but behind a proxy not until the tunnel is open, since the socket speaks plain HTTP up to then.
 */
#include "engine/sftp/sftp_connect.h"

#include <openssl/crypto.h>

#include "base/chained_buffer.h"
#include "engine/net/host_cache.h"
#include "engine/net/plain_layer.h"
#include "engine/net/socket_options.h"
#include "engine/sftp/sftp_http_proxy.h"
#include "engine/sftp/sftp_step.h"
#include "engine/sftp/ssh_socket_transport.h"

namespace engine {

namespace {

using S = SftpStepState;

// The version offered in INIT; what ends up in the session's state is the version the server names
// in its answer.
constexpr uint32_t SFTP_CLIENT_VERSION = 3;

bool proxied(const ClientSession& cs) { return cs.proxy.enabled; }

// The SSH session learns the server's name (for known_hosts) and the credentials.
int start_ssh(AsyncSocket* s, const ClientSession& cs) {
    // The layer has to be attached first, as the session that takes the host name comes from it.
    // The name set is that of the SSH server even behind a proxy, so the known_hosts check
    // concerns the server and not the proxy.
    if (sock_attach_ssh(s) != 0) return 1;
    ssh::SshSession* session = ssh_socket_session(s);
    if (session == nullptr) return 1;
    ssh::ssh_session_set_host(*session, host_name_part(cs.host), cs.port & 0xffff);
    sock_set_ssh_key(s, cs.ssh_key_file, cs.ssh_key_passphrase);
    sock_set_ssh_login(s, cs.user, cs.password);
    return 0;
}

// Queues INIT and waits for VERSION.
void send_init(AsyncSocket* s) {
    // INIT has a request builder of its own because it carries a version number where other
    // requests carry an id.
    SftpRequest init;
    sftp_request_begin_init(init, SFTP_CLIENT_VERSION);
    return sftp_send(s, init, S::ConnectVersion);
}

// Called while the TCP connect is still under way, so the greeting does not mean that the server
// has been reached. Without a callback nothing happens.
void interact(ClientSession& cs) {
    if (!cs.interaction) return;
    std::string greeting = "Connected to remote SSH server ...";
    cs.interaction(INTERACT_GREETING, greeting, 0);
    cs.interaction(INTERACT_USER, cs.user, 0);
    cs.interaction(INTERACT_PASSWORD, cs.password, 0);
}

// Entered again for each piece of the proxy's answer. The receive buffer is only peeked at, so
// every pass parses the answer from its first byte; it is emptied once the proxy has accepted.
void proxy_answer(AsyncSocket* s) {
    const int flags = s->step_flags;
    if (flags & SOCK_FLAG_BROKEN) {
        sftp_log_dropped(s);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (!(flags & SOCK_FLAG_IO_DONE)) return;
    std::string data(s->rx_buf.total, '\0');
    cbuf_peek(s->rx_buf, data.data(), data.size());
    std::size_t end = 0;
    std::string status;
    switch (sftp_proxy_parse(data, &end, &status)) {
        case ProxyAnswer::incomplete:
            // The close counts just for an incomplete answer: a complete one that arrives together
            // with the close is still evaluated, so the proxy's reason reaches the log.
            if (s->current.has(SOCK_EV_CLOSE)) {
                sftp_log_dropped(s);
                return sock_finish_step(s, StepResult::Failed);
            }
            sock_start_io(s);
            return;
        case ProxyAnswer::too_long:
            sftp_log(s,
                     "ERROR: The proxy server's answer did not end within " + std::to_string(SFTP_PROXY_ANSWER_MAX) +
                         " bytes",
                     LOG_ERROR);
            return sock_finish_step(s, StepResult::Failed);
        case ProxyAnswer::rejected: {
            const ClientSession& cs = sftp_session(s);
            sftp_log(s, "The proxy server rejected the request to connect", LOG_ERROR);
            const std::string shown =
                ssh::ssh_printable(reinterpret_cast<const uint8_t*>(status.data()), status.size(), 200);
            // In "HTTP/1.1 407 Proxy Authentication Required" the first blank is at 8, and the
            // three characters from 9 on are compared. A status line without a blank gets the
            // general message.
            const std::size_t blank = status.find(' ');
            // 407 is the proxy's own "authentication required"; some proxies answer 401.
            const bool auth = blank != std::string::npos &&
                              (status.compare(blank + 1, 3, "407") == 0 || status.compare(blank + 1, 3, "401") == 0);
            // One of the two being set is enough to count as credentials given, and the message
            // then speaks of a refusal instead of a lack.
            if (auth && cs.proxy.user.empty() && cs.proxy.password.empty())
                sftp_log(s, "ERROR: The proxy server requires a user name and password (" + shown + ")", LOG_ERROR);
            else if (auth)
                sftp_log(s, "ERROR: The proxy server did not accept the proxy user name and password (" + shown + ")",
                         LOG_ERROR);
            else
                sftp_log(s, "ERROR: The proxy server answered: " + shown, LOG_ERROR);
            return sock_finish_step(s, StepResult::Failed);
        }
        case ProxyAnswer::accepted: break;
    }
    // The tunnel is open: what followed the empty line is the SSH server's first bytes.
    cbuf_clear(s->rx_buf);
    const ClientSession& cs = sftp_session(s);
    // Started here and not in the chain, because the SSH layer must not see the proxy's HTTP
    // answer.
    if (start_ssh(s, cs) != 0) {
        sftp_log(s, "ERROR: The SSH client could not be started", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    // If 120 bytes were read and the answer took 99, the other 21 are handed to the SSH transport.
    // They have already left the socket, so without this the SSH exchange would miss its
    // beginning. The transport exists only after start_ssh.
    if (end < data.size())
        sock_ssh_transport(s)->input(reinterpret_cast<const uint8_t*>(data.data()) + end, data.size() - end);
    return send_init(s);
}

void version_reply(AsyncSocket* s) {
    SftpReply reply;
    // On wait the step keeps its state and is entered again later; the other replies in this code
    // are awaited the same way.
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    // No id is compared, unlike for the later replies: a VERSION packet has none.
    if (reply.type != SFTP_VERSION) return sock_finish_step(s, StepResult::Failed);
    SftpState& st = sftp_state(s);
    uint32_t version = 0;
    if (wire_get_u32_checked(reply.body, &version) != 0) return sock_finish_step(s, StepResult::Failed);
    st.version = static_cast<int>(version);
    // Reset before the extensions are read, so nothing an earlier server offered is carried over
    // to this one.
    st.posix_rename = st.limits_offered = false;
    st.limits = SftpLimits();
    // The rest of the packet is pairs of name and data. The data is read just to get to the next
    // name, and a pair that cannot be read ends the loop without failing the connect; what was
    // recognised before it still holds.
    while (wire_len(reply.body) > 0) {
        std::string name, data;
        if (!sftp_read_text(reply.body, name) || !sftp_read_text(reply.body, data)) break;
        if (name == "posix-rename@openssh.com") st.posix_rename = true;
        if (name == "limits@openssh.com") st.limits_offered = true;
    }
    // Without the offer the step is complete here, and the default limits set above stay in force.
    if (!st.limits_offered) return sock_finish_step(s, StepResult::Ok);
    // The transfers size their requests within what the server takes (sftp_io_sizes.h).
    SftpRequest r;
    sftp_begin(s, r, SFTP_EXTENDED);
    sftp_put_string(r, "limits@openssh.com");
    return sftp_send(s, r, S::ConnectLimits);
}

// The server's limits; an answer that states none (a refusal, or one that cannot be read) leaves the usual sizes.
void limits_reply(AsyncSocket* s) {
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    SftpState& st = sftp_state(s);
    // An answer with another id belongs to some other request, so the exchange is out of step and
    // the connect fails, whereas a mere refusal does not fail it.
    if (reply.id != st.last_id) return sock_finish_step(s, StepResult::Failed);
    if (reply.type == SFTP_EXTENDED_REPLY) static_cast<void>(sftp_limits_read(reply, st.limits));
    return sock_finish_step(s, StepResult::Ok);
}

}  // namespace

void sftp_step_connect(AsyncSocket* s) {
    ClientSession& cs = sftp_session(s);
    // The flag marks the first call of the step. Bytes left in either buffer by a former
    // connection would otherwise be taken for the start of this one.
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        sftp_step_enter(s, S::ConnectResolve);
        sock_stream_reset(s->rx_buf, s->rx_file);
        sock_stream_reset(s->tx_buf, s->tx_file);
    }
    switch (sftp_step_state(s)) {
        case S::ConnectResolve:
            if (sock_resolve(s) != 0) {
                sftp_log(s, "Network Error - Cannot resolve host " + host_name_part(s->host), LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            // The state moves on before the connect is started, so the next event is handled as
            // the connect's outcome.
            sftp_step_enter(s, S::ConnectConnecting);
            if (sock_create_no_delay(s) < 0 || sock_connect(s) != 0) {
                sftp_log(s, "Network Error - Cannot connect to " + s->address_text + ":" + std::to_string(s->port),
                         LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            interact(cs);
            // For a direct connection start_ssh set the login before the callback in interact ran;
            // it is set again so that the session has what cs holds now. Behind a proxy start_ssh
            // runs later and reads cs then.
            if (!proxied(cs)) sock_set_ssh_login(s, cs.user, cs.password);
            sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
            return;
        case S::ConnectConnecting: {
            const NetEvents& ev = s->current;
            // Either event can carry the connect error, so both are examined, and a close counts
            // as failure even when it comes along with a connect event.
            const bool failed = (ev.has(SOCK_EV_CONNECT) && ev.error(SOCK_EV_CONNECT) != 0) ||
                                (ev.has(SOCK_EV_WRITE) && ev.error(SOCK_EV_WRITE) != 0) || ev.has(SOCK_EV_CLOSE) ||
                                (s->step_flags & SOCK_FLAG_BROKEN);
            if (failed) {
                sftp_log(s, "Network Error - Cannot connect to " + s->address_text + ":" + std::to_string(s->port),
                         LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            // An event that says nothing about the connect leaves the step waiting.
            if (!ev.has(SOCK_EV_WRITE) && !ev.has(SOCK_EV_CONNECT)) return;
            sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
            // Only the TCP connection is up at this point, so INIT is queued ahead of the SSH
            // handshake.
            if (!proxied(cs)) return send_init(s);
            sftp_step_enter(s, S::ConnectProxyAnswer);
            std::string request = sftp_proxy_request(cs.host, cs.port, cs.proxy.user, cs.proxy.password);
            const int appended = cbuf_append(s->tx_buf, request);
            // The request was built from the proxy's user name and password, so this copy is wiped
            // once it has been appended. Wiping comes before the result is tested, so that the
            // failure path is covered too.
            OPENSSL_cleanse(request.data(), request.size());
            if (appended != 0) return sock_finish_step(s, StepResult::Failed);
            sock_start_send(s);
            return;
        }
        case S::ConnectProxyAnswer: return proxy_answer(s);
        case S::ConnectVersion: return version_reply(s);
        case S::ConnectLimits: return limits_reply(s);
        default: break;
    }
    // A state that belongs to none of the cases fails the step, which would otherwise wait without
    // end.
    return sock_finish_step(s, StepResult::Failed);
}

// Asks the server to resolve "." to a full path: the first call sends the request, and later calls
// wait for the answer.
void sftp_step_pwd(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) sftp_step_begin(s, S::PwdSend);
    if (sftp_step_state(s) == S::PwdSend) {
        SftpRequest r;
        sftp_begin(s, r, SFTP_REALPATH);
        sftp_put_string(r, ".");
        sftp_log(s, "pwd", LOG_SENT);
        return sftp_send(s, r, S::PwdReply);
    }
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    SftpState& st = sftp_state(s);
    uint32_t count = 0;
    std::string folder;
    // The checks run from left to right and consume the body as they go: the count has to be read
    // before the name. Exactly one non-empty name is accepted.
    if (reply.id != st.last_id || reply.type != SFTP_NAME || wire_get_u32_checked(reply.body, &count) != 0 ||
        count != 1 || !sftp_read_text(reply.body, folder) || folder.empty())
        return sock_finish_step(s, StepResult::Failed);
    // Set only after all checks, so a failed query leaves the folder known before in place.
    sftp_session(s).current_remote_folder = folder;
    sftp_session(s).remote_folder_certain = true;
    sftp_log(s, "Remote directory is " + sftp_shown(folder), LOG_RECEIVED);
    return sock_finish_step(s, StepResult::Ok);
}

// ---------------------------------------------------------------- the connect chain

namespace {

// Each event after Start means that a step has ended, not that it succeeded; the result passed
// with it tells that. Start takes its number from the header, so that callers can begin the chain
// without knowing this type.
enum class ConnectEvent : int {
    Start = SFTP_CONNECT_START,
    Connected = 102,
    FolderAsked = 103,
};
constexpr EventName<ConnectEvent> CONNECT_EVENTS[] = {
    {ConnectEvent::Start, "start"},
    {ConnectEvent::Connected, "connected"},
    {ConnectEvent::FolderAsked, "folder asked"},
};
constexpr EventMachine<ConnectEvent> CONNECT_MACHINE{"SFTP connect", CONNECT_EVENTS};

// A connect that failed leaves no connection behind: later commands see that they are not connected.
int connect_failed(TransferClient* c) {
    // Closed before the result is delivered, so whoever receives the failure finds the socket
    // closed already.
    sock_close(c->control);
    client_deliver(c, StepResult::Failed);
    return 0;
}

// Names the chain itself as the step's completion, with the event it is to be called with. A step
// that could not be posted would never call back, so the failure is delivered right here.
int post(TransferClient* c, SockStepFn step, ConnectEvent event) {
    if (client_post_step(c, step, sftp_connect_chain, static_cast<int>(event)) != 0) return connect_failed(c);
    return 0;
}

}  // namespace

int sftp_connect_chain(int event, void* owner, StepResult result) {
    auto* c = static_cast<TransferClient*>(owner);
    client_trace(c, CONNECT_MACHINE, event, result);
    ClientSession& cs = c->session;
    AsyncSocket* control = c->control;
    switch (static_cast<ConnectEvent>(event)) {
        case ConnectEvent::Start:
            // A reconnect may find a security layer still on the socket; it has to go before
            // start_ssh attaches a new one or the proxy is spoken to in plain text.
            sock_detach_security(control);
            if (proxied(cs)) {
                // Checked before any network traffic; an empty text means there is no objection.
                const std::string refusal = sftp_proxy_refusal(cs.host, cs.proxy.user, cs.proxy.password);
                if (!refusal.empty()) {
                    client_log(cs, 1, "ERROR: " + refusal, LOG_ERROR);
                    return connect_failed(c);
                }
                // The socket is aimed at the proxy, while cs.host and cs.port keep naming the SSH
                // server and go into the proxy request later.
                sock_set_host(control, cs.proxy.host);
                control->port = cs.proxy.port;
            } else {
                sock_set_host(control, cs.host);
                control->port = cs.port;
                if (start_ssh(control, cs) != 0) {
                    client_log(cs, 1, "ERROR: The SSH client could not be started", LOG_ERROR);
                    return connect_failed(c);
                }
            }
            return post(c, sftp_step_connect, ConnectEvent::Connected);
        case ConnectEvent::Connected:
            if (result != StepResult::Ok) return connect_failed(c);
            return post(c, sftp_step_pwd, ConnectEvent::FolderAsked);
        case ConnectEvent::FolderAsked:
            if (result != StepResult::Ok) return connect_failed(c);
            client_deliver(c, StepResult::Ok);
            return 0;
    }
    // Reached just for a number that is none of the events, as each case returns.
    client_unexpected_event(c, CONNECT_MACHINE, event);
    return 0;
}

}  // namespace engine
