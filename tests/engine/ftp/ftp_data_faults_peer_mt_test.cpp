// A data connection that fails in the middle of a transfer fails the transfer at once, with its reason in the
// log, whatever the server then does with its reply: pyftpdlib and vsftpd behind the fault relay
// (peers/relay.h), plain and with protected TLS data connections. The client runs with the default wait limit
// of two minutes, so a transfer that waited for a reply the failed data side made impossible would run into the
// guard of ClientFixture::wait instead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "engine/ftp/ftp_transfer.h"
#include "peers/ftp_servers.h"
#include "peers/relay.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using Starter = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);

struct ServerCase {
    const char* label;
    Starter start;
    Protocol protocol;
};

struct FaultCase {
    const char* label;
    int direction;  // 1 download, 0 upload
    peers::RelayFault kind;
    std::uint64_t after;  // bytes on the data connection before the fault
};

// The reason of the failure in the log. A download sees the fault on its data connection. An upload may have
// handed its whole file to the system's buffers before the fault: then the server's refusal ("426") or the size
// check after it names the failure.
bool reason_logged(ClientFixture& f, bool download) {
    std::lock_guard<std::mutex> lock(f.log.mutex);
    for (const auto& [category, text] : f.log.lines) {
        if (category == LOG_ERROR &&
            (text == "Network Error - Data connection to server was dropped" || text.rfind("TLS Error - ", 0) == 0))
            return true;
        // The server may see the broken data connection first and say so (426) before the client does: then
        // the transfer fails by that reply, and the data side's own error never comes.
        if (category == LOG_RECEIVED && text.rfind("426 ", 0) == 0) return true;
        if (!download && category == LOG_ERROR && text.find(" ended early: the server holds ") != std::string::npos)
            return true;
    }
    return false;
}

TEST(FtpDataFaults, AFailedDataConnectionFailsTheTransferAtOnceWithItsReason) {
    const ServerCase servers[] = {
        {"pyftpdlib plain", peers::start_pyftpdlib, PROTO_FTP},
        {"pyftpdlib TLS", peers::start_pyftpdlib, PROTO_FTPS_EXPLICIT},
        {"vsftpd TLS", peers::start_vsftpd, PROTO_FTPS_EXPLICIT},
    };
    const FaultCase faults[] = {
        {"download reset mid-file", 1, peers::RelayFault::Reset, 60000},
        {"upload reset mid-file", 0, peers::RelayFault::Reset, 60000},
        {"download reset at the first byte", 1, peers::RelayFault::Reset, 0},
        {"upload cut at the first byte", 0, peers::RelayFault::Cut, 0},
    };
    std::string payload;
    for (int i = 0; i < 1500000; ++i) payload += static_cast<char>((i * 31 + i / 977) & 0xFF);
    for (const ServerCase& sc : servers) {
        SCOPED_TRACE(sc.label);
        peers::FtpOptions options;
        options.behind_relay = true;
        options.demo_tree = false;
        options.explicit_tls = sc.protocol != PROTO_FTP;
        auto server = sc.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        auto relay = peers::start_ftp_relay(*server);
        ASSERT_TRUE(relay->ok()) << relay->error();
        testsupport::TempDir local;
        for (const FaultCase& fc : faults) {
            SCOPED_TRACE(fc.label);
            const std::string name = std::string(fc.direction == 1 ? "down" : "up") + std::to_string(&fc - faults);
            const std::string remote_file = server->root() + "/" + name;
            const std::string local_file = local / name;
            testsupport::write_file(fc.direction == 1 ? remote_file : local_file, payload);
            ASSERT_TRUE(peers::give_to_test_user(server->root()));
            ClientFixture f(sc.protocol, 0);
            relay->disarm();
            ASSERT_EQ(f.run([&] {
                return client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                                      {.host = server->host(),
                                       .port = server->port(),
                                       .user = server->user(),
                                       .password = server->password(),
                                       .interaction = {}});
            }),
                      0)
                << f.log.all();
            relay->arm(peers::RELAY_FTP_DATA, fc.kind, fc.after);
            TransferPairList pairs;
            TransferPair* p = list_append_pair(pairs);
            p->direction = fc.direction;
            p->remote.full_path = "/" + name;
            p->remote.name = name;
            p->local.full_path = local_file;
            p->local.name = name;
            const DupeRules rules{};
            EXPECT_EQ(f.run([&] {
                return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                             {.download = rules, .upload = rules});
            }),
                      1)
                << f.log.all() << server->logs();
            relay->disarm();
            EXPECT_TRUE(reason_logged(f, fc.direction == 1)) << f.log.all();
            if (fc.direction == 1) {
                EXPECT_FALSE(testsupport::file_exists(local_file) &&
                             testsupport::read_file(local_file) == payload);
            }
        }
    }
}

}  // namespace
