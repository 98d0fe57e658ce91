// The server's host key against the known_hosts file of the data folder: recorded on first use,
// known afterwards, refused when it changed, before any credential is sent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "peers/ssh_servers.h"
#include "session_driver.h"
#include "ssh/session/ssh_known_hosts.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using sshtest::Driver;

// The SHA256 fingerprint ssh-keygen -l prints for a public key file.
std::string keygen_fingerprint(const std::string& pub) {
    // Starts as a failure, so a status that is never filled in does not pass for success.
    int status = -1;
    std::string out =
        testsupport::run_output(peers::find_program("ssh-keygen"), {"-l", "-E", "sha256", "-f", pub}, &status);
    EXPECT_EQ(status, 0);
    // The output reads "256 SHA256:... comment (ECDSA)": the text after the first space, cut at
    // the next, is the fingerprint. Without a space, npos + 1 wraps to 0 and substr stays in
    // range.
    std::string fp = out.substr(out.find(' ') + 1);
    return fp.substr(0, fp.find(' '));
}

// Points the program's data folder at a fresh temporary one for each test. Unlike a test that sets
// options.known_hosts_file, this leaves the session to find the file by itself, so the default
// path is tested too.
class HostKeyPeer : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", data.path().c_str(), 1); }
    // Runs before the member data is destroyed, so the environment stops naming the folder before
    // it goes away.
    void TearDown() override { testsupport::restore_program_data_folder(); }
    // Connects with the test account's password; the session's known_hosts file is the data folder's.
    void connect(Driver& d, int port) {
        const peers::TestUser& u = peers::test_user();
        ASSERT_TRUE(u.ok()) << u.error;
        ssh_session_set_login(d.s, u.name, u.password);
        ASSERT_TRUE(d.connect_to(port));
        d.run_until([&] { return ssh_session_ready(d.s); });
    }
    std::string known_hosts() { return data / "known_hosts"; }
    testsupport::TempDir data;
};

TEST_F(HostKeyPeer, RecordedOnFirstUseKnownAfterwardsRefusedWhenChanged) {
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    int port = server->port();
    // A port other than 22 is part of the host's name in known_hosts, written in brackets.
    std::string name = "[127.0.0.1]:" + std::to_string(port);
    std::string fingerprint = keygen_fingerprint(server->host_key_files()[0] + ".pub");
    {
        Driver d;
        connect(d, port);
        ASSERT_TRUE(ssh_session_ready(d.s)) << d.error();
        EXPECT_TRUE(d.logged("102 SSH: the host key of " + name +
                             " was not known; accepted on first use and recorded in " + known_hosts() +
                             ": ECDSA key fingerprint is " + fingerprint))
            << d.all_log();
    }
    // OpenSSH finds the host in the file.
    int status = -1;
    std::string found =
        testsupport::run_output(peers::find_program("ssh-keygen"), {"-F", name, "-f", known_hosts()}, &status);
    EXPECT_EQ(status, 0);
    // Cutting the public key line at its last space removes the comment and leaves "type base64",
    // which follows the name in a known_hosts entry.
    EXPECT_NE(found.find(name + " " + server->host_key_lines()[0].substr(0, server->host_key_lines()[0].rfind(' '))),
              std::string::npos)
        << found;
    {
        Driver d;
        connect(d, port);
        ASSERT_TRUE(ssh_session_ready(d.s)) << d.error();
        // The second connection finds the entry written by the first and has nothing to announce.
        EXPECT_FALSE(d.logged("was not known"));
    }
    // The same port, another key: refused before any credential goes out.
    server->stop();
    peers::SshdOptions o;
    // The port has to be the same one: the name includes it, so on another port the new key would
    // belong to an unknown host and be recorded instead of refused. The first server is stopped
    // beforehand to free the port.
    o.port = port;
    auto impostor = peers::start_sshd(o);
    ASSERT_TRUE(impostor->ok()) << impostor->error();
    std::string other = keygen_fingerprint(impostor->host_key_files()[0] + ".pub");
    Driver d;
    connect(d, port);
    EXPECT_TRUE(ssh_session_failed(d.s));
    EXPECT_EQ(ssh_session_error(d.s).code, SSH_ERR_KEX_OR_AUTH);
    const std::string& m = d.error();
    EXPECT_NE(m.find("Host key verification failed: the host key of " + name + " has changed"), std::string::npos) << m;
    EXPECT_NE(m.find(fingerprint), std::string::npos) << m;
    EXPECT_NE(m.find(other), std::string::npos) << m;
    // Still the initial value: the session ended before it chose any authentication method. The
    // server's log confirms it from the other end.
    EXPECT_EQ(d.s.auth_method, SSH_AUTH_START);
    EXPECT_EQ(impostor->log().find("password"), std::string::npos) << impostor->log();
    EXPECT_EQ(testsupport::read_file(known_hosts()).find(other.substr(7)), std::string::npos);
}

// A key that cannot be recorded (the data folder cannot be made or written) is refused before any credential
// goes out, on every run and whatever key the host shows.
TEST_F(HostKeyPeer, AKeyThatCannotBeRecordedIsRefused) {
    testsupport::write_file(data / "a-file", "x");
    // A path below a regular file cannot be created by any account, root included, whereas
    // permission bits would not stop root.
    setenv("TARVO_DATA_DIR", (data / "a-file/data").c_str(), 1);
    auto sshd = peers::start_sshd();
    ASSERT_TRUE(sshd->ok()) << sshd->error();
    auto dropbear = peers::start_dropbear();
    ASSERT_TRUE(dropbear->ok()) << dropbear->error();
    // The first server comes round again to show that one refusal does not make its key count as
    // known the next time.
    for (peers::SshServer* server : {sshd.get(), dropbear.get(), sshd.get()}) {
        SCOPED_TRACE(server->port());
        Driver d;
        connect(d, server->port());
        EXPECT_TRUE(ssh_session_failed(d.s));
        EXPECT_EQ(ssh_session_error(d.s).code, SSH_ERR_KEX_OR_AUTH);
        EXPECT_NE(d.error().find("Host key verification failed: the host key of [127.0.0.1]:" +
                                 std::to_string(server->port()) + " is not known and cannot be recorded ("),
                  std::string::npos)
            << d.error();
        EXPECT_EQ(d.s.auth_method, SSH_AUTH_START);
        EXPECT_FALSE(d.logged("accepted on first use")) << d.all_log();
    }
    EXPECT_EQ(sshd->log().find("password"), std::string::npos) << sshd->log();
}

TEST_F(HostKeyPeer, HashedEntriesFromSshKeyscan) {
    peers::SshdOptions o;
    // With RSA as the only host key, the negotiation cannot settle on another type that the file
    // does not list.
    o.host_keys = {"rsa"};
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    int status = -1;
    std::string scanned = testsupport::run_output(
        peers::find_program("ssh-keyscan"), {"-p", std::to_string(server->port()), "-t", "rsa", "127.0.0.1"}, &status);
    ASSERT_EQ(status, 0);
    testsupport::write_file(known_hosts(), scanned);
    // Rewrites the file in place with salted hashes for names. The client can no longer compare
    // text; it has to hash the host's name with the salt of an entry to recognise it.
    testsupport::run_output(peers::find_program("ssh-keygen"), {"-H", "-f", known_hosts()}, &status);
    ASSERT_EQ(status, 0);
    // Makes sure the names really are hashed; with plain names the login below would succeed
    // without testing anything new.
    ASSERT_EQ(testsupport::read_file(known_hosts()).rfind("|1|", 0), 0u);
    Driver d;
    connect(d, server->port());
    EXPECT_TRUE(ssh_session_ready(d.s)) << d.error();
    // The entry's key type is "ssh-rsa" while the signature algorithm is rsa-sha2-512, so the
    // lookup must not demand that the two names agree.
    EXPECT_EQ(d.s.kex->hostkey_alg, "rsa-sha2-512");
    EXPECT_FALSE(d.logged("was not known")) << d.all_log();
}

}  // namespace
