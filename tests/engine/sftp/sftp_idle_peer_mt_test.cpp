// An SFTP session idle inside a script (connected, listed, then waiting) answers what its server sends meanwhile: a
// server that asks every second whether its client is alive and ends the connection after three unanswered
// questions keeps it. asyncssh asks with keepalive@openssh.com global requests (and, in one case, re-keys every two
// seconds as well), sshd (ClientAliveInterval 1, ClientAliveCountMax 3) with channel requests; the network runs on
// its own threads, or in the owner's waits as the console runner runs it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/net/socket_manager.h"
#include "engine/client/transfer_client.h"
#include "engine/ops/op_handlers.h"
#include "engine/sftp/ssh_socket_transport.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;

enum class IdlePeer { Asyncssh, AsyncsshRekeying, Sshd };

struct IdleCase {
    const char* label;
    IdlePeer peer;
    bool network_in_wait;
};

class SftpIdlePeer : public testing::TestWithParam<IdleCase> {
protected:
    void TearDown() override { sock_set_owner_run(false); }
};

TEST_P(SftpIdlePeer, ASessionWaitingInAScriptAnswersItsServersKeepAlives) {
    const IdleCase& c = GetParam();
    const peers::TestUser& user = peers::test_user();
    ASSERT_TRUE(user.ok()) << user.error;
    peers::AsyncsshOptions keepalive;
    keepalive.keepalive_seconds = 1;
    keepalive.rekey_seconds = c.peer == IdlePeer::AsyncsshRekeying ? 2 : 0;
    peers::SshdOptions alive_check;
    alive_check.settings = {"ClientAliveInterval=1", "ClientAliveCountMax=3"};
    const std::unique_ptr<peers::SshServer> server =
        c.peer == IdlePeer::Sshd ? peers::start_sshd(alive_check) : peers::start_asyncssh(keepalive);
    ASSERT_TRUE(server->ok()) << server->error();
    sock_set_owner_run(c.network_in_wait);
    enginetest::EngineHost host;
    ASSERT_EQ(host.run([&] {
        return op_connect(host.ctx, PROTO_SFTP, server->host(), server->port(), user.name, user.password, "");
    }),
              0)
        << host.log.all();
    ItemList first, second;
    ASSERT_EQ(host.run([&] { return op_get_remote_list(host.ctx, &first, 1); }), 0) << host.log.all();
    // The session's count of re-keys, read where no other thread runs it.
    const ssh::SshSession* session = ssh_socket_session(host.ctx.client->control);
    ASSERT_NE(session, nullptr);
    const int rekeys = c.network_in_wait ? session->rekeys : 0;
    // Longer than the server waits for three answers.
    ASSERT_EQ(host.run([&] { return op_wait_seconds(host.ctx, 6); }), 0) << host.log.all();
    if (c.peer == IdlePeer::AsyncsshRekeying && c.network_in_wait) {
        EXPECT_GE(session->rekeys - rekeys, 2) << "the server's re-keys went through while the session waited";
    }
    EXPECT_EQ(host.run([&] { return op_get_remote_list(host.ctx, &second, 1); }), 0)
        << host.log.all() << server->log();
    EXPECT_EQ(host.log.all().find("dropped"), std::string::npos) << host.log.all();
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpIdlePeer,
                         testing::Values(IdleCase{"asyncssh", IdlePeer::Asyncssh, false},
                                         IdleCase{"asyncssh_rekeying", IdlePeer::AsyncsshRekeying, false},
                                         IdleCase{"sshd", IdlePeer::Sshd, false},
                                         IdleCase{"asyncssh_InWait", IdlePeer::Asyncssh, true},
                                         IdleCase{"asyncssh_rekeying_InWait", IdlePeer::AsyncsshRekeying, true},
                                         IdleCase{"sshd_InWait", IdlePeer::Sshd, true}),
                         [](const testing::TestParamInfo<IdleCase>& param) { return std::string(param.param.label); });

}  // namespace
