#include "ssh/session/ssh_session.h"

#include <algorithm>
#include <cstring>

#include "platform/data_folder.h"
#include "ssh/crypto/ssh_context.h"
#include "ssh/session/ssh_ident.h"
#include "ssh/session/ssh_known_hosts.h"
#include "ssh/session/ssh_session_steps.h"
#include "ssh/session/ssh_userauth.h"
#include "ssh/transport/ssh_kex_dh.h"
#include "ssh/transport/ssh_kex_ecdh.h"

namespace ssh {

namespace {

// A key-exchange failure: the state's tag, what the lower layer reported, and the type of an
// unexpected message.
int kex_fail(SshSession& s, const char* tag, int type = 0) {
    std::string text = std::string(SSH_KEX_ERROR_TEXT) + tag;
    if (type != 0 && type != SSH_FATAL) text += " (message type " + std::to_string(type) + ")";
    if (s.conn.error.failed()) text += " - " + s.conn.error.message;
    return ssh_session_fail(s, SshErrc::kex_or_auth, text);
}

// A key-exchange state that failed with `tag`: the machine moves on (to the ended state).
int failed_step(SshSession& s, const char* tag) {
    kex_fail(s, tag);
    return SSH_STEP_MOVED;
}

// Messages of the connection protocol (RFC 4254): global requests and channel traffic.
bool connection_message(int type) { return type >= SSH_MSG_GLOBAL_REQUEST && type <= 127; }

// Reads the next message for a key-exchange state: its type, 0 to wait, or SSH_FATAL. In a re-exchange the
// server's connection traffic goes on until its NEWKEYS (what it sent before it saw our KEXINIT, and what a
// server sends after its own KEXINIT): it is handled as in the connected state, and only our own sending
// waits for our NEWKEYS (the packet layer holds it back). Such a message is 0 here when it ended the session.
int read_kex_message(SshSession& s) {
    for (;;) {
        int type = pkt_read(s.conn);
        if (!s.rekey_running || !connection_message(type)) return type;
        chan_handle_message(s, type);
        if (ssh_session_failed(s)) return 0;
    }
}

// Reads the one message a key-exchange state waits for: its type, 0 to wait, or -1 when the state
// has failed with `tag` (another message, or a fatal read).
int expect(SshSession& s, int want, const char* tag) {
    int type = read_kex_message(s);
    if (type == 0) return 0;
    if (type != want) {
        kex_fail(s, tag, type);
        return -1;
    }
    return type;
}

void start_exchange(SshSession& s, bool rekey) {
    SshKex& kex = *s.kex;
    if (rekey) {
        if (kx_input_kexinit(s.conn, kex) != 0) {
            kex_fail(s, " KInit level 1");
            return;
        }
        s.rekey_running = true;
    }
    s.conn.error.clear();
    if (kx_negotiate(s.conn, kex) != 0) {
        if (s.conn.compat.negotiation_failed)  // a server with none of our algorithms: say so plainly
            ssh_session_fail(s, SshErrc::kex_or_auth, std::string(SSH_KEX_ERROR_TEXT) + ": " + s.conn.error.message);
        else
            kex_fail(s, " K level 1 error finish");
        return;
    }
    s.state = s.conn.compat.skip_next_kex_packet ? SSH_ST_KEX_SKIP : SSH_ST_KEX_START;
}

int st_kexinit(SshSession& s) {
    int type = expect(s, SSH_MSG_KEXINIT, " K level 1 unknown message");
    if (type == 0) return SSH_STEP_WAIT;
    if (type < 0) return SSH_STEP_MOVED;
    if (kx_input_kexinit(s.conn, *s.kex) != 0) return failed_step(s, " KInit level 1");
    start_exchange(s, false);
    return SSH_STEP_MOVED;
}

int st_kex_skip(SshSession& s) {
    int type = read_kex_message(s);
    if (type == 0) return SSH_STEP_WAIT;
    if (type == SSH_FATAL) return failed_step(s, " K level 1 error finish");
    s.conn.compat.skip_next_kex_packet = false;  // the peer's wrong guess, dropped
    s.state = SSH_ST_KEX_START;
    return SSH_STEP_MOVED;
}

int st_kex_start(SshSession& s) {
    SshKex& kex = *s.kex;
    s.conn.error.clear();
    switch (kex.method) {
        case KEX_DH_GRP1_SHA1:
        case KEX_DH_GRP14_SHA1:
        case KEX_DH_GRP14_SHA256:
            if (kxdh_client_send(s.conn, kex) != 0) return failed_step(s, " KDH level 1");
            s.state = SSH_ST_KEXDH_REPLY;
            break;
        case KEX_DH_GEX_SHA1:
        case KEX_DH_GEX_SHA256:
            if (kxgex_client_request(s.conn, kex) != 0) return failed_step(s, " KDH2 level 1");
            s.state = SSH_ST_GEX_GROUP;
            break;
        case KEX_ECDH_SHA2:
            if (kxecdh_client_send(s.conn, kex) != 0) return failed_step(s, " KECDH level 1");
            s.state = SSH_ST_ECDH_REPLY;
            break;
        default:
            ssh_session_fail(
                s, SshErrc::kex_or_auth,
                std::string(SSH_KEX_ERROR_TEXT) + " K level 2 unknown type (" + std::to_string(kex.method) + ")");
    }
    return SSH_STEP_MOVED;
}

// A reply state: the message it waits for, the method's handler and the tags of its failures.
int st_reply(SshSession& s, int want, int (*handle)(SshConnection&, SshKex&), const char* unknown_tag,
             const char* fail_tag, int next) {
    int type = expect(s, want, unknown_tag);
    if (type == 0) return SSH_STEP_WAIT;
    if (type < 0) return SSH_STEP_MOVED;
    s.conn.error.clear();
    if (handle(s.conn, *s.kex) != 0) return failed_step(s, fail_tag);
    s.state = next;
    return SSH_STEP_MOVED;
}

int st_newkeys(SshSession& s) {
    int type = expect(s, SSH_MSG_NEWKEYS, " K Fin unknown type");
    if (type == 0) return SSH_STEP_WAIT;
    if (type < 0) return SSH_STEP_MOVED;
    kx_finish(*s.kex);
    if (s.rekey_running) {
        s.rekey_running = false;
        s.rekeys++;
        s.state = SSH_ST_CONNECTED;
        return SSH_STEP_MOVED;
    }
    pkt_start(s.conn, SSH_MSG_SERVICE_REQUEST);
    pkt_put_cstring(s.conn, "ssh-userauth");
    if (pkt_send(s.conn) != 0) return failed_step(s, " K Fin");
    s.state = SSH_ST_SERVICE;
    return SSH_STEP_MOVED;
}

int st_connected(SshSession& s) {
    int type = pkt_read(s.conn);
    if (type == 0) return SSH_STEP_WAIT;
    if (type == SSH_FATAL) {
        ssh_session_fail(s, SshErrc::bad_channel_packet,
                         "An bogus channel packet was received - " + s.conn.error.message);
        return SSH_STEP_MOVED;
    }
    if (type == SSH_MSG_KEXINIT) {
        start_exchange(s, true);  // the server starts a re-key, or answers ours
        return SSH_STEP_MOVED;
    }
    if (type == SSH_MSG_EXT_INFO) {
        ssh_ext_info_read(s);
        return SSH_STEP_MOVED;
    }
    chan_handle_message(s, type);
    return SSH_STEP_MOVED;
}

int run_state(SshSession& s) {
    switch (s.state) {
        case SSH_ST_IDENT: return ssh_ident_step(s);
        case SSH_ST_KEXINIT: return st_kexinit(s);
        case SSH_ST_KEX_SKIP: return st_kex_skip(s);
        case SSH_ST_KEX_START: return st_kex_start(s);
        case SSH_ST_KEXDH_REPLY:
            return st_reply(s, SSH_MSG_KEXDH_REPLY, kxdh_client_reply, " KDH unknown type", " KDH level 2",
                            SSH_ST_NEWKEYS);
        case SSH_ST_GEX_GROUP:
            return st_reply(s, SSH_MSG_KEX_DH_GEX_GROUP, kxgex_client_group, " KDH2 unknown type", " KDH2 group",
                            SSH_ST_GEX_REPLY);
        case SSH_ST_GEX_REPLY:
            return st_reply(s, SSH_MSG_KEX_DH_GEX_REPLY, kxgex_client_reply, " KDH22 unknown type", " KDH2 level 3",
                            SSH_ST_NEWKEYS);
        case SSH_ST_ECDH_REPLY:
            return st_reply(s, SSH_MSG_KEX_ECDH_REPLY, kxecdh_client_reply, " KDH unknown type", " KECDH level 2",
                            SSH_ST_NEWKEYS);
        case SSH_ST_NEWKEYS: return st_newkeys(s);
        case SSH_ST_SERVICE: return ssh_userauth_service_step(s);
        case SSH_ST_USERAUTH: return ssh_userauth_step(s);
        case SSH_ST_CONNECTED: return st_connected(s);
    }
    // A state the session never sets: end it instead of waiting for ever.
    return ssh_session_fail(s, SshErrc::kex_or_auth, "SSH session: unexpected state " + std::to_string(s.state));
}

// A re-key of our own once the keys have carried the configured amount of data.
void maybe_rekey(SshSession& s) {
    const SshPacketState& ps = s.conn.packet;
    if (s.options.rekey_limit == 0 || s.rekey_running || !s.kex || s.kex->kexinit_sent) return;
    if (ps.send_bytes >= s.options.rekey_limit || ps.receive_bytes >= s.options.rekey_limit) ssh_session_rekey(s);
}

std::string fingerprint_text(const uint8_t* blob, std::size_t len) {
    return kh_key_kind(blob, len) + " key fingerprint is " + kh_fingerprint(blob, len);
}

}  // namespace

void ssh_session_init(SshSession& s, LogCallback log, void* log_user) {
    (void)ssh_crypto_init();
    pkt_state_init(s.conn);
    s.conn.compat = SshCompatState();
    s.conn.error.clear();
    wire_init(s.chan_in);
    wire_init(s.app_out);
    s.log = log;
    s.log_user = log_user;
    s.role = 1;
    s.state = SSH_ST_IDENT;
    s.pre_ident_bytes = 0;
    s.rekey_running = false;
    s.error_logged = false;
    s.kex.reset();
    chan_init_client_session(s.channel);
    s.proposal = kx_client_proposal();
    s.auth_method = SSH_AUTH_START;
    s.kbdint_answered = false;
    s.host_key_blob.clear();
    s.server_sig_algs.clear();
    s.ext_info_seen = false;
    s.rekeys = 0;
    // Our identification goes out at once; the server's arrives in its own time.
    s.our_ident = std::string("SSH-2.0-") + SSH_CLIENT_VERSION;
    std::string line = s.our_ident + "\r\n";
    wire_append(s.conn.packet.output, line.data(), line.size());
}

void ssh_session_free(SshSession& s) {
    s.kex.reset();
    pkt_state_free(s.conn);
    wire_free(s.chan_in);
    wire_free(s.app_out);
    s.password.wipe();
    s.passphrase.wipe();
    s.state = SSH_ST_ENDED;
}

void ssh_session_set_login(SshSession& s, std::string_view user, std::string_view password) {
    s.user.assign(user.data(), user.size());
    s.password.assign(password);
}

void ssh_session_set_key(SshSession& s, std::string_view key_file, std::string_view passphrase) {
    s.key_file.assign(key_file.data(), key_file.size());
    s.passphrase.assign(passphrase);
}

void ssh_session_set_host(SshSession& s, std::string_view host, int port) {
    s.host.assign(host.data(), host.size());
    s.port = port;
}

int ssh_session_input(SshSession& s, const uint8_t* bytes, std::size_t len) {
    if (s.state != SSH_ST_ENDED && len != 0) {
        wire_append(s.conn.packet.input, bytes, len);
        if (!wire_ok(s.conn.packet.input))
            return ssh_session_fail(s, SshErrc::bad_channel_packet, "too much received data is waiting");
    }
    ssh_client_run(s);
    return ssh_session_failed(s) ? SSH_FATAL : 0;
}

std::size_t ssh_session_take_received(SshSession& s, const uint8_t** bytes) {
    ssh_client_run(s);
    const std::size_t n = wire_len(s.chan_in);
    *bytes = wire_ptr(s.chan_in);
    s.channel.local_consumed += static_cast<uint32_t>(n);  // at most the window: its top-up goes with the next run
    // The bytes stay where they are until the next append to the buffer, which only a run of the session makes.
    (void)wire_consume(s.chan_in, n);
    return n;
}

void ssh_client_run(SshSession& s) {
    while (s.state != SSH_ST_ENDED && run_state(s) == SSH_STEP_MOVED) {}
    if (s.state == SSH_ST_CONNECTED) {
        maybe_rekey(s);
        chan_send_pending(s);
    }
}

void ssh_session_write(SshSession& s, const uint8_t* bytes, std::size_t len) {
    if (s.state == SSH_ST_ENDED || len == 0) return;
    wire_append(s.app_out, bytes, len);
    if (!wire_ok(s.app_out))
        ssh_session_fail(s, SshErrc::bad_channel_packet, "too much channel data is waiting to be sent");
}

std::size_t ssh_session_take_raw(SshSession& s, uint8_t* buf, std::size_t capacity) {
    SshBuffer& out = s.conn.packet.output;
    std::size_t n = std::min(capacity, wire_len(out));
    if (n == 0) return 0;
    std::memcpy(buf, wire_ptr(out), n);
    (void)wire_consume(out, n);
    return n;
}

std::size_t ssh_session_raw_waiting(const SshSession& s) { return wire_len(s.conn.packet.output); }

void ssh_session_trim(SshSession& s) {
    constexpr std::size_t keep = 65536;
    for (SshBuffer* b : {&s.chan_in, &s.app_out, &s.conn.packet.input, &s.conn.packet.output}) wire_trim(*b, keep);
}

int ssh_session_rekey(SshSession& s) {
    if (s.state != SSH_ST_CONNECTED || !s.kex || s.rekey_running || s.kex->kexinit_sent) return 0;
    if (kx_send_kexinit(s.conn, *s.kex) != 0) return kex_fail(s, " KInit level 1");
    // The server answers with its KEXINIT; the connected state handles it (and channel data that
    // the server sent before it saw ours).
    return 0;
}

bool ssh_session_ready(const SshSession& s) {
    return s.state == SSH_ST_CONNECTED && s.channel.state == CHAN_OPEN && s.channel.subsystem_ready;
}

bool ssh_session_failed(const SshSession& s) { return s.state == SSH_ST_ENDED; }

const SshError& ssh_session_error(const SshSession& s) { return s.conn.error; }

int ssh_session_fail(SshSession& s, SshErrc code, std::string message) {
    if (s.state == SSH_ST_ENDED) return SSH_FATAL;
    if (s.state != SSH_ST_IDENT && !s.conn.packet.dead) (void)pkt_disconnect(s.conn);
    s.conn.error.set(code, std::move(message));
    s.state = SSH_ST_ENDED;
    s.password.wipe();
    s.passphrase.wipe();
    if (!s.error_logged) {
        s.error_logged = true;
        ssh_session_log(s, LOG_ERROR, s.conn.error.message);
    }
    return SSH_FATAL;
}

void ssh_session_log(const SshSession& s, int category, const std::string& text) {
    if (s.log != nullptr) s.log(text.c_str(), category, 1, s.log_user);
}

int ssh_session_check_host_key(SshSession& s, const SshKey&, const uint8_t* blob, std::size_t len) {
    SshConnection& c = s.conn;
    if (!s.host_key_blob.empty()) {
        if (s.host_key_blob.size() == len && std::memcmp(s.host_key_blob.data(), blob, len) == 0) return 0;
        c.error.set(SshErrc::bad_key,
                    "Host key verification failed: in a re-key the server presented another host "
                    "key (" +
                        kh_fingerprint(blob, len) + ") than in the first key exchange (" +
                        kh_fingerprint(s.host_key_blob.data(), s.host_key_blob.size()) + ")");
        return -1;
    }
    if (s.host.empty()) {
        c.error.set(SshErrc::bad_key, "Host key verification failed: the server's name is not known to the session");
        return -1;
    }
    std::string folder_error;
    std::string file = !s.options.known_hosts_file.empty() ? s.options.known_hosts_file
                                                           : platform::data_folder_file("known_hosts", &folder_error);
    std::string name = kh_host_name(s.host, s.port);
    KnownHostCheck check;
    if (file.empty())
        check = {KnownHostResult::unrecorded, folder_error};
    else
        check = kh_check_and_record(file, s.host, s.port, blob, len);
    switch (check.result) {
        case KnownHostResult::known: break;
        case KnownHostResult::added:
            ssh_session_log(s, LOG_WARNING,
                            "SSH: the host key of " + name + " was not known; accepted on first use and recorded in " +
                                file + ": " + fingerprint_text(blob, len));
            break;
        case KnownHostResult::unrecorded:
            // A key that is not recorded would be taken again on the next run, whatever key the host shows then.
            c.error.set(SshErrc::bad_key, "Host key verification failed: the host key of " + name +
                                              " is not known and cannot be recorded (" + check.message +
                                              "); connection refused: " + fingerprint_text(blob, len));
            return -1;
        default: c.error.set(SshErrc::bad_key, check.message); return -1;
    }
    s.host_key_blob.assign(blob, blob + len);
    return 0;
}

}  // namespace ssh
