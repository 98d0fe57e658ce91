#include "peers/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace peers {

// ---------------------------------------------------------------- the step table

Script& Script::add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

Script& Script::send(std::string bytes) { return add({Kind::Send, {std::move(bytes)}, {}, {}}); }

Script& Script::send_pieces(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
    return add({Kind::Send, std::move(pieces), gap, {}});
}

Script& Script::send_bytewise(const std::string& bytes, std::chrono::milliseconds gap) {
    std::vector<std::string> pieces;
    for (char c : bytes) pieces.emplace_back(1, c);
    return send_pieces(std::move(pieces), gap);
}

Script& Script::expect(std::string line) { return add({Kind::Expect, {std::move(line)}, {}, {}}); }

Script& Script::expect_prefix(std::string prefix) { return add({Kind::ExpectPrefix, {std::move(prefix)}, {}, {}}); }

Script& Script::expect_any() { return add({Kind::ExpectAny, {}, {}, {}}); }

Script& Script::close() { return add({Kind::Close, {}, {}, {}}); }

Script& Script::stall() { return add({Kind::Stall, {}, {}, {}}); }

Script& Script::flood(std::string bytes) { return add({Kind::Flood, {std::move(bytes)}, {}, {}}); }

Script& Script::pause(std::chrono::milliseconds time) { return add({Kind::Pause, {}, time, {}}); }

Script& Script::start_tls() { return add({Kind::StartTls, {}, {}, {}}); }

Script& Script::data_listen() { return add({Kind::DataListen, {}, {}, {}}); }

Script& Script::data_serve(std::string payload, DataOptions options) {
    return add({Kind::DataServe, {std::move(payload)}, {}, options});
}

Script& Script::passive_listing(std::string listing, bool type_first) {
    if (type_first) expect("TYPE A").send("200 ok\r\n");
    return expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("LIST")
        .send("150 Here\r\n")
        .data_serve(std::move(listing))
        .send("226 Done\r\n");
}

Script& Script::data_receive(DataOptions options) { return add({Kind::DataReceive, {}, {}, options}); }

// ---------------------------------------------------------------- the certificate, made once per process

namespace {

struct Identity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
    std::string sha256;
    Identity() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert) throw std::runtime_error("scripted server: cannot make a key");
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        if (ext) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("scripted server: cannot sign");
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int md_len = 0;
        X509_digest(cert, EVP_sha256(), md, &md_len);
        static const char* hex = "0123456789abcdef";
        for (unsigned int i = 0; i < md_len; ++i) {
            sha256 += hex[md[i] >> 4];
            sha256 += hex[md[i] & 15];
        }
    }
    ~Identity() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

const Identity& identity() {
    static Identity id;  // thread-safe initialisation
    return id;
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string ScriptedServer::certificate_pem() { return identity().pem; }
std::string ScriptedServer::certificate_sha256() { return identity().sha256; }

// ---------------------------------------------------------------- connections

struct ScriptedServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
};

ScriptedServer::ScriptedServer(Script script, std::chrono::milliseconds limit)
    : script_(std::move(script)), limit_(limit) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (stop_fd_ < 0 || listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 4) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (stop_fd_ >= 0) ::close(stop_fd_);
        throw std::runtime_error(std::string("scripted server: cannot listen: ") + std::strerror(errno));
    }
    port_ = ntohs(a.sin_port);
    for (const auto& s : script_.steps())
        if (s.kind == Script::Kind::StartTls || s.data.tls) {
            const Identity& id = identity();
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
            SSL_CTX_use_certificate(ctx_, id.cert);
            SSL_CTX_use_PrivateKey(ctx_, id.key);
            SSL_CTX_set_session_id_context(ctx_, reinterpret_cast<const unsigned char*>("scripted"), 8);
            break;
        }
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    uint64_t one = 1;
    ssize_t w = write(stop_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
    if (data_listen_fd_ >= 0) ::close(data_listen_fd_);
    ::close(listen_fd_);
    ::close(stop_fd_);
    SSL_CTX_free(ctx_);
}

std::vector<std::string> ScriptedServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> ScriptedServer::received_data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_data_;
}

std::string ScriptedServer::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool ScriptedServer::wait_finished(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return finished_; });
}

void ScriptedServer::fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = what;
}

bool ScriptedServer::stopping() const {
    pollfd p{stop_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Waits until fd is ready for `events`; false on stop or when the deadline passes.
bool ScriptedServer::wait_fd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd p[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
        int n = poll(p, 2, static_cast<int>(left > 1000 ? 1000 : left));
        if (n < 0 && errno != EINTR) return false;
        if (p[1].revents) return false;
        if (n > 0 && p[0].revents) return true;
    }
}

bool ScriptedServer::accept_one(int listen_fd, int& out) {
    if (!wait_fd(listen_fd, POLLIN, Clock::now() + limit_)) return false;
    out = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return out >= 0;
}

bool ScriptedServer::tls_accept(Conn& c) {
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, c.fd);
    auto deadline = Clock::now() + limit_;
    for (;;) {
        ERR_clear_error();  // SSL_get_error reads this thread's error queue
        int r = SSL_accept(c.ssl);
        if (r == 1) return true;
        int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
            if (!wait_fd(c.fd, POLLIN, deadline)) return false;
        } else if (e == SSL_ERROR_WANT_WRITE) {
            if (!wait_fd(c.fd, POLLOUT, deadline)) return false;
        } else {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            fail(std::string("TLS handshake failed: ") + text);
            ERR_clear_error();
            return false;
        }
    }
}

bool ScriptedServer::write_all(Conn& c, const std::string& bytes) {
    auto deadline = Clock::now() + limit_;
    size_t done = 0;
    while (done < bytes.size()) {
        if (c.ssl) {
            size_t n = 0;
            ERR_clear_error();
            int r = SSL_write_ex(c.ssl, bytes.data() + done, bytes.size() - done, &n);
            if (r == 1) {
                done += n;
                continue;
            }
            int e = SSL_get_error(c.ssl, r);
            if (e == SSL_ERROR_WANT_READ    ? !wait_fd(c.fd, POLLIN, deadline)
                : e == SSL_ERROR_WANT_WRITE ? !wait_fd(c.fd, POLLOUT, deadline)
                                            : true) {
                ERR_clear_error();
                return false;
            }
        } else {
            ssize_t n = ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!wait_fd(c.fd, POLLOUT, deadline)) return false;
            } else {
                return false;
            }
        }
    }
    return true;
}

int ScriptedServer::read_some(Conn& c, std::string& buf, Clock::time_point deadline) {
    char tmp[16384];
    for (;;) {
        if (c.ssl) {
            size_t n = 0;
            ERR_clear_error();
            int r = SSL_read_ex(c.ssl, tmp, sizeof tmp, &n);
            if (r == 1) {
                buf.append(tmp, n);
                return 1;
            }
            int e = SSL_get_error(c.ssl, r);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e == SSL_ERROR_WANT_READ    ? !wait_fd(c.fd, POLLIN, deadline)
                : e == SSL_ERROR_WANT_WRITE ? !wait_fd(c.fd, POLLOUT, deadline)
                                            : true) {
                ERR_clear_error();
                // A peer that closes without close_notify ends the stream as well.
                return e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL ? 0 : -1;
            }
        } else {
            ssize_t n = recv(c.fd, tmp, sizeof tmp, 0);
            if (n > 0) {
                buf.append(tmp, static_cast<size_t>(n));
                return 1;
            }
            if (n == 0) return 0;
            if (errno == ECONNRESET) return 0;
            if (errno != EAGAIN && errno != EINTR) return -1;
            if (!wait_fd(c.fd, POLLIN, deadline)) return -1;
        }
    }
}

// Reads one command line into `line` and records it; false with an error when none comes.
bool ScriptedServer::read_line(Conn& c, std::string& line) {
    auto deadline = Clock::now() + limit_;
    for (;;) {
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(line);
            return true;
        }
        int r = read_some(c, pending_, deadline);
        if (r == 0) {
            fail("the client closed the connection");
            return false;
        }
        if (r < 0) {
            if (!stopping()) fail("no command line from the client within the time limit");
            return false;
        }
    }
}

void ScriptedServer::close_conn(Conn& c, bool reset, bool close_notify) {
    if (c.ssl) {
        if (close_notify && !reset) SSL_shutdown(c.ssl);  // fails harmlessly when the client has gone
        ERR_clear_error();
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    if (c.fd >= 0) {
        if (reset) {
            linger l{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(c.fd);
        c.fd = -1;
    }
}

// ---------------------------------------------------------------- the script

void ScriptedServer::run() {
    // OpenSSL writes to its sockets with write(), which raises SIGPIPE when the client has gone: keep that
    // signal pending on this thread instead of ending the test program.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    Conn control;
    bool ok = accept_one(listen_fd_, control.fd);
    if (!ok && !stopping()) fail("no client connected within the time limit");
    for (size_t i = 0; ok && i < script_.steps().size(); ++i) {
        const auto& step = script_.steps()[i];
        ok = run_step(step, control);
        if (step.kind == Script::Kind::Close || step.kind == Script::Kind::Stall || step.kind == Script::Kind::Flood)
            break;
        if (!ok) close_conn(control, false, false);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    cv_.notify_all();
    // After the last step the connection stays open; anything the client still sends is unscripted.
    while (control.fd >= 0 && !stopping()) {
        if (pending_.find('\n') == std::string::npos) {
            if (read_some(control, pending_, Clock::now() + std::chrono::hours(24)) <= 0) break;
            continue;
        }
        std::string line;
        read_line(control, line);
        fail("unscripted command after the last step: " + line);
        break;
    }
    close_conn(control, false, true);
}

bool ScriptedServer::run_step(const Script::Step& step, Conn& control) {
    using K = Script::Kind;
    switch (step.kind) {
        case K::Send:
            for (size_t i = 0; i < step.pieces.size(); ++i) {
                if (i > 0 && step.gap.count() > 0) {
                    pollfd p{stop_fd_, POLLIN, 0};
                    if (poll(&p, 1, static_cast<int>(step.gap.count())) > 0) return false;
                }
                std::string bytes = step.pieces[i];
                size_t at = bytes.find("{pasv}");
                if (at != std::string::npos && data_listen_fd_ >= 0) {
                    sockaddr_in a{};
                    socklen_t len = sizeof a;
                    getsockname(data_listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
                    int p = ntohs(a.sin_port);
                    bytes.replace(at, 6, "127,0,0,1," + std::to_string(p / 256) + "," + std::to_string(p % 256));
                }
                if (!write_all(control, bytes)) {
                    if (!stopping()) fail("could not send a reply");
                    return false;
                }
            }
            return true;
        case K::Flood: {
            std::string batch;
            while (batch.size() < 16384) batch += step.pieces[0];
            const auto end = Clock::now() + limit_;
            while (Clock::now() < end && !stopping())
                if (!write_all(control, batch)) break;  // the client has gone
            return true;
        }
        case K::Expect:
        case K::ExpectPrefix:
        case K::ExpectAny: {
            std::string line;
            if (!read_line(control, line)) return false;
            const std::string& want = step.kind == K::ExpectAny ? line : step.pieces[0];
            bool match = step.kind == K::ExpectPrefix ? line.compare(0, want.size(), want) == 0 : line == want;
            if (!match) fail("expected \"" + want + "\" but received \"" + line + "\"");
            return match;
        }
        case K::Close: close_conn(control, false, false); return true;
        case K::Stall: {
            std::string ignored;
            while (read_some(control, ignored, Clock::now() + std::chrono::hours(24)) > 0) ignored.clear();
            close_conn(control, false, false);
            return true;
        }
        case K::Pause: {
            pollfd p{stop_fd_, POLLIN, 0};
            return poll(&p, 1, static_cast<int>(step.gap.count())) == 0;
        }
        case K::StartTls:
            if (!pending_.empty()) {
                fail("the client sent data before the TLS handshake");
                return false;
            }
            if (tls_accept(control)) return true;
            if (!stopping()) fail("TLS handshake on the control connection failed");
            return false;
        case K::DataListen: {
            if (data_listen_fd_ >= 0) ::close(data_listen_fd_);
            data_listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(data_listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                listen(data_listen_fd_, 4) != 0) {
                fail("cannot open the data listener");
                return false;
            }
            return true;
        }
        case K::DataServe:
        case K::DataReceive: {
            Conn data;
            if (data_listen_fd_ < 0 || !accept_one(data_listen_fd_, data.fd)) {
                if (!stopping()) fail("no data connection within the time limit");
                return false;
            }
            if (step.data.tls && !tls_accept(data)) {
                if (!stopping()) fail("TLS handshake on the data connection failed");
                close_conn(data, true, false);
                return false;
            }
            bool ok = true;
            if (step.kind == K::DataServe) {
                std::string payload = step.pieces[0];
                if (step.data.cut_after >= 0 && static_cast<size_t>(step.data.cut_after) < payload.size())
                    payload.resize(static_cast<size_t>(step.data.cut_after));
                ok = write_all(data, payload);
                if (!ok && !stopping()) fail("could not send the data payload");
            } else {
                std::string got;
                int r;
                while ((r = read_some(data, got, Clock::now() + limit_)) > 0) {}
                ok = r == 0;
                if (!ok && !stopping()) fail("the data connection did not end within the time limit");
                std::lock_guard<std::mutex> lock(mutex_);
                received_data_.push_back(std::move(got));
            }
            close_conn(data, step.data.reset, step.data.close_notify);
            return ok;
        }
    }
    return false;
}

}  // namespace peers
