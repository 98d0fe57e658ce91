// SshSession: the SSH-2 client of one TCP connection. It exchanges identification lines, runs the
// key exchanges (and re-keys, started by either side), checks the server's host key against the
// known_hosts file, authenticates, opens one "session" channel with the "sftp" subsystem and then
// carries channel data both ways. It never touches the network and starts no thread: the caller
// (the socket layer, ssh_socket_transport.h, or a test driver) feeds it the bytes it received and
// sends the bytes it produces, one call at a time.
//
// Use:
//   SshSession s;
//   ssh_session_init(s, log_cb, log_user);
//   ssh_session_set_host(s, "example.org", 22);        // the name known_hosts knows the server by
//   ssh_session_set_login(s, "user", "password");      // and/or ssh_session_set_key(s, "key.pem", "passphrase")
//   loop: ssh_session_input(s, bytes, n) for what arrived; ssh_client_run(s);
//         n = ssh_session_take_raw(s, buf, cap) and send those bytes;
//   ssh_session_ready(s): the sftp channel is open; then
//         ssh_session_write(s, bytes, n) queues channel data, ssh_session_take_received(s, &bytes) takes what came;
//   ssh_session_failed(s): the session ended; ssh_session_error(s) says why (code and message, logged once);
//   ssh_session_free(s) at the end (keys and queues are zeroed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/engine_log.h"
#include "ssh/base/ssh_buffer.h"
#include "ssh/base/ssh_error.h"
#include "ssh/base/ssh_util.h"
#include "ssh/session/ssh_channel.h"
#include "ssh/transport/ssh_connection.h"
#include "ssh/transport/ssh_kex.h"

namespace ssh {

using engine::LOG_ERROR;
using engine::LOG_INFO;
using engine::LOG_WARNING;
using engine::LogCallback;

// The session's states.
inline constexpr int SSH_ST_IDENT = 1;
inline constexpr int SSH_ST_ENDED = 2;
inline constexpr int SSH_ST_KEXINIT = 12;
inline constexpr int SSH_ST_KEX_SKIP = 13;
inline constexpr int SSH_ST_KEX_START = 14;
inline constexpr int SSH_ST_KEXDH_REPLY = 15;
inline constexpr int SSH_ST_GEX_GROUP = 16;
inline constexpr int SSH_ST_GEX_REPLY = 17;
inline constexpr int SSH_ST_NEWKEYS = 18;
inline constexpr int SSH_ST_SERVICE = 19;
inline constexpr int SSH_ST_USERAUTH = 20;
inline constexpr int SSH_ST_CONNECTED = 21;
inline constexpr int SSH_ST_ECDH_REPLY = 22;

// Authentication methods, in the order they are tried.
inline constexpr int SSH_AUTH_START = 101;
inline constexpr int SSH_AUTH_PUBLICKEY = 102;
inline constexpr int SSH_AUTH_PASSWORD = 103;
inline constexpr int SSH_AUTH_KBDINT = 104;

inline constexpr const char* SSH_CLIENT_VERSION = "TarvoSSH_1.81";
// Limits on what the server may send before its identification line.
inline constexpr std::size_t SSH_IDENT_LINE_MAX = 255;
inline constexpr std::size_t SSH_PRE_IDENT_LINE_MAX = 1024;
inline constexpr std::size_t SSH_PRE_IDENT_MAX = 65536;
// Channel data the session writes into the packet layer before the caller takes the output away.
inline constexpr std::size_t SSH_RAW_OUTPUT_HIGH = 262144;

struct SshOptions {
    bool compression = false;  // offer zlib before none; off
    // Bytes sent or received under one set of keys after which the client starts a re-key
    // (RFC 4253 section 9 recommends one gigabyte); 0: never.
    uint64_t rekey_limit = 1ull << 30;
    // The known_hosts file; empty: "known_hosts" in the data folder.
    std::string known_hosts_file;
};

struct SshSession {
    SshConnection conn;  // packet layer, compression, compat, pending keys, library state, the error
    SshBuffer chan_in;   // channel data received, waiting for the caller
    SshBuffer app_out;   // channel data to send
    LogCallback log = nullptr;
    void* log_user = nullptr;
    int role = 1;  // client
    std::string server_ident;
    std::string our_ident;
    std::size_t pre_ident_bytes = 0;
    int state = SSH_ST_IDENT;
    bool rekey_running = false;
    bool error_logged = false;
    SshOptions options;
    SshProposal proposal;
    std::unique_ptr<SshKex> kex;
    SshChannel channel;
    // Credentials: filled before the identification exchange ends; secrets are wiped after use.
    std::string user;
    SshSecret password;
    std::string key_file;
    SshSecret passphrase;
    int auth_method = SSH_AUTH_START;
    bool kbdint_answered = false;
    // Identity of the server for the known_hosts file, and its host key of the first exchange.
    std::string host;
    int port = 22;
    SshBytes host_key_blob;
    // Signature algorithms the server accepts for user keys ("server-sig-algs" of EXT_INFO).
    std::string server_sig_algs;
    bool ext_info_seen = false;
    int rekeys = 0;  // key exchanges completed after the first

    SshSession() = default;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
};

// Initialises every field: client role, state SSH_ST_IDENT, our identification line queued for
// sending, the channel and the client's proposal.
void ssh_session_init(SshSession& s, LogCallback log, void* log_user);
// Frees the kex, the keys and the queues (their storage is zeroed).
void ssh_session_free(SshSession& s);

// Credentials and the server's name; to be set before the identification exchange ends.
void ssh_session_set_login(SshSession& s, std::string_view user, std::string_view password);
void ssh_session_set_key(SshSession& s, std::string_view key_file, std::string_view passphrase);
void ssh_session_set_host(SshSession& s, std::string_view host, int port);

// Appends received bytes and runs the machine: 0, or SSH_FATAL once the session has failed.
int ssh_session_input(SshSession& s, const uint8_t* bytes, std::size_t len);
// Runs the machine, then takes all received channel data without copying them: how many bytes, and *bytes
// shows them where they were decrypted until the next call into the session.
std::size_t ssh_session_take_received(SshSession& s, const uint8_t** bytes);
// Runs the state machine over everything that can be handled now and sends what may be sent.
void ssh_client_run(SshSession& s);
// Queues channel data for sending (sent once the channel is open, within the server's window).
void ssh_session_write(SshSession& s, const uint8_t* bytes, std::size_t len);
// Takes up to `capacity` bytes of output for the network; how many.
std::size_t ssh_session_take_raw(SshSession& s, uint8_t* buf, std::size_t capacity);
// How many bytes of output for the network are waiting.
std::size_t ssh_session_raw_waiting(const SshSession& s);
// Gives back what the session's stream buffers grew to beyond a small size, for each one that is empty: a long-lived
// session keeps only what its next operation needs, not the most that any transfer queued. Between operations.
void ssh_session_trim(SshSession& s);
// Starts a key exchange from the client's side (when none runs): 0, or SSH_FATAL.
int ssh_session_rekey(SshSession& s);

// The "sftp" subsystem is open: channel data flows both ways.
bool ssh_session_ready(const SshSession& s);
bool ssh_session_failed(const SshSession& s);
// Why the session ended: code (SshErrc: 1-5 as the SFTP steps read them) and the logged message.
const SshError& ssh_session_error(const SshSession& s);

// Ends the session with an error: sends DISCONNECT (after the identification exchange), logs the
// message once at category 103, sets the code and moves to SSH_ST_ENDED. Returns SSH_FATAL.
int ssh_session_fail(SshSession& s, SshErrc code, std::string message);
// The session's host-key decision, run by the key exchange once the server has proved that it
// holds the key: the first exchange checks the known_hosts file (recording a new host), a re-key
// must present the first exchange's key. 0, or -1 with the reason in the connection's error.
int ssh_session_check_host_key(SshSession& s, const SshKey& key, const uint8_t* blob, std::size_t len);
// Logs a line through the session's log callback.
void ssh_session_log(const SshSession& s, int category, const std::string& text);

}  // namespace ssh
