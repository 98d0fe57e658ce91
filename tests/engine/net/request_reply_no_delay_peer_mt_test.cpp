// Connections that speak request and reply send each request at once (TCP_NODELAY), read back on our side of
// real connections: the FTP control connection (vsftpd), the SSH connection of SFTP (sshd) and SMTP (aiosmtpd).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>

#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "tests/engine/client/transfer_client_fixture.h"
#include "tests/engine/mail/mail_fixture.h"

namespace {

using namespace engine;

// TCP_NODELAY of the socket's connection: 1 on, 0 off, -1 when there is no connection to ask.
int no_delay_of(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    int on = 0;
    socklen_t len = sizeof on;
    if (s->fd < 0 || getsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) return -1;
    return on != 0 ? 1 : 0;
}

TEST(RequestReplyConnections, SendEachRequestAtOnce) {
    {
        SCOPED_TRACE("FTP control connection");
        auto server = peers::start_vsftpd();
        ASSERT_TRUE(server->ok()) << server->error();
        clienttest::ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server->port(), server->user(), server->password()), 0) << f.log.all();
        EXPECT_EQ(no_delay_of(f.client->control), 1);
    }
    {
        SCOPED_TRACE("SFTP");
        auto server = peers::start_sshd();
        ASSERT_TRUE(server->ok()) << server->error();
        const peers::TestUser& user = peers::test_user();
        ASSERT_TRUE(user.ok()) << user.error;
        clienttest::ClientFixture f(PROTO_SFTP);
        ASSERT_EQ(f.connect(server->port(), user.name, user.password), 0) << f.log.all();
        EXPECT_EQ(no_delay_of(f.client->control), 1);
    }
    {
        SCOPED_TRACE("SMTP");
        auto server = peers::start_aiosmtpd();  // offers no login
        ASSERT_TRUE(server->ok()) << server->error();
        mailtest::MailFixture f;
        // Read in the middle of the exchange (the connection ends with the send): when the client finds that it
        // cannot log in, on the worker thread that runs the exchange.
        std::atomic<int> seen{-2};
        {
            std::lock_guard<std::mutex> lock(f.log.mutex);
            f.log.on_line = [&](const std::string& line) {
                if (line.find("offers no authentication") != std::string::npos) seen = no_delay_of(f.client->socket);
            };
        }
        mail_begin_message(f.client, "", "sam@example.org", "Nightly report");
        mail_add_text(f.client, "All 12 files were sent.");
        ASSERT_EQ(f.send(server->port(), "mailer", "secret"), 0) << f.log.all();
        EXPECT_EQ(seen, 1) << f.log.all();
    }
}

}  // namespace
