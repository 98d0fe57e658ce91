// User authentication: the client's own PEM keys and their signatures, and the session's answers
// to the server's authentication messages.
#include "ssh/session/ssh_userauth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "peers/ssh_servers.h"
#include "plain_peer.h"
#include "ssh/crypto/ssh_private_key.h"
#include "ssh/session/ssh_session.h"
#include "support/linked_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;
using sshtest::be32;
using sshtest::sstr;

// Picks out the base64 field between the first two spaces, so "ssh-rsa AAAA... comment" gives a =
// 7 and the text from position 8 up to the next space. Without a trailing comment b is npos, and
// substr then runs to the end of the line. EXPECT is used because ASSERT can't appear in a
// function that returns a value.
SshBytes blob_of_public_line(const std::string& line) {
    std::size_t a = line.find(' '), b = line.find(' ', a + 1);
    SshBytes out;
    EXPECT_TRUE(ssh_b64_decode(line.substr(a + 1, b - a - 1), out));
    return out;
}

// Takes each key kind through the loader, once plain and once encrypted. The loaded key's public
// blob must equal the one in the public line, and its signatures must pass key_verify, so loading,
// encoding and signing are checked against data that doesn't come from the loaded key.
TEST(SshUserKey, PemKeysSignWhatTheirPublicKeyVerifies) {
    testsupport::TempDir dir;
    struct Case {
        const char* kind;
        std::vector<std::string> algorithms;
    } cases[] = {
        {"rsa", {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}},
        {"dsa", {"ssh-dss"}},
        {"ecdsa", {"ecdsa-sha2-nistp256"}},
        {"ecdsa384", {"ecdsa-sha2-nistp384"}},
        {"ecdsa521", {"ecdsa-sha2-nistp521"}},
    };
    // sizeof counts the terminating null as well, so 23 bytes are signed. The verify call passes
    // the same size, and the two must stay equal.
    const uint8_t data[] = "session id and request";
    for (const auto& c : cases) {
        // The empty passphrase asks for an unencrypted key. Encrypted files get an "e" at the end
        // of their name because both rounds write into the same folder.
        for (const char* passphrase : {"", "s3cret phrase"}) {
            SCOPED_TRACE(std::string(c.kind) + (*passphrase ? ", encrypted" : ""));
            peers::SshKeyFiles files = peers::make_ssh_key(dir.path(), std::string(c.kind) + (*passphrase ? "e" : ""),
                                                           c.kind, true, passphrase);
            ASSERT_TRUE(files.ok()) << files.error;
            SshSecret secret;
            secret.assign(passphrase);
            SshPrivateKey key;
            std::string error;
            ASSERT_EQ(pkey_load_pem(key, files.private_file, secret, &error), 0) << error;
            SshBuffer blob;
            wire_init(blob);
            ASSERT_EQ(pkey_public_blob(key, blob), 0);
            SshBytes want = blob_of_public_line(files.public_line);
            EXPECT_EQ(SshBytes(wire_ptr(blob), wire_ptr(blob) + wire_len(blob)), want);
            SshConnection verifier;
            // The verifying key is parsed from the public line, not from the private key object,
            // so a loader that read the wrong numbers can't confirm its own signatures.
            SshKeyPtr pub = skey_from_blob(verifier, want.data(), want.size());
            ASSERT_NE(pub, nullptr);
            for (const auto& alg : c.algorithms) {
                SshBuffer sig;
                wire_init(sig);
                ASSERT_EQ(pkey_sign(key, alg, 0, data, sizeof data, sig), 0) << alg;
                // key_verify takes the RSA hash from the connection's compat state, so this must
                // be set again before each check. The DSA and ECDSA names fall through to
                // SSH_RSA_SHA1 and still have to verify.
                verifier.compat.rsa_variant = alg == "rsa-sha2-512"   ? SSH_RSA_SHA512
                                              : alg == "rsa-sha2-256" ? SSH_RSA_SHA256
                                                                      : SSH_RSA_SHA1;
                EXPECT_EQ(key_verify(verifier, *pub, wire_ptr(sig), wire_len(sig), data, sizeof data), 1) << alg;
            }
            // Both attempts return -1, so just the message tells a wrong passphrase from a missing
            // one. The same error string serves both, which also shows that the second load
            // replaces the text of the first.
            if (*passphrase) {  // the wrong passphrase and none at all
                SshSecret wrong;
                wrong.assign("not it");
                SshPrivateKey k2;
                EXPECT_EQ(pkey_load_pem(k2, files.private_file, wrong, &error), -1);
                EXPECT_EQ(error, files.private_file + ": wrong passphrase");
                SshSecret none;
                EXPECT_EQ(pkey_load_pem(k2, files.private_file, none, &error), -1);
                EXPECT_EQ(error, files.private_file + ": the key is encrypted and no passphrase was given");
            }
        }
    }
    // Compat forms: DSA's bare 40 bytes, "ssh-rsa" over MD5.
    peers::SshKeyFiles dsa = peers::make_ssh_key(dir.path(), "dsa_bare", "dsa", true);
    SshPrivateKey key;
    std::string error;
    SshSecret none;
    ASSERT_EQ(pkey_load_pem(key, dsa.private_file, none, &error), 0);
    SshBuffer sig;
    wire_init(sig);
    // With this flag the signature is the bare r and s, 20 bytes each, with no algorithm name or
    // length fields in front. That gives the 40 bytes expected below.
    ASSERT_EQ(pkey_sign(key, "ssh-dss", SSH_COMPAT_DSA_BARE_SIG, data, sizeof data, sig), 0);
    EXPECT_EQ(wire_len(sig), 40u);
}

// Runs pkey_load_pem over files it must refuse and compares the whole message, path included. The
// case that needs another account's folder joins the list when it can be made, and a key that must
// load comes last.
TEST(SshUserKey, FilesThatAreNoPemKeySayWhy) {
    testsupport::TempDir dir;
    // The fourth argument chooses the format: false leaves the key in OpenSSH's own format, true
    // asks for PEM.
    peers::SshKeyFiles openssh = peers::make_ssh_key(dir.path(), "new_format", "ecdsa", false);
    ASSERT_TRUE(openssh.ok());
    peers::SshKeyFiles ed25519 = peers::make_ssh_key(dir.path(), "ed", "ed25519", false);
    ASSERT_TRUE(ed25519.ok());
    // Asked for PEM, ssh-keygen writes an ed25519 key in its own format all the same.
    peers::SshKeyFiles ed25519_pem = peers::make_ssh_key(dir.path(), "ed_pem", "ed25519", true, "a passphrase");
    ASSERT_TRUE(ed25519_pem.ok());
    // One text serves both ed25519 files. The second is encrypted and is loaded without a
    // passphrase, yet the key type must be reported and not the missing passphrase, which would
    // send the user after the wrong problem.
    const std::string not_supported =
        " is an ed25519 key; ed25519 user keys are not supported: use an RSA, DSA or ECDSA (NIST P-256, P-384 or "
        "P-521) key in PEM form";
    testsupport::write_file(dir / "junk", "not a key\n");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A loader that opened it in the plain way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A good key, absent from the direct cases. It is reached later as "/pem" through the two
    // linked folders, so the folder alone decides whether it loads.
    peers::SshKeyFiles pem = peers::make_ssh_key(dir.path(), "pem", "ecdsa", true);
    ASSERT_TRUE(pem.ok()) << pem.error;
    // The key's folder as reached through a folder that another account can change, and through root's.
    testsupport::TempDir places;
    const testsupport::LinkedFolder linked = testsupport::link_folder_twice(places.path(), dir.path());
    struct Case {
        std::string file;
        std::string error;
    };
    std::vector<Case> cases = {
        {openssh.private_file, openssh.private_file +
                                   " is in OpenSSH's own key format; a PEM private key is needed "
                                   "(ssh-keygen -p -m PEM -f " +
                                   openssh.private_file + " rewrites a copy in PEM form)"},
        {ed25519.private_file, ed25519.private_file + not_supported},
        {ed25519_pem.private_file, ed25519_pem.private_file + not_supported},
        {dir / "junk", dir / "junk" + ": not a PEM private key"},
        {dir / "missing", dir / "missing" + ": No such file or directory"},
        {dir / "fifo", dir / "fifo" + ": not a regular file (a FIFO, a device or a socket)"},  // never waited on
    };
    // The refused path leads to the same good key file, so the expected error must come from the
    // check of the folders on the way and not from the file's contents.
    if (linked.made) cases.push_back({linked.theirs + "/pem", linked.theirs + "/pem: " + linked.refusal()});
    for (const auto& c : cases) {
        SshPrivateKey key;
        SshSecret none;
        std::string error;
        EXPECT_EQ(pkey_load_pem(key, c.file, none, &error), -1);
        EXPECT_EQ(error, c.error);
    }
    // GTEST_SKIP leaves the test at once. It stands after the loop so that the cases that need no
    // root are still checked on an ordinary account.
    if (!linked.made) GTEST_SKIP() << "a folder of another account needs root to make";
    SshPrivateKey key;
    SshSecret none;
    std::string error;
    // The same file through root's folder must load, which shows that a link on the path is not by
    // itself a reason to refuse.
    EXPECT_EQ(pkey_load_pem(key, linked.roots + "/pem", none, &error), 0) << error;
}

// Checks two decisions without any traffic: what to answer to a set of prompts, and which RSA
// signature name to use for a user key.
TEST(SshUserAuth, KeyboardInteractivePromptsAndRsaSignatures) {
    using P = SshKbdPrompt;
    // A request without prompts is legal in the protocol and is told apart from a refusal. The
    // second argument marks a later request, for which the same hidden prompt is turned down.
    EXPECT_EQ(ssh_kbdint_decide({}, false), KbdAnswer::none);
    EXPECT_EQ(ssh_kbdint_decide({P{"Password: ", false}}, false), KbdAnswer::password);
    EXPECT_EQ(ssh_kbdint_decide({P{"Password: ", false}}, true), KbdAnswer::refuse);  // a second request
    EXPECT_EQ(ssh_kbdint_decide({P{"Code: ", true}}, false), KbdAnswer::refuse);      // shown while typed
    EXPECT_EQ(ssh_kbdint_decide({P{"Password: ", false}, P{"Code: ", false}}, false), KbdAnswer::refuse);

    // Once the server's extension info has been seen, its signature list decides, even against the
    // host key list: the second row yields rsa-sha2-256 although the host keys include
    // rsa-sha2-512. Without it the host key list is the only hint. The order within the server's
    // list doesn't count, as the first row lists ssh-rsa ahead of the stronger names and still
    // gives rsa-sha2-512.
    struct Case {
        bool ext_info;
        std::string sig_algs, hostkey_list;
        const char* want;
    } cases[] = {
        {true, "ssh-ed25519,ecdsa-sha2-nistp256,ssh-rsa,rsa-sha2-256,rsa-sha2-512", "", "rsa-sha2-512"},
        {true, "ssh-ed25519,rsa-sha2-256,ssh-rsa,ssh-dss", "rsa-sha2-512", "rsa-sha2-256"},  // dropbear
        {true, "ssh-rsa", "rsa-sha2-512", "ssh-rsa"},
        {false, "", "ecdsa-sha2-nistp256,rsa-sha2-512", "rsa-sha2-512"},
        {false, "", "ssh-rsa,ssh-dss", "ssh-rsa"},  // an old server
    };
    for (const auto& c : cases) {
        SshSession s;
        ssh_session_init(s, nullptr, nullptr);
        s.ext_info_seen = c.ext_info;
        s.server_sig_algs = c.sig_algs;
        // The server's host key list lives in the key-exchange object, which has to exist before
        // the list can be filled in.
        s.kex = std::make_unique<SshKex>();
        s.kex->peer.lists[PROPOSAL_HOSTKEY] = c.hostkey_list;
        EXPECT_EQ(ssh_userauth_rsa_algorithm(s), c.want) << c.sig_algs << " / " << c.hostkey_list;
        ssh_session_free(s);
    }
}

// A session waiting for the answer to its first request, as after SERVICE_ACCEPT.
struct Authenticating {
    std::vector<std::string> log;
    SshSession s;
    sshtest::PlainPeer peer;
    // Puts the session straight into the authentication state, with no connection or key exchange
    // before it. The last call takes out whatever is already queued, so that later calls to
    // received return just the answers to the test's own messages.
    explicit Authenticating(int method) {
        ssh_session_init(s, &Authenticating::capture, this);
        ssh_session_set_login(s, "alice", "pa55-word");
        s.state = SSH_ST_USERAUTH;
        s.auth_method = method;
        s.kex = std::make_unique<SshKex>();
        peer.received(s);
    }
    // This body runs before the members are destroyed, so a line logged while the session is being
    // freed still finds the log vector alive.
    ~Authenticating() { ssh_session_free(s); }
    // The session takes a plain function and a user pointer, here the object itself, so an
    // Authenticating must stay at its address. Entries read as category, space, text, for example
    // "101 Authorized use only".
    static void capture(const char* text, int category, int, void* user) {
        static_cast<Authenticating*>(user)->log.push_back(std::to_string(category) + " " + text);
    }
    bool logged_password() const {
        for (const auto& l : log)
            if (l.find("pa55-word") != std::string::npos) return true;
        return false;
    }
};

// Builds the body of a keyboard-interactive request: name, instruction, an empty language tag, the
// prompt count, then each prompt followed by one byte that is 1 when the typed text may be shown.
std::string info_request(const std::vector<std::pair<std::string, bool>>& prompts) {
    std::string body = sstr("name") + sstr("instruction") + sstr("") + be32(static_cast<uint32_t>(prompts.size()));
    for (const auto& p : prompts) body += sstr(p.first) + static_cast<char>(p.second ? 1 : 0);
    return body;
}

TEST(SshUserAuth, AnswersToTheServer) {
    {  // A rejected password moves on to keyboard-interactive when the server lists it.
        Authenticating a(SSH_AUTH_PASSWORD);
        // The null byte after the list is the protocol's partial-success flag, here false. The
        // mixed case of "Keyboard-Interactive" shows that method names are matched without regard
        // to case.
        a.peer.send(a.s, SSH_MSG_USERAUTH_FAILURE, sstr("publickey,Keyboard-Interactive") + '\0');
        auto sent = a.peer.received(a.s);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, sstr("alice") + sstr("ssh-connection") + sstr("keyboard-interactive") + sstr("") +
                                    sstr("bsdauth,pam"));
        // One hidden prompt gets the password, padded so that its length does not show.
        a.peer.send(a.s, SSH_MSG_USERAUTH_INFO_REQUEST, info_request({{"Password: ", false}}));
        sent = a.peer.received(a.s);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, SSH_MSG_USERAUTH_INFO_RESPONSE);
        // The body is exactly one answer, so the padding has to sit outside the payload, where the
        // server doesn't take it for part of the password. The next line sees it in the packet
        // size.
        EXPECT_EQ(sent[0].body, be32(1) + sstr("pa55-word"));
        EXPECT_EQ(a.peer.packet_sizes.back() % SSH_PASSWORD_PADDING, 0u);
        // A second prompt set is refused: the password is not handed to it.
        a.peer.send(a.s, SSH_MSG_USERAUTH_INFO_REQUEST, info_request({{"Verification code: ", false}}));
        // This is again a single hidden prompt, which would be answered in a first round. It fails
        // because the password has already been given in this login.
        EXPECT_TRUE(ssh_session_failed(a.s));
        EXPECT_EQ(ssh_session_error(a.s).code, SSH_ERR_KEX_OR_AUTH);
        EXPECT_NE(ssh_session_error(a.s).message.find("\"Verification code: \" (hidden)"), std::string::npos);
        sent = a.peer.received(a.s);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, SSH_MSG_DISCONNECT);
        EXPECT_FALSE(a.logged_password());
        EXPECT_TRUE(a.s.password.empty());  // wiped when the session ended
    }
    // One message goes to a fresh session and must end it with exactly this text. "Incorrect
    // password" appears just where the server turned down or expired the password; the other rows
    // get the general wording. Escape bytes in a prompt come out as "?", and a count of 0x80000000
    // with no prompts behind it must be reported as malformed, not looped over.
    struct Case {
        const char* name;
        int method;
        // Message number 60 means different things by method: prompts under keyboard-interactive,
        // a demand for a new password under password authentication. That is why the
        // expired-password row reuses the INFO_REQUEST constant.
        uint8_t type;
        std::string body;
        const char* error;  // the session's message
    } cases[] = {
        {"two prompts", SSH_AUTH_KBDINT, SSH_MSG_USERAUTH_INFO_REQUEST,
         info_request({{"Password: ", false}, {"Code: ", false}}),
         "An error occurred during key exchange keyboard-interactive: the server asks 2 prompt(s) \"Password: \" "
         "(hidden), \"Code: \" (hidden); only one hidden password prompt is answered"},
        {"a shown prompt", SSH_AUTH_KBDINT, SSH_MSG_USERAUTH_INFO_REQUEST, info_request({{"User\x1b[1m: ", true}}),
         "An error occurred during key exchange keyboard-interactive: the server asks 1 prompt(s) \"User?[1m: \" "
         "(shown); only one hidden password prompt is answered"},
        {"malformed prompts", SSH_AUTH_KBDINT, SSH_MSG_USERAUTH_INFO_REQUEST,
         sstr("n") + sstr("i") + sstr("") + be32(0x80000000),
         "An error occurred during key exchange keyboard-interactive: the server's request is "
         "malformed"},
        {"keyboard-interactive rejected", SSH_AUTH_KBDINT, SSH_MSG_USERAUTH_FAILURE, sstr("password") + '\0',
         "An error occurred during key exchange expected pass auth"},
        {"password rejected", SSH_AUTH_PASSWORD, SSH_MSG_USERAUTH_FAILURE, sstr("password,publickey") + '\0',
         "Incorrect password - exhausted auth"},
        {"key rejected, nothing else", SSH_AUTH_PUBLICKEY, SSH_MSG_USERAUTH_FAILURE, sstr("publickey") + '\0',
         "An error occurred during key exchange exhausted auth"},
        {"password expired", SSH_AUTH_PASSWORD, SSH_MSG_USERAUTH_INFO_REQUEST, sstr("Change it") + sstr(""),
         "Incorrect password - the server asks for a new password, which is not supported"},
        {"KEXINIT during authentication", SSH_AUTH_PASSWORD, SSH_MSG_KEXINIT, std::string(16, '\0'),
         "An error occurred during key exchange no more auth options (message type 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Authenticating a(c.method);
        a.peer.send(a.s, c.type, c.body);
        EXPECT_TRUE(ssh_session_failed(a.s));
        EXPECT_EQ(ssh_session_error(a.s).code, SSH_ERR_KEX_OR_AUTH);
        EXPECT_EQ(ssh_session_error(a.s).message, c.error);
        EXPECT_FALSE(a.logged_password());
    }
    {  // A key rejected falls back to the password when the server lists it; the banner is logged.
        Authenticating a(SSH_AUTH_PUBLICKEY);
        // The banner mixes CRLF and LF endings and carries an escape byte. It must come out as two
        // log lines with the escape turned into "?", and the final newline must not add an empty
        // third line.
        a.peer.send(a.s, SSH_MSG_USERAUTH_BANNER, sstr("Authorized use only\r\n\x1b[2Jsecond line\n") + sstr(""));
        a.peer.send(a.s, SSH_MSG_USERAUTH_FAILURE, sstr("publickey,password") + '\0');
        auto sent = a.peer.received(a.s);
        ASSERT_EQ(sent.size(), 1u);
        // The null byte between the method name and the password says that this is a login and not
        // a password change.
        EXPECT_EQ(sent[0].body, sstr("alice") + sstr("ssh-connection") + sstr("password") + '\0' + sstr("pa55-word"));
        EXPECT_EQ(a.peer.packet_sizes.back() % SSH_PASSWORD_PADDING, 0u);
        EXPECT_EQ(a.log, (std::vector<std::string>{"101 Authorized use only", "101 ?[2Jsecond line"}));
        // Success wipes the password and opens the session channel.
        a.peer.send(a.s, SSH_MSG_USERAUTH_SUCCESS);
        EXPECT_TRUE(a.s.password.empty());
        EXPECT_EQ(a.s.state, SSH_ST_CONNECTED);
        sent = a.peer.received(a.s);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, SSH_MSG_CHANNEL_OPEN);
        // After the channel type come our channel number 0, the receive window and the largest
        // packet accepted, 32768 bytes.
        EXPECT_EQ(sent[0].body, sstr("session") + be32(0) + be32(SSH_CHAN_WINDOW) + be32(32768));
    }
}

}  // namespace
