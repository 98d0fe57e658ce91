// The scripted server itself, driven by a plain blocking client.
#include "peers/scripted_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace {

using peers::DataOptions;
using peers::Script;
using peers::ScriptedServer;

// Returns a connected loopback socket, or -1 when the connect fails. The 10-second receive timeout
// makes a read from a silent server fail instead of hanging the test.
int dial_server(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A minimal client connection, plain or TLS.
struct Client {
    // A socket of -1 means the connection failed; tests that care check fd before going on. While
    // ssl is null, send() and read() use the bare socket.
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // SIGPIPE is ignored for the whole process, because SSL_write has no counterpart of
    // MSG_NOSIGNAL and a peer that closed early would otherwise kill the test program.
    explicit Client(int port) : fd(dial_server(port)) { signal(SIGPIPE, SIG_IGN); }
    // SSL_set_fd leaves ownership of the socket with the caller, so SSL_free does not close it and
    // the descriptor is closed here. No close_notify is sent on this path; a test that needs one
    // calls SSL_shutdown itself.
    ~Client() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }
    // Upgrades the socket that is already connected, so after AUTH TLS the plain reply must have
    // been read first. A default client context does not verify the peer, which lets the handshake
    // succeed with a self-signed certificate. Call it once per client: a second call would
    // overwrite both pointers.
    bool start_tls() {
        ctx = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    // ASSERT_EQ returns from the enclosing function, so it needs a void one; a failure here ends
    // send() and marks the test failed, but the test body keeps running.
    void send(const std::string& s) {
        if (ssl)
            SSL_write(ssl, s.data(), static_cast<int>(s.size()));
        else
            ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Reads until `want` bytes arrived or the stream ends; returns what came.
    std::string read(size_t want) {
        std::string got;
        char buf[4096];
        // The buffer is filled with whatever is available, so the result can be longer than
        // `want`: asking for 8 bytes returns 20 if 20 arrive together. End of stream, an error and
        // the receive timeout all end the loop and keep the bytes received so far.
        while (got.size() < want) {
            int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(recv(fd, buf, sizeof buf, 0));
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        // OpenSSL keeps its error queue per thread. A stream that ends without close_notify can
        // leave an entry there, which would confuse the result of a later call on another
        // connection.
        ERR_clear_error();
        return got;
    }
    // The largest size_t is never reached, so only the end of the stream, an error or the timeout
    // stops the read.
    std::string read_all() { return read(static_cast<size_t>(-1)); }
};

// Takes the port from the last two numbers of a passive reply, high byte first:
// "(127,0,0,1,156,64)" gives 156 * 256 + 64 = 40000. Returns -1 without six numbers in
// parentheses.
int pasv_port(const std::string& reply) {
    unsigned h1, h2, h3, h4, p1, p2;
    size_t open = reply.find('(');
    if (open == std::string::npos ||
        sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return -1;
    return static_cast<int>(p1 * 256 + p2);
}

TEST(ScriptedServer, FollowsTheScriptAndRecordsCommands) {
    Script s;
    // The pieces split a reply in the middle of a word and of a reply code, yet the client must
    // see one unbroken byte stream.
    s.send_pieces({"220-wel", "come\r\n22", "0 ready\r\n"})
        .expect("USER bob")
        .send_bytewise("331 pw\r\n")
        .expect_prefix("PASS ")
        .send("230 in\r\n")
        .expect("QUIT")
        .send("221 bye\r\n")
        .close();
    ScriptedServer server(s);
    Client c(server.port());
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(c.read(23), "220-welcome\r\n220 ready\r\n");
    c.send("USER bob\r\n");
    EXPECT_EQ(c.read(8), "331 pw\r\n");
    c.send("PASS secret\r\nQUIT\r\n");  // two commands in one write
    // The last step closes the connection, which is what lets read_all() return.
    EXPECT_EQ(c.read_all(), "230 in\r\n221 bye\r\n");
    ASSERT_TRUE(server.wait_finished());
    EXPECT_EQ(server.error(), "");
    // Commands are recorded without their line ends, and the two sent in a single write count as
    // separate entries.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"USER bob", "PASS secret", "QUIT"}));
}

TEST(ScriptedServer, WrongOrUnscriptedCommandIsAnErrorAndClosesTheConnection) {
    {
        Script s;
        s.send("220 hi\r\n").expect("USER bob").send("331 pw\r\n");
        ScriptedServer server(s);
        Client c(server.port());
        c.read(8);
        c.send("USER eve\r\n");
        EXPECT_EQ(c.read_all(), "");  // closed without the reply
        ASSERT_TRUE(server.wait_finished());
        EXPECT_EQ(server.error(), "expected \"USER bob\" but received \"USER eve\"");
    }
    {
        Script s;
        s.send("220 hi\r\n");
        ScriptedServer server(s);
        Client c(server.port());
        c.read(8);
        c.send("NOOP\r\n");
        EXPECT_EQ(c.read_all(), "");
        EXPECT_EQ(server.error(), "unscripted command after the last step: NOOP");
        // The command that broke the script is still recorded.
        EXPECT_EQ(server.received(), std::vector<std::string>{"NOOP"});
    }
}

TEST(ScriptedServer, StopsCleanlyWhateverItWaitsFor) {
    {  // no client ever connects
        Script s;
        s.send("220 hi\r\n");
        // Leaving the block destroys a server nobody has connected to. A destructor that waited
        // for the 600-second limit would show up as a hanging test.
        ScriptedServer server(s, std::chrono::seconds(600));
    }
    {  // waiting for a command that never comes
        Script s;
        s.send("220 hi\r\n").expect("USER bob");
        ScriptedServer server(s, std::chrono::seconds(600));
        Client c(server.port());
        c.read(8);
    }
    {  // stalled after the greeting
        Script s;
        s.send("220 hi\r\n").stall();
        ScriptedServer server(s);
        Client c(server.port());
        c.read(8);
    }
    {  // a short limit fails the script when the client stays silent
        Script s;
        s.send("220 hi\r\n").expect("USER bob");
        ScriptedServer server(s, std::chrono::milliseconds(100));
        Client c(server.port());
        c.read(8);
        ASSERT_TRUE(server.wait_finished());
        EXPECT_EQ(server.error(), "no command line from the client within the time limit");
    }
}

TEST(ScriptedServer, TlsControlAndDataConnections) {
    // Larger than both the 4096-byte read buffer and the 16384-byte maximum of a TLS record, so
    // the transfer has to span several of each.
    const std::string file(100000, 'x');
    DataOptions tls;
    tls.tls = true;
    DataOptions cut = tls;
    cut.cut_after = 1000;
    // The stream ends after 1000 bytes without TLS's own end marker, as if the connection had been
    // lost.
    cut.close_notify = false;
    Script s;
    s.send("220 hi\r\n")
        .expect("AUTH TLS")
        .send("234 go\r\n")
        .start_tls()
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("RETR a")
        .data_serve(file, tls)
        .send("226 done\r\n")
        .expect("STOR b")
        .data_receive(tls)
        .send("226 stored\r\n")
        .expect("RETR c")
        .data_serve(file, cut)
        .send("426 cut\r\n");
    ScriptedServer server(s);
    Client c(server.port());
    c.read(8);
    c.send("AUTH TLS\r\n");
    EXPECT_EQ(c.read(8), "234 go\r\n");
    ASSERT_TRUE(c.start_tls());
    c.send("PASV\r\n");
    // The reply's length varies with the digits of the port, so 40 is only a lower bound.
    std::string reply = c.read(40);
    int port = pasv_port(reply);
    ASSERT_GT(port, 0) << reply;

    c.send("RETR a\r\n");
    {
        // The script listens once, and all three transfers connect to this same port, one after
        // the other.
        Client d(port);
        ASSERT_TRUE(d.start_tls());
        EXPECT_EQ(d.read_all(), file);
    }
    EXPECT_EQ(c.read(10), "226 done\r\n");

    c.send("STOR b\r\n");
    {
        Client d(port);
        ASSERT_TRUE(d.start_tls());
        d.send("uploaded");
        // Sends close_notify, so the server sees a proper end of the upload; leaving the block
        // then closes the socket.
        SSL_shutdown(d.ssl);
    }
    EXPECT_EQ(c.read(12), "226 stored\r\n");

    c.send("RETR c\r\n");
    {
        Client d(port);
        ASSERT_TRUE(d.start_tls());
        // SSL_read fails at the cut, and read_all() still returns the 1000 bytes that came before
        // it.
        EXPECT_EQ(d.read_all().size(), 1000u);
    }
    EXPECT_EQ(c.read(9), "426 cut\r\n");
    ASSERT_TRUE(server.wait_finished());
    EXPECT_EQ(server.error(), "");
    EXPECT_EQ(server.received_data(), std::vector<std::string>{"uploaded"});
    // A SHA-256 digest has 32 bytes, written as 64 hex digits.
    EXPECT_EQ(server.certificate_sha256().size(), 64u);
    EXPECT_NE(server.certificate_pem().find("BEGIN CERTIFICATE"), std::string::npos);
}

}  // namespace
