// TLS for sockets of the engine: one process-wide context, a context of its own for each transfer client that
// shows a client certificate, and one connection per TLS socket whose library object reads received ciphertext
// from a memory BIO and writes the ciphertext to send into the connection's own output buffer (through a BIO of
// this file), which the socket takes over whole, without a copy, to send it.
//
// Server certificates are checked (known_certs.h): a certificate that the system's CA store verifies for the host
// name is accepted, and the server must show such a certificate from then on. Any other is accepted only when it is
// in its validity period and issued for the host name, and then only on first use (with a warning, recorded by its
// SHA-256 fingerprint in the data folder's "known_certs" file) or when it is the one recorded; a changed
// certificate, or one that cannot be recorded, is refused. A data connection that took over the session of its
// control connection (tls_reuse_session) must present the control connection's certificate. No plaintext is
// written into a connection before its peer was accepted.
#pragma once
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "base/raw_buffer.h"

namespace engine {

struct AsyncSocket;

// Plaintext written in one go (eight records of 16 KiB: one file read and one send per block, as the socket
// layer's blocks), and the most plaintext one read hands out.
constexpr size_t TLS_BLOCK_SIZE = 128 * 1024;
// The usual size of a connection's ciphertext buffer: a block's records and their framing.
constexpr size_t TLS_OUTPUT_SIZE = TLS_BLOCK_SIZE + TLS_BLOCK_SIZE / 8;

struct TlsContext {
    SSL_CTX* ctx = nullptr;
    std::string passphrase;            // only while a key is being loaded
    std::mutex lock;                   // certificate loading against connection creation
    bool verify_paths_loaded = false;  // the system's CA store is in ctx (under lock)

    TlsContext() = default;
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    ~TlsContext();  // connections made from it keep the library context alive until they go
};

struct TlsConnection {
    int error = 0;           // 1 once any TLS operation failed (also on a truncated stream); steps check it
    int close_sent = 0;      // 1 once a close notification was attempted
    int close_complete = 0;  // 1 when the close handshake completed
    int close_attempts = 0;
    int last_write_error = 0;  // the library's error code of the last write (0, SSL_ERROR_WANT_READ 2, ..._WRITE 3)
    int last_read_error = 0;
    SSL* ssl = nullptr;
    BIO* net_in = nullptr;   // received ciphertext goes here
    BIO* net_out = nullptr;  // the library writes the ciphertext to send here: it lands in `out`
    RawBytes out;            // bytes [out_begin, out_end) wait to be sent
    size_t out_begin = 0;
    size_t out_end = 0;
    RawBytes plain = RawBytes(TLS_BLOCK_SIZE);
    size_t pending = 0;  // bytes at the start of `plain` not yet written into the connection
    size_t pending_off = 0;

    // Peer checking.
    int role = 1;
    bool configured = false;  // host name set for the handshake
    bool checked = false;     // peer accepted
    std::string peer_name;    // host name (for SNI and the certificate check)
    int peer_port = 0;
    std::string peer_fingerprint;      // SHA-256 of the accepted peer certificate, hex
    std::string expected_fingerprint;  // set for data connections by tls_reuse_session
    std::string error_text;            // why the connection failed, when it is known
    LogCallback log = nullptr;
    void* log_user = nullptr;

    TlsConnection() = default;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;
    ~TlsConnection();
};

// The process-wide context, created on first use and kept to the end of the process. It holds no client
// certificate: a client that shows one has a context of its own (tls_client_context).
TlsContext* tls_process_context();
// Sets up a new library context in `record` (the library itself is set up once per process). Returns `record`,
// with ctx null when the library refused.
TlsContext* tls_context_init(TlsContext* record);
// Loads a certificate and its key into `context`: PEM (or DER in a file named .pem, .crt,
// .cer, .cert or .der) or, for any other name, PKCS#12 with the passphrase. 0 when certificate and key loaded
// and belong together, 1 otherwise (the reason in *error when given).
[[nodiscard]] int tls_load_certificate(TlsContext* context, const std::string& cert_path, const std::string& key_path,
                                       const std::string& passphrase, std::string* error = nullptr);
// A new context holding the client certificate and key (tls_load_certificate), for the connections of one client
// only; null, with the reason in *error when given, when they cannot be loaded. The passphrase is not kept.
std::shared_ptr<TlsContext> tls_client_context(const std::string& cert_path, const std::string& key_path,
                                               const std::string& passphrase, std::string* error = nullptr);

// New library object of `context` over two new memory BIOs; role 1 client, any other value server. 0, or 1 on
// failure.
int tls_connection_init(TlsContext* context, TlsConnection* conn, int role);
// Drives the handshake one step: 0 when complete or waiting for input or output, 1 on failure (error set).
[[nodiscard]] int tls_handshake(AsyncSocket* socket);
// 1 once this side's handshake has completed, else 0.
int tls_handshake_done(TlsConnection* conn);
// Reads up to `capacity` bytes of plaintext; the count, 0 when none is available or on failure.
size_t tls_read(TlsConnection* conn, uint8_t* block, size_t capacity);
// Writes the pending plaintext into the connection; the count written, or 0.
size_t tls_write_pending(TlsConnection* conn);
// Retries pending plaintext, then 1 when ciphertext waits to be sent, else 0.
int tls_has_output(TlsConnection* conn);
// Takes all waiting ciphertext without copying it: `block` (whose contents are dropped) and the output buffer trade
// places, and the ciphertext is then bytes [*begin, *begin + count) of `block`. The count; 0 (and `block` left as it
// was) when there is none.
size_t tls_swap_output(TlsConnection* conn, RawBytes& block, size_t* begin);
// 1 when no plaintext is pending, the last write did not wait for input and no ciphertext waits; else 0.
int tls_output_idle(TlsConnection* conn);
// Puts received ciphertext into the connection.
void tls_put_input(TlsConnection* conn, const uint8_t* bytes, size_t count);
// The peer closed the TCP connection: later reads see the end of the stream; without the peer's close
// notification that is an error (a truncated stream).
void tls_network_closed(TlsConnection* conn);
// Sends the close notification; the library's result.
int tls_shutdown(AsyncSocket* socket);
// 1 when the peer's close notification has been received.
int tls_peer_closed(AsyncSocket* socket);
// Gives the second socket's connection the session of the first (and makes it expect the same peer certificate).
// 0, or 1 when the first has no connection.
int tls_reuse_session(AsyncSocket* from, AsyncSocket* to);
// The library's passphrase callback; `user` is the TlsContext.
int tls_passphrase_cb(char* buffer, int size, int flag, void* user);

}  // namespace engine
