// SFTP transfers that run across many key re-exchanges, started by either side, against asyncssh: it re-keys each
// time it has sent 2 MB and goes on sending channel data (file data, replies, window adjusts) during every exchange
// until its NEWKEYS.
#include "engine/sftp/ssh_socket_transport.h"
#include "sftp_fixture.h"

namespace {

using namespace sftptest;

TEST(SftpRekeyPeer, UploadAndDownloadGoOnAcrossReKeysEitherSideStarts) {
    peers::AsyncsshOptions o;
    o.rekey_bytes = 2 * 1024 * 1024;
    auto server = peers::start_asyncssh(o);
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    const std::string local = dir / "local.bin", remote = dir / "remote.bin", back = dir / "back.bin";
    const std::string data = pattern_bytes(24 * 1024 * 1024, 71);
    write_file(local, data);

    SftpClient c(60000);
    ASSERT_EQ(c.login(server->port(), peers::test_user().name, peers::test_user().password), 0) << c.log.all();
    // The client re-keys after 3 MB (sent or received) in place of its usual gigabyte: an upload, of which the server
    // sends little, re-keys by the client's count, a download mostly by the server's.
    ssh::SshSession* session = ssh_socket_session(c.client->control);
    ASSERT_NE(session, nullptr);
    session->options.rekey_limit = 3 * 1024 * 1024;
    EXPECT_EQ(c.upload(local, remote), 0) << c.log.all().substr(0, 20000) << server->log();
    EXPECT_TRUE(read_file(remote) == data) << "the uploaded file differs";
    const int upload_rekeys = session->rekeys;
    EXPECT_GE(upload_rekeys, 4) << "24 MB sent under a limit of 3 MB";
    EXPECT_EQ(c.download(remote, back), 0) << c.log.all().substr(0, 20000) << server->log();
    EXPECT_TRUE(read_file(back) == data) << "the downloaded file differs";
    EXPECT_EQ(c.count("key exchange"), 0) << c.log.all().substr(0, 20000);
    EXPECT_GE(session->rekeys - upload_rekeys, 4) << "24 MB received under limits of 2 and 3 MB";
}

}  // namespace
