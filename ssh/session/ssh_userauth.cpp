/*
 * Logs the client in once the first key exchange is done, and opens the channel when the server
 * accepts. The service step waits for SERVICE_ACCEPT and sends the first request, signed with the
 * private key if a key file is set, otherwise carrying the password. The userauth step then
 * handles the replies, and a refusal moves on from key to password to keyboard-interactive, never
 * back. The steps share the method in progress, the credentials and the packet buffers through
 * SshSession. A failure here ends the session through ssh_session_fail, so the steps still report
 * SSH_STEP_MOVED and the run loop stops on the ended state.
 */
#include "ssh/session/ssh_userauth.h"

#include <cctype>

#include "ssh/crypto/ssh_private_key.h"
#include "ssh/session/ssh_session.h"
#include "ssh/session/ssh_session_steps.h"
#include "ssh/transport/ssh_compat.h"
#include "ssh/transport/ssh_match.h"

namespace ssh {

namespace {

// Text that comes from the server, such as banner lines and prompts, goes through here before it
// reaches a log line or an error message.
std::string printable(std::string_view text) {
    return ssh_printable(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1000);
}

int fail(SshSession& s, const std::string& text) { return ssh_session_fail(s, SshErrc::kex_or_auth, text); }

// The detail a failure adds when the packet layer reported one (a DISCONNECT reason, a bad MAC).
std::string detail(const SshSession& s) { return s.conn.error.failed() ? " - " + s.conn.error.message : std::string(); }

// Sends the packet being built, which holds a password, padded to SSH_PASSWORD_PADDING; the
// plaintext copy in the packet buffer is wiped afterwards.
int send_secret(SshSession& s) {
    s.conn.packet.extra_pad = SSH_PASSWORD_PADDING;
    // The result is kept until after the wipe, so the buffer is cleansed whether or not the send
    // worked.
    int r = pkt_send(s.conn);
    SshBuffer& out = s.conn.packet.outgoing;
    // The whole allocation is cleansed, not just the bytes in use, since the buffer's current
    // length need not cover where the password lay.
    if (out.data) ssh_cleanse(out.data.get(), out.alloc);
    return r;
}

// Starts a USERAUTH_REQUEST for the connection service with the given method.
void start_request(SshSession& s, int method, const char* name) {
    // on_failure and the handling of message 60 both read this to learn which request the server
    // is answering, so it must change with each new request.
    s.auth_method = method;
    pkt_start(s.conn, SSH_MSG_USERAUTH_REQUEST);
    pkt_put_cstring(s.conn, s.user);
    pkt_put_cstring(s.conn, "ssh-connection");
    pkt_put_cstring(s.conn, name);
}

// The stored password is not wiped after this request: keyboard-interactive may need it again if
// the server refuses the password method. It goes at success or when the session ends.
int send_password_request(SshSession& s) {
    start_request(s, SSH_AUTH_PASSWORD, "password");
    // FALSE in the request means a plain login, not a password change.
    pkt_put_u8(s.conn, 0);
    pkt_put_cstring(s.conn, s.password.str());
    return send_secret(s);
}

int send_kbdint_request(SshSession& s) {
    start_request(s, SSH_AUTH_KBDINT, "keyboard-interactive");
    // The language tag, left empty.
    pkt_put_cstring(s.conn, "");
    pkt_put_cstring(s.conn, "bsdauth,pam");
    return pkt_send(s.conn);
}

// The next step after USERAUTH_FAILURE.
int on_failure(SshSession& s) {
    // Picks the next method from the server's list of those that can continue. After a refused
    // key, "publickey,password" leads to a password request, while "publickey" alone ends the
    // session. An unreadable list counts as empty and so ends it too.
    std::string methods;
    if (wire_get_cstring(s.conn.packet.incoming, methods) != 0) methods.clear();
    for (char& c : methods) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool password = methods.find("password") != std::string::npos;
    bool kbdint = methods.find("keyboard-interactive") != std::string::npos;
    int r = 0;
    switch (s.auth_method) {
        case SSH_AUTH_PUBLICKEY:
            if (password)
                r = send_password_request(s);
            else if (kbdint)
                r = send_kbdint_request(s);
            else
                return fail(s, std::string(SSH_KEX_ERROR_TEXT) + " exhausted auth");
            break;
        case SSH_AUTH_PASSWORD:
            if (!kbdint) return fail(s, "Incorrect password - exhausted auth");
            r = send_kbdint_request(s);
            break;
        // A refused keyboard-interactive attempt lands here: it is the last method, so nothing is
        // left to try.
        default: return fail(s, std::string(SSH_KEX_ERROR_TEXT) + " expected pass auth");
    }
    return r == 0 ? 0 : fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options" + detail(s));
}

int on_info_request(SshSession& s) {
    SshBuffer& in = s.conn.packet.incoming;
    std::string name, instruction, language;
    uint32_t count = 0;
    std::vector<SshKbdPrompt> prompts;
    bool ok = wire_get_cstring(in, name) == 0 && wire_get_cstring(in, instruction) == 0 &&
              wire_get_cstring(in, language) == 0 && wire_get_u32_checked(in, &count) == 0;
    // The count is the server's word, but the loop stops at the first prompt that cannot be read,
    // so a huge count cannot run past the data in the packet.
    for (uint32_t i = 0; ok && i < count; ++i) {
        SshKbdPrompt p;
        ok = wire_get_cstring(in, p.text) == 0;
        p.echo = wire_get_u8(in) != 0;
        // Reading a byte returns no separate status, so a missing echo flag shows only in the
        // buffer's own state.
        ok = ok && wire_ok(in);
        prompts.push_back(std::move(p));
    }
    if (!ok)
        return fail(s, std::string(SSH_KEX_ERROR_TEXT) + " keyboard-interactive: the server's request is malformed");
    KbdAnswer answer = ssh_kbdint_decide(prompts, s.kbdint_answered);
    if (answer == KbdAnswer::refuse) {
        std::string shown;
        for (const SshKbdPrompt& p : prompts)
            shown += (shown.empty() ? "\"" : ", \"") + printable(p.text) + (p.echo ? "\" (shown)" : "\" (hidden)");
        return fail(s, std::string(SSH_KEX_ERROR_TEXT) + " keyboard-interactive: the server asks " +
                           std::to_string(prompts.size()) + " prompt(s) " + shown +
                           "; only one hidden password prompt is answered");
    }
    pkt_start(s.conn, SSH_MSG_USERAUTH_INFO_RESPONSE);
    if (answer == KbdAnswer::none) {
        pkt_put_u32(s.conn, 0);
        return pkt_send(s.conn) == 0 ? 0
                                     : fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options" + detail(s));
    }
    // Set before the answer goes out and not cleared during the login, so a second password prompt
    // is refused instead of getting the same password again.
    s.kbdint_answered = true;
    pkt_put_u32(s.conn, 1);
    pkt_put_cstring(s.conn, s.password.str());
    return send_secret(s) == 0 ? 0 : fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options" + detail(s));
}

void log_banner(SshSession& s) {
    std::string text;
    if (wire_get_cstring(s.conn.packet.incoming, text) != 0) return;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Skips the newline. "Hi\r\nthere\n" logs "Hi" and "there", and the final newline adds no
        // empty line.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ssh_session_log(s, LOG_INFO, printable(line));
    }
}

}  // namespace

// A request without prompts gets an empty response, even after the password was given, because
// servers may send one to finish the dialogue. A single hidden prompt gets the password once.
// Several prompts, a visible one or a repeat are refused, as the stored password may not be what
// they ask for.
KbdAnswer ssh_kbdint_decide(const std::vector<SshKbdPrompt>& prompts, bool answered_before) {
    if (prompts.empty()) return KbdAnswer::none;
    if (prompts.size() == 1 && !prompts[0].echo && !answered_before) return KbdAnswer::password;
    return KbdAnswer::refuse;
}

// Called from the service, userauth and connected states, since the message can arrive in any of
// them. A malformed entry ends the reading but keeps what earlier entries set.
void ssh_ext_info_read(SshSession& s) {
    SshBuffer& in = s.conn.packet.incoming;
    uint32_t count = 0;
    if (wire_get_u32_checked(in, &count) != 0) return;
    s.ext_info_seen = true;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::size_t n = 0;
        if (wire_get_cstring(in, name) != 0) return;
        const uint8_t* value = wire_get_string_ptr(in, &n);
        if (value == nullptr) return;
        // Other extensions are skipped, their value already read past. The value is copied because
        // the pointer refers to the packet buffer; if the name repeats, the last one wins.
        if (name == "server-sig-algs") s.server_sig_algs.assign(reinterpret_cast<const char*>(value), n);
    }
}

// Chooses the signature algorithm for an RSA user key. The server's server-sig-algs list decides
// if it sent a non-empty one, otherwise its host key algorithms from the key exchange serve as a
// hint. A list of "ssh-ed25519,rsa-sha2-256" gives rsa-sha2-256; with no SHA-2 match the result is
// ssh-rsa.
std::string ssh_userauth_rsa_algorithm(const SshSession& s) {
    std::string_view offered;
    if (s.ext_info_seen && !s.server_sig_algs.empty())
        offered = s.server_sig_algs;
    else if (s.kex)
        offered = s.kex->peer.lists[PROPOSAL_HOSTKEY];
    auto chosen = ssh_match_list("rsa-sha2-512,rsa-sha2-256", offered);
    return chosen ? *chosen : "ssh-rsa";
}

// Loads the key, signs the request and sends it without first asking whether the key is
// acceptable. Returns 0, or 1 with the cause in *reason, which must not be null; ending the
// session is left to the caller.
int ssh_userauth_publickey(SshSession& s, std::string* reason) {
    SshPrivateKey key;
    int loaded = pkey_load_pem(key, s.key_file, s.passphrase, reason);
    // Wiped whether or not the key loaded, so an encrypted key cannot be loaded a second time with
    // it.
    s.passphrase.wipe();
    if (loaded != 0) return 1;
    if (!s.kex || s.kex->session_id.empty()) {
        *reason = "no session identifier";
        return 1;
    }
    SshBuffer blob;
    wire_init(blob);
    if (pkey_public_blob(key, blob) != 0) {
        *reason = s.key_file + ": the public key cannot be encoded";
        return 1;
    }
    uint32_t flags = s.conn.compat.flags;
    std::string algorithm = key.type == SKEY_RSA ? ssh_userauth_rsa_algorithm(s) : pkey_ssh_name(key);
    // The signature covers the session identifier, which ties it to this connection and makes it
    // useless in another.
    const SshBytes& sid = s.kex->session_id;
    SshBuffer data;
    wire_init(data);
    if (flags & SSH_COMPAT_PK_SID_NO_LEN)
        wire_append(data, sid.data(), sid.size());
    else
        wire_put_string(data, sid.data(), sid.size());
    // Marks where the request begins behind the identifier. With a 32-byte identifier and its
    // 4-byte length this is 36, so the message type sits at 36 and the body copied below starts at
    // 37.
    std::size_t request_start = wire_len(data);
    wire_put_u8(data, SSH_MSG_USERAUTH_REQUEST);
    wire_put_cstring(data, s.user);
    wire_put_cstring(data, (flags & SSH_COMPAT_PK_SERVICE_USERAUTH) ? "ssh-userauth" : "ssh-connection");
    if ((flags & SSH_COMPAT_PK_OLD_REQUEST) == 0) {
        wire_put_cstring(data, "publickey");
        wire_put_u8(data, 1);
        wire_put_cstring(data, algorithm);
    } else {
        wire_put_u8(data, 1);
    }
    wire_put_string(data, wire_ptr(blob), wire_len(blob));
    SshBuffer sig;
    wire_init(sig);
    if (!wire_ok(data) || pkey_sign(key, algorithm, flags, wire_ptr(data), wire_len(data), sig) != 0) {
        *reason = s.key_file + ": signing failed";
        return 1;
    }
    // Set only once signing has worked; a refusal then leads on_failure to the password.
    s.auth_method = SSH_AUTH_PUBLICKEY;
    pkt_start(s.conn, SSH_MSG_USERAUTH_REQUEST);
    // Here the signed text names "ssh-userauth" but the request sent must name "ssh-connection",
    // so the signed bytes cannot be reused and the fields are written again.
    if (flags & SSH_COMPAT_PK_SERVICE_USERAUTH) {
        pkt_put_cstring(s.conn, s.user);
        pkt_put_cstring(s.conn, "ssh-connection");
        pkt_put_cstring(s.conn, "publickey");
        pkt_put_u8(s.conn, 1);
        if ((flags & SSH_COMPAT_PK_OLD_REQUEST) == 0) pkt_put_cstring(s.conn, algorithm);
        pkt_put_string(s.conn, wire_ptr(blob), wire_len(blob));
    } else {
        // The signed request itself, after the session identifier and the message type.
        pkt_put_raw(s.conn, wire_ptr(data) + request_start + 1, wire_len(data) - request_start - 1);
    }
    pkt_put_string(s.conn, wire_ptr(sig), wire_len(sig));
    if (pkt_send(s.conn) != 0) {
        *reason = s.conn.error.message;
        return 1;
    }
    return 0;
}

int ssh_userauth_service_step(SshSession& s) {
    int type = pkt_read(s.conn);
    if (type == 0) return SSH_STEP_WAIT;
    if (type == SSH_MSG_EXT_INFO) {
        ssh_ext_info_read(s);
        return SSH_STEP_MOVED;
    }
    if (type != SSH_MSG_SERVICE_ACCEPT) {
        std::string d = type == SSH_FATAL ? detail(s) : std::string();
        fail(s, std::string(SSH_KEX_ERROR_TEXT) + " (type " + std::to_string(type) + ") Unknown auth" + d);
        return SSH_STEP_MOVED;
    }
    // A configured key goes first, and the password follows only if the server refuses it. A key
    // that cannot be loaded or used ends the session, even when a password is set.
    if (!s.key_file.empty()) {
        std::string reason;
        if (ssh_userauth_publickey(s, &reason) != 0) {
            ssh_session_log(s, LOG_ERROR, "could not open private key file: " + reason);
            fail(s, std::string(SSH_KEX_ERROR_TEXT) + " Priv key");
            return SSH_STEP_MOVED;
        }
    } else if (send_password_request(s) != 0) {
        fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options" + detail(s));
        return SSH_STEP_MOVED;
    }
    s.state = SSH_ST_USERAUTH;
    return SSH_STEP_MOVED;
}

int ssh_userauth_step(SshSession& s) {
    int type = pkt_read(s.conn);
    switch (type) {
        case 0: return SSH_STEP_WAIT;
        case SSH_MSG_EXT_INFO: ssh_ext_info_read(s); break;
        case SSH_MSG_USERAUTH_FAILURE: on_failure(s); break;
        case SSH_MSG_USERAUTH_SUCCESS:
            // The login is over, so the secrets go before the channel is opened, whatever comes of
            // that.
            s.password.wipe();
            s.passphrase.wipe();
            if (chan_open(s) != 0) {
                fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options" + detail(s));
                break;
            }
            s.state = SSH_ST_CONNECTED;
            break;
        case SSH_MSG_USERAUTH_BANNER: log_banner(s); break;
        case SSH_MSG_USERAUTH_INFO_REQUEST:
            // Message number 60 has a different meaning for each method, so the request in
            // progress decides: prompts for keyboard-interactive, a demand for a new password
            // after a password request.
            if (s.auth_method == SSH_AUTH_KBDINT)
                on_info_request(s);
            else if (s.auth_method == SSH_AUTH_PASSWORD)
                fail(s, "Incorrect password - the server asks for a new password, which is not supported");
            else
                fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options (unexpected message type 60)");
            break;
        default: {
            std::string d = type == SSH_FATAL ? detail(s) : " (message type " + std::to_string(type) + ")";
            fail(s, std::string(SSH_KEX_ERROR_TEXT) + " no more auth options" + d);
        }
    }
    return SSH_STEP_MOVED;
}

}  // namespace ssh
