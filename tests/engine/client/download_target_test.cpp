// A job that put a download in place removes the temporary files of its target that were never named as its
// partial file (an older version's, or a crash's), and only those that no download may still be writing and that
// are plainly ours: never a link, the file behind one, another target's, a young one, a locked one or one of
// another user.
#include "engine/client/download_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

#include "engine/client/transfer_client.h"
#include "support/temp_dir.h"

namespace {

using namespace engine;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

void age(const std::string& path, time_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(DownloadTarget, PuttingTheFileInPlaceRemovesOnlyStaleTemporaryFilesOfOurs) {
    TempDir dir;
    const std::string target = dir / "big.bin", victim = dir / "victim";
    write_file(victim, "not to be touched\n");
    const std::string stale = dir / ".big.bin.part-a4fdf726bd17";     // the older version's, hours old
    const std::string young = dir / ".big.bin.part-00000000beef";     // may be a download that just made it
    const std::string locked = dir / ".big.bin.part-0123456789ab";    // a download writes under it
    const std::string linked = dir / ".big.bin.part-aaaaaaaaaaaa";    // a link to a file elsewhere
    const std::string two_names = dir / ".big.bin.part-bbbbbbbbbbbb"; // has a second name
    const std::string other_target = dir / ".other.bin.part-a4fdf726bd17";
    const std::string not_hex = dir / ".big.bin.part-a4fdf726bdXY";
    const std::string foreign = dir / ".big.bin.part-cccccccccccc";   // another user's
    for (const std::string& p : {stale, young, locked, two_names, other_target, not_hex, foreign})
        write_file(p, "old partial data");
    ASSERT_EQ(link(two_names.c_str(), (dir / "second-name").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    for (const std::string& p : {stale, locked, linked, two_names, other_target, not_hex, foreign}) age(p, 7200);
    const int lock_fd = open(locked.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);

    struct Job : RunState, DownloadsPlaced {};
    ClientSession session;
    client_session_init(session);
    session.job = std::make_unique<Job>();
    DownloadTarget t;
    t.shown = target;
    t.folder.reset(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    t.at = t.folder.get();
    t.name = "big.bin";
    const int fd = dl_open(t, session, DUPE_OVERWRITE, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(t.partial, ".big.bin.part");
    ASSERT_EQ(write(fd, "the whole file\n", 15), 15);
    close(fd);
    ASSERT_EQ(dl_put_in_place(t, session, false, ".fbak"), 0);
    auto& placed = dynamic_cast<Job&>(*session.job).by_folder;
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed.begin()->first, dir.path());
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    dl_remove_stale_temps(folder, placed.begin()->second.names);
    close(folder);
    close(lock_fd);

    EXPECT_EQ(read_file(target), "the whole file\n");
    EXPECT_FALSE(file_exists(stale)) << "the stale temporary file stays";
    EXPECT_FALSE(file_exists(dir / ".big.bin.part"));
    for (const std::string& p : {young, locked, two_names, other_target, not_hex}) EXPECT_TRUE(file_exists(p)) << p;
    if (as_root) {
        EXPECT_TRUE(file_exists(foreign));
    }
    EXPECT_TRUE(is_link(linked));
    EXPECT_EQ(read_file(victim), "not to be touched\n");
    client_session_free(session);
}

}  // namespace
