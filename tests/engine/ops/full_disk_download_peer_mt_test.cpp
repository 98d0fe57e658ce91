// A download into a disk that fills up fails with the system's reason and says what it leaves: what arrived stays
// in the partial file for a later download to resume, and a partial file that holds nothing is removed. Over FTP and
// SFTP alike, into a small file system of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "engine/ops/op_handlers.h"
#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "support/small_disk.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;

struct FullDiskCase {
    const char* label;
    bool sftp;
    bool room;  // the disk has room for a part of the file, else for nothing
};

class FullDiskDownload : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskDownload, SaysWhyAndWhatIsLeft) {
    const FullDiskCase& c = GetParam();
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.ok()) GTEST_SKIP() << "needs the right to mount a small file system (root)";
    if (!c.room) disk.fill();
    const peers::TestUser& user = peers::test_user();
    ASSERT_TRUE(user.ok()) << user.error;
    const std::string data(3 << 20, 'd');
    testsupport::TempDir served;
    std::unique_ptr<peers::FtpServer> ftp;
    std::unique_ptr<peers::SshServer> ssh;
    std::string remote;  // the file as the client names it
    if (c.sftp) {
        ssh = peers::start_asyncssh();
        ASSERT_TRUE(ssh->ok()) << ssh->error();
        testsupport::write_file(served / "big.bin", data);
        remote = served / "big.bin";
    } else {
        peers::FtpOptions o;
        o.demo_tree = false;
        ftp = peers::start_pyftpdlib(o);
        ASSERT_TRUE(ftp->ok()) << ftp->error();
        testsupport::write_file(ftp->root() + "/big.bin", data);
        remote = "/big.bin";
    }
    ASSERT_TRUE(peers::give_to_test_user(c.sftp ? served.path() : ftp->root() + "/big.bin"));

    enginetest::EngineHost host;
    ASSERT_EQ(host.run([&] {
        return ftp ? op_connect(host.ctx, PROTO_FTP, ftp->host(), ftp->port(), ftp->user(), ftp->password(), "")
                   : op_connect(host.ctx, PROTO_SFTP, ssh->host(), ssh->port(), user.name, user.password, "");
    }),
              0)
        << host.log.all();
    const std::string target = disk.path() + "/big.bin", partial = disk.path() + "/.big.bin.part";
    EXPECT_EQ(host.run([&] { return op_download_plain(host.ctx, false, remote, target); }), 1) << host.log.all();
    EXPECT_TRUE(host.log.has(LOG_ERROR, "ERROR: Could not write local file " + partial + ": No space left on device"))
        << host.log.all();
    EXPECT_FALSE(testsupport::file_exists(target));
    struct stat st {};
    if (c.room) {
        ASSERT_EQ(::stat(partial.c_str(), &st), 0) << host.log.all();
        EXPECT_GT(st.st_size, 0);
        EXPECT_TRUE(testsupport::read_file(partial) == data.substr(0, static_cast<std::size_t>(st.st_size)));
        EXPECT_TRUE(host.log.has(LOG_INFO, "What arrived is kept in " + partial + " (" + std::to_string(st.st_size) +
                                               " bytes) for a later download to resume"))
            << host.log.all();
    } else {
        EXPECT_NE(::lstat(partial.c_str(), &st), 0) << "an empty partial file is left";
        EXPECT_TRUE(host.log.has(LOG_INFO, "The partial file " + partial + " is removed")) << host.log.all();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, FullDiskDownload,
    testing::Values(FullDiskCase{"FtpPartArrived", false, true}, FullDiskCase{"FtpNothingArrived", false, false},
                    FullDiskCase{"SftpPartArrived", true, true}, FullDiskCase{"SftpNothingArrived", true, false}),
    [](const testing::TestParamInfo<FullDiskCase>& param) { return std::string(param.param.label); });

}  // namespace
