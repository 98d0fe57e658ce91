#include "base/sys_helpers.h"

#include "base/tree_copy.h"
#include "tests/support/local_neighbour.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace engine;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool exists_nofollow(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void set_mtime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t mtime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

// dir/tree: a.txt, sub/b.txt, sub/link -> outside folder (holding keep.txt)
void make_tree(const TempDir& dir) {
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    write_file(dir / "tree/a.txt", "alpha");
    write_file(dir / "tree/sub/b.txt", "beta");
    write_file(dir / "outside/keep.txt", "keep");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str()), 0);
    set_mtime(dir / "tree/a.txt", 1000000000);
    set_mtime(dir / "tree/sub", 1100000000);
}

TEST(ShellCopy, FileToNewPathExistingFileAndExistingFolder) {
    TempDir dir;
    write_file(dir / "src.txt", "new content");
    set_mtime(dir / "src.txt", 1200000000);
    std::string error;

    EXPECT_EQ(sys_shell_copy(dir / "src.txt", dir / "made/on/the/way/copy.txt", &error), 0) << error;
    EXPECT_EQ(read_file(dir / "made/on/the/way/copy.txt"), "new content");
    EXPECT_EQ(mtime(dir / "made/on/the/way/copy.txt"), 1200000000);

    write_file(dir / "old.txt", "old content that is longer");
    EXPECT_EQ(sys_shell_copy(dir / "src.txt", dir / "old.txt", &error), 0) << error;
    EXPECT_EQ(read_file(dir / "old.txt"), "new content");

    mkdir((dir / "into").c_str(), 0755);
    EXPECT_EQ(sys_shell_copy(dir / "src.txt", dir / "into", &error), 0) << error;
    EXPECT_EQ(read_file(dir / "into/src.txt"), "new content");
}

TEST(ShellCopy, FolderTreeKeepsLinksAndTimes) {
    TempDir dir;
    make_tree(dir);
    std::string error;
    EXPECT_EQ(sys_shell_copy(dir / "tree", dir / "copy", &error), 0) << error;
    EXPECT_EQ(read_file(dir / "copy/a.txt"), "alpha");
    EXPECT_EQ(read_file(dir / "copy/sub/b.txt"), "beta");
    EXPECT_EQ(mtime(dir / "copy/a.txt"), 1000000000);
    EXPECT_EQ(mtime(dir / "copy/sub"), 1100000000);
    char target[4096] = {};
    ASSERT_GT(readlink((dir / "copy/sub/link").c_str(), target, sizeof target - 1), 0);  // still a link
    EXPECT_EQ(std::string(target), dir / "outside");

    // Into an existing folder: the source folder's name is created inside it.
    EXPECT_EQ(sys_shell_copy(dir / "tree", dir / "copy", &error), 0) << error;
    EXPECT_EQ(read_file(dir / "copy/tree/sub/b.txt"), "beta");
}

TEST(ShellCopy, RefusedCopies) {
    TempDir dir;
    make_tree(dir);
    struct Case {
        std::string from, to, reason;
    } cases[] = {
        {dir / "missing", dir / "x", "missing"},
        {dir / "tree", dir / "tree/sub/deeper", "into itself"},
        {dir / "tree/a.txt", dir / "tree/a.txt", "onto itself"},
        {"", dir / "x", "empty"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(sys_shell_copy(c.from, c.to, &error), 1) << c.from << " -> " << c.to;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_FALSE(exists_nofollow(dir / "tree/sub/deeper"));
    EXPECT_EQ(read_file(dir / "tree/a.txt"), "alpha");
}

// The folder a hostile neighbour empties into names of its own while a copied link is being made.
std::string neighbour_folder;

// Run between the making of a copied link and its being given its owner: the neighbour, who can write the
// destination folder, renames away everything in it, as it would to keep a link of root's.
void neighbour_renames_everything(int, const std::string&) {
    testsupport::wait_child(testsupport::as_other_user([] {
        DIR* d = opendir(neighbour_folder.c_str());
        if (!d) return 1;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name.rfind("stolen-", 0) == 0) continue;
            rename((neighbour_folder + "/" + name).c_str(), (neighbour_folder + "/stolen-" + name).c_str());
        }
        closedir(d);
        return 0;
    }));
}

// Every symbolic link below `folder` (itself not followed) that root owns.
std::vector<std::string> roots_links(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (struct stat st {}; lstat(e.path().c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == 0)
            found.push_back(e.path().string());
    return found;
}

// Root copies links out of a user's folder into a folder that user may write, and into one of root's own: the
// user's link is the user's from the moment the user could reach it, and a link of root's found in the user's
// folder (the user may have renamed it there) is not copied as root's.
TEST(ShellCopy, ACopiedLinkIsNeverRootsWhereAnotherAccountCouldHavePutIt) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir / "home", drop = dir / "drop", mirror = dir / "mirror";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(testsupport::wait_child(testsupport::as_other_user(
                  [&] { return symlink("/etc/shadow", (home + "/mine").c_str()); })),
              0);
    ASSERT_EQ(symlink("/etc/shadow", (home + "/planted").c_str()), 0);
    ASSERT_EQ(mkdir(drop.c_str(), 0777), 0);
    ASSERT_EQ(chmod(drop.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(mirror.c_str(), 0700), 0);

    neighbour_folder = drop;
    tree_copy_link_made = neighbour_renames_everything;
    std::string error;
    EXPECT_EQ(sys_shell_copy(home + "/mine", drop + "/mine", &error), 0) << error;
    tree_copy_link_made = nullptr;
    struct stat st {};
    ASSERT_EQ(lstat((drop + "/mine").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, user.uid);
    EXPECT_EQ(roots_links(drop), std::vector<std::string>{});

    EXPECT_EQ(sys_shell_copy(home + "/planted", drop + "/planted", &error), 1);
    EXPECT_NE(error.find("in a folder that another account can change"), std::string::npos) << error;
    EXPECT_FALSE(exists_nofollow(drop + "/planted"));

    // The whole folder into root's mirror: the user's link keeps its owner, root's is left out.
    EXPECT_EQ(sys_shell_copy(home, mirror + "/home", &error), 1);
    ASSERT_EQ(lstat((mirror + "/home/mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid);
    EXPECT_FALSE(exists_nofollow(mirror + "/home/planted"));
    EXPECT_EQ(roots_links(mirror), std::vector<std::string>{});
}

// Root copies a link of its own, from a folder of root's that no other account can change, into folders of
// several kinds. Where another account can move the copy (into a folder where the link rule trusts root's links, as
// a sticky folder), it is never root's: in that account's folder it is that account's, and into a folder of root's
// that others may change it is not copied.
TEST(ShellCopy, RootsLinkCopiedWhereAnotherAccountCouldMoveItIsNotRoots) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string conf = dir / "conf";
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/etc/shadow", (conf + "/cfg").c_str()), 0);
    struct Case {
        const char* folder;
        mode_t mode;
        bool users, users_group;  // the folder is the user's; its group is the user's
        int copied_owner;         // the copied link's owner: 0 root, 1 the user, -1 not copied
    };
    const Case cases[] = {
        {"shared", 0755, true, true, 1},     {"writable", 0777, false, false, -1}, {"group", 0770, false, true, -1},
        {"sticky", 01777, false, false, 0}, {"private", 0700, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string to = dir / c.folder;
        ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
        ASSERT_EQ(chown(to.c_str(), c.users ? user.uid : 0, c.users_group ? user.gid : 0), 0);
        ASSERT_EQ(chmod(to.c_str(), c.mode), 0);
        std::string error;
        EXPECT_EQ(sys_shell_copy(conf + "/cfg", to + "/cfg", &error), c.copied_owner < 0 ? 1 : 0) << error;
        struct stat st {};
        if (c.copied_owner < 0) {
            EXPECT_NE(error.find("other accounts can change the folder it would be copied into"), std::string::npos)
                << error;
            EXPECT_FALSE(exists_nofollow(to + "/cfg"));
            continue;
        }
        ASSERT_EQ(lstat((to + "/cfg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, c.copied_owner == 1 ? user.uid : 0u);
        // Nothing else is left there (the private folder the link was made in is gone).
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(to), std::filesystem::directory_iterator()), 1);
    }
}

}  // namespace

// A stop asked before (or while) a copy runs ends it as a failure that says so: a replaced file keeps its old content
// and no temporary file is left beside it, a tree is not copied into.
TEST(ShellCopy, AStopEndsCopiesWithNothingHalfWritten) {
    TempDir dir;
    make_tree(dir);
    write_file(dir / "src.txt", std::string(1 << 20, 'n'));
    write_file(dir / "old.txt", "old content");
    const int event = eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(event, 0);
    const StopRequest stop{event};
    ASSERT_TRUE(stop.asked());
    std::string error;

    EXPECT_EQ(sys_shell_copy(dir / "src.txt", dir / "old.txt", &error, &stop), 1);
    EXPECT_NE(error.find(std::strerror(ECANCELED)), std::string::npos) << error;
    EXPECT_EQ(read_file(dir / "old.txt"), "old content");
    EXPECT_EQ(sys_shell_copy(dir / "tree", dir / "copy", &error, &stop), 1);
    EXPECT_FALSE(exists_nofollow(dir / "copy/a.txt"));
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "tree" || name == "outside" || name == "src.txt" || name == "old.txt") << "left: " << name;
    }
    close(event);
}
