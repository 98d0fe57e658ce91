// A script run as root names a file through folders that another local user can change: a link among the folders
// of the path is followed only where no other account can have put it, for a read, a copy, a rename and a delete,
// and for a local folder made, set as the current one and listed.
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

// A folder only root may enter, and beside it the links of make_link_shapes leading to it.
class RunnerLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
        ASSERT_EQ(testsupport::make_link_shapes(dir.path(), secret), 0);
    }

    TempDir dir;
    const std::string secret = dir / "secret";
};

TEST_F(RunnerLinks, ALinkOnTheWayIsFollowedOnlyWhereNoOtherAccountCanHavePutIt) {
    for (const testsupport::LinkShape& c : testsupport::link_shapes()) {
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
        // A refusal says which link and why, after the line each command logs.
        if (!c.followed) {
            for (const std::string& line :
                 {"ERROR: Could not open file " + path + ": ", "ERROR: Could not rename local item " + path + " to ",
                  "ERROR: Could not delete " + path + ".renamed: "})
                EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
            EXPECT_TRUE(contains(r.out, "is a symbolic link")) << r.out;
        }
    }
}

// The same shapes for a local folder made, set as the current one and listed.
TEST_F(RunnerLinks, ALocalFolderIsMadeSetAndListedOnlyThroughALinkTheRuleFollows) {
    write_file(secret + "/secret.txt", ROOT_ONLY_TEXT);
    for (const testsupport::LinkShape& c : testsupport::link_shapes()) {
        SCOPED_TRACE(c.folder);
        std::filesystem::remove_all(secret + "/made");
        const std::string path = dir / c.folder;
        const std::string listed = dir / "listed.txt";
        write_file(dir / "job.fscr", "ftpmakefolder local, \"" + path + "/made/deeper\";\n" + "ftpsetpath local, \"" +
                                         path + "\";\nftpgetlist local, @files;\n" + "ftpsavelist @files, \"" + listed +
                                         "\";\n");
        auto r =
            run_tarvoftp({"-script", dir / "job.fscr", "-nocolor"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
        EXPECT_EQ(file_exists(secret + "/made/deeper"), c.followed) << r.out;
        EXPECT_EQ(contains(r.out, "Local  path: " + path), c.followed) << r.out;
        // Refused, the current folder stays the one the run began in, which holds no secret.txt.
        EXPECT_EQ(contains(testsupport::read_file(listed), "secret.txt|0|9|"), c.followed) << r.out;
        if (!c.followed) {
            EXPECT_TRUE(contains(r.out, "ERROR: Could not create local folder " + path + "/made/deeper: ")) << r.out;
            EXPECT_TRUE(contains(r.out, "ERROR: Could not set local path to " + path + ": ")) << r.out;
            EXPECT_TRUE(contains(r.out, "is a symbolic link")) << r.out;
        }
        EXPECT_EQ(r.status, c.followed ? 0 : 1) << r.out;
    }
}

// Root's link, in a folder of root's, copied, moved or renamed into the test account's folder: from there the
// account could move it into a sticky folder, where the rule follows root's links. A copy or a move makes it the
// account's; a rename, which keeps the link itself, is refused with a line.
TEST_F(RunnerLinks, RootsLinkCopiedMovedOrRenamedIntoAnotherAccountsFolderIsNotRoots) {
    const peers::TestUser& user = peers::test_user();
    const std::string conf = dir / "conf", shared = dir / "user";  // "user": the account's folder of the shapes
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    write_file(secret + "/secret.txt", ROOT_ONLY_TEXT);
    for (const char* name : {"copied", "moved", "renamed"})
        ASSERT_EQ(symlink((secret + "/secret.txt").c_str(), (conf + "/" + name).c_str()), 0);
    write_file(dir / "job.fscr", "ftpcopylocal \"" + conf + "/c*\", \"" + shared + "\";\nftpmovelocal \"" + conf +
                                     "/moved\", \"" + shared + "\";\nftprename local, \"" + conf + "/renamed\", \"" +
                                     shared + "/renamed\";\n");
    auto r = run_tarvoftp({"-script", dir / "job.fscr", "-nocolor"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* name : {"copied", "moved"}) {
        struct stat st {};
        ASSERT_EQ(lstat((shared + "/" + name).c_str(), &st), 0) << name << "\n" << r.out;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        EXPECT_EQ(st.st_uid, user.uid) << name;
    }
    EXPECT_FALSE(file_exists(conf + "/moved"));
    EXPECT_TRUE(contains(r.out, "ERROR: Could not rename local item " + conf + "/renamed to " + shared +
                                    "/renamed: " + conf +
                                    "/renamed: it is a symbolic link of this account's, and other accounts can change "
                                    "the folder it would be renamed into"))
        << r.out;
    struct stat st {};
    EXPECT_NE(lstat((shared + "/renamed").c_str(), &st), 0);
}

// The script file and the log file named on the command line follow the same rule, and a refusal says why.
TEST_F(RunnerLinks, ScriptAndLogFilesThroughAnotherAccountsFolderAreRefused) {
    TempDir places;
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
