// Files written beside their target and renamed over it only when complete.
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Counts what a folder holds apart from "." and "..". Other hidden names such as ".tmp" do count,
// so a leftover temporary file shows up in the totals.
int entries(const std::string& folder) {
    int n = 0;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.');
    closedir(d);
    return n;
}

TEST(ReplacementFile, OnlyACommittedFileReplacesTheTarget) {
    TempDir dir;
    const std::string target = dir / "data.txt";
    write_file(target, "old");
    {
        // The inner scope ends this object without a commit, so its destructor has to remove the
        // unfinished file.
        ReplacementFile file;
        ASSERT_EQ(file.open_path(target, 0600), 0);
        ASSERT_EQ(file.write_all("half", 4), 0);
        EXPECT_EQ(read_file(target), "old");
        // The target and the unfinished file beside it.
        EXPECT_EQ(entries(dir.path()), 2);
    }  // abandoned
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries(dir.path()), 1);

    ReplacementFile file;
    ASSERT_EQ(file.open_path(target, 0600), 0);
    ASSERT_EQ(file.write_all("new", 3), 0);
    std::string error;
    ASSERT_EQ(file.commit(true, &error), 0) << error;
    EXPECT_EQ(read_file(target), "new");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mode is the one asked for in open_path.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1);
}

TEST(ReplacementFile, ALinkAtTheTargetIsReplacedNeverWrittenThrough) {
    TempDir dir;
    write_file(dir / "outside", "keep");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    // A hard link shares its inode with "outside", so writing in place would change both names,
    // while a rename only rebinds the one name.
    ASSERT_EQ(link((dir / "outside").c_str(), (dir / "hard").c_str()), 0);
    for (const char* name : {"link", "hard"}) {
        ReplacementFile file;
        ASSERT_EQ(file.open_path(dir / name, 0644), 0);
        ASSERT_EQ(file.write_all("x", 1), 0);
        ASSERT_EQ(file.commit(false), 0);
        // This would also hold if the write had gone through the link; only the check of "outside"
        // after the loop tells the two apart.
        EXPECT_EQ(read_file(dir / name), "x");
    }
    EXPECT_EQ(read_file(dir / "outside"), "keep");
}

TEST(ReplacementFile, FailuresAreReported) {
    TempDir dir;
    ReplacementFile file;
    std::string error;
    EXPECT_EQ(file.open_path(dir / "missing/x", 0644, &error), 1);
    EXPECT_NE(error.find("missing"), std::string::npos);
    // A commit after a failed open must report failure too.
    EXPECT_EQ(file.commit(false, &error), 1);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    write_file(dir / "folder/inside", "");
    // Opening succeeds because it only makes the new file beside the target; the clash with the
    // folder shows when commit renames.
    ASSERT_EQ(file.open_path(dir / "folder", 0644), 0);  // a folder cannot be replaced by a file
    EXPECT_EQ(file.commit(false, &error), 1);
    // The object is still alive here, so the failed commit itself must have removed its file,
    // leaving just the folder.
    EXPECT_EQ(entries(dir.path()), 1);
}

}  // namespace
