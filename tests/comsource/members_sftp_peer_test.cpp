// The transfer members over SFTP against OpenSSH's sshd (internal-sftp): log in with the password and with a
// passphrase-protected key, list, download and upload; a wrong password or passphrase fails the connect.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "automation_client.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

// Runs one sshd and one automation object per test. start() has to come first, as it creates the
// folders, the server and the object; the test then sets the credentials on `a`, and connect()
// logs in with whatever is set at that moment. Both ends of a transfer lie on the same disk, so
// tests verify it by reading the files directly. `local` and `remote` are built from `dir` and
// must stay declared after it; `a` comes last and is therefore destroyed before the server and the
// folders.
struct SftpSession {
    testsupport::TempDir data, dir;  // data: the recorded host keys; dir: the local and the remote folder
    std::string local = dir / "local", remote = dir / "remote";
    std::unique_ptr<peers::SshServer> server;
    Dispatch a;

    // The remote folder belongs to the test account and holds one file; sshd knows `keys`.
    void start(const std::vector<std::string>& keys = {}) {
        ::setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        const peers::TestUser& u = peers::test_user();
        // A failed ASSERT returns only from start(), not from the test, so callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(u.ok()) << u.error;
        // Others get only the execute bit: the test account can pass through to `remote` but
        // cannot list this folder.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(remote.c_str(), 0755), 0);
        testsupport::write_file(remote + "/served.txt", "from the server\n");
        // `remote` has mode 0755, so only its owner may write there; uploads need the test account
        // to own it.
        ASSERT_TRUE(peers::give_to_test_user(remote));
        peers::SshdOptions o;
        o.authorized_keys = keys;
        server = peers::start_sshd(o);
        ASSERT_TRUE(server->ok()) << server->error();
        a = create_automation();
        ASSERT_TRUE(a);
        a.put("ConsoleLog", Var::b(false));
        a.call("SetLogFile", {dir / "session.log"});
        a.put("Host", server->host());
        a.put("User", u.name);
    }
    bool connect() {
        a.call("FTPConnectSSH", {Var::u(static_cast<std::uint32_t>(server->port()))});
        return a.ok("IsFTPSuccess");
    }
    std::string log() const { return testsupport::read_file(dir / "session.log"); }
};

// Returns an empty vector when the member gives no list. The names are sorted because a server
// promises no order, and callers compare the whole vector.
std::vector<std::string> remote_names(const Dispatch& a) {
    Dispatch list(a.get("FTPGetList", {"remote"}).value.dispatch(), true);
    std::vector<std::string> out;
    if (!list) return out;
    for (const Dispatch& item : for_each(list)) out.push_back(item.get("Name").value.text());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SftpMembers, PasswordLoginListDownloadAndUpload) {
    SftpSession s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    Dispatch& a = s.a;
    // The wrong password goes first, so the login after it also shows that a refused connect
    // leaves the object usable.
    a.put("Pass", "not the password");
    EXPECT_FALSE(s.connect());
    a.put("Pass", peers::test_user().password);
    ASSERT_TRUE(s.connect()) << s.log();
    a.call("FTPSetPath", {"remote", s.remote});
    EXPECT_TRUE(a.ok("IsFTPSuccess")) << s.log();
    a.call("FTPSetPath", {"local", s.local});

    EXPECT_EQ(remote_names(a), std::vector<std::string>{"served.txt"});
    a.call("FTPDownload", {"file", "served.txt", "copy.txt"});
    EXPECT_TRUE(a.ok("IsFTPSuccess")) << s.log();
    EXPECT_EQ(testsupport::read_file(s.local + "/copy.txt"), "from the server\n");

    testsupport::write_file(s.local + "/up.txt", std::string(100000, 'u') + "\n");
    a.call("FTPUpload", {"file", "up.txt"});
    EXPECT_TRUE(a.ok("IsFTPSuccess")) << s.log();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100001
    // characters.
    EXPECT_TRUE(testsupport::read_file(s.remote + "/up.txt") == std::string(100000, 'u') + "\n");
    EXPECT_EQ(remote_names(a), (std::vector<std::string>{"served.txt", "up.txt"}));

    a.call("FTPDownload", {"file", "absent.txt"});
    EXPECT_FALSE(a.ok("IsFTPSuccess"));
    a.call("FTPDisconnect");
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_EQ(s.log().find(peers::test_user().password), std::string::npos) << "the password reached the log";
}

TEST(SftpMembers, KeyLoginWithAPassphrase) {
    testsupport::TempDir keys;
    peers::SshKeyFiles key = peers::make_ssh_key(keys.path(), "id", "ecdsa", true, "key secret");
    ASSERT_TRUE(key.ok()) << key.error;
    SftpSession s;
    // The public key has to exist before start(), which hands it to sshd as an authorized key.
    ASSERT_NO_FATAL_FAILURE(s.start({key.public_line}));
    Dispatch& a = s.a;
    a.put("Pass", "");
    // The wrong passphrase is judged by the connect that follows. The second PkeyLoad then
    // replaces this choice on the same object.
    a.call("PkeyLoad", {key.private_file, "wrong secret"});
    EXPECT_FALSE(s.connect());
    a.call("PkeyLoad", {key.private_file, "key secret"});
    ASSERT_TRUE(s.connect()) << s.log();
    a.call("FTPSetPath", {"remote", s.remote});
    a.call("FTPSetPath", {"local", s.local});
    EXPECT_EQ(remote_names(a), std::vector<std::string>{"served.txt"});
    // Without a third argument the file keeps its remote name in the local folder.
    a.call("FTPDownload", {"file", "served.txt"});
    EXPECT_EQ(testsupport::read_file(s.local + "/served.txt"), "from the server\n");
    a.call("FTPDisconnect");
    EXPECT_EQ(s.log().find("key secret"), std::string::npos) << "the passphrase reached the log";
}
