#include "engine/net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/openssl_ptr.h"
#include "engine/net/async_socket.h"
#include "engine/net/known_certs.h"
#include "platform/error_text.h"
#include "platform/regular_file.h"

namespace engine {

namespace {

// The library's interoperability workarounds, without the bit that would hide a truncated stream.
const uint64_t TLS_OPTIONS = SSL_OP_ALL & ~static_cast<uint64_t>(SSL_OP_IGNORE_UNEXPECTED_EOF);
// Every suite of reasonable strength that authenticates the server.
const char* const TLS_CIPHERS = "ALL:!aNULL:!eNULL:!LOW:!EXP:!MD5:@STRENGTH";

void library_setup_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // Older PKCS#12 files are protected with algorithms that only the legacy provider has.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
    });
}

std::string last_library_error() {
    unsigned long e = ERR_peek_last_error();
    char text[256];
    if (e == 0) return "unknown error";
    ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

std::string sha256_hex(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!X509_digest(cert, EVP_sha256(), md, &len)) return std::string();
    std::string out;
    char hex[4];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        out += hex;
    }
    return out;
}

bool is_ipv4(const std::string& name) {
    in_addr a;
    return inet_pton(AF_INET, name.c_str(), &a) == 1;
}

bool printable_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// The write side of a connection's library object: appends the ciphertext to the connection's output buffer. A
// memory BIO would zero, copy and move every byte a few times over; here it is copied once, and the socket takes
// the buffer over whole.
int output_write(BIO* bio, const char* data, int count) {
    BIO_clear_retry_flags(bio);
    auto* conn = static_cast<TlsConnection*>(BIO_get_data(bio));
    if (!conn || count < 0) return -1;
    const auto n = static_cast<size_t>(count);
    if (conn->out_begin == conn->out_end) conn->out_begin = conn->out_end = 0;
    if (conn->out.size() - conn->out_end < n) {
        if (conn->out_begin > 0) {
            std::memmove(conn->out.data(), conn->out.data() + conn->out_begin, conn->out_end - conn->out_begin);
            conn->out_end -= conn->out_begin;
            conn->out_begin = 0;
        }
        if (conn->out.size() - conn->out_end < n) {
            try {
                conn->out.resize(std::max(conn->out.size() * 2, conn->out_end + n));
            } catch (const std::bad_alloc&) {
                return -1;
            }
        }
    }
    std::memcpy(conn->out.data() + conn->out_end, data, n);
    conn->out_end += n;
    return count;
}

long output_ctrl(BIO* bio, int command, long, void*) {
    auto* conn = static_cast<TlsConnection*>(BIO_get_data(bio));
    switch (command) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_PENDING:
        case BIO_CTRL_WPENDING: return conn ? static_cast<long>(conn->out_end - conn->out_begin) : 0;
        default: return 0;
    }
}

int output_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int output_destroy(BIO*) { return 1; }

BIO_METHOD* output_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvo TLS output");
        if (m) {
            BIO_meth_set_write(m, output_write);
            BIO_meth_set_ctrl(m, output_ctrl);
            BIO_meth_set_create(m, output_create);
            BIO_meth_set_destroy(m, output_destroy);
        }
        return m;
    }();
    return method;
}

void fail(TlsConnection* conn, const std::string& text) {
    conn->error = 1;
    if (conn->error_text.empty()) conn->error_text = text;
}

// A certificate time as text ("Mar  7 12:00:00 2026 GMT").
std::string time_text(const ASN1_TIME* t) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !t || ASN1_TIME_print(bio.get(), t) != 1) return "an unreadable time";
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

// Why a certificate that no trusted authority vouches for is not accepted at all: it is outside its validity
// period. Empty when it is in it.
std::string outside_validity(X509* cert) {
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
        return "it expired on " + time_text(X509_get0_notAfter(cert));
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0)
        return "it is not valid before " + time_text(X509_get0_notBefore(cert));
    return std::string();
}

// Whether the certificate is issued for the name (or address) the client asked for.
bool issued_for(X509* cert, const std::string& name) {
    int named = is_ipv4(name) ? X509_check_ip_asc(cert, name.c_str(), 0)
                              : X509_check_host(cert, name.c_str(), name.size(), 0, nullptr);
    return named == 1;
}

bool refuse(TlsConnection* conn, const std::string& why, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Fails the connection with `why` and logs the line.
bool refuse(TlsConnection* conn, const std::string& why, const char* format, ...) {
    fail(conn, why);
    va_list args;
    va_start(args, format);
    engine_vlog(conn->log, conn->log_user, LOG_ERROR, format, args);
    va_end(args);
    return false;
}

// Decides whether the peer of a finished client handshake is accepted. On refusal the connection is in error.
// A certificate that a trusted authority verified for the host name is accepted, and the server must show such a
// certificate from then on. Any other is accepted only while it is in its validity period, and only when it is the
// one recorded before, or on first use (recorded) when it is issued for the host name. One that is not issued for
// the host name is never recorded by the client: the user trusts it by writing its fingerprint into known_certs.
bool check_peer(TlsConnection* conn) {
    conn->checked = true;
    X509* cert = SSL_get0_peer_certificate(conn->ssl);
    if (!cert)
        return refuse(conn, "the server presented no certificate",
                      "TLS: the server presented no certificate; connection refused");
    conn->peer_fingerprint = sha256_hex(cert);
    if (!conn->expected_fingerprint.empty()) {
        if (conn->peer_fingerprint == conn->expected_fingerprint) return true;
        return refuse(conn, "the data connection's certificate differs from the control connection's",
                      "TLS: the data connection's certificate differs from the control connection's (SHA-256 "
                      "fingerprint %s); connection refused",
                      conn->peer_fingerprint.c_str());
    }
    const std::string peer = conn->peer_name + ":" + std::to_string(conn->peer_port);
    const bool recordable = printable_name(conn->peer_name);
    std::string message;
    long verified = SSL_get_verify_result(conn->ssl);
    if (verified == X509_V_OK) {
        if (recordable && known_certs_record_verified(peer, &message) != 0)
            engine_log(conn->log, conn->log_user, LOG_WARNING,
                       "TLS: the certificate of %s is verified by a trusted authority, but it could not be recorded "
                       "that the server needs such a certificate from now on (%s)",
                       peer.c_str(), message.c_str());
        return true;
    }
    const char* reason = X509_verify_cert_error_string(verified);
    if (!recordable)
        return refuse(conn, "the server's certificate is not trusted and the host name cannot be recorded",
                      "TLS: the server's certificate is not trusted and the host name cannot be recorded; connection "
                      "refused");
    const std::string expired = outside_validity(cert);
    if (!expired.empty())
        return refuse(conn, "the certificate of " + peer + " is not trusted and " + expired,
                      "TLS: the certificate of %s is not verified by a trusted authority (%s) and %s (SHA-256 "
                      "fingerprint %s); connection refused",
                      peer.c_str(), reason, expired.c_str(), conn->peer_fingerprint.c_str());
    const bool named = issued_for(cert, conn->peer_name);
    switch (known_certs_check(peer, conn->peer_fingerprint, &message, named)) {
        case KNOWN_CERT_MATCH: return true;
        case KNOWN_CERT_NOT_RECORDED:
            return refuse(conn, "the certificate of " + peer + " is not trusted and it is not issued for " +
                                    conn->peer_name,
                          "TLS: the certificate of %s is not verified by a trusted authority (%s) and it is not "
                          "issued for %s (SHA-256 fingerprint %s); connection refused. To trust this certificate, "
                          "add the line \"%s %s\" to %s",
                          peer.c_str(), reason, conn->peer_name.c_str(), conn->peer_fingerprint.c_str(), peer.c_str(),
                          conn->peer_fingerprint.c_str(), message.c_str());
        case KNOWN_CERT_NEW:
            engine_log(conn->log, conn->log_user, LOG_WARNING,
                       "TLS: the certificate of %s is not verified by a trusted authority (%s); accepted on first "
                       "use and recorded in known_certs, SHA-256 fingerprint %s",
                       peer.c_str(), reason, conn->peer_fingerprint.c_str());
            return true;
        case KNOWN_CERT_UNAVAILABLE:
            return refuse(conn, "the certificate of " + peer + " is not trusted and cannot be recorded",
                          "TLS: the certificate of %s is not verified by a trusted authority (%s) and cannot be "
                          "recorded (%s), SHA-256 fingerprint %s; connection refused",
                          peer.c_str(), reason, message.c_str(), conn->peer_fingerprint.c_str());
        case KNOWN_CERT_NEEDS_CA:
            return refuse(conn, "the certificate of " + peer + " is not verified by a trusted authority",
                          "TLS: %s showed a certificate verified by a trusted authority before, and this one is not "
                          "(%s; SHA-256 fingerprint %s); connection refused",
                          peer.c_str(), reason, conn->peer_fingerprint.c_str());
        case KNOWN_CERT_CHANGED: break;
    }
    return refuse(conn, "the certificate of " + peer + " has changed",
                  "TLS: the certificate of %s has changed (SHA-256 fingerprint %s, recorded %s); connection refused",
                  peer.c_str(), conn->peer_fingerprint.c_str(), message.c_str());
}

// Runs the peer check once the handshake of a client connection has finished. False when the peer is refused.
bool peer_accepted(TlsConnection* conn) {
    if (conn->error) return false;
    if (conn->role != 1 || conn->checked) return true;
    if (!SSL_is_init_finished(conn->ssl)) return false;
    return check_peer(conn);
}

// Stores the library's error code of an operation; true when it is a failure.
bool classify(TlsConnection* conn, int ret, int* last) {
    int code = SSL_get_error(conn->ssl, ret);
    *last = code;
    if (code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return false;
    if (code == SSL_ERROR_ZERO_RETURN) return false;  // the peer's close notification: a clean end
    fail(conn, code == SSL_ERROR_SSL ? last_library_error() : "the connection ended before the TLS stream did");
    ERR_clear_error();
    return true;
}

bool has_extension(const std::string& path, std::initializer_list<const char*> exts) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (const char* e : exts)
        if (strcasecmp(ext.c_str(), e) == 0) return true;
    return false;
}

// Largest certificate or key file read.
constexpr size_t CERT_FILE_MAX = 1024 * 1024;

// A certificate or key file the user named, read whole by the link rule of platform/path_walk.h; its bytes are
// wiped when it goes (a key file may hold a key in the clear).
struct FileBytes {
    std::string bytes;
    std::string reason;  // why it could not be read
    bool read = false;

    explicit FileBytes(const std::string& path) {
        std::string error;  // "<path>: <reason>"
        read = !path.empty() && regular_file_read_all(path, &bytes, CERT_FILE_MAX, &error) == 0;
        reason = path.empty() ? "no file given" : error.substr(std::min(error.size(), path.size() + 2));
    }
    ~FileBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    BioPtr bio() const { return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))); }
    // The reason it could not be read, as ": <reason>", or nothing when it was read.
    std::string why() const { return read ? std::string() : ": " + reason; }
};

// A PEM certificate chain, the first certificate the context's own and the others its chain.
bool use_pem_chain(SSL_CTX* ctx, const FileBytes& file) {
    BioPtr in = file.bio();
    X509Ptr cert(in ? PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert || SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_clear_chain_certs(ctx) != 1) return false;
    while (X509* extra = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {  // the context owns it once added
            X509_free(extra);
            return false;
        }
    }
    return true;  // the end of the text ends the chain
}

}  // namespace

TlsConnection::~TlsConnection() {
    if (ssl) SSL_free(ssl);  // frees both BIOs
}

void TlsConnectionFree::operator()(TlsConnection* connection) const {
    std::default_delete<TlsConnection>()(connection);
}

TlsContext::~TlsContext() {
    if (ctx) SSL_CTX_free(ctx);  // each connection holds a reference of its own
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
}

TlsContext* tls_context_init(TlsContext* record) {
    library_setup_once();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());  // every version, either role
    if (ctx) {
        SSL_CTX_set_options(ctx, TLS_OPTIONS);
        SSL_CTX_set_cipher_list(ctx, TLS_CIPHERS);
        // The handshake always completes; the peer is judged afterwards (check_peer), before any plaintext.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        // Sessions are handed on by hand (tls_reuse_session), never looked up in the context's own cache: with
        // that cache every session and ticket a server sends would stay there, one more for every connection.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        ERR_clear_error();
    }
    std::lock_guard<std::mutex> guard(record->lock);
    if (record->ctx) SSL_CTX_free(record->ctx);
    record->ctx = ctx;
    record->verify_paths_loaded = false;
    record->passphrase.clear();
    return record;
}

TlsContext* tls_process_context() {
    static TlsContext* context = [] {
        auto* c = new TlsContext;  // kept to the end of the process
        tls_context_init(c);
        return c;
    }();
    return context;
}

int tls_passphrase_cb(char* buffer, int size, int flag, void* user) {
    auto* context = static_cast<TlsContext*>(user);
    if (!context || size <= 0) return 0;
    int n = static_cast<int>(std::min<size_t>(context->passphrase.size(), static_cast<size_t>(size)));
    std::memcpy(buffer, context->passphrase.data(), static_cast<size_t>(n));
    return n;
}

int tls_load_certificate(TlsContext* context, const std::string& cert_path, const std::string& key_path,
                         const std::string& passphrase, std::string* error) {
    std::lock_guard<std::mutex> guard(context->lock);
    std::string why;
    SSL_CTX* ctx = context->ctx;
    if (!ctx) {
        set_error(error, "TLS is not available");
        return 1;
    }
    context->passphrase = passphrase;
    SSL_CTX_set_default_passwd_cb(ctx, tls_passphrase_cb);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, context);
    bool cert_ok = false, key_ok = false;
    // Each file is opened once, by the link rule, and read from memory in every form tried.
    if (has_extension(cert_path, {"pem", "crt", "cer", "cert", "der"})) {
        const FileBytes cert_file(cert_path);
        cert_ok = cert_file.read && use_pem_chain(ctx, cert_file);
        if (!cert_ok && cert_file.read) {
            const auto* p = reinterpret_cast<const unsigned char*>(cert_file.bytes.data());
            X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(cert_file.bytes.size())));
            if (cert) cert_ok = SSL_CTX_use_certificate(ctx, cert.get()) == 1;
        }
        if (!cert_ok) why = "cannot read the certificate " + cert_path + cert_file.why();
        if (!key_path.empty()) {
            const FileBytes key_file(key_path);
            if (key_file.read) {
                BioPtr in = key_file.bio();
                EvpPkeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, tls_passphrase_cb, context) : nullptr);
                if (!key) {
                    const auto* p = reinterpret_cast<const unsigned char*>(key_file.bytes.data());
                    key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_file.bytes.size())));
                }
                if (!key) {  // an encrypted PKCS#8 key in DER form
                    in = key_file.bio();
                    if (in) key.reset(d2i_PKCS8PrivateKey_bio(in.get(), nullptr, tls_passphrase_cb, context));
                }
                if (key) key_ok = SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
            }
            if (!key_ok && why.empty()) why = "cannot read the key " + key_path + key_file.why();
        }
        ERR_clear_error();
        if (!key_ok && why.empty()) why = "no key file given";
    } else {
        const FileBytes p12_file(cert_path);
        Pkcs12Ptr p12;
        if (BioPtr in = p12_file.read ? p12_file.bio() : nullptr) p12.reset(d2i_PKCS12_bio(in.get(), nullptr));
        EVP_PKEY* key_out = nullptr;
        X509* cert_out = nullptr;
        STACK_OF(X509)* ca_out = nullptr;
        if (!p12) {
            why = "cannot read the PKCS#12 file " + cert_path + p12_file.why();
        } else if (!PKCS12_parse(p12.get(), passphrase.c_str(), &key_out, &cert_out, &ca_out)) {
            why = "cannot open the PKCS#12 file " + cert_path + " (wrong passphrase?)";
        }
        EvpPkeyPtr key(key_out);
        X509Ptr cert(cert_out);
        X509StackPtr ca(ca_out);
        if (p12 && why.empty()) {
            cert_ok = cert && SSL_CTX_use_certificate(ctx, cert.get()) == 1;
            key_ok = key && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
            while (ca && sk_X509_num(ca.get()) > 0) {
                X509Ptr extra(sk_X509_pop(ca.get()));                                      // last to first
                if (SSL_CTX_add_extra_chain_cert(ctx, extra.get()) == 1) extra.release();  // the context owns it now
            }
            if (!cert_ok || !key_ok) why = "the PKCS#12 file " + cert_path + " holds no certificate and key";
        }
    }
    if (cert_ok && key_ok && SSL_CTX_check_private_key(ctx) != 1) {
        key_ok = false;
        why = "the key does not belong to the certificate";
    }
    // The key is decrypted now; the passphrase is not kept.
    OPENSSL_cleanse(context->passphrase.data(), context->passphrase.size());
    context->passphrase.clear();
    SSL_CTX_set_default_passwd_cb(ctx, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    ERR_clear_error();
    if (cert_ok && key_ok) return 0;
    set_error(error, why);
    return 1;
}

std::shared_ptr<TlsContext> tls_client_context(const std::string& cert_path, const std::string& key_path,
                                               const std::string& passphrase, std::string* error) {
    auto context = std::make_shared<TlsContext>();
    if (!tls_context_init(context.get())->ctx) {
        set_error(error, "TLS is not available");
        return nullptr;
    }
    if (tls_load_certificate(context.get(), cert_path, key_path, passphrase, error) != 0) return nullptr;
    return context;
}

int tls_connection_init(TlsContext* context, TlsConnection* conn, int role) {
    if (conn->ssl) SSL_free(conn->ssl);
    conn->ssl = nullptr;
    conn->error = conn->close_sent = conn->close_complete = conn->close_attempts = 0;
    conn->last_write_error = conn->last_read_error = 0;
    conn->pending = conn->pending_off = 0;
    conn->role = role;
    conn->configured = conn->checked = false;
    conn->peer_fingerprint.clear();
    conn->expected_fingerprint.clear();
    conn->error_text.clear();
    {
        std::lock_guard<std::mutex> guard(context->lock);
        if (context->ctx && !context->verify_paths_loaded) {
            // The system's CA store, loaded by the first connection: parsing it takes some 250 million
            // instructions, which runs that make no TLS connection need not spend.
            SSL_CTX_set_default_verify_paths(context->ctx);
            ERR_clear_error();
            context->verify_paths_loaded = true;
        }
        if (context->ctx) conn->ssl = SSL_new(context->ctx);
    }
    if (!conn->ssl) {
        fail(conn, "cannot create a TLS connection");
        return 1;
    }
    conn->net_in = BIO_new(BIO_s_mem());
    conn->net_out = output_method() ? BIO_new(output_method()) : nullptr;
    conn->out.resize(TLS_OUTPUT_SIZE);
    conn->out_begin = conn->out_end = 0;
    if (!conn->net_in || !conn->net_out) {
        BIO_free(conn->net_in);
        BIO_free(conn->net_out);
        conn->net_in = conn->net_out = nullptr;
        SSL_free(conn->ssl);
        conn->ssl = nullptr;
        fail(conn, "cannot create a TLS connection");
        return 1;
    }
    BIO_set_data(conn->net_out, conn);
    BIO_set_mem_eof_return(conn->net_in, -1);  // no input yet means "wait", not "end of stream"
    SSL_set_bio(conn->ssl, conn->net_in, conn->net_out);
    if (role == 1)
        SSL_set_connect_state(conn->ssl);
    else
        SSL_set_accept_state(conn->ssl);
    return 0;
}

// Sets the host name the certificate is checked against, once, before the first handshake step.
static void configure_peer(AsyncSocket* socket, TlsConnection* conn) {
    if (conn->configured) return;
    conn->configured = true;
    if (conn->role != 1) return;
    if (conn->peer_name.empty()) {
        const std::string& host = socket->host;
        size_t at = host.rfind('@');
        conn->peer_name = (at != std::string::npos && at > 0) ? host.substr(at + 1) : host;
        if (conn->peer_name.empty()) conn->peer_name = socket->address_text;
        conn->peer_port = socket->port & 0xffff;
    }
    if (!conn->expected_fingerprint.empty()) {
        if (!is_ipv4(conn->peer_name)) SSL_set_tlsext_host_name(conn->ssl, conn->peer_name.c_str());
        return;
    }
    if (is_ipv4(conn->peer_name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(conn->ssl), conn->peer_name.c_str());
    } else if (!conn->peer_name.empty()) {
        SSL_set_tlsext_host_name(conn->ssl, conn->peer_name.c_str());
        SSL_set1_host(conn->ssl, conn->peer_name.c_str());
    }
}

int tls_handshake(AsyncSocket* socket) {
    TlsConnection* conn = socket->tls.get();
    if (!conn || !conn->ssl) return 1;
    configure_peer(socket, conn);
    if (conn->error) return 1;
    int ret = SSL_do_handshake(conn->ssl);
    int code = 0;
    if (ret != 1 && classify(conn, ret, &code)) {
        engine_log(conn->log, conn->log_user, LOG_ERROR, "TLS handshake failed: %s", conn->error_text.c_str());
        return 1;
    }
    if (ret == 1 && !peer_accepted(conn)) return 1;
    return 0;
}

int tls_handshake_done(TlsConnection* conn) { return conn && conn->ssl && SSL_is_init_finished(conn->ssl) ? 1 : 0; }

size_t tls_read(TlsConnection* conn, uint8_t* block, size_t capacity) {
    if (!conn || !conn->ssl || conn->error) return 0;
    int ret = SSL_read(conn->ssl, block, static_cast<int>(std::min<size_t>(capacity, TLS_BLOCK_SIZE)));
    if (ret > 0) {
        conn->last_read_error = 0;
        if (!peer_accepted(conn)) return 0;
        return static_cast<size_t>(ret);
    }
    classify(conn, ret, &conn->last_read_error);
    if (!conn->error && SSL_is_init_finished(conn->ssl)) peer_accepted(conn);
    return 0;
}

size_t tls_write_pending(TlsConnection* conn) {
    if (!conn || !conn->ssl || conn->pending == 0 || conn->error) return 0;
    if (!SSL_is_init_finished(conn->ssl)) {
        // Finish the handshake on its own, so that the peer is judged before any plaintext is written.
        int ret = SSL_do_handshake(conn->ssl);
        if (ret != 1) {
            classify(conn, ret, &conn->last_write_error);
            return 0;
        }
    }
    if (!peer_accepted(conn)) return 0;
    int ret = SSL_write(conn->ssl, conn->plain.data() + conn->pending_off, static_cast<int>(conn->pending));
    if (ret <= 0) {
        classify(conn, ret, &conn->last_write_error);
        return 0;
    }
    conn->last_write_error = 0;
    conn->pending -= static_cast<size_t>(ret);
    conn->pending_off = conn->pending ? conn->pending_off + static_cast<size_t>(ret) : 0;
    return static_cast<size_t>(ret);
}

int tls_has_output(TlsConnection* conn) {
    if (!conn || !conn->ssl) return 0;
    if (conn->pending) tls_write_pending(conn);
    return conn->out_end > conn->out_begin ? 1 : 0;
}

size_t tls_swap_output(TlsConnection* conn, RawBytes& block, size_t* begin) {
    if (!conn || !conn->ssl || conn->out_end == conn->out_begin) return 0;
    const size_t n = conn->out_end - conn->out_begin;
    *begin = conn->out_begin;
    // The buffer the connection gets back has the usual size, so that neither grows again as they keep trading
    // places. One that grew for a burst (a block written before the handshake had ended, then the next block with
    // it) goes to the socket this once and is not handed back: a connection keeps no more than the usual size
    // for the rest of its life.
    if (block.size() != TLS_OUTPUT_SIZE) RawBytes(TLS_OUTPUT_SIZE).swap(block);
    block.swap(conn->out);
    conn->out_begin = conn->out_end = 0;
    return n;
}

int tls_output_idle(TlsConnection* conn) {
    if (!conn || !conn->ssl) return 1;
    return conn->pending == 0 && conn->last_write_error != SSL_ERROR_WANT_READ && conn->out_end == conn->out_begin;
}

void tls_put_input(TlsConnection* conn, const uint8_t* bytes, size_t count) {
    if (!conn || !conn->ssl || count == 0) return;
    BIO_write(conn->net_in, bytes, static_cast<int>(count));
}

void tls_network_closed(TlsConnection* conn) {
    if (!conn || !conn->ssl) return;
    BIO_set_mem_eof_return(conn->net_in, 0);
}

int tls_shutdown(AsyncSocket* socket) {
    TlsConnection* conn = socket->tls.get();
    if (!conn || !conn->ssl) return -1;
    int ret = SSL_shutdown(conn->ssl);
    if (ret == 1) conn->close_complete = 1;
    ERR_clear_error();
    conn->close_sent = 1;
    conn->close_attempts++;
    return ret;
}

int tls_peer_closed(AsyncSocket* socket) {
    TlsConnection* conn = socket->tls.get();
    if (!conn || !conn->ssl) return 0;
    return (SSL_get_shutdown(conn->ssl) & SSL_RECEIVED_SHUTDOWN) ? 1 : 0;
}

int tls_reuse_session(AsyncSocket* from, AsyncSocket* to) {
    TlsConnection* a = from->tls.get();
    TlsConnection* b = to->tls.get();
    if (!a || !a->ssl || !b || !b->ssl) return 1;
    if (SslSessionPtr session{SSL_get1_session(a->ssl)}) {
        // A copy for each data connection: the library marks a TLS 1.3 session it resumed as used up, and the
        // control connection's session must stay usable for every later data connection.
        SslSessionPtr copy(SSL_SESSION_dup(session.get()));
        SSL_set_session(b->ssl, copy ? copy.get() : session.get());
    }
    // The data connection's address is only what the server announced; it must show the same certificate.
    b->peer_name = a->peer_name;
    b->peer_port = a->peer_port;
    b->expected_fingerprint = a->peer_fingerprint;
    if (b->expected_fingerprint.empty()) b->expected_fingerprint = "(control connection not verified)";
    return 0;
}

}  // namespace engine
