// A folder held by its descriptor: what the run made or entered stays what it opened, and a link put in place of a
// folder or a file is refused, never followed.
#include "platform/local_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/temp_dir.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A gtest ASSERT returns only from the function it stands in, so a failure here ends this helper
// while the calling test goes on. A short write counts as a failure too, since the byte count must
// equal the text's size.
void write_fd(const UniqueFd& fd, const std::string& text) {
    ASSERT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(LocalFolder, AFolderSwappedForALinkIsNeitherFollowedNorEnteredAgain) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "victim").c_str(), 0700), 0);
    LocalFolder root, sub;
    std::string error;
    // With true as the second argument the missing folder "out" is made on the way.
    ASSERT_EQ(root.open(dir / "out", true, &error), 0) << error;
    bool created = false;
    ASSERT_EQ(root.make("sub", 0777, &sub, &created, &error), 0) << error;
    EXPECT_TRUE(created);
    EXPECT_EQ(sub.path(), dir / "out/sub");

    // Another user moves the new folder away and puts a link to their victim in its place.
    ASSERT_EQ(rename((dir / "out/sub").c_str(), (dir / "moved").c_str()), 0);
    // From here the name out/sub leads to the victim, while the descriptor in sub still leads to
    // the folder now called "moved".
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out/sub").c_str()), 0);

    // What the run holds is the folder it made: the file lands there, not in the victim.
    UniqueFd file = sub.open_file("a.txt", O_WRONLY | O_CREAT | O_EXCL, 0644, &error);
    ASSERT_GE(file.get(), 0) << error;
    write_fd(file, "data");
    EXPECT_EQ(read_file(dir / "moved/a.txt"), "data");
    EXPECT_FALSE(file_exists(dir / "victim/a.txt"));

    // Entering by name again meets the link and refuses it, naming the path.
    LocalFolder again;
    // Both ways in are tried: make() finds the name taken and goes on to enter it, so it must
    // refuse the link just as enter() does.
    for (bool create : {false, true}) {
        // Both passes expect the same text, so a message left from the first would hide a second
        // pass that sets none.
        error.clear();
        EXPECT_EQ(create ? root.make("sub", 0777, &again, &created, &error) : root.enter("sub", &again, &error), 1);
        EXPECT_EQ(error, "Cannot enter folder " + dir.path() + "/out/sub: it is a symbolic link, which is not followed")
            << error;
        EXPECT_FALSE(again.is_open());
    }
    // A file where a folder was expected is refused too.
    write_file(dir / "out/plain", "x");
    // The created flag is optional: null is passed when the caller does not need it.
    EXPECT_EQ(root.make("plain", 0777, &again, nullptr, &error), 1);
    EXPECT_EQ(error, "Cannot enter folder " + dir.path() + "/out/plain: it is not a folder");
}

TEST(LocalFolder, OnlyARegularFileIsOpenedAndALinkIsReplacedNotWrittenThrough) {
    TempDir dir;
    write_file(dir / "secret", "keep");
    LocalFolder root;
    std::string error;
    ASSERT_EQ(root.open(dir.path(), false, &error), 0) << error;
    ASSERT_EQ(symlink((dir / "secret").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    // The reason is what follows "Cannot open <folder>/<name>: " in the message.
    struct Case {
        const char* name;
        int flags;
        const char* reason;
    };
    // The O_TRUNC case would empty "secret" if the link were followed, which the read after the
    // loop would show. A plain blocking open of a FIFO waits for its other end, so those two cases
    // also show that the call returns. "../secret" is refused for its form, before any question of
    // whether such a file exists.
    for (const Case& c :
         {Case{"link", O_WRONLY | O_CREAT | O_TRUNC, "it is a symbolic link, which is not followed"},
          Case{"link", O_RDONLY, "it is a symbolic link, which is not followed"},
          Case{"fifo", O_RDONLY, "it is not a regular file (a FIFO, a device or a socket)"},
          Case{"fifo", O_WRONLY, "it is not a regular file (a FIFO, a device or a socket)"},
          Case{"folder", O_RDONLY, "it is a folder"}, Case{"../secret", O_RDONLY, "not a single name"}}) {
        error.clear();
        EXPECT_LT(root.open_file(c.name, c.flags, 0644, &error).get(), 0) << c.name;
        EXPECT_EQ(error, "Cannot open " + dir.path() + "/" + c.name + ": " + c.reason);
    }
    EXPECT_EQ(read_file(dir / "secret"), "keep");

    // Renamed over the link, the new file replaces the link itself.
    UniqueFd file = root.open_file("new", O_WRONLY | O_CREAT | O_EXCL, 0644, &error);
    ASSERT_GE(file.get(), 0) << error;
    write_fd(file, "new");
    // A rename acts on the directory entry, so "link" becomes the new regular file and what the
    // link pointed to is not touched.
    ASSERT_EQ(root.rename("new", "link", &error), 0) << error;
    EXPECT_EQ(read_file(dir / "link"), "new");
    EXPECT_EQ(read_file(dir / "secret"), "keep");
}

TEST(LocalFolder, ListsExaminesAndRemovesWithoutFollowing) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "target").c_str(), 0700), 0);
    write_file(dir / "target/inside", "x");
    LocalFolder root, sub;
    std::string error;
    ASSERT_EQ(root.open(dir.path(), false, &error), 0) << error;
    ASSERT_EQ(root.make("sub", 0777, &sub, nullptr, &error), 0) << error;
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "sub/link").c_str()), 0);
    write_file(dir / "sub/file", "y");

    std::vector<LocalFolderEntry> entries;
    ASSERT_EQ(sub.list(&entries, &error), 0) << error;
    // Sorted by name because a folder's listing has no set order; the indexes below rely on "file"
    // coming before "link".
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "file");
    EXPECT_TRUE(S_ISREG(entries[0].st.st_mode));
    EXPECT_EQ(entries[1].name, "link");
    // The link leads to a folder, so a lookup that followed it would show a directory here.
    EXPECT_TRUE(S_ISLNK(entries[1].st.st_mode));

    struct stat st {};
    ASSERT_EQ(sub.stat("link", &st, &error), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(sub.stat("missing", &st, &error), 1);
    // errno is part of the result and must outlast the making of the message; check it before any
    // other call can change it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(error, "Cannot examine " + dir.path() + "/sub/missing: " + strerror(ENOENT));

    // The refusal leaves sub open and usable for the removals that follow.
    EXPECT_EQ(root.remove_folder("sub", &error), 1);  // not empty
    ASSERT_EQ(sub.remove_file("link", &error), 0) << error;
    ASSERT_EQ(sub.remove_file("file", &error), 0) << error;
    // sub still holds the folder open; on POSIX systems that does not stop an empty folder from
    // being removed.
    ASSERT_EQ(root.remove_folder("sub", &error), 0) << error;
    // Removing "link" took away the link alone, so the file in its target is still there.
    EXPECT_EQ(read_file(dir / "target/inside"), "x");
    EXPECT_FALSE(file_exists(dir / "sub"));
}

TEST(LocalFolder, TheNamedPathIsFollowedAndMissingFoldersAreMade) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "named").c_str()), 0);
    LocalFolder folder;
    std::string error;
    // Links within the path given to open() are followed, unlike a name looked up in an open
    // folder. "a" and "b" are made inside "real", and path() drops the trailing slash:
    // "named/a/b/" becomes "named/a/b".
    ASSERT_EQ(folder.open(dir / "named/a/b/", true, &error), 0) << error;
    EXPECT_EQ(folder.path(), dir / "named/a/b");
    struct stat st {};
    EXPECT_EQ(stat((dir / "real/a/b").c_str(), &st), 0);
    EXPECT_EQ(folder.open(dir / "none", false, &error), 1);
    EXPECT_EQ(error, "Cannot open folder " + dir.path() + "/none: " + strerror(ENOENT));
    write_file(dir / "file", "x");
    EXPECT_EQ(folder.open(dir / "file/below", true, &error), 1);
    // A failed open does not fall back to the folder held before: "named/a/b" was open, and after
    // the failures nothing is.
    EXPECT_FALSE(folder.is_open());
}

}  // namespace
