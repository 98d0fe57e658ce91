// Watching a folder tree with inotify: files made, written, deleted, renamed and moved in or out,
// folders made or moved in later (with what they already hold), renamed folders, and the end of
// the watched folder.
#include "platform/inotify_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

std::string describe(const TreeEvent& e) {
    static const char* const kinds[] = {"?",        "added", "removed",   "written",        "renamed",       "overflow",
                                        "gone",     "unwatched", "folder renamed", "folder removed", "watch limit"};
    std::string text = std::string(kinds[e.kind >= 1 && e.kind <= 10 ? e.kind : 0]) + " " + e.name;
    if (e.kind == TREE_FILE_RENAMED || e.kind == TREE_FOLDER_RENAMED) text += " -> " + e.new_name;
    if (e.kind == TREE_FILE_ADDED && e.complete) text += " (whole)";
    return text;
}

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(tree.open(dir.path(), &error), 0) << error;
    }
    // The events that arrive within the time (after the last one, a quiet 200 ms ends the wait; a rename's first
    // half that waits for its second is waited for).
    std::vector<std::string> events(int quiet_ms = 200) {
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{tree.fd(), POLLIN, 0};
            const int held = tree.held_ms();
            if (poll(&p, 1, held >= 0 ? held : quiet_ms) <= 0 && tree.held_ms() != 0) break;
            std::vector<TreeEvent> batch;
            EXPECT_EQ(tree.read_events(batch), 0);
            for (const TreeEvent& e : batch) out.push_back(describe(e));
        }
        return out;
    }
    std::string path(const std::string& name) const { return dir / name; }

    TempDir dir;
    TempDir outside;
    InotifyTree tree;
};

using Events = std::vector<std::string>;

TEST_F(Tree, FilesMadeWrittenDeletedAndRenamed) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    EXPECT_EQ(events(), Events{});  // a folder made is no event of its own
    write_file(path("a.txt"), "one");
    write_file(path("sub/b.txt"), "two");
    EXPECT_EQ(events(), (Events{"added a.txt", "written a.txt", "added sub/b.txt", "written sub/b.txt"}));
    write_file(path("a.txt"), "changed");
    ASSERT_EQ(rename(path("sub/b.txt").c_str(), path("c.txt").c_str()), 0);
    ASSERT_EQ(unlink(path("a.txt").c_str()), 0);
    EXPECT_EQ(events(), (Events{"written a.txt", "renamed sub/b.txt -> c.txt", "removed a.txt"}));
}

TEST_F(Tree, FilesMovedInAndOut) {
    write_file(outside / "in.txt", "x");
    ASSERT_EQ(rename((outside / "in.txt").c_str(), path("in.txt").c_str()), 0);
    EXPECT_EQ(events(), Events{"added in.txt (whole)"});
    // A rename's first half alone may still get its second half (the renaming process may be stopped between
    // them): it waits, then it is a removal; at once when the reader is told to flush.
    ASSERT_EQ(rename(path("in.txt").c_str(), (outside / "out.txt").c_str()), 0);
    pollfd p{tree.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    std::vector<TreeEvent> batch;
    ASSERT_EQ(tree.read_events(batch), 0);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(tree.has_unread());
    EXPECT_GE(tree.held_ms(), 0);
    EXPECT_EQ(events(), Events{"removed in.txt"});
    EXPECT_FALSE(tree.has_unread());
    EXPECT_EQ(tree.held_ms(), -1);
    write_file(path("two.txt"), "x");
    events();
    ASSERT_EQ(rename(path("two.txt").c_str(), (outside / "two.txt").c_str()), 0);
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(tree.read_events(batch, true), 0);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(describe(batch[0]), "removed two.txt");
}

TEST_F(Tree, FoldersMadeLaterAreWatchedWithWhatTheyHold) {
    // A folder with files made before its watch could be placed: its files are found by a scan.
    ASSERT_EQ(mkdir((outside / "drop").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside / "drop/deep").c_str(), 0755), 0);
    write_file(outside / "drop/deep/f.txt", "x");
    ASSERT_EQ(rename((outside / "drop").c_str(), path("drop").c_str()), 0);
    EXPECT_EQ(events(), Events{"added drop/deep/f.txt (whole)"});
    write_file(path("drop/deep/g.txt"), "y");
    EXPECT_EQ(events(), (Events{"added drop/deep/g.txt", "written drop/deep/g.txt"}));

    // Made and written into at once: every file is reported (once by its event, perhaps again by
    // the scan).
    ASSERT_EQ(mkdir(path("new").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("new/a").c_str(), 0755), 0);
    for (int i = 0; i < 20; ++i) write_file(path("new/a/f" + std::to_string(i)), "z");
    const Events seen = events();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "new/a/f" + std::to_string(i);
        bool found = false;
        for (const std::string& e : seen) found = found || e.rfind("added " + name, 0) == 0;
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(Tree, RenamedFoldersKeepTheirWatchesUnderTheNewNameAndFoldersMovedOutAreForgotten) {
    ASSERT_EQ(mkdir(path("old").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("old/inner").c_str(), 0755), 0);
    events();
    ASSERT_EQ(rename(path("old").c_str(), path("new").c_str()), 0);
    write_file(path("new/inner/x"), "1");
    EXPECT_EQ(events(), (Events{"folder renamed old -> new", "added new/inner/x", "written new/inner/x"}));
    ASSERT_EQ(rename(path("new").c_str(), (outside / "gone").c_str()), 0);
    write_file(outside / "gone/inner/y", "2");
    EXPECT_EQ(events(), Events{"folder removed new"});
    EXPECT_EQ(tree.folders_watched(), 1u);
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    ASSERT_EQ(rmdir(path("empty").c_str()), 0);
    EXPECT_EQ(events(), Events{"folder removed empty"});
}

TEST_F(Tree, LinksAreNotFollowed) {
    ASSERT_EQ(mkdir((outside / "target").c_str(), 0755), 0);
    ASSERT_EQ(symlink((outside / "target").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(events(), Events{"added link"});
    write_file(outside / "target/z", "3");
    EXPECT_EQ(events(), Events{});
}

// More changes than the kernel's queue holds: after the overflow the tree is watched anew, under the names its
// folders have now.
TEST_F(Tree, AfterAnOverflowFoldersMadeRenamedOrMovedOutMeanwhileAreWatchedAsTheyAreNow) {
    const int queue_size = std::atoi(testsupport::read_file("/proc/sys/fs/inotify/max_queued_events").c_str());
    if (queue_size <= 0 || queue_size > 1000000)
        GTEST_SKIP() << "the kernel's queue holds " << queue_size << " changes";
    for (const char* folder : {"old", "leaving"}) ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    write_file(path("a"), "");
    write_file(path("b"), "");
    events();
    // Writes of two files in turn (alike changes one after the other are joined) fill the queue.
    for (int i = 0; i <= queue_size; ++i) {
        const int fd = open(path(i % 2 ? "a" : "b").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_EQ(mkdir(path("made").c_str(), 0755), 0);
    ASSERT_EQ(rename(path("old").c_str(), path("new").c_str()), 0);
    ASSERT_EQ(rename(path("leaving").c_str(), (outside / "left").c_str()), 0);
    std::vector<TreeEvent> batch;
    ASSERT_EQ(tree.read_events(batch), 0);
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(batch.back().kind, TREE_OVERFLOW);
    std::vector<TreeEvent> unwatched;
    tree.rewatch(unwatched);
    EXPECT_TRUE(unwatched.empty());
    EXPECT_EQ(tree.folders_watched(), 3u);  // the root, made, new
    write_file(path("made/x"), "1");
    write_file(path("new/y"), "2");
    write_file(outside / "left/z", "3");
    EXPECT_EQ(events(), (Events{"added made/x", "written made/x", "added new/y", "written new/y"}));
}

// A rename whose second half the kernel dropped, its queue being full, is among the changes lost: no removal.
TEST_F(Tree, ARenameCutInTwoByAnOverflowIsNoRemoval) {
    const int queue_size = std::atoi(testsupport::read_file("/proc/sys/fs/inotify/max_queued_events").c_str());
    if (queue_size <= 1 || queue_size > 1000000)
        GTEST_SKIP() << "the kernel's queue holds " << queue_size << " changes";
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    for (const char* name : {"a", "b", "moved", "dir/x"}) write_file(path(name), "");
    events();
    // The queue holds all but one change: the rename's first half takes the last place.
    for (int i = 0; i < queue_size - 1; ++i) {
        const int fd = open(path(i % 2 ? "a" : "b").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_EQ(rename(path("moved").c_str(), path("renamed").c_str()), 0);
    std::vector<TreeEvent> batch;
    ASSERT_EQ(tree.read_events(batch), 0);
    ASSERT_EQ(batch.size(), static_cast<std::size_t>(queue_size));
    EXPECT_EQ(describe(batch.front()), "written b");
    EXPECT_EQ(batch.back().kind, TREE_OVERFLOW);
    // A folder's too: it stays watched, under its name now once the tree is watched anew.
    for (int i = 0; i < queue_size - 1; ++i) {
        const int fd = open(path(i % 2 ? "a" : "b").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_EQ(rename(path("dir").c_str(), path("dir2").c_str()), 0);
    batch.clear();
    ASSERT_EQ(tree.read_events(batch), 0);
    ASSERT_EQ(batch.size(), static_cast<std::size_t>(queue_size));
    EXPECT_EQ(batch.back().kind, TREE_OVERFLOW);
    tree.rewatch(batch);
    write_file(path("dir2/y"), "");
    EXPECT_EQ(events(), (Events{"added dir2/y", "written dir2/y"}));
}

// A chain of folders far deeper than a process may hold descriptors open is watched whole, both when it is there
// at the start and when it is made one folder at a time while watched (each new folder entered from the one that
// holds it); a file at its bottom is reported under its whole name.
TEST_F(Tree, AChainOfFoldersIsWatchedWholeHoweverDeep) {
    constexpr int DEPTH = 1500;
    auto chain = [&](const std::string& top, int depth, const std::function<void(int)>& made) {
        int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string name = top;
        for (int i = 0; i < depth; ++i) {
            EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
            name = "d";
            if (made) made(i);
        }
        return fd;  // the bottom folder
    };
    tree.close();
    int bottom = chain("before", DEPTH, nullptr);
    close(bottom);
    ASSERT_EQ(tree.open(dir.path()), 0);
    EXPECT_EQ(tree.folders_watched(), 1u + DEPTH);
    EXPECT_EQ(events(), Events{});

    // Each new folder is watched before the next is made in it.
    std::string bottom_name = "later";
    bottom = chain("later", 300, [&](int i) {
        if (i > 0) bottom_name += "/d";
        while (tree.folders_watched() < 2u + DEPTH + static_cast<unsigned>(i)) {
            pollfd p{tree.fd(), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "level " << i;
            std::vector<TreeEvent> batch;
            ASSERT_EQ(tree.read_events(batch), 0);
            for (const TreeEvent& e : batch) ADD_FAILURE() << describe(e);
        }
    });
    const int f = openat(bottom, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    close(f);
    close(bottom);
    EXPECT_EQ(events(), (Events{"added " + bottom_name + "/f.txt", "written " + bottom_name + "/f.txt"}));
}

// A tree watches at most its limit of folders: the folders past it are left unwatched, said once; a rewatch once
// folders went watches those left, and no longer says the tree is limited when all fit.
TEST_F(Tree, AtMostTheLimitOfFoldersIsWatched) {
    tree.close();
    for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    tree.set_watch_limit(4);
    std::string error;
    ASSERT_EQ(tree.open(dir.path(), &error), 0) << error;
    EXPECT_EQ(tree.folders_watched(), 4u);
    EXPECT_TRUE(tree.limited());
    std::vector<TreeEvent> first;  // the reports of the walk at the start
    ASSERT_EQ(tree.read_events(first), 0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(describe(first[0]).rfind("watch limit ", 0), 0u) << describe(first[0]);

    ASSERT_EQ(mkdir(path("f").c_str(), 0755), 0);
    write_file(path("f/x.txt"), "x");
    EXPECT_EQ(events(), Events{});  // neither watched nor said again
    EXPECT_EQ(tree.folders_watched(), 4u);

    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(rmdir(path(name).c_str()), 0);
    events();
    std::vector<TreeEvent> out;
    tree.rewatch(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(tree.folders_watched(), 4u);  // the folder itself, d, e and f
    EXPECT_FALSE(tree.limited());
    write_file(path("f/y.txt"), "y");
    EXPECT_EQ(events(), (Events{"added f/y.txt", "written f/y.txt"}));
}

TEST(TreeRoot, TheEndOfTheWatchedFolderAndAFolderThatCannotBeWatched) {
    TempDir dir;
    const std::string root = dir / "watched";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    InotifyTree tree;
    ASSERT_EQ(tree.open(root + "/"), 0);
    EXPECT_EQ(tree.folder(), root);
    ASSERT_EQ(rmdir(root.c_str()), 0);
    pollfd p{tree.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    std::vector<TreeEvent> batch;
    ASSERT_EQ(tree.read_events(batch), 0);
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(batch.back().kind, TREE_ROOT_GONE);

    std::string error;
    EXPECT_EQ(tree.open(dir / "missing", &error), ENOENT);
    EXPECT_NE(error.find("missing"), std::string::npos);
    write_file(dir / "file", "");
    EXPECT_EQ(tree.open(dir / "file", &error), ENOTDIR);
    EXPECT_EQ(tree.fd(), -1);
}

}  // namespace
