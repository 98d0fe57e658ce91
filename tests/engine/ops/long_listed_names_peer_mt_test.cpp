// A server whose file names may be longer than this machine's (one on another system) lists a name of 300 bytes
// among the files a pattern or a folder download fetches: that name is skipped with a warning naming it, and the
// rest arrives, over FTP and SFTP alike. The servers (pyftpdlib, asyncssh) show a file of theirs under that name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/ops/op_handlers.h"
#include "peers/ftp_servers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/file_tree.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;
using testsupport::file_exists;
using testsupport::read_file;

const std::string LONG_NAME = std::string(296, 'l') + ".txt";

struct LongNameCase {
    const char* label;
    bool sftp;
    bool folder;  // a folder download, else a pattern download
};

class LongListedName : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongListedName, IsSkippedWithAWarningAndTheRestArrives) {
    const LongNameCase& c = GetParam();
    const peers::TestUser& user = peers::test_user();
    ASSERT_TRUE(user.ok()) << user.error;
    const std::string listed_as = "long.txt=" + LONG_NAME;
    testsupport::TempDir served;
    std::unique_ptr<peers::FtpServer> ftp;
    std::unique_ptr<peers::SshServer> ssh;
    std::string remote, disk;  // the remote folder as the client names it, and on this machine's disk
    if (c.sftp) {
        peers::AsyncsshOptions o;
        o.listed_as = listed_as;
        ssh = peers::start_asyncssh(o);
        ASSERT_TRUE(ssh->ok()) << ssh->error();
        remote = disk = served.path();
    } else {
        peers::FtpOptions o;
        o.demo_tree = false;
        o.listed_as = listed_as;
        ftp = peers::start_pyftpdlib(o);
        ASSERT_TRUE(ftp->ok()) << ftp->error();
        remote = "/";
        disk = ftp->root();
    }
    // The long name comes first in the folder and in the name order; files and a folder follow it.
    ASSERT_TRUE(testsupport::make_tree(
        disk, {{"d/long.txt", "long\n"}, {"d/ok.txt", "ok\n"}, {"d/zz.txt", "zz\n"}, {"d/sub/in.txt", "in\n"}}));
    ASSERT_TRUE(peers::give_to_test_user(disk + "/d"));

    enginetest::EngineHost host;
    const std::string local = host.files.path();
    ASSERT_EQ(host.run([&] {
        return ftp ? op_connect(host.ctx, PROTO_FTP, ftp->host(), ftp->port(), ftp->user(), ftp->password(), "")
                   : op_connect(host.ctx, PROTO_SFTP, ssh->host(), ssh->port(), user.name, user.password, "");
    }),
              0)
        << host.log.all();
    const std::string folder = c.folder ? remote : (remote == "/" ? "/d" : remote + "/d");
    ASSERT_EQ(host.run([&] { return op_set_remote_path(host.ctx, folder); }), 0) << host.log.all();
    const int status = host.run([&] {
        return c.folder ? op_download_plain(host.ctx, true, "d", "") : op_download_plain(host.ctx, false, "*.txt", "");
    });
    EXPECT_EQ(status, 0) << host.log.all();
    const std::string into = c.folder ? local + "/d" : local;
    EXPECT_EQ(read_file(into + "/ok.txt"), "ok\n") << host.log.all();
    EXPECT_EQ(read_file(into + "/zz.txt"), "zz\n") << host.log.all();
    if (c.folder) {
        EXPECT_EQ(read_file(into + "/sub/in.txt"), "in\n") << host.log.all();
    }
    EXPECT_TRUE(host.log.has(LOG_WARNING, "WARNING: Skipping the listed name \"" + LONG_NAME +
                                              "\": it is longer than the 255 bytes a local file name may have"))
        << host.log.all();
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(into)) files += e.is_regular_file();
    EXPECT_EQ(files, c.folder ? 3u : 2u) << "no partial or temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, LongListedName,
    testing::Values(LongNameCase{"FtpPattern", false, false}, LongNameCase{"FtpFolder", false, true},
                    LongNameCase{"SftpPattern", true, false}, LongNameCase{"SftpFolder", true, true}),
    [](const testing::TestParamInfo<LongNameCase>& param) { return std::string(param.param.label); });

}  // namespace
