// The files a folder monitor knows: after lost changes a scan of the tree finds the files that came
// meanwhile, and no file that was there before the watch, or was taken already (also when it was renamed,
// or its folder was); a file reported twice is taken once.
#include "schedsource/known_files.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "no_free_descriptors.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

using sched::KnownFiles;
using testsupport::write_file;

namespace {

std::int64_t coarse_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

FileIdentity identity_of(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    const UniqueFd folder(open(path.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileIdentity id;
    EXPECT_EQ(tree_name_kind_at(folder.get(), path.substr(cut + 1), &id), NameKind::File) << path;
    return id;
}

std::set<std::string> rescanned(KnownFiles& known, const std::string& folder) {
    std::set<std::string> out;
    const UniqueFd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int n = known.rescan(root.get(), [&](const std::string& name, const FileIdentity&) { out.insert(name); });
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

}  // namespace

TEST(KnownFiles, AScanFindsOnlyTheFilesThatCameWhileChangesWereLost) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    write_file(dir / "old.txt", "there before the watch");
    write_file(dir / "sub/inner.txt", "there before the watch");
    write_file(dir / "replaced.txt", "there before the watch");
    // The file system's clock moves past the files' birth, then the watch begins.
    const std::int64_t born = identity_of(dir / "replaced.txt").born_ns;
    for (int i = 0; i < 1000 && coarse_now_ns() <= born; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int64_t watch_ns = coarse_now_ns();
    write_file(dir / "born.txt", "made after the watch began, before the first scan");
    write_file(dir / "pending.txt", "pending already");
    KnownFiles known;
    known.survey(UniqueFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), watch_ns,
                 [](const std::string& name, const FileIdentity&, std::int64_t, FileStamp&) {
                     return name == "pending.txt";
                 });

    write_file(dir / "taken.txt", "reported");
    EXPECT_TRUE(known.take("taken.txt", identity_of(dir / "taken.txt")));
    EXPECT_FALSE(known.take("taken.txt", identity_of(dir / "taken.txt")));  // a second report of it
    EXPECT_FALSE(known.take("pending.txt", identity_of(dir / "pending.txt")));
    // Then changes are lost: renames of known files and folders, a file made in place of a known one, new files.
    ASSERT_EQ(rename((dir / "old.txt").c_str(), (dir / "renamed.txt").c_str()), 0);
    ASSERT_EQ(rename((dir / "taken.txt").c_str(), (dir / "sub/taken moved.txt").c_str()), 0);
    ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "sub2").c_str()), 0);
    ASSERT_EQ(unlink((dir / "replaced.txt").c_str()), 0);
    write_file(dir / "replaced.txt", "a new file under the old name");
    write_file(dir / "lost.txt", "new");
    ASSERT_EQ(mkdir((dir / "new folder").c_str(), 0755), 0);
    write_file(dir / "new folder/deep.txt", "new");

    EXPECT_EQ(rescanned(known, dir.path()),
              (std::set<std::string>{"born.txt", "lost.txt", "new folder/deep.txt", "replaced.txt"}));
    EXPECT_EQ(rescanned(known, dir.path()), std::set<std::string>{});  // each once
    // The late event of a file the scan took is a second report of it.
    EXPECT_FALSE(known.take("lost.txt", identity_of(dir / "lost.txt")));
}

// A survey that cannot read the tree whole (no descriptor free to open its folders) knows nothing and takes nothing:
// known in part, the files it passed over would be taken as new by the next scan. Once it can, it knows them all.
TEST(KnownFiles, ASurveyShortOfDescriptorsKnowsNothingUntilItCanReadTheWholeTree) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    write_file(dir / "top.txt", "there before the watch");
    write_file(dir / "sub/inner.txt", "there before the watch");
    // The watch begins once the file system's clock is past the files' birth: they were there before it.
    const std::int64_t born = identity_of(dir / "sub/inner.txt").born_ns;
    for (int i = 0; i < 1000 && coarse_now_ns() <= born; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int64_t watch_ns = coarse_now_ns();
    const UniqueFd root(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    KnownFiles known;
    int taken = 0;
    const auto take = [&](const std::string&, const FileIdentity&, std::int64_t, FileStamp&) {
        ++taken;
        return 0;
    };
    {
        NoFreeDescriptors none;
        EXPECT_EQ(known.survey(root.get(), watch_ns, take), EMFILE);
    }
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(known.identities().empty());
    EXPECT_EQ(known.survey(root.get(), watch_ns, take), 0);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(rescanned(known, dir.path()), std::set<std::string>{});
}

TEST(KnownFiles, ReportedRenamesAndRemovalsKeepTheNamesCurrent) {
    testsupport::TempDir dir;
    KnownFiles known;
    known.survey(UniqueFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), coarse_now_ns(),
                 [](const std::string&, const FileIdentity&, std::int64_t, FileStamp&) { return false; });
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    write_file(dir / "a/x", "1");
    const FileIdentity x = identity_of(dir / "a/x");
    EXPECT_TRUE(known.take("a/x", x));
    known.folder_renamed("a", "b");
    EXPECT_FALSE(known.take("b/x", x));
    known.file_renamed("b/x", "b/y");
    EXPECT_FALSE(known.take("b/y", x));
    // Moved out and back in: it comes again.
    known.folder_removed("b");
    EXPECT_TRUE(known.take("b/y", x));
    known.file_removed("b/y");
    EXPECT_TRUE(known.take("b/y", x));
    // A file not known renamed over a known one is not known.
    known.file_renamed("unknown", "b/y");
    write_file(dir / "other", "2");
    EXPECT_TRUE(known.take("b/y", identity_of(dir / "other")));
    // Renames reported after a scan that saw their end (their first names are not known) leave it as it is.
    known.folder_renamed("old folder", "b");
    known.file_renamed("old name", "b/y");
    EXPECT_FALSE(known.take("b/y", identity_of(dir / "other")));
}

// A file known under one name that is reported added under another is the same file renamed (the first half of its
// rename was lost to an overflow), also when the scan after the overflow did not find it (it was renamed past the
// scan): only a file born since the watch began that no event reported is taken then. An identity without a birth
// time proves nothing: the inode number of a deleted file is given to the next one.
TEST(KnownFiles, AFileReportedUnderANewNameIsTheSameFileRenamed) {
    testsupport::TempDir dir, outside;
    write_file(dir / "there.txt", "there before the watch");
    const FileIdentity there = identity_of(dir / "there.txt");
    if (there.born_ns == 0) GTEST_SKIP() << "the file system keeps no birth times";
    for (int i = 0; i < 1000 && coarse_now_ns() <= there.born_ns; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int64_t watch_ns = coarse_now_ns();
    write_file(dir / "born.txt", "made after the watch began, before the first scan");
    KnownFiles known;
    known.survey(UniqueFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), watch_ns,
                 [](const std::string&, const FileIdentity&, std::int64_t, FileStamp&) { return false; });
    write_file(dir / "taken.txt", "reported");
    const FileIdentity taken = identity_of(dir / "taken.txt");
    ASSERT_TRUE(known.take("taken.txt", taken));

    for (const auto& [from, to] : {std::pair{"there.txt", "there 2.txt"}, std::pair{"taken.txt", "taken 2.txt"}}) {
        ASSERT_EQ(rename((dir / from).c_str(), (dir / to).c_str()), 0);
        EXPECT_FALSE(known.take(to, identity_of(dir / to))) << to;
    }
    ASSERT_EQ(rename((dir / "born.txt").c_str(), (dir / "born 2.txt").c_str()), 0);
    EXPECT_TRUE(known.take("born 2.txt", identity_of(dir / "born 2.txt")));
    EXPECT_EQ(rescanned(known, dir.path()), std::set<std::string>{});

    // Out of the scan's sight while it reads the tree, then back under a new name.
    ASSERT_EQ(rename((dir / "taken 2.txt").c_str(), (outside / "taken.txt").c_str()), 0);
    ASSERT_EQ(rename((dir / "there 2.txt").c_str(), (outside / "there.txt").c_str()), 0);
    EXPECT_EQ(rescanned(known, dir.path()), std::set<std::string>{});
    ASSERT_EQ(rename((outside / "taken.txt").c_str(), (dir / "taken 3.txt").c_str()), 0);
    ASSERT_EQ(rename((outside / "there.txt").c_str(), (dir / "there 3.txt").c_str()), 0);
    EXPECT_FALSE(known.take("taken 3.txt", taken));
    EXPECT_EQ(rescanned(known, dir.path()), std::set<std::string>{});

    const FileIdentity reused{taken.device, 999999, 0};
    EXPECT_TRUE(known.take("a", reused));
    EXPECT_TRUE(known.take("b", reused));
}
