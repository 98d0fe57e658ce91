// The connect step of a mail send (greeting, EHLO or HELO, STARTTLS, authentication) and the QUIT step.
#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>

#include "base/base64.h"
#include "engine/mail/mail_client.h"
#include "engine/mail/mail_step_state.h"
#include "engine/mail/mail_steps.h"
#include "engine/net/async_socket.h"
#include "engine/net/host_cache.h"
#include "engine/net/socket_options.h"
#include "engine/net/tls.h"
#include "engine/net/tls_layer.h"

namespace engine {

namespace {

using S = MailStepState;

const char* const NO_STARTTLS = "Mail Server does not support STARTTLS";

enum AuthMethod { AUTH_NONE_OFFERED, AUTH_LOGIN, AUTH_PLAIN, AUTH_UNSUPPORTED };

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The keyword of an EHLO reply line ("250-STARTTLS", "250 AUTH LOGIN"): its first word after the code.
std::string ehlo_keyword(const std::string& line) {
    if (line.size() <= 4) return std::string();
    std::string rest = upper(line.substr(4));
    return rest.substr(0, rest.find_first_of(" =\t"));
}

bool offers_starttls(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (ehlo_keyword(line) == "STARTTLS") return true;
    return false;
}

// The last line whose text after the code begins with "AUTH" decides: LOGIN when it names LOGIN, else PLAIN when it
// names PLAIN, else no method this client has.
AuthMethod offered_auth(const std::vector<std::string>& lines) {
    AuthMethod method = AUTH_NONE_OFFERED;
    for (const std::string& line : lines) {
        if (line.size() <= 4) continue;
        std::string rest = upper(line.substr(4));
        if (rest.compare(0, 4, "AUTH") != 0) continue;
        method = rest.find("LOGIN") != std::string::npos   ? AUTH_LOGIN
                 : rest.find("PLAIN") != std::string::npos ? AUTH_PLAIN
                                                           : AUTH_UNSUPPORTED;
    }
    return method;
}

// The local address as the argument of EHLO and HELO: an address literal.
std::string greeting_name(const MailMessage& m) { return "[" + m.local_name + "]"; }

// Sends a secret line (encoded credentials) and wipes the copy.
void send_secret(AsyncSocket* s, std::string secret) {
    mail_send_line(s, secret);
    OPENSSL_cleanse(secret.data(), secret.size());
}

void fail_with(AsyncSocket* s, const std::string& text) {
    mail_step_log(s, text, LOG_ERROR);
    return sock_finish_step(s, StepResult::Failed);
}

// After a good EHLO reply (over TLS when STARTTLS was asked for): log in when a user is given and the server
// offers a method, else the server is ready.
void authenticate(AsyncSocket* s, const std::vector<std::string>& lines) {
    const MailMessage& m = mail_client_of(s).message;
    if (m.user.empty()) return sock_finish_step(s, StepResult::Ok);
    switch (offered_auth(lines)) {
        case AUTH_NONE_OFFERED:
            mail_step_log(s, "WARNING: The mail server offers no authentication; the mail is sent without logging in",
                          LOG_WARNING);
            return sock_finish_step(s, StepResult::Ok);
        case AUTH_LOGIN:
            mail_send_line(s, "AUTH LOGIN");
            mail_step_enter(s, S::AuthLoginReply);
            return;
        case AUTH_PLAIN:
            mail_send_line(s, "AUTH PLAIN");
            mail_step_enter(s, S::AuthPlainReply);
            return;
        case AUTH_UNSUPPORTED: break;
    }
    return fail_with(s, "ERROR: The mail server offers no authentication method this client supports (LOGIN or PLAIN)");
}

// Makes the connection TLS (client role) and starts the handshake: false (logged) when it cannot start.
bool start_tls(AsyncSocket* s) {
    sock_stream_reset(s->rx_buf, s->rx_file);
    sock_stream_reset(s->tx_buf, s->tx_file);
    if (sock_attach_tls(s, tls_process_context(), 1) == 0 && tls_handshake(s) == 0) return true;
    std::string why = s->tls ? s->tls->error_text : std::string("no TLS connection");
    mail_step_log(s, "TLS Error - " + why, LOG_ERROR);
    return false;
}

void connect_failed(AsyncSocket* s, int code) {
    switch (code) {
        case 101: return fail_with(s, "ERROR: Could not connect to mail server: connection was refused");
        case 102: return fail_with(s, "ERROR: Could not connect to mail server: connection timed out");
        case 103: return fail_with(s, "ERROR: Could not connect to mail server: connection failed");
        default: return fail_with(s, "ERROR: Could not connect to mail server");
    }
}

}  // namespace

void mail_step_connect(AsyncSocket* s) {
    MailMessage& m = mail_client_of(s).message;
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        sock_stream_reset(s->rx_buf, s->rx_file);
        sock_stream_reset(s->tx_buf, s->tx_file);
        mail_step_enter(s, S::ConnectStart);
    }
    if (mail_step_state(s) == S::ConnectStart) {
        if (sock_resolve(s) != 0) return fail_with(s, "ERROR: Could not resolve mail server address");
        mail_step_enter(s, S::ConnectWait);
        if (sock_create_no_delay(s) < 0) return connect_failed(s, 0);
        if (int rc = sock_connect(s); rc != 0) return connect_failed(s, rc);
        sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
        return;
    }
    if (mail_step_state(s) == S::ConnectWait) {
        const NetEvents& ev = s->current;
        bool failed = (ev.has(SOCK_EV_CONNECT) && ev.error(SOCK_EV_CONNECT) != 0) ||
                      (ev.has(SOCK_EV_WRITE) && ev.error(SOCK_EV_WRITE) != 0) || ev.has(SOCK_EV_CLOSE) ||
                      (s->step_flags & SOCK_FLAG_BROKEN);
        if (failed) return fail_with(s, "ERROR: Could not establish tcp connection to the mail server");
        if (!ev.has(SOCK_EV_WRITE) && !ev.has(SOCK_EV_CONNECT)) return;
        mail_step_enter(s, S::Greeting);
        sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
        if (m.implicit_tls == 1) {
            mail_step_log(s, "Secure SSL connection enabled", LOG_INFO);
            if (!start_tls(s)) return sock_finish_step(s, StepResult::Failed);
            sock_start_send(s);
        } else {
            sock_start_io(s);
        }
        return;
    }

    int code = 0;
    ReplyState st = mail_reply_poll(s, &code);
    if (st == REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
    if (st == REPLY_WAIT) return;
    std::vector<std::string> lines = mail_reply_take(s);
    bool good = code >= 1 && code <= 299;   // a completion reply
    bool go_on = code >= 1 && code <= 399;  // also an intermediate one (AUTH challenges)
    switch (mail_step_state(s)) {
        case S::Greeting:
            if (!good) return fail_with(s, "ERROR: The mail server refused the connection");
            if (sock_local_address(s, &m.local_name, nullptr) != 0)
                return fail_with(s, "ERROR: Could not connect to mail server");
            mail_send_line(s, "EHLO " + greeting_name(m));
            mail_step_enter(s, S::EhloReply);
            return;
        case S::EhloReply:
            if (!good) {
                // Without EHLO there is no STARTTLS: never go on in clear text when it was asked for.
                if (m.starttls == 1) return fail_with(s, NO_STARTTLS);
                mail_send_line(s, "HELO " + greeting_name(m));
                mail_step_enter(s, S::HeloReply);
                return;
            }
            if (m.starttls != 1) return authenticate(s, lines);
            if (!offers_starttls(lines)) return fail_with(s, NO_STARTTLS);
            mail_send_line(s, "STARTTLS");
            mail_step_enter(s, S::StarttlsReply);
            return;
        case S::HeloReply:
            if (!good) return fail_with(s, "ERROR: The mail server refused the HELO command");
            if (!m.user.empty())
                mail_step_log(s, "WARNING: The mail server does not support EHLO; the mail is sent without logging in",
                              LOG_WARNING);
            return sock_finish_step(s, StepResult::Ok);
        case S::StarttlsReply:
            if (!good) return fail_with(s, NO_STARTTLS);
            mail_step_log(s, "Initiating TLS handshake", LOG_INFO);
            // Both buffers are emptied first: nothing the server sent before the handshake is read as a reply.
            if (!start_tls(s)) return sock_finish_step(s, StepResult::Failed);
            mail_send_line(s, "EHLO " + greeting_name(m));  // waits in the TLS connection for the handshake
            mail_step_enter(s, S::TlsEhloReply);
            return;
        case S::TlsEhloReply:
            if (!good) return fail_with(s, NO_STARTTLS);
            return authenticate(s, lines);
        case S::AuthLoginReply:
            if (!go_on) return fail_with(s, "ERROR: The mail server refused the login");
            send_secret(s, b64_encode(m.user));
            mail_step_enter(s, S::LoginUserReply);
            return;
        case S::LoginUserReply:
            if (!go_on) return fail_with(s, "ERROR: The mail server refused the login");
            send_secret(s, b64_encode(m.password));
            mail_step_enter(s, S::LoginPasswordReply);
            return;
        case S::AuthPlainReply: {
            if (!go_on) return fail_with(s, "ERROR: The mail server refused the login");
            std::string credentials = m.user + '\0' + m.user + '\0' + m.password;
            send_secret(s, b64_encode(credentials));
            OPENSSL_cleanse(credentials.data(), credentials.size());
            mail_step_enter(s, S::PlainCredentialsReply);
            return;
        }
        case S::LoginPasswordReply:
        case S::PlainCredentialsReply:
            if (!good) return fail_with(s, "ERROR: The mail server refused the login");
            return sock_finish_step(s, StepResult::Ok);
        default: break;
    }
    // A state the step never sets: end the step instead of waiting for ever.
    return fail_with(s, "ERROR: Mail connect step: unexpected state " + std::to_string(s->step_state));
}

void mail_step_quit(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        mail_send_line(s, "QUIT");
        mail_step_enter(s, S::QuitSent);
        return;
    }
    // The mail was accepted before: a server that has already gone is no failure worth a line of its own.
    if (s->step_flags & SOCK_FLAG_BROKEN) return sock_finish_step(s, StepResult::Failed);
    if (!(s->step_flags & SOCK_FLAG_IO_DONE)) return;
    sock_stream_reset(s->rx_buf, s->rx_file);
    sock_stop_events(s);
    sock_close(s);
    return sock_finish_step(s, StepResult::Ok);
}

}  // namespace engine
