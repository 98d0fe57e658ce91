// SFTP through an HTTP proxy: tinyproxy on loopback without and with Basic authentication, a port the
// proxy refuses, a proxy that never ends its answer, a proxy whose answer and the SSH server's first
// bytes come in one piece, and texts that must never reach the proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "peers/http_proxy.h"
#include "peers/scripted_server.h"
#include "sftp_fixture.h"

namespace {

using namespace sftptest;

// Drives SFTP logins through proxies on loopback and checks the result, the log and, in one case,
// the exact request text. The fixture starts one sshd per test, and connect_through points a
// client at a proxy before it connects to that sshd. A real tinyproxy covers acceptance,
// authentication and refusal; scripted servers cover an unfinished answer and texts refused
// beforehand. JoiningProxy runs its own thread and uses this helper to reach sshd, so that it can
// hold back its answer until the server has spoken. It gives back a connected descriptor that the
// caller closes, or -1.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A one-connection CONNECT proxy that waits for the SSH server's identification line and sends it in the
// same write as its own answer, then relays both ways.
class JoiningProxy {
public:
    // The port is left 0, so the kernel picks a free one and getsockname reads it back. The socket
    // already listens when the constructor returns, so a client may connect before the thread
    // reaches accept.
    explicit JoiningProxy(int target_port) : target_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because run() reads listener_ and target_ at once.
        thread_ = std::thread([this] { run(); });
    }
    ~JoiningProxy() {
        // Set before the shutdown, which wakes a poll on the listener: run() then sees the flag
        // and returns instead of accepting.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // The thread has to end before the listener is closed, or it could poll a descriptor
        // number that has been given to something else.
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    // run() finishes writing this text before it sends its answer, so a test reads it after the
    // client has connected.
    std::string request() const { return request_; }

private:
    void run() {
        pollfd p{listener_, POLLIN, 0};
        // Without a client the thread gives up after 20 seconds, so a test that never connects
        // still ends.
        if (::poll(&p, 1, 20000) <= 0 || stop_) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char buf[65536];
        // TCP may deliver the request in pieces, so reading goes on until the empty line that ends
        // an HTTP header.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            request_.append(buf, static_cast<size_t>(n));
        }
        int server = connect_to(target_);
        std::string ident;
        // SSH servers speak first, so the identification line arrives without anything being
        // forwarded. Bytes read beyond the newline stay in ident and go out with it.
        while (server >= 0 && ident.find('\n') == std::string::npos) {
            ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0) break;
            ident.append(buf, static_cast<size_t>(n));
        }
        // One buffer and one send put the SSH bytes directly behind the empty line. A client that
        // dropped what follows the header would lose the identification and never finish its
        // handshake.
        std::string answer = "HTTP/1.0 200 Connection established\r\nProxy-agent: joining\r\n\r\n" + ident;
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // The 200 ms timeout lets the loop notice stop_ while both sides are quiet.
        while (!stop_ && server >= 0 && ::poll(fds, 2, 200) >= 0) {
            bool done = false;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // fds[1 - i] is the opposite side: what client (0) sends goes to server (1) and
                // the reverse. End of stream, an error or a short send on either side ends the
                // whole relay.
                if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) done = true;
            }
            if (done) break;
        }
        ::close(client);
        if (server >= 0) ::close(server);
    }
    int target_, listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::string request_;
    std::thread thread_;
};

// Holds an sshd that the proxies forward to, and a remote folder for the test account. Tests get 0
// from connect_through for a login that worked and 1 for one that failed.
class SftpProxy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peers::test_user().ok()) << peers::test_user().error;
        sshd = peers::start_sshd();
        ASSERT_TRUE(sshd->ok()) << sshd->error();
        remote = sshtest::test_user_folder(dir, "remote");
        ASSERT_FALSE(remote.empty());
    }
    int connect_through(SftpClient& c, int proxy_port, const std::string& user, const std::string& password,
                        const std::string& host = "127.0.0.1") {
        // The proxy belongs to the session and must be set before client_connect. The proxy's user
        // and password are separate from the test account's, which go to sshd.
        client_set_proxy(c.client->session, "127.0.0.1", 201, user, proxy_port, password);
        const peers::TestUser& u = peers::test_user();
        return c.run([&] {
            return client_connect(c.client, host, u.password, u.name, c.on_complete, 1, &c, sshd->port(), nullptr);
        });
    }
    // No log line carries the proxy's credentials.
    void expect_no_secret(SftpClient& c, const std::string& password) {
        const std::string all = c.log.all();
        EXPECT_EQ(all.find("Proxy-Authorization"), std::string::npos);
        EXPECT_EQ(all.find(password), std::string::npos);
        // Base64 is no disguise: the encoded pair is what the request header carries, so it is
        // searched for as well as the plain password.
        EXPECT_EQ(all.find(engine::b64_encode("proxyuser:" + password)), std::string::npos);
    }

    testsupport::TempDir dir;
    std::unique_ptr<peers::SshServer> sshd;
    std::string remote;
};

TEST_F(SftpProxy, WithoutAuthentication) {
    peers::HttpProxyOptions o;
    // tinyproxy forwards CONNECT to the listed ports, so sshd's port has to be among them.
    o.connect_ports = {sshd->port()};
    auto proxy = peers::start_tinyproxy(o);
    ASSERT_TRUE(proxy->ok()) << proxy->error();
    SftpClient c;
    ASSERT_EQ(connect_through(c, proxy->port(), "", ""), 0) << c.log.all() << proxy->log();
    write_file(dir / "up", pattern_bytes(300000, 2));
    ASSERT_EQ(c.upload(dir / "up", remote + "/up"), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes.
    EXPECT_TRUE(read_file(remote + "/up") == read_file(dir / "up"));
    // The host key is recorded under the SSH server's name, not the proxy's.
    EXPECT_EQ(c.count("the host key of [127.0.0.1]:" + std::to_string(sshd->port())), 1);
}

TEST_F(SftpProxy, BasicAuthentication) {
    peers::HttpProxyOptions o;
    o.connect_ports = {sshd->port()};
    o.user = "proxyuser";
    o.password = "proxy-secret-42";
    auto proxy = peers::start_tinyproxy(o);
    ASSERT_TRUE(proxy->ok()) << proxy->error();
    {
        SftpClient c;
        EXPECT_EQ(connect_through(c, proxy->port(), "proxyuser", "proxy-secret-42"), 0) << c.log.all();
        expect_no_secret(c, "proxy-secret-42");
    }
    {
        SftpClient c;
        // Wrong credentials and missing ones both return 1, but they log different texts, which
        // tell the user whether to correct the password or to enter one.
        EXPECT_EQ(connect_through(c, proxy->port(), "proxyuser", "wrong-password"), 1);
        EXPECT_TRUE(c.log.has(LOG_ERROR, "The proxy server rejected the request to connect"));
        EXPECT_EQ(c.count("ERROR: The proxy server did not accept the proxy user name and password"), 1) << c.log.all();
        expect_no_secret(c, "wrong-password");
    }
    {
        SftpClient c;
        EXPECT_EQ(connect_through(c, proxy->port(), "", ""), 1);
        EXPECT_EQ(c.count("ERROR: The proxy server requires a user name and password"), 1);
    }
}

TEST_F(SftpProxy, RefusedPortAndSilentProxy) {
    peers::HttpProxyOptions o;
    // One above sshd's port, so the proxy itself is reachable and the refusal comes as an HTTP
    // status, which the log must quote.
    o.connect_ports = {sshd->port() + 1};  // not the SSH server's
    auto proxy = peers::start_tinyproxy(o);
    ASSERT_TRUE(proxy->ok()) << proxy->error();
    SftpClient c;
    EXPECT_EQ(connect_through(c, proxy->port(), "", ""), 1);
    EXPECT_TRUE(c.log.has(LOG_ERROR, "The proxy server rejected the request to connect"));
    EXPECT_EQ(c.count("ERROR: The proxy server answered: HTTP/1.0 403"), 1) << c.log.all();

    // A proxy that starts its answer and never ends it fails at the wait limit.
    peers::ScriptedServer silent(peers::Script().expect_any().send("HTTP/1.0 200 OK\r\n").stall(),
                                 std::chrono::seconds(20));
    SftpClient slow(1500);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect_through(slow, silent.port(), "", ""), 1);
    // The bound of 10 seconds lies below the 20 given to the scripted server, so the client's own
    // limit must have ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(slow.log.has(LOG_ERROR, "Network Error - Connection to server was dropped")) << slow.log.all();
}

TEST_F(SftpProxy, AnswerAndServerBytesInOnePiece) {
    JoiningProxy proxy(sshd->port());
    SftpClient c;
    ASSERT_EQ(connect_through(c, proxy.port(), "u", "p"), 0) << c.log.all();
    // The whole text is compared, so an extra header, another order or a missing final empty line
    // fails. JoiningProxy accepts any credentials; this is where they are checked.
    EXPECT_EQ(proxy.request(), "CONNECT 127.0.0.1:" + std::to_string(sshd->port()) +
                                   " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(sshd->port()) +
                                   "\r\nProxy-Authorization: Basic " + engine::b64_encode("u:p") + "\r\n\r\n");
}

TEST_F(SftpProxy, TextsThatCannotBeSentAreRefusedFirst) {
    peers::ScriptedServer proxy(peers::Script().expect_any().close(), std::chrono::seconds(5));
    // A line break in the host, user or password could start a header line of its own. A colon in
    // the user name would move the split of Basic authentication: "a:b" with "p" reads as user "a"
    // and password "b:p".
    struct Case {
        const char* host;
        const char* user;
        const char* password;
    } cases[] = {
        {"127.0.0.1\r\nX-Evil: 1", "", ""},
        {"127.0.0.1", "us\r\ner", "p"},
        {"127.0.0.1", "a:b", "p"},
        {"127.0.0.1", "u", "p\nw"},
    };
    for (const Case& x : cases) {
        SftpClient c;
        EXPECT_EQ(connect_through(c, proxy.port(), x.user, x.password, x.host), 1);
        // The count of one shows that the refusal is reported, and reported once, for each row.
        EXPECT_EQ(c.count("cannot be sent to the proxy"), 1) << c.log.all();
    }
}

}  // namespace
