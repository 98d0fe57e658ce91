// A data connection that fails in the middle of a transfer fails the transfer at once, with its reason in the
// log, whatever the server then does with its reply: pyftpdlib and vsftpd behind the fault relay
// (peers/relay.h), plain and with protected TLS data connections. The client runs with the default wait limit
// of two minutes, so a transfer that waited for a reply the failed data side made impossible would run into the
// guard of ClientFixture::wait instead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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
    TransferDirection direction;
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
        // The server may end the whole session for a broken protected data connection (vsftpd): then the control
        // connection's drop is what fails the transfer.
        if (category == LOG_ERROR && text == "Network Error - Connection to server was dropped") return true;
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
        {"download reset mid-file", TransferDirection::Download, peers::RelayFault::Reset, 60000},
        // A plain upload sends before the server has taken the "STOR", and a connection that failed before then is
        // one a server may never answer for (pyftpdlib waits for another). Unread, the bytes stop at the server's
        // receive buffer (128 KiB), so a fault at 1 MB comes only once the server reads them for the file.
        {"upload reset mid-file", TransferDirection::Upload, peers::RelayFault::Reset, 1000000},
        {"download reset at the first byte", TransferDirection::Download, peers::RelayFault::Reset, 0},
        {"upload cut at the first byte", TransferDirection::Upload, peers::RelayFault::Cut, 0},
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
            const std::string name =
                std::string(fc.direction == TransferDirection::Download ? "down" : "up") + std::to_string(&fc - faults);
            const std::string remote_file = server->root() + "/" + name;
            const std::string local_file = local / name;
            testsupport::write_file(fc.direction == TransferDirection::Download ? remote_file : local_file, payload);
            ASSERT_TRUE(peers::give_to_test_user(server->root()));
            ClientFixture f(sc.protocol, 0);
            relay->disarm();
            ASSERT_EQ(f.connect(server->port(), server->user(), server->password()), 0) << f.log.all();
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
            EXPECT_TRUE(reason_logged(f, fc.direction == TransferDirection::Download)) << f.log.all();
            if (fc.direction == TransferDirection::Download) {
                EXPECT_FALSE(testsupport::file_exists(local_file) &&
                             testsupport::read_file(local_file) == payload);
            }
        }
    }
}

// A refused download fails that file alone, also when its data connection failed before the refusal was read: a
// server closes its passive port as it refuses the command, and behind a relay that connects onward only after a
// delay, the client's data connection is reset before the refusal arrives. The job goes on with the next file on
// the same connection. (With protected data the client opens nothing on the data connection before the go-ahead,
// so there the reset comes unseen; the case stays as the one first met. pure-ftpd cannot run behind the relay:
// it is reached directly, where the race is rare.)
TEST(FtpDataFaults, ARefusedFileFailsAloneWhenItsDataConnectionFailedFirst) {
    struct Case {
        ServerCase server;
        bool behind_relay;
    };
    const Case cases[] = {
        {{"proftpd TLS", peers::start_proftpd, PROTO_FTPS_EXPLICIT}, true},
        {{"proftpd plain", peers::start_proftpd, PROTO_FTP}, true},
        {{"vsftpd plain", peers::start_vsftpd, PROTO_FTP}, true},
        {{"pyftpdlib plain", peers::start_pyftpdlib, PROTO_FTP}, true},
        {{"pure-ftpd TLS", peers::start_pureftpd, PROTO_FTPS_EXPLICIT}, false},
    };
    const int files = 3;
    for (const Case& c : cases) {
        const ServerCase& sc = c.server;
        SCOPED_TRACE(sc.label);
        peers::FtpOptions options;
        options.behind_relay = c.behind_relay;
        options.demo_tree = false;
        options.explicit_tls = sc.protocol != PROTO_FTP;
        auto server = sc.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        peers::RelayOptions link;
        link.delay = std::chrono::milliseconds(30);
        std::unique_ptr<peers::Relay> relay;
        if (c.behind_relay) {
            relay = peers::start_ftp_relay(*server, link);
            ASSERT_TRUE(relay->ok()) << relay->error();
        }
        testsupport::TempDir local;
        TransferPairList pairs;
        for (int i = 0; i < files; ++i) {
            const std::string present = "present" + std::to_string(i), missing = "missing" + std::to_string(i);
            testsupport::write_file(server->root() + "/" + present, "contents of " + present + "\n");
            for (const std::string& name : {missing, present}) {
                TransferPair* p = list_append_pair(pairs);
                p->direction = TransferDirection::Download;
                p->remote.full_path = "/" + name;
                p->remote.name = name;
                p->local.full_path = local / name;
                p->local.name = name;
            }
        }
        ASSERT_TRUE(peers::give_to_test_user(server->root()));
        ClientFixture f(sc.protocol, 0);
        f.client->session.error_limit = files + 1;
        ASSERT_EQ(f.connect(server->port(), server->user(), server->password()), 0) << f.log.all();
        const DupeRules rules{};
        f.run([&] {
            return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                         {.download = rules, .upload = rules});
        });
        for (int i = 0; i < files; ++i) {
            const std::string present = "present" + std::to_string(i);
            EXPECT_EQ(testsupport::file_exists(local / present) ? testsupport::read_file(local / present) : "",
                      "contents of " + present + "\n")
                << f.log.all() << server->logs();
            EXPECT_FALSE(testsupport::file_exists(local / ("missing" + std::to_string(i))));
        }
        EXPECT_TRUE(client_connected(f.client)) << f.log.all();
        EXPECT_EQ(f.client->session.error_count, files) << f.log.all();
    }
}

// A server may hold a data command until its passive port is connected: when the client cannot connect there (a
// firewall between them), no answer ever comes. The transfer then fails after a short grace with the data side's
// reason, not after the wait limit of two minutes.
TEST(FtpDataFaults, ADataCommandHeldForAFailedDataConnectionFailsAfterAShortGrace) {
    const ServerCase servers[] = {
        {"pyftpdlib plain", peers::start_pyftpdlib, PROTO_FTP},
        {"vsftpd plain", peers::start_vsftpd, PROTO_FTP},
    };
    for (const ServerCase& sc : servers) {
        SCOPED_TRACE(sc.label);
        peers::FtpOptions options;
        options.behind_relay = true;
        options.demo_tree = false;
        auto server = sc.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        testsupport::write_file(server->root() + "/held", "contents\n");
        ASSERT_TRUE(peers::give_to_test_user(server->root()));
        // Only the control port is relayed: nobody listens on the passive ports the server announces.
        peers::RelayOptions link;
        link.routes = {{server->port(), server->listen_host(), server->port(), 0}};
        peers::Relay relay(link);
        ASSERT_TRUE(relay.ok()) << relay.error();
        testsupport::TempDir local;
        ClientFixture f(sc.protocol, 0);
        ASSERT_EQ(f.connect(server->port(), server->user(), server->password()), 0) << f.log.all();
        TransferPairList pairs;
        TransferPair* p = list_append_pair(pairs);
        p->direction = TransferDirection::Download;
        p->remote.full_path = "/held";
        p->remote.name = "held";
        p->local.full_path = local / "held";
        p->local.name = "held";
        const DupeRules rules{};
        const std::size_t before = f.completions.size();
        ASSERT_EQ(client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                        {.download = rules, .upload = rules}),
                  0);
        // Well within the wait limit, and within a server's own wait for the connection (vsftpd: 60 s).
        ASSERT_TRUE(f.wait(before + 1, std::chrono::seconds(40))) << f.log.all() << server->logs();
        EXPECT_EQ(f.completions.back().second, 1);
        EXPECT_NE(f.log.all().find("Network Error - Cannot open the data connection to "), std::string::npos)
            << f.log.all();
        EXPECT_FALSE(testsupport::file_exists(local / "held"));
    }
}

}  // namespace
