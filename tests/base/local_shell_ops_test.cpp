#include "base/sys_helpers.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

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
