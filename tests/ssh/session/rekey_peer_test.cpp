// Re-keying in the middle of a transfer, started by sshd (RekeyLimit) and by the session itself,
// with channel data queued while the exchange runs; and a server that refuses the subsystem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/ssh_servers.h"
#include "session_driver.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using sshtest::Driver;

class RekeyPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(sshtest::test_user_folder(dir, "files").empty()); }
    void open(Driver& d, int port) {
        const peers::TestUser& u = peers::test_user();
        ASSERT_TRUE(u.ok()) << u.error;
        d.s.options.known_hosts_file = dir / "known_hosts";
        ssh_session_set_login(d.s, u.name, u.password);
        ASSERT_TRUE(d.connect_to(port));
        ASSERT_TRUE(d.open()) << d.error();
    }
    std::string files() { return dir / "files"; }
    testsupport::TempDir dir;
};

std::string random_data(std::size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

TEST_F(RekeyPeer, StartedByTheServerAndByTheClient) {
    std::string data = random_data(4 * 1024 * 1024);
    for (bool server_starts : {true, false}) {
        SCOPED_TRACE(server_starts ? "sshd RekeyLimit 256K" : "session rekey limit 256K");
        peers::SshdOptions o;
        if (server_starts) o.settings = {"RekeyLimit=256K"};
        auto server = peers::start_sshd(o);
        ASSERT_TRUE(server->ok()) << server->error();
        Driver d;
        if (!server_starts) d.s.options.rekey_limit = 256 * 1024;
        open(d, server->port());
        SshBytes session_id = d.s.kex->session_id;
        // Watches for channel data waiting in the session while an exchange holds traffic back.
        bool queued_during_exchange = false;
        auto watch = [&] { queued_during_exchange |= d.s.conn.packet.hold_back && wire_len(d.s.app_out) != 0; };
        std::string back = sshtest::sftp::round_trip(d, files() + "/big", data, 16, watch);
        ASSERT_EQ(back.size(), data.size()) << back.substr(0, 200) << d.error() << server->log();
        EXPECT_TRUE(back == data);
        EXPECT_EQ(testsupport::read_file(files() + "/big").size(), data.size());
        EXPECT_GE(d.s.rekeys, 4) << "8 MB moved under a 256 KB limit";
        // An exchange the client starts falls between its writes, which it then holds back. One the server starts
        // also holds the server's replies back, and the client writes only after a reply: whether a write falls
        // into that exchange is a matter of timing.
        if (!server_starts) {
            EXPECT_TRUE(queued_during_exchange);
        }
        EXPECT_EQ(d.s.kex->session_id, session_id);  // the first exchange's hash, kept
        EXPECT_FALSE(ssh_session_failed(d.s)) << d.error();
    }
}

TEST_F(RekeyPeer, ServerWithoutTheSubsystem) {
    peers::SshdOptions o;
    o.sftp = false;
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    const peers::TestUser& u = peers::test_user();
    Driver d;
    d.s.options.known_hosts_file = dir / "known_hosts";
    ssh_session_set_login(d.s, u.name, u.password);
    ASSERT_TRUE(d.connect_to(server->port()));
    EXPECT_FALSE(d.open());
    EXPECT_EQ(ssh_session_error(d.s).code, SSH_ERR_BAD_CHANNEL_PACKET);
    EXPECT_EQ(d.error(), "An bogus channel packet was received (the server refused the sftp subsystem)");
}

}  // namespace
