// A server whose file names may be longer than this machine's (one on another system) lists a name of 300 bytes
// among the files a pattern download, a folder download or a synchronisation run from the server fetches: that name
// is skipped with a warning naming it before anything of it moves, and the rest arrives, over FTP and SFTP alike.
// The servers (pyftpdlib, asyncssh) show a file of theirs under that name.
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

enum class Fetch { Pattern, Folder, Sync };

struct LongNameCase {
    const char* label;
    bool sftp;
    Fetch fetch;  // a pattern download of d's files, a download of the folder d, or a run from d into d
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
    const bool whole = c.fetch != Fetch::Pattern;  // d's folder arrives too
    const std::string remote_d = remote == "/" ? "/d" : remote + "/d";
    const std::string folder = c.fetch == Fetch::Folder ? remote : remote_d;
    ASSERT_EQ(host.run([&] { return op_set_remote_path(host.ctx, folder); }), 0) << host.log.all();
    const std::string into = whole ? local + "/d" : local;
    if (c.fetch == Fetch::Sync) {
        std::filesystem::create_directories(into);
        SyncOptions& o = eng_sync_options(host.ctx);
        o.source_is_local = 0;
        o.dest_is_local = 1;
        o.direction = SYNC_DIR_REMOTE_TO_LOCAL;
        o.source_root = remote_d;
        o.dest_root = into;
        o.compare_mode = CMP_BY_SIZE;
        o.sync_flag = 0;
        o.source_rule_mode = RULE_INCLUDE_ALL;
        o.dest_rule_mode = RULE_PRESERVE_ALL;
    }
    const int status = host.run([&] {
        switch (c.fetch) {
            case Fetch::Pattern: return op_download_plain(host.ctx, false, "*.txt", "");
            case Fetch::Folder: return op_download_plain(host.ctx, true, "d", "");
            case Fetch::Sync: return op_sync_run_plain(host.ctx);
        }
        return -1;
    });
    EXPECT_EQ(status, 0) << host.log.all();
    EXPECT_EQ(read_file(into + "/ok.txt"), "ok\n") << host.log.all();
    EXPECT_EQ(read_file(into + "/zz.txt"), "zz\n") << host.log.all();
    if (whole) {
        EXPECT_EQ(read_file(into + "/sub/in.txt"), "in\n") << host.log.all();
    }
    EXPECT_TRUE(host.log.has(LOG_WARNING, "WARNING: Skipping the listed name \"" + LONG_NAME +
                                              "\": it is longer than the 255 bytes a local file name may have"))
        << host.log.all();
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(into)) files += e.is_regular_file();
    EXPECT_EQ(files, whole ? 3u : 2u) << "no partial or temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, LongListedName,
    testing::Values(LongNameCase{"FtpPattern", false, Fetch::Pattern}, LongNameCase{"FtpFolder", false, Fetch::Folder},
                    LongNameCase{"FtpSync", false, Fetch::Sync}, LongNameCase{"SftpPattern", true, Fetch::Pattern},
                    LongNameCase{"SftpFolder", true, Fetch::Folder}, LongNameCase{"SftpSync", true, Fetch::Sync}),
    [](const testing::TestParamInfo<LongNameCase>& param) { return std::string(param.param.label); });

}  // namespace
