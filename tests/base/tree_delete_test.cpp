/*
 * Runs path_delete_entries against real files, folders and links in a temporary folder, then
 * checks what is left on disk. The helpers build the trees and list only their top paths; finding
 * what lies below is left to the delete. A result of 0 stands for success and 1 for a failure,
 * whose reason is looked up in the error text.
 */
#include "base/tree_delete.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

using namespace engine;
using testsupport::file_exists;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// Uses lstat, which looks at a link itself, so a link whose target is missing still counts as
// existing.
bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void add(FileEntryList& list, const std::string& path, int type) {
    FileEntry* e = list_append_entry(list);
    e->full_path = path;
    e->type = type;
}

// A folder with a file to delete and a log file that the keep pattern "*.LOG" protects.
std::string make_keep_fixture(const TempDir& dir, TextItemList& keep) {
    std::string f = dir / "f";
    make_dir(f);
    write_file(f + "/x.txt", "x");
    write_file(f + "/run.log", "l");
    // The pattern is in capitals and the file is run.log, so it protects the file only if case is
    // ignored.
    textitem_append(keep)->text = "*.LOG";
    return f;
}

}  // namespace

TEST(TreeDelete, RemovesNestedTreesDepthFirst) {
    TempDir dir;
    std::string root = dir / "root";
    make_dir(root);
    write_file(root + "/a.txt", "a");
    make_dir(root + "/sub");
    write_file(root + "/sub/b.txt", "b");
    make_dir(root + "/sub/deeper");
    write_file(root + "/sub/deeper/c", "c");
    make_dir(root + "/empty");
    make_dir(dir / "lonely");
    write_file(dir / "single.txt", "s");
    write_file(dir / "bystander.txt", "stays");

    FileEntryList list;
    add(list, root, ENTRY_FOLDER);
    add(list, dir / "lonely", ENTRY_FOLDER);
    add(list, dir / "single.txt", ENTRY_FILE);
    std::string error;
    EXPECT_EQ(path_delete_entries(list, nullptr, &error), 0) << error;
    // A folder can be removed only once it is empty, so root being gone proves that sub, deeper
    // and empty went first.
    EXPECT_FALSE(exists_no_follow(root));
    EXPECT_FALSE(exists_no_follow(dir / "lonely"));
    EXPECT_FALSE(exists_no_follow(dir / "single.txt"));
    EXPECT_TRUE(file_exists(dir / "bystander.txt"));
    EXPECT_EQ(list.count, 3);  // the caller's list is left as it was
}

TEST(TreeDelete, NeverFollowsALink) {
    TempDir dir;
    std::string outside = dir / "outside";
    make_dir(outside);
    write_file(outside + "/precious.txt", "keep me");
    std::string tree = dir / "tree";
    make_dir(tree);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    // The target does not exist, so stat would fail here, yet the link itself must go or tree
    // cannot be removed.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dir / "toplink").c_str()), 0);

    FileEntryList list;
    add(list, tree, ENTRY_FOLDER);
    add(list, dir / "toplink", ENTRY_FOLDER);  // listed as a folder by a caller that used stat
    std::string error;
    EXPECT_EQ(path_delete_entries(list, nullptr, &error), 0) << error;
    EXPECT_FALSE(exists_no_follow(tree));
    EXPECT_FALSE(exists_no_follow(dir / "toplink"));
    EXPECT_TRUE(file_exists(outside + "/precious.txt"));
}

TEST(TreeDelete, FailuresAreReported) {
    TempDir dir;
    FileEntryList list;
    add(list, dir / "missing.txt", ENTRY_FILE);
    std::string error;
    EXPECT_EQ(path_delete_entries(list, nullptr, &error), 1);
    EXPECT_NE(error.find(dir / "missing.txt"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos);

    FileEntryList folders;
    add(folders, dir / "missing-folder", ENTRY_FOLDER);
    // error still holds the first call's text, but that names missing.txt, so a match on
    // missing-folder must come from this call.
    EXPECT_EQ(path_delete_entries(folders, nullptr, &error), 1);
    EXPECT_NE(error.find("missing-folder"), std::string::npos);
}

// A stop asked before the delete runs ends it as a failure that says so, with nothing deleted.
TEST(TreeDelete, AStopEndsTheDeleteBeforeItsFirstEntry) {
    TempDir dir;
    TextItemList keep;
    std::string f = make_keep_fixture(dir, keep);
    // Starting the counter at 1 makes the descriptor readable at once, so the stop is already
    // pending when the delete begins.
    const int event = ::eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(event, 0);
    const StopRequest stop{event};
    FileEntryList list;
    add(list, f, ENTRY_FOLDER);
    std::string error;
    EXPECT_EQ(path_delete_entries(list, nullptr, &error, &stop), 1);
    EXPECT_NE(error.find(std::strerror(ECANCELED)), std::string::npos) << error;
    EXPECT_TRUE(file_exists(f + "/x.txt"));
    ::close(event);
}

TEST(TreeDelete, KeptNamesStayAndTheirFolderWithThem) {
    TempDir dir;
    TextItemList keep;
    std::string f = make_keep_fixture(dir, keep);
    FileEntryList list;
    add(list, f, ENTRY_FOLDER);
    std::string error;
    EXPECT_EQ(path_delete_entries(list, &keep, &error), 1);  // the folder is not empty
    EXPECT_FALSE(exists_no_follow(f + "/x.txt"));
    EXPECT_TRUE(file_exists(f + "/run.log"));
    EXPECT_NE(error.find("Cannot remove folder"), std::string::npos);
}

// An innermost file that cannot be deleted stops the run; what was deleted stays deleted and
// the folders above stay. Runs as an unprivileged user (a forked child drops to "nobody" when
// the tests run as root, where permissions would not stop the deletion).
TEST(TreeDelete, UndeletableFileStopsWithFailure) {
    TempDir dir;
    std::string tree = dir / "tree";
    make_dir(tree);
    make_dir(tree + "/locked");
    write_file(tree + "/locked/inner.txt", "i");
    write_file(tree + "/other.txt", "o");
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    if (root) {
        // After the child drops to nobody it must still pass through the temporary folder to reach
        // tree.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        // tree and other.txt go to nobody, but locked stays with root at mode 0755: the child can
        // list it and cannot unlink inner.txt.
        ASSERT_EQ(::chown(tree.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown((tree + "/other.txt").c_str(), nobody, nobody), 0);
    } else {
        // Unlinking needs write permission on the folder, not on the file; 0555 takes that away
        // but still lets inner.txt be found.
        ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0555), 0);
    }

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 99 sets a failed drop apart from a failed check.
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(99);
        FileEntryList list;
        add(list, tree, ENTRY_FOLDER);
        std::string error;
        int rc = path_delete_entries(list, nullptr, &error);
        // Both the file and the cause must be in the text. The child ends with _exit, which skips
        // destructors, so dir is not cleaned up under the parent.
        bool named =
            error.find("inner.txt") != std::string::npos && error.find("Permission denied") != std::string::npos;
        ::_exit(rc == 1 && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(file_exists(tree + "/locked/inner.txt"));
    EXPECT_TRUE(exists_no_follow(tree + "/locked"));
    EXPECT_TRUE(exists_no_follow(tree));
    // Gives write permission back so that inner.txt can be deleted again.
    if (!root) ::chmod((tree + "/locked").c_str(), 0755);
}
