// The session against real servers: sshd restricted to one algorithm per row, and dropbear, each
// reached up to an open "sftp" channel that moves data both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/ssh_servers.h"
#include "session_driver.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using sshtest::Driver;

// One server setup and what the session should agree on with it. Rows are aggregate-initialised,
// so trailing fields a row leaves out stay null and go unchecked.
struct SessionCase {
    const char* name;
    std::vector<std::string> settings;  // sshd -o
    std::vector<std::string> host_keys;
    const char* kex = nullptr;  // what the session must have negotiated (null: not checked)
    const char* hostkey = nullptr;
    const char* cipher = nullptr;
    const char* mac = nullptr;
};

// gtest builds a new fixture for each test, so the folder and the known-hosts file below last for
// one test and are shared by all of its rows.
class SessionPeer : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the "files"
    // folder being there.
    void SetUp() override { ASSERT_FALSE(sshtest::test_user_folder(dir, "files").empty()); }
    testsupport::TempDir dir;
    // The same path for every session of a test: what one row leaves in the file is there for the
    // next.
    std::string known_hosts() { return dir / "known_hosts"; }
    std::string files() { return dir / "files"; }
};

TEST_F(SessionPeer, SshdMatrix) {
    // Position decides what is checked: the fourth value is the key exchange, then host key,
    // cipher and MAC. A row for a later one fills the places before it with nullptr, as the MAC
    // rows do with three.
    const SessionCase rows[] = {
        // The server's defaults: the strongest common names win.
        {"default", {}, {"rsa", "ecdsa"}, "ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", "aes128-ctr", "hmac-sha2-256"},
        // Key-exchange methods.
        {"kex ecdh-sha2-nistp384", {"KexAlgorithms=ecdh-sha2-nistp384"}, {"ecdsa"}, "ecdh-sha2-nistp384"},
        {"kex ecdh-sha2-nistp521", {"KexAlgorithms=ecdh-sha2-nistp521"}, {"ecdsa"}, "ecdh-sha2-nistp521"},
        {"kex group-exchange-sha256",
         {"KexAlgorithms=diffie-hellman-group-exchange-sha256"},
         {"ecdsa"},
         "diffie-hellman-group-exchange-sha256"},
        {"kex group-exchange-sha1",
         {"KexAlgorithms=diffie-hellman-group-exchange-sha1"},
         {"ecdsa"},
         "diffie-hellman-group-exchange-sha1"},
        {"kex group14-sha256",
         {"KexAlgorithms=diffie-hellman-group14-sha256"},
         {"ecdsa"},
         "diffie-hellman-group14-sha256"},
        {"kex group14-sha1", {"KexAlgorithms=diffie-hellman-group14-sha1"}, {"ecdsa"}, "diffie-hellman-group14-sha1"},
        {"kex group1-sha1", {"KexAlgorithms=diffie-hellman-group1-sha1"}, {"ecdsa"}, "diffie-hellman-group1-sha1"},
        // Host-key algorithms.
        {"host key ecdsa-sha2-nistp384", {}, {"ecdsa384"}, nullptr, "ecdsa-sha2-nistp384"},
        {"host key ecdsa-sha2-nistp521", {}, {"ecdsa521"}, nullptr, "ecdsa-sha2-nistp521"},
        {"host key rsa-sha2-512", {}, {"rsa"}, nullptr, "rsa-sha2-512"},
        {"host key rsa-sha2-256", {"HostKeyAlgorithms=rsa-sha2-256"}, {"rsa"}, nullptr, "rsa-sha2-256"},
        {"host key ssh-rsa", {"HostKeyAlgorithms=ssh-rsa"}, {"rsa"}, nullptr, "ssh-rsa"},
        {"host key ssh-dss", {"HostKeyAlgorithms=ssh-dss"}, {"dsa"}, nullptr, "ssh-dss"},
        // Ciphers.
        {"cipher aes192-ctr", {"Ciphers=aes192-ctr"}, {"ecdsa"}, nullptr, nullptr, "aes192-ctr"},
        {"cipher aes256-ctr", {"Ciphers=aes256-ctr"}, {"ecdsa"}, nullptr, nullptr, "aes256-ctr"},
        {"cipher aes128-cbc", {"Ciphers=aes128-cbc"}, {"ecdsa"}, nullptr, nullptr, "aes128-cbc"},
        {"cipher aes192-cbc", {"Ciphers=aes192-cbc"}, {"ecdsa"}, nullptr, nullptr, "aes192-cbc"},
        {"cipher aes256-cbc", {"Ciphers=aes256-cbc"}, {"ecdsa"}, nullptr, nullptr, "aes256-cbc"},
        {"cipher 3des-cbc", {"Ciphers=3des-cbc"}, {"ecdsa"}, nullptr, nullptr, "3des-cbc"},
        // MACs (hmac-sha2-512 makes the keys 64 bytes long).
        {"MAC hmac-sha2-512", {"MACs=hmac-sha2-512"}, {"ecdsa"}, nullptr, nullptr, nullptr, "hmac-sha2-512"},
        {"MAC hmac-sha1", {"MACs=hmac-sha1"}, {"ecdsa"}, nullptr, nullptr, nullptr, "hmac-sha1"},
        {"MAC hmac-sha1-96", {"MACs=hmac-sha1-96"}, {"ecdsa"}, nullptr, nullptr, nullptr, "hmac-sha1-96"},
        {"MAC hmac-md5", {"MACs=hmac-md5"}, {"ecdsa"}, nullptr, nullptr, nullptr, "hmac-md5"},
        {"MAC hmac-md5-96", {"MACs=hmac-md5-96"}, {"ecdsa"}, nullptr, nullptr, nullptr, "hmac-md5-96"},
    };
    // A failed ASSERT leaves the whole test and skips the remaining rows, while a failed EXPECT
    // lets the loop go on. The trace adds the row's name to either message.
    for (const SessionCase& r : rows) {
        SCOPED_TRACE(r.name);
        peers::SshdOptions o;
        o.settings = r.settings;
        o.host_keys = r.host_keys;
        auto server = peers::start_sshd(o);
        ASSERT_TRUE(server->ok()) << server->error();
        const peers::TestUser& u = peers::test_user();
        ASSERT_TRUE(u.ok()) << u.error;
        Driver d;
        // Options and login have to be in place before open(), since that is where the driver
        // starts running the session.
        d.s.options.known_hosts_file = known_hosts();
        ssh_session_set_login(d.s, u.name, u.password);
        ASSERT_TRUE(d.connect_to(server->port()));
        ASSERT_TRUE(d.open()) << d.error() << "\n" << server->log();
        // The checks below dereference kex, so a null one has to end the test here.
        ASSERT_NE(d.s.kex, nullptr);
        if (r.kex) {
            EXPECT_EQ(d.s.kex->method_name, r.kex);
        }
        if (r.hostkey) {
            EXPECT_EQ(d.s.kex->hostkey_alg, r.hostkey);
        }
        if (r.cipher) {
            // Only the client-to-server keys are looked at, here and for the MAC.
            EXPECT_EQ(d.s.conn.packet.keys[SSH_DIR_SEND]->enc.name, r.cipher);
        }
        if (r.mac) {
            EXPECT_EQ(d.s.conn.packet.keys[SSH_DIR_SEND]->mac.name, r.mac);
        }
        // With round_trip's chunks of 32768 bytes this takes four requests, three full ones and a
        // last one of 1696 bytes. All four fit within its default depth of 16, so they are in
        // flight together.
        std::string data(100000, 'x');
        // r refers into the array, so the pointer difference is the row's index: the first row
        // writes f_0, the next f_1, and no row reuses another's file.
        std::string back =
            sshtest::sftp::round_trip(d, files() + (std::string("/f_") + std::to_string(&r - rows)), data);
        // When the transfer fails, back holds a short "error:" text instead of the data, so its
        // first 200 characters usually tell the reason.
        EXPECT_EQ(back.size(), data.size())
            << back.substr(0, 200) << d.error() << d.all_log() << server->log() << "closed " << d.closed << " state "
            << d.s.state << " recv " << d.received.size();
        // EXPECT_TRUE on the comparison keeps 100000 bytes of data out of the failure message,
        // which EXPECT_EQ would print.
        EXPECT_TRUE(back == data);
    }
}

// Logs in with a user key of a different kind in each row while the server has a single host key,
// so that the host-key algorithm agreed on follows from the row.
TEST_F(SessionPeer, DropbearHostKeysAndUserKeys) {
    const peers::TestUser& u = peers::ssh_key_user();
    ASSERT_TRUE(u.ok()) << u.error;
    // This test logs in as the key user, so it makes a folder of its own and hands it to that
    // account instead of using "files".
    std::string folder = dir / "dropbear";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), u.uid, u.gid), 0);
    struct DropbearRow {
        const char* host_key;
        const char* user_key;
        const char* hostkey_alg;
    } rows[] = {
        // dropbear knows no rsa-sha2-512, and its EXT_INFO lists rsa-sha2-256 for user keys. (A dropbear with
        // a DSS host key alone still offers the RSA names and fails when they are chosen: ssh-dss is
        // proven against sshd.)
        {"rsa", "rsa", "rsa-sha2-256"},
        {"ecdsa", "ecdsa384", "ecdsa-sha2-nistp256"},
        {"ecdsa384", "ecdsa521", "ecdsa-sha2-nistp384"},
        {"ecdsa521", "ecdsa", "ecdsa-sha2-nistp521"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.host_key) + " host key, " + r.user_key + " user key");
        // The file is named after the row's host key, which is unique among the rows, so the key
        // pairs do not overwrite each other in the shared folder.
        peers::SshKeyFiles key = peers::make_ssh_key(dir.path(), std::string("user_") + r.host_key, r.user_key, true);
        ASSERT_TRUE(key.ok()) << key.error;
        peers::DropbearOptions o;
        o.host_keys = {r.host_key};
        // The server accepts just this row's key, so a key from an earlier row would not open the
        // session.
        o.authorized_keys = {key.public_line};
        auto server = peers::start_dropbear(o);
        ASSERT_TRUE(server->ok()) << server->error();
        Driver d;
        d.s.options.known_hosts_file = known_hosts();
        ssh_session_set_login(d.s, u.name, "");
        ssh_session_set_key(d.s, key.private_file, "");
        ASSERT_TRUE(d.connect_to(server->port()));
        ASSERT_TRUE(d.open()) << d.error() << "\n" << d.all_log() << server->log();
        EXPECT_EQ(d.s.kex->hostkey_alg, r.hostkey_alg);
        // No row restricts the key exchange, so the same method is expected every time.
        EXPECT_EQ(d.s.kex->method_name, "ecdh-sha2-nistp256");
        // Three requests in round_trip: two of 32768 bytes and one of 4464.
        std::string data(70000, 'd');
        std::string back = sshtest::sftp::round_trip(d, folder + "/" + r.host_key, data);
        EXPECT_TRUE(back == data) << back.substr(0, 200) << d.error() << server->log();
    }
}

// The server starts normally and the TCP connection succeeds; it is the negotiation that has to
// fail, with a message that shows both cipher lists.
TEST_F(SessionPeer, ServerWithNoCipherInCommon) {
    peers::SshdOptions o;
    o.settings = {"Ciphers=chacha20-poly1305@openssh.com,aes256-gcm@openssh.com"};
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    Driver d;
    d.s.options.known_hosts_file = known_hosts();
    ssh_session_set_login(d.s, peers::test_user().name, peers::test_user().password);
    ASSERT_TRUE(d.connect_to(server->port()));
    // open() also returns false on a timeout or a closed connection, so the error code and text
    // below are what prove the reason.
    EXPECT_FALSE(d.open());
    EXPECT_EQ(ssh_session_error(d.s).code, SSH_ERR_KEX_OR_AUTH);
    // The client's list comes from SSH_CIPHER_NAMES, so the expected text follows a change to it.
    // The server's list must match the setting above character for character.
    EXPECT_EQ(d.error(), std::string("An error occurred during key exchange: the server offers no cipher server to "
                                     "client algorithm that this client supports; client offers \"") +
                             SSH_CIPHER_NAMES +
                             "\", server offers \"chacha20-poly1305@openssh.com,aes256-gcm@openssh.com\"");
}

}  // namespace
