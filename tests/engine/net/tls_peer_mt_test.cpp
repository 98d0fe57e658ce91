// TLS through the socket layer against `openssl s_server` on loopback: certificate checks, session reuse, a
// command written before the handshake ended, truncated streams, and client certificates.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/openssl_ptr.h"
#include "engine/net/host_cache.h"
#include "engine/net/tls.h"
#include "peers/peer_process.h"
#include "tests/engine/net/socket_fixture.h"
#include "support/linked_folder.h"
#include "support/temp_dir.h"

using namespace engine;

using namespace sockettest;
using testsupport::TempDir;

namespace {

TempDir* tls_dir;
std::string openssl;

void run_openssl(std::initializer_list<std::string> args) {
    int status = -1;
    testsupport::run_output(openssl, args, &status);
    ASSERT_EQ(status, 0) << "openssl failed";
}

// Key and self-signed certificate named `name`.pem / `name`.key, for the names in `san` (none when empty).
void self_signed(const std::string& name, const std::string& cn, const std::string& san = "DNS:localhost") {
    std::vector<std::string> argv = {openssl,
                                     "req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-keyout",
                                     *tls_dir / (name + ".key"),
                                     "-out",
                                     *tls_dir / (name + ".pem"),
                                     "-subj",
                                     "/CN=" + cn,
                                     "-days",
                                     "2"};
    if (!san.empty()) argv.insert(argv.end(), {"-addext", "subjectAltName=" + san});
    int status = -1;
    testsupport::run_output(argv, &status);
    ASSERT_EQ(status, 0) << "openssl failed";
}

// A self-signed certificate for localhost that expired yesterday (the openssl command makes none).
void expired_self_signed(const std::string& name) {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    ASSERT_TRUE(key && cert);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3L * 24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), -24L * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), subject);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost");
    ASSERT_NE(ext, nullptr);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    BioPtr pem(BIO_new_file((*tls_dir / (name + ".pem")).c_str(), "w"));
    BioPtr pkey(BIO_new_file((*tls_dir / (name + ".key")).c_str(), "w"));
    ASSERT_TRUE(pem && pkey);
    PEM_write_bio_X509(pem.get(), cert.get());
    PEM_write_bio_PrivateKey(pkey.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

// Certificate `name` for `san` signed by the test authority.
void ca_signed(const std::string& name, const std::string& cn, const std::string& san) {
    std::string ext = *tls_dir / (name + ".ext");
    testsupport::write_file(ext, san.empty() ? "basicConstraints=CA:FALSE\n" : "subjectAltName=" + san + "\n");
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 *tls_dir / (name + ".key"), "-out", *tls_dir / (name + ".csr"), "-subj", "/CN=" + cn});
    run_openssl({"x509", "-req", "-in", *tls_dir / (name + ".csr"), "-CA", *tls_dir / "ca.pem", "-CAkey",
                 *tls_dir / "ca.key", "-CAcreateserial", "-out", *tls_dir / (name + ".pem"), "-days", "2", "-extfile",
                 ext});
}

struct TlsSession {
    explicit TlsSession(std::string cmd) : command(std::move(cmd)) {}
    std::string command;
    std::string reply;
    bool handshake = true;
};

// Starts the handshake (first call), writes the command at once and reads one reply line.
void tls_line_step(AsyncSocket* s) {
    auto* x = static_cast<TlsSession*>(s->settings);
    int f = s->step_flags;
    if (f & SOCK_FLAG_NEW_STEP) {
        engine::cbuf_clear(s->rx_buf);
        engine::cbuf_clear(s->tx_buf);
        if (x->handshake && tls_handshake(s) != 0) return sock_finish_step(s, StepResult::Failed);
        x->handshake = false;
        engine::cbuf_append(s->tx_buf, x->command);
        if (x->command.empty())
            sock_start_io(s);
        else
            sock_start_send(s);
        return;
    }
    if ((f & SOCK_FLAG_BROKEN) || s->tls->error) return sock_finish_step(s, StepResult::Failed);
    if (f & SOCK_FLAG_IO_DONE) {
        std::string text = buffer_text(s->rx_buf);
        if (!text.empty() && text.back() == '\n') {
            x->reply = text;
            return sock_finish_step(s, StepResult::Ok);
        }
        if (s->current.has(SOCK_EV_CLOSE)) return sock_finish_step(s, step_result(2));
        sock_start_io(s);
    }
}

class TlsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        openssl = peers::find_program("openssl");
        tls_dir = new TempDir;
        setenv("TARVO_DATA_DIR", (*tls_dir / "data").c_str(), 1);
        run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     *tls_dir / "ca.key", "-out", *tls_dir / "ca.pem", "-subj", "/CN=Tarvo Test CA", "-days", "2"});
        ca_signed("trusted", "localhost", "DNS:localhost");
        ca_signed("client", "tarvo client", "");
        self_signed("first", "first");
        self_signed("second", "second");
        self_signed("unnamed", "first", "");  // no subjectAltName, and a common name that is not the host's
        expired_self_signed("expired");
        // The system store of this process is the test authority alone.
        setenv("SSL_CERT_FILE", (*tls_dir / "ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (*tls_dir / "no-such-folder").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete tls_dir;
        tls_dir = nullptr;
    }
    void SetUp() override { sock_manager_init(&manager, capture_log, nullptr); }
    void TearDown() override {
        if (HasFailure()) {
            std::lock_guard<std::mutex> guard(log_lock);
            for (auto& l : log_lines) std::cerr << "log: " << l.substr(0, 300) << "\n";
        }
        for (auto& [s, w] : sockets) sock_manager_remove_socket(w, &manager, s);
        sock_manager_shutdown(&manager);
    }

    bool start_server(peers::PeerProcess& p, int port, const std::string& cert, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {openssl,   "s_server",
                                         "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert",   *tls_dir / (cert + ".pem"),
                                         "-key",    *tls_dir / (cert + ".key"),
                                         "-rev"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        bool ok =
            p.start_listening(argv, tls_dir->path(), *tls_dir / ("server-" + std::to_string(port) + ".log"), port);
        EXPECT_TRUE(ok) << p.error();
        return ok;
    }
    int run(AsyncSocket* s, SockStepFn step) {
        Result r;
        EXPECT_EQ(sock_post_step(s, step, record_result, 0, Owner::wake, &owner, &r), 0);
        EXPECT_TRUE(owner.drain_until(
            &manager, [&] { return r.count == 1; }, std::chrono::seconds(30)));
        return r.last;
    }
    // A connected TLS socket (of `context`, else the process's); the handshake starts with the first line step.
    AsyncSocket* connect_tls(TlsSession* x, const std::string& host, int port, TlsContext* context = nullptr) {
        SocketWorker* w = nullptr;
        AsyncSocket* s =
            sock_manager_add_socket(&manager, &w, SOCK_MODE_PLAIN, 0, buffer_receive, buffer_fill, nullptr);
        sockets.emplace_back(s, w);
        s->settings = x;
        sock_set_host(s, host);
        s->port = port;
        EXPECT_EQ(run(s, connect_step), 0);
        EXPECT_EQ(sock_attach_tls(s, context, 1), 0);
        return s;
    }
    // Connects and writes a command: the server is refused and the command never reaches it.
    void expect_refused(const std::string& host, int port, const std::string& context) {
        TlsSession x("USER bob\r\n");
        AsyncSocket* s = connect_tls(&x, host, port);
        EXPECT_EQ(run(s, tls_line_step), 1) << context;
        EXPECT_EQ(s->tls->error, 1) << context;
        EXPECT_TRUE(x.reply.empty()) << context;
        EXPECT_EQ(s->tls->pending, x.command.size()) << context;  // never written into the connection
    }
    std::string known_certs() {
        std::string path = *tls_dir / "data/known_certs";
        return testsupport::file_exists(path) ? testsupport::read_file(path) : std::string();
    }

    SocketManager manager;
    Owner owner;
    std::vector<std::pair<AsyncSocket*, SocketWorker*>> sockets;
};

TEST_F(TlsPeer, TrustedServerAndACommandWrittenBeforeTheHandshakeEnded) {
    int port = peers::free_port();
    peers::PeerProcess server;
    ASSERT_TRUE(start_server(server, port, "trusted"));
    TlsSession x("hello tls\n");
    AsyncSocket* s = connect_tls(&x, "localhost", port);
    ASSERT_EQ(run(s, tls_line_step), 0);  // the command waited in the connection until the handshake was done
    EXPECT_EQ(x.reply, "slt olleh\n");
    x.command = std::string(10000, 'a') + "b\n";
    ASSERT_EQ(run(s, tls_line_step), 0);
    EXPECT_TRUE(x.reply == "b" + std::string(10000, 'a') + "\n");
    EXPECT_NE(known_certs().find("localhost:" + std::to_string(port) + " ca-verified\n"), std::string::npos);
    EXPECT_EQ(count_logged("not verified by a trusted authority"), 0);
}

// A server that once showed a certificate verified by an authority must always show one: a self-signed stand-in
// (a man in the middle) is refused before the first command is written. A server first accepted with a
// self-signed certificate that later shows a verified one is held to that from then on.
TEST_F(TlsPeer, AServerOnceVerifiedByAnAuthorityKeepsNeedingIt) {
    for (const char* first : {"trusted", "first"}) {
        int port = peers::free_port();
        const std::string peer = "localhost:" + std::to_string(port);
        for (const char* cert : {first, "trusted"}) {
            peers::PeerProcess server;
            ASSERT_TRUE(start_server(server, port, cert));
            TlsSession x("fine\n");
            AsyncSocket* s = connect_tls(&x, "localhost", port);
            ASSERT_EQ(run(s, tls_line_step), 0) << cert;
            sock_close(s);
        }
        EXPECT_NE(known_certs().find(peer + " ca-verified\n"), std::string::npos);
        peers::PeerProcess server;
        ASSERT_TRUE(start_server(server, port, "second"));
        expect_refused("localhost", port, first);
        EXPECT_EQ(count_logged("103 TLS: " + peer + " showed a certificate verified by a trusted authority before"), 1);
    }
}

// Trust on first use is only for certificates in their validity period and issued for the host: an expired one,
// one for another name (also when an authority signed it) and one without the host's name are refused, and
// nothing is recorded for them.
TEST_F(TlsPeer, FirstUseNeedsACertificateInItsPeriodAndForTheHost) {
    struct Case {
        const char* cert;
        const char* host;
        const char* why;
    } cases[] = {
        {"expired", "localhost", "and it expired on "},
        {"trusted", "127.0.0.1", "and it is not issued for 127.0.0.1"},
        {"unnamed", "localhost", "and it is not issued for localhost"},
    };
    for (const Case& c : cases) {
        int port = peers::free_port();
        peers::PeerProcess server;
        ASSERT_TRUE(start_server(server, port, c.cert));
        expect_refused(c.host, port, c.cert);
        EXPECT_EQ(count_logged(c.why), 1) << c.cert;
        EXPECT_EQ(known_certs().find(":" + std::to_string(port) + " "), std::string::npos) << c.cert;
    }
}

// A store that cannot be read or written lets no new certificate in: the data folder cannot be made, or the
// known_certs file is something that cannot be read or replaced.
TEST_F(TlsPeer, AStoreThatCannotBeWrittenRefusesNewCertificates) {
    const std::string saved = *tls_dir / "data";
    testsupport::write_file(*tls_dir / "a-file", "x");
    ASSERT_EQ(::mkdir((*tls_dir / "blocked").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((*tls_dir / "blocked/known_certs").c_str(), 0700), 0);
    for (const std::string& data : {*tls_dir / "a-file/data", *tls_dir / "blocked"}) {
        setenv("TARVO_DATA_DIR", data.c_str(), 1);
        int port = peers::free_port();
        peers::PeerProcess server;
        ASSERT_TRUE(start_server(server, port, "first"));
        const int before = count_logged("and cannot be recorded");
        expect_refused("localhost", port, data);
        EXPECT_EQ(count_logged("and cannot be recorded"), before + 1) << data;
    }
    setenv("TARVO_DATA_DIR", saved.c_str(), 1);
}

TEST_F(TlsPeer, UnverifiedCertificateIsRecordedOnFirstUseAndAChangeIsRefused) {
    int port = peers::free_port();
    std::string peer = "localhost:" + std::to_string(port);
    {
        peers::PeerProcess server;
        ASSERT_TRUE(start_server(server, port, "first"));
        for (int i = 0; i < 2; ++i) {
            TlsSession x("again\n");
            AsyncSocket* s = connect_tls(&x, "localhost", port);
            ASSERT_EQ(run(s, tls_line_step), 0);
            EXPECT_EQ(x.reply, "niaga\n");
            sock_close(s);
        }
        EXPECT_EQ(count_logged("the certificate of " + peer + " is not verified"), 1);  // the second time it is known
        EXPECT_NE(known_certs().find(peer + " "), std::string::npos);
    }
    peers::PeerProcess server;
    ASSERT_TRUE(start_server(server, port, "second"));
    expect_refused("localhost", port, "changed");
    EXPECT_EQ(count_logged("103 TLS: the certificate of " + peer + " has changed"), 1);
}

TEST_F(TlsPeer, DataConnectionReusesTheSessionAndMustShowTheSameCertificate) {
    int port = peers::free_port();
    peers::PeerProcess server;
    ASSERT_TRUE(start_server(server, port, "trusted"));
    TlsSession control("control\n");
    AsyncSocket* c = connect_tls(&control, "localhost", port);
    ASSERT_EQ(run(c, tls_line_step), 0);
    sock_close(c);  // the server serves one connection at a time; its session cache stays

    TlsSession data("data\n");
    AsyncSocket* d = connect_tls(&data, "127.0.0.1", port);  // the address a server announces for data
    ASSERT_EQ(tls_reuse_session(c, d), 0);
    ASSERT_EQ(run(d, tls_line_step), 0);
    EXPECT_EQ(data.reply, "atad\n");
    EXPECT_EQ(SSL_session_reused(d->tls->ssl), 1);
    EXPECT_EQ(known_certs().find("127.0.0.1:" + std::to_string(port)), std::string::npos);

    // Another server behind the data address is refused even though it would be new.
    int other_port = peers::free_port();
    peers::PeerProcess other;
    ASSERT_TRUE(start_server(other, other_port, "first"));
    TlsSession forged("data\n");
    AsyncSocket* f = connect_tls(&forged, "127.0.0.1", other_port);
    ASSERT_EQ(tls_reuse_session(c, f), 0);
    EXPECT_EQ(run(f, tls_line_step), 1);
    EXPECT_EQ(count_logged("differs from the control connection"), 1);
}

TEST_F(TlsPeer, TruncatedStreamIsAnErrorAndCloseNotifyIsSeen) {
    int port = peers::free_port();
    peers::PeerProcess server;
    ASSERT_TRUE(start_server(server, port, "trusted"));
    TlsSession x("one\n");
    AsyncSocket* s = connect_tls(&x, "localhost", port);
    ASSERT_EQ(run(s, tls_line_step), 0);
    server.stop();  // the process ends without a close notification
    x.command.clear();
    EXPECT_NE(run(s, tls_line_step), 0);
    EXPECT_EQ(s->tls->error, 1);
    EXPECT_EQ(tls_peer_closed(s), 0);
}

TEST_F(TlsPeer, PeerThatDropsMidHandshake) {
    LoopbackServer server([](int fd, const std::atomic<bool>& stop) {
        char buf[64];
        recv(fd, buf, sizeof buf, 0);  // part of the client's hello, then gone
    });
    TlsSession x("never sent\n");
    AsyncSocket* s = connect_tls(&x, "localhost", server.port());
    EXPECT_NE(run(s, tls_line_step), 0);
    EXPECT_FALSE(SSL_is_init_finished(s->tls->ssl));
}

// Moves the ciphertext one connection produced into the other; the number of bytes moved.
size_t pump(TlsConnection* from, TlsConnection* to) {
    RawBytes block;
    size_t begin = 0;
    size_t moved = 0;
    while (size_t n = tls_swap_output(from, block, &begin)) {
        tls_put_input(to, block.data() + begin, n);
        moved += n;
    }
    return moved;
}

TEST_F(TlsPeer, ServerRoleConnectionHandshakesWithAClient) {
    TlsContext server_context;
    tls_context_init(&server_context);
    ASSERT_EQ(tls_load_certificate(&server_context, *tls_dir / "trusted.pem", *tls_dir / "trusted.key", ""), 0);
    AsyncSocket client, server;
    sock_set_host(&client, "localhost");
    client.port = 990;
    client.tls = std::make_unique<TlsConnection>();
    server.tls = std::make_unique<TlsConnection>();
    ASSERT_EQ(tls_connection_init(tls_process_context(), client.tls.get(), 1), 0);
    ASSERT_EQ(tls_connection_init(&server_context, server.tls.get(), 2), 0);
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(tls_handshake(&client), 0) << client.tls->error_text;
        pump(client.tls.get(), server.tls.get());
        ASSERT_EQ(tls_handshake(&server), 0) << server.tls->error_text;
        if (pump(server.tls.get(), client.tls.get()) == 0 && SSL_is_init_finished(client.tls->ssl)) break;
    }
    ASSERT_TRUE(SSL_is_init_finished(server.tls->ssl));
    const std::string text = "from the client";
    std::memcpy(client.tls->plain.data(), text.data(), text.size());
    client.tls->pending = text.size();
    EXPECT_EQ(tls_write_pending(client.tls.get()), text.size());
    pump(client.tls.get(), server.tls.get());
    uint8_t block[TLS_BLOCK_SIZE];
    size_t n = tls_read(server.tls.get(), block, sizeof block);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), n), text);
    client.tls.reset();
    server.tls.reset();
}

TEST_F(TlsPeer, ClientCertificateFormats) {
    std::string p12 = *tls_dir / "client.p12";
    run_openssl({"pkcs12", "-export", "-in", *tls_dir / "client.pem", "-inkey", *tls_dir / "client.key", "-certfile",
                 *tls_dir / "ca.pem", "-out", p12, "-passout", "pass:p12 secret"});
    std::string p12_legacy = *tls_dir / "client-legacy.pfx";
    run_openssl({"pkcs12", "-export", "-legacy", "-in", *tls_dir / "client.pem", "-inkey", *tls_dir / "client.key",
                 "-out", p12_legacy, "-passout", "pass:old"});
    run_openssl({"x509", "-in", *tls_dir / "client.pem", "-outform", "DER", "-out", *tls_dir / "client-der.PEM"});
    run_openssl({"pkey", "-in", *tls_dir / "client.key", "-outform", "DER", "-out", *tls_dir / "client-key.der"});
    run_openssl({"pkey", "-in", *tls_dir / "client.key", "-out", *tls_dir / "client-enc.key", "-aes256", "-passout",
                 "pass:pem secret"});

    {
        std::ofstream chain(*tls_dir / "client-chain.pem");
        chain << std::ifstream(*tls_dir / "client.pem").rdbuf() << std::ifstream(*tls_dir / "ca.pem").rdbuf();
    }
    // The files as they are reached through a folder that another account can change, and through root's.
    TempDir places;
    const testsupport::LinkedFolder linked = testsupport::link_folder_twice(places.path(), tls_dir->path());

    struct Case {
        std::string key, pass, cert;
        int expected;
        std::string error = "";  // what the error says, when it is checked
    };
    std::vector<Case> cases = {
        {*tls_dir / "client.key", "", *tls_dir / "client.pem", 0},
        {*tls_dir / "client.key", "", *tls_dir / "client-chain.pem", 0},
        {*tls_dir / "client-enc.key", "pem secret", *tls_dir / "client.pem", 0},
        {*tls_dir / "client-enc.key", "wrong", *tls_dir / "client.pem", 1},
        {*tls_dir / "client-key.der", "", *tls_dir / "client-der.PEM", 0},  // DER content behind a PEM name
        {"", "p12 secret", p12, 0},
        {"", "old", p12_legacy, 0},
        {"", "wrong", p12, 1},
        {*tls_dir / "first.key", "", *tls_dir / "client.pem", 1},  // a key of another certificate
        {*tls_dir / "client.key", "", "", 1},                      // no certificate: taken as PKCS#12, which fails
        {*tls_dir / "client.key", "", *tls_dir / "missing.pem", 1,
         "cannot read the certificate " + *tls_dir / "missing.pem" + ": No such file or directory"},
    };
    if (linked.made) {
        const std::string theirs = linked.theirs + "/", roots = linked.roots + "/";
        cases.push_back({roots + "client.key", "", roots + "client.pem", 0});
        cases.push_back({"", "p12 secret", roots + "client.p12", 0});
        cases.push_back({roots + "client.key", "", theirs + "client.pem", 1,
                         "cannot read the certificate " + theirs + "client.pem: " + linked.refusal()});
        cases.push_back({theirs + "client.key", "", roots + "client.pem", 1,
                         "cannot read the key " + theirs + "client.key: " + linked.refusal()});
        cases.push_back({"", "p12 secret", theirs + "client.p12", 1,
                         "cannot read the PKCS#12 file " + theirs + "client.p12: " + linked.refusal()});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.key);
        TlsContext context;
        tls_context_init(&context);
        std::string error;
        EXPECT_EQ(tls_load_certificate(&context, c.cert, c.key, c.pass, &error), c.expected) << error;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_TRUE(context.passphrase.empty());
    }
    // A chain's other certificates go with the client's own.
    {
        TlsContext context;
        tls_context_init(&context);
        ASSERT_EQ(tls_load_certificate(&context, *tls_dir / "client-chain.pem", *tls_dir / "client.key", ""), 0);
        STACK_OF(X509)* chain = nullptr;
        ASSERT_EQ(SSL_CTX_get0_chain_certs(context.ctx, &chain), 1);
        EXPECT_EQ(chain ? sk_X509_num(chain) : 0, 1);
    }

    // The certificate of a client's own context is presented to a server that demands one; the process's
    // context, which other clients use, shows none.
    int port = peers::free_port();
    peers::PeerProcess server;
    ASSERT_TRUE(start_server(server, port, "trusted", {"-Verify", "1", "-CAfile", *tls_dir / "ca.pem"}));
    std::string error;
    std::shared_ptr<TlsContext> own = tls_client_context(p12, "", "p12 secret", &error);
    ASSERT_TRUE(own) << error;
    EXPECT_TRUE(own->passphrase.empty());
    TlsSession without("without certificate\n");
    EXPECT_NE(run(connect_tls(&without, "localhost", port), tls_line_step), 0);
    EXPECT_TRUE(without.reply.empty()) << without.reply;
    TlsSession x("with certificate\n");
    AsyncSocket* s = connect_tls(&x, "localhost", port, own.get());
    own.reset();  // the connection keeps what it needs
    ASSERT_EQ(run(s, tls_line_step), 0);
    EXPECT_EQ(x.reply, "etacifitrec htiw\n");
    EXPECT_FALSE(tls_client_context(p12, "", "wrong", &error));
    EXPECT_NE(error.find("wrong passphrase"), std::string::npos) << error;
}

}  // namespace
