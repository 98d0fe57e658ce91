// A script run as root names a file through folders that another local user can change: a link among the folders
// of the path is followed only where no other account can have put it, for a read, a copy, a rename and a delete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/linked_folder.h"
#include "support/local_neighbour.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::run_tarvoftp;
using testsupport::file_exists;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const std::string ROOT_ONLY_TEXT = "root only";

TEST(RunnerLinks, ALinkOnTheWayIsFollowedOnlyWhereNoOtherAccountCanHavePutIt) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string secret = dir / "secret";
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    // The user's own folder, with the user's link and one of root's that the user could have renamed in.
    ASSERT_EQ(mkdir((dir / "user").c_str(), 0755), 0);
    ASSERT_EQ(chown((dir / "user").c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(testsupport::wait_child(
                  testsupport::as_other_user([&] { return symlink(secret.c_str(), (dir / "user/theirs").c_str()); })),
              0);
    ASSERT_EQ(symlink(secret.c_str(), (dir / "user/roots").c_str()), 0);
    // Root's folder: links of root's, one of them leading through the user's folder.
    ASSERT_EQ(mkdir((dir / "root").c_str(), 0755), 0);
    ASSERT_EQ(symlink(secret.c_str(), (dir / "root/ok").c_str()), 0);
    ASSERT_EQ(symlink("ok", (dir / "root/chain").c_str()), 0);
    ASSERT_EQ(symlink((dir / "user/roots").c_str(), (dir / "root/through_user").c_str()), 0);
    // A sticky folder that everyone writes: root's link stays root's, the user's may be anything.
    ASSERT_EQ(mkdir((dir / "sticky").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(symlink(secret.c_str(), (dir / "sticky/ok").c_str()), 0);
    ASSERT_EQ(testsupport::wait_child(
                  testsupport::as_other_user([&] { return symlink(secret.c_str(), (dir / "sticky/theirs").c_str()); })),
              0);
    // Root's folder that the user may write through its access-control list.
    ASSERT_EQ(mkdir((dir / "acl").c_str(), 0755), 0);
    ASSERT_EQ(symlink(secret.c_str(), (dir / "acl/roots").c_str()), 0);
    ASSERT_EQ(
        testsupport::set_posix_acl(dir / "acl", {{1, 7, 0}, {2, 7, user.uid}, {4, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}}),
        0);

    struct PathShape {
        const char* folder;  // the link that stands for a folder of the path
        bool followed;
    };
    const PathShape shapes[] = {{"user/theirs", false},   {"user/roots", false},        {"root/ok", true},
                                {"root/chain", true},     {"root/through_user", false}, {"sticky/ok", true},
                                {"sticky/theirs", false}, {"acl/roots", false}};
    for (const PathShape& c : shapes) {
        SCOPED_TRACE(c.folder);
        write_file(secret + "/secret.txt", ROOT_ONLY_TEXT);
        const std::string out = dir / "out";
        std::filesystem::remove_all(out);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const std::string path = dir / c.folder + "/secret.txt";
        // A read, a copy, a rename and the delete of the renamed file.
        write_file(dir / "job.fscr", "fileopen read, \"" + path + "\";\nfilereadline ~line;\nfileclose;\n" +
                                         "print \"[\", ~line, \"]\";\nftpcopylocal \"" + path + "\", \"" + out +
                                         "\";\nftprename local, \"" + path + "\", \"" + path + ".renamed\";\n" +
                                         "ftpdelete local, file, \"" + path + ".renamed\";\n");
        auto r =
            run_tarvoftp({"-script", dir / "job.fscr", "-nocolor"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
        EXPECT_EQ(contains(r.out, "[" + ROOT_ONLY_TEXT + "]"), c.followed) << r.out;
        EXPECT_EQ(file_exists(out + "/secret.txt"), c.followed) << r.out;
        EXPECT_EQ(file_exists(secret + "/secret.txt"), !c.followed) << r.out;
        EXPECT_FALSE(file_exists(secret + "/secret.txt.renamed")) << r.out;
        EXPECT_EQ(r.status, c.followed ? 0 : 1) << r.out;
    }
}

// The script file and the log file named on the command line follow the same rule, and a refusal says why.
TEST(RunnerLinks, ScriptAndLogFilesThroughAnotherAccountsFolderAreRefused) {
    TempDir dir, places;
    write_file(dir / "job.fscr", "print \"ran\";\n");
    const testsupport::LinkedFolder linked = testsupport::link_folder_twice(places.path(), dir.path());
    if (!linked.made) GTEST_SKIP() << "a folder of another account needs root to make";
    const std::string data = "TARVO_DATA_DIR=" + dir / "data";
    auto r = run_tarvoftp({"-script", linked.theirs + "/job.fscr", "-nocolor"}, dir.path(), {data});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        contains(r.out, "Error: Could not open script file " + linked.theirs + "/job.fscr: " + linked.refusal()))
        << r.out;
    r = run_tarvoftp({"-script", linked.roots + "/job.fscr", "-log", linked.theirs + "/run.log", "-nocolor"},
                     dir.path(), {data});
    EXPECT_TRUE(contains(r.out + r.err,
                         "Error: Could not open log file " + linked.theirs + "/run.log (" + linked.refusal() + ")"))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ran")) << r.out;
    EXPECT_FALSE(file_exists(dir / "run.log"));
    r = run_tarvoftp({"-script", linked.roots + "/job.fscr", "-log", linked.roots + "/run.log", "-nocolor"}, dir.path(),
                     {data});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(file_exists(dir / "run.log"));
}

}  // namespace
