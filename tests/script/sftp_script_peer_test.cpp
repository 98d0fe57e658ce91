// Scripts over SFTP, end to end: the same commands as over FTP against sshd (internal-sftp), a key
// login (pkeyload) against dropbear, and a connect through an HTTP proxy (proxyhttp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/http_proxy.h"
#include "peers/ssh_servers.h"
#include "script/keywords.h"
#include "tests/engine/sftp/sftp_fixture.h"
#include "tests/script/engine_run.h"

namespace {

using scripttest::EngineRun;
using namespace sftptest;

// Adds the quotes without escaping anything, so the text must not contain a quote itself.
std::string q(const std::string& text) { return "\"" + text + "\""; }

// The result ends with its own semicolon and newline, so the rest of a script can be appended to
// it directly.
std::string connect_line(int port, const peers::TestUser& u) {
    return "ftpconnectssh \"127.0.0.1\", " + std::to_string(port) + ", " + q(u.name) + ", " + q(u.password) + ";\n";
}

// The commands build on one another, so their order matters: the list is taken while a.txt is
// still in the remote folder, the rename then moves it into made, and the later "*.txt" download
// finds only b.txt. The deletions come last, after what they remove has been fetched back.
TEST(SftpScript, EveryTransferCommandOverSftp) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    const std::string remote = sshtest::test_user_folder(dir, "remote");
    const std::string local = dir / "local";
    ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    write_file(local + "/a.txt", "alpha\n");
    write_file(local + "/b.txt", "bravo\n");
    ASSERT_EQ(::mkdir((local + "/tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((local + "/tree/sub").c_str(), 0755), 0);
    // The file lies two folders deep, so the folder transfers have to recurse, and 100000 bytes
    // are more than one SFTP write usually carries.
    write_file(local + "/tree/sub/deep.bin", pattern_bytes(100000, 4));
    EngineRun r(local);
    const std::string script = connect_line(server->port(), u) + "ftpsetpath remote, " + q(remote) +
                               ";\n"
                               "ftpmakefolder remote, \"made\";\n"
                               "ftpupload file, \"*.txt\";\n"
                               "ftpupload folder, \"tree\";\n"
                               "ftpgetlist remote, @files;\n"
                               "ftpsize ~sz, \"a.txt\";\n"
                               "ftpmodtime ~mt, \"a.txt\";\n"
                               "ftprename remote, \"a.txt\", \"made/a2.txt\";\n"
                               "ftpdownload file, \"made/a2.txt\", \"back.txt\";\n"
                               "ftpdownload folder, \"tree\", \"treecopy\";\n"
                               "ftpdownload file, \"*.txt\", \"first.txt\";\n"
                               "ftpdelete remote, file, \"b*\";\n"
                               "ftpdelete remote, folder, \"tree\";\n"
                               "ftpdisconnect;\n";
    ASSERT_TRUE(r.run(script)) << r.all();
    const std::string log = r.all();
    // Checked in addition to the result of run, which is also true when commands have failed, as
    // the next test shows.
    EXPECT_EQ(r.rt.error_count, 0) << log;
    EXPECT_TRUE(r.logged("Script Engine: Script execution complete")) << log;
    EXPECT_EQ(read_file(remote + "/made/a2.txt"), "alpha\n");
    EXPECT_EQ(read_file(local + "/back.txt"), "alpha\n");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes of binary data.
    EXPECT_TRUE(read_file(local + "/treecopy/sub/deep.bin") == read_file(local + "/tree/sub/deep.bin"));
    EXPECT_EQ(read_file(local + "/first.txt"), "bravo\n");
    EXPECT_FALSE(exists(remote + "/b.txt"));
    EXPECT_FALSE(exists(remote + "/tree"));
    // "alpha" and its newline make 6 bytes.
    EXPECT_EQ(r.var("~sz"), "6");
    // The time differs from run to run, so only the length of its text can be fixed here.
    EXPECT_EQ(r.var("~mt").size(), 14u);
    // The list keeps what was there when ftpgetlist ran; the later rename and deletions do not
    // change it.
    EXPECT_EQ(r.list("@files").count, 4) << log;  // made, a.txt, b.txt, tree
    // The connect line carries the password in plain text, so a log that repeated the command as
    // written would contain it.
    EXPECT_EQ(log.find(u.password), std::string::npos) << "the password reached the log";
}

// sshd has no hash extension: a verified transfer moves the file and then fails, saying why.
TEST(SftpScript, VerifiedTransferAgainstAServerWithoutHashes) {
    const peers::TestUser& u = peers::test_user();
    ASSERT_TRUE(u.ok()) << u.error;
    auto server = peers::start_sshd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    const std::string remote = sshtest::test_user_folder(dir, "remote");
    write_file(dir / "a.txt", "alpha\n");
    EngineRun r(dir.path());
    const std::string script = connect_line(server->port(), u) + "ftpsetpath remote, " + q(remote) +
                               ";\n"
                               "ftpuploadv bymd5, file, \"a.txt\";\n"
                               "ftpdownloadv bycrc, file, \"a.txt\", \"b.txt\";\n"
                               "ftpdisconnect;\n";
    // The run still succeeds: a failed verification is counted and the script goes on, so the
    // download can use the a.txt that the upload left on the server.
    ASSERT_TRUE(r.run(script)) << r.all();
    EXPECT_TRUE(r.logged("Remote server does not support MD5 hash verification")) << r.all();
    EXPECT_TRUE(r.logged("Remote server does not support CRC32 hash verification")) << r.all();
    // One for each verified transfer; connecting, setting the path and disconnecting must add
    // none.
    EXPECT_EQ(r.rt.error_count, 2) << r.all();
    EXPECT_EQ(r.all().find("hash matching was successful"), std::string::npos) << r.all();
}

TEST(SftpScript, KeyLoginAndProxy) {
    testsupport::TempDir dir;
    const peers::TestUser& ku = peers::ssh_key_user();
    ASSERT_TRUE(ku.ok()) << ku.error;
    // The passphrase given here has to match the one in the script's pkeyload line, and the public
    // half is what the server is told to accept below.
    peers::SshKeyFiles key = peers::make_ssh_key(dir.path(), "id", "ecdsa", true, "key pass");
    ASSERT_TRUE(key.ok()) << key.error;
    peers::DropbearOptions o;
    o.authorized_keys = {key.public_line};
    auto dropbear = peers::start_dropbear(o);
    ASSERT_TRUE(dropbear->ok()) << dropbear->error();
    peers::HttpProxyOptions po;
    // The port is known only once dropbear runs, so the server has to be started before the
    // proxy's options are filled in.
    po.connect_ports = {dropbear->port()};
    po.user = "scriptuser";
    po.password = "script-proxy-pw";
    auto proxy = peers::start_tinyproxy(po);
    ASSERT_TRUE(proxy->ok()) << proxy->error();
    EngineRun r(dir.path());
    // The key and the proxy are set up before ftpconnectssh, the command that makes use of both.
    const std::string script = "pkeyload " + q(key.private_file) +
                               ", \"key pass\";\n"
                               "proxyhttp \"127.0.0.1\", " +
                               std::to_string(proxy->port()) +
                               ", \"scriptuser\", \"script-proxy-pw\";\n"
                               "ftpconnectssh \"127.0.0.1\", " +
                               std::to_string(dropbear->port()) + ", " + q(ku.name) +
                               ", \"\";\n"
                               "ftpgetlist remote, @files;\n"
                               "ftpdisconnect;\n";
    ASSERT_TRUE(r.run(script)) << r.all();
    const std::string log = r.all();
    EXPECT_EQ(r.rt.error_count, 0) << log;
    EXPECT_EQ(log.find("script-proxy-pw"), std::string::npos) << "the proxy password reached the log";
    EXPECT_EQ(log.find("key pass"), std::string::npos) << "the passphrase reached the log";
}

}  // namespace
