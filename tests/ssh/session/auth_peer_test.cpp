// Authentication against sshd: password, keyboard-interactive through PAM, and public keys from
// PEM files made by ssh-keygen.
#include <gtest/gtest.h>

#include "peers/ssh_servers.h"
#include "session_driver.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using sshtest::Driver;

// Logs a session in to a real sshd in several ways and checks the outcome from both ends: the
// session's state, error and log, and the server's log. A test starts the server, sets login and
// key on a fresh Driver, then calls run, which connects and drives the session; credentials
// therefore have to be in place before run. The fixture's temporary folder holds the generated
// keys and the known_hosts file, so a second Driver in one test meets a host key that the first
// has recorded.
class AuthPeer : public ::testing::Test {
protected:
    // Runs a session with the given credentials to an open channel or its end.
    void run(Driver& d, const peers::SshServer& server) {
        d.s.options.known_hosts_file = dir / "known_hosts";
        // A failed ASSERT leaves only this helper, not the test; the caller's own expectations
        // still run afterwards and report the session that did not connect.
        ASSERT_TRUE(d.connect_to(server.port()));
        d.run_until([&] { return ssh_session_ready(d.s); });
    }
    testsupport::TempDir dir;
};

TEST_F(AuthPeer, Password) {
    peers::SshdOptions o;
    // The expected log has one entry per banner line, with ESC shown as "?", so that text from a
    // server cannot steer the terminal that displays the log.
    o.banner = "Authorized use only\n\x1b[31mred\x1b[0m line\n";
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    {
        Driver d;
        ssh_session_set_login(d.s, u.name, u.password);
        run(d, *server);
        EXPECT_TRUE(ssh_session_ready(d.s)) << d.error() << server->log();
        EXPECT_TRUE(d.logged("101 Authorized use only"));
        EXPECT_TRUE(d.logged("101 ?[31mred?[0m line"));
        EXPECT_FALSE(d.logged(u.password));
        EXPECT_TRUE(d.s.password.empty());  // wiped once the server accepted it
    }
    {
        Driver d;
        ssh_session_set_login(d.s, u.name, "wrong password");
        run(d, *server);
        EXPECT_TRUE(ssh_session_failed(d.s));
        // This code also covers key exchange failures, so the message is what identifies a refused
        // password.
        EXPECT_EQ(ssh_session_error(d.s).code, SSH_ERR_KEX_OR_AUTH);
        EXPECT_EQ(d.error(), "Incorrect password - exhausted auth");
        EXPECT_FALSE(d.logged("wrong password"));
    }
}

TEST_F(AuthPeer, KeyboardInteractiveThroughPam) {
    peers::SshdOptions o;
    o.keyboard_interactive = true;
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right password" : "wrong password");
        Driver d;
        ssh_session_set_login(d.s, u.name, right ? u.password : "not the password");
        run(d, *server);
        // The password request is refused, keyboard-interactive asks "Password: " once.
        EXPECT_EQ(d.s.auth_method, SSH_AUTH_KBDINT);
        if (right) {
            EXPECT_TRUE(ssh_session_ready(d.s)) << d.error() << server->log();
        } else {
            EXPECT_EQ(d.error(), "An error occurred during key exchange expected pass auth");
        }
    }
    // The server's own record that the login went through PAM and not the plain password method;
    // the pass with the right password leaves it.
    EXPECT_NE(server->log().find("Accepted keyboard-interactive/pam for " + u.name), std::string::npos);
}

TEST_F(AuthPeer, PemKeysOfEveryType) {
    struct Case {
        const char* kind;
        const char* passphrase;
    } cases[] = {
        {"rsa", ""},  // signed with rsa-sha2-512: this sshd refuses "ssh-rsa"
        {"dsa", ""}, {"ecdsa", ""}, {"ecdsa384", "right horse"}, {"ecdsa521", ""},
    };
    std::vector<peers::SshKeyFiles> keys;
    peers::SshdOptions o;
    // The plus sign adds ssh-dss to sshd's defaults. A bare list would replace them and shut out
    // the RSA and ECDSA keys.
    o.settings = {"PubkeyAcceptedAlgorithms=+ssh-dss"};
    for (const auto& c : cases) {
        keys.push_back(peers::make_ssh_key(dir.path(), std::string("user_") + c.kind, c.kind, true, c.passphrase));
        ASSERT_TRUE(keys.back().ok()) << keys.back().error;
        o.authorized_keys.push_back(keys.back().public_line);
    }
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    // keys[i] belongs to cases[i]: the loop above adds one key per case, in order, or ends the
    // test.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(cases[i].kind);
        Driver d;
        ssh_session_set_login(d.s, "root", "");
        ssh_session_set_key(d.s, keys[i].private_file, cases[i].passphrase);
        run(d, *server);
        EXPECT_TRUE(ssh_session_ready(d.s)) << d.error() << server->log();
        EXPECT_EQ(d.s.auth_method, SSH_AUTH_PUBLICKEY);
        EXPECT_TRUE(d.s.passphrase.empty());
        // The first character tests for an empty passphrase, which has no text to look for in the
        // log.
        EXPECT_FALSE(*cases[i].passphrase && d.logged(cases[i].passphrase));
    }
    // Any one accepted key satisfies this search; the proof for the single key is auth_method
    // inside the loop.
    EXPECT_NE(server->log().find("Accepted publickey for root from 127.0.0.1 port"), std::string::npos);
}

TEST_F(AuthPeer, KeysThatCannotBeUsedNeverFallBackToThePassword) {
    peers::SshKeyFiles encrypted = peers::make_ssh_key(dir.path(), "encrypted", "ecdsa", true, "right horse");
    peers::SshKeyFiles openssh = peers::make_ssh_key(dir.path(), "openssh", "ecdsa", false);
    ASSERT_TRUE(encrypted.ok() && openssh.ok());
    peers::SshdOptions o;
    // Both keys are authorized on the server, so a refusal can only come from the client failing
    // to load the private file.
    o.authorized_keys = {encrypted.public_line, openssh.public_line};
    auto server = peers::start_sshd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    struct Case {
        std::string file, passphrase, reason;
    } cases[] = {
        {encrypted.private_file, "battery staple", encrypted.private_file + ": wrong passphrase"},
        {openssh.private_file, "",
         openssh.private_file + " is in OpenSSH's own key format; a PEM private key is needed"},
    };
    for (const auto& c : cases) {
        Driver d;
        // A password is set on purpose: without one, a fallback would have nothing to send and the
        // test could not notice it.
        ssh_session_set_login(d.s, "root", "a password that must not be sent");
        ssh_session_set_key(d.s, c.file, c.passphrase);
        run(d, *server);
        EXPECT_EQ(ssh_session_error(d.s).code, SSH_ERR_KEX_OR_AUTH);
        EXPECT_EQ(d.error(), "An error occurred during key exchange Priv key");
        EXPECT_TRUE(d.logged("103 could not open private key file: " + c.reason)) << d.all_log();
        EXPECT_FALSE(d.logged(c.passphrase.empty() ? "(none)" : c.passphrase));
    }
    std::string log = server->log();
    // sshd writes "Failed password for root" as well as "Accepted password for root", so this text
    // finds an attempt whether or not it succeeded.
    EXPECT_EQ(log.find("password for root"), std::string::npos) << log;
}

}  // namespace
