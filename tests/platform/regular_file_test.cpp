// A file read on a user's behalf: only a regular file, reached through a link only when the link is the account's
// own (or root's), so that a link another account put where the user's file was leads nowhere.
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/local_folder.h"
#include "support/local_neighbour.h"
#include "support/temp_dir.h"

using testsupport::set_posix_acl;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// What the descriptor reads, or "" for none.
std::string content_of(int fd) {
    std::string text;
    char block[256];
    for (ssize_t n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return text;
}

// An account that is neither this process's nor root's, to own the links another user would plant.
constexpr uid_t OTHER = 65534;

TEST(RegularFile, ALinkIsFollowedOnlyWhenItIsTheAccountsOwn) {
    TempDir dir;
    write_file(dir / "secret", "secret");
    write_file(dir / "mine", "mine");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("mine", (dir / "own").c_str()), 0);
    ASSERT_EQ(symlink("../own", (dir / "sub/chain").c_str()), 0);  // a relative target with a folder, then a link
    ASSERT_EQ(symlink((dir / "secret").c_str(), (dir / "theirs").c_str()), 0);
    ASSERT_EQ(symlink("theirs", (dir / "own_to_theirs").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (dir / "own_to_fifo").c_str()), 0);
    ASSERT_EQ(symlink("loop_b", (dir / "loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", (dir / "loop_b").c_str()), 0);
    const bool can_give = lchown((dir / "theirs").c_str(), OTHER, OTHER) == 0;

    struct Case {
        const char* name;
        const char* content;  // what is read, or null when refused
        int err;
        const char* reason;
    };
    const Case cases[] = {
        {"mine", "mine", 0, ""},
        {"own", "mine", 0, ""},
        {"sub/chain", "mine", 0, ""},
        {"theirs", nullptr, ELOOP, "it is a symbolic link that another account owns, which is not followed"},
        {"own_to_theirs", nullptr, ELOOP, "it is a symbolic link that another account owns, which is not followed"},
        {"own_to_fifo", nullptr, EINVAL, "not a regular file (a FIFO, a device or a socket)"},
        {"loop_a", nullptr, ELOOP, "Too many levels of symbolic links"},
        {"sub", nullptr, EISDIR, "Is a directory"},
        {"missing", nullptr, ENOENT, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!can_give && std::string(c.reason).find("another account") != std::string::npos) continue;
        std::string error;
        errno = 0;
        const int fd = regular_file_open_read(dir / c.name, &error);
        const int err = errno;
        if (c.content) {
            ASSERT_GE(fd, 0) << error;
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // reads wait for their bytes
            EXPECT_EQ(content_of(fd), c.content);
            continue;
        }
        EXPECT_LT(fd, 0);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(error, dir / c.name + ": " + c.reason);
    }
    if (!can_give) GTEST_SKIP() << "links of another account need root to make";

    // The same rule for a name in a folder held by its descriptor, in that folder's words.
    LocalFolder folder;
    std::string error;
    ASSERT_EQ(folder.open(dir.path(), false, &error), 0) << error;
    EXPECT_EQ(content_of(folder.open_named_file("own", &error).release()), "mine") << error;
    EXPECT_LT(folder.open_named_file("theirs", &error).get(), 0);
    EXPECT_EQ(error, "Cannot open " + dir / "theirs" +
                         ": it is a symbolic link that another account owns, which is not followed");
    // A listed name is never reached through a link, however it is owned.
    EXPECT_LT(folder.open_file("own", O_RDONLY, 0, &error).get(), 0);

    // A link of the account's own is followed only in a folder that no other account may change: not in that
    // account's folder, nor in one that others may write (by its mode or by its access-control list), unless its
    // sticky bit keeps them from the link. The same holds for a link among the folders of the path.
    enum class Acl { None, UserWrites, GroupWrites, MaskedOut, RootGroupWrites };
    struct Folder {
        const char* name;
        mode_t mode;
        uid_t owner;
        Acl acl;
        bool followed;
    };
    const Folder folders[] = {{"theirs_dir", 0755, OTHER, Acl::None, false},
                              {"open_dir", 0777, 0, Acl::None, false},
                              {"group_dir", 0775, 0, Acl::None, false},
                              {"sticky_dir", 01777, 0, Acl::None, true},
                              {"root_dir", 0755, 0, Acl::None, true},
                              {"acl_user_dir", 0755, 0, Acl::UserWrites, false},
                              {"acl_group_dir", 0755, 0, Acl::GroupWrites, false},
                              {"acl_masked_dir", 0755, 0, Acl::MaskedOut, true},
                              {"acl_root_group_dir", 0755, 0, Acl::RootGroupWrites, true}};
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.name);
        const std::string sub = dir / f.name;
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        ASSERT_EQ(symlink("../mine", (sub + "/own").c_str()), 0);
        ASSERT_EQ(symlink("..", (sub + "/up").c_str()), 0);
        // A group other than root's, where the mode alone decides; root's where the list does.
        ASSERT_EQ(chown(sub.c_str(), f.owner, f.owner != 0 ? OTHER : f.acl == Acl::None ? 100 : 0), 0);
        ASSERT_EQ(chmod(sub.c_str(), f.mode), 0);
        if (f.acl != Acl::None) {
            // user::rwx, a named entry, group::r-x, mask, other::r-x, in the kernel's order (by tag).
            const bool group = f.acl == Acl::GroupWrites || f.acl == Acl::RootGroupWrites;
            const std::uint32_t id = f.acl == Acl::RootGroupWrites ? 0 : OTHER;
            const std::uint16_t mask = f.acl == Acl::MaskedOut ? 5 : 7;
            ASSERT_EQ(group ? set_posix_acl(sub, {{1, 7, 0}, {4, 5, 0}, {8, 7, id}, {0x10, mask, 0}, {0x20, 5, 0}})
                            : set_posix_acl(sub, {{1, 7, 0}, {2, 7, id}, {4, 5, 0}, {0x10, mask, 0}, {0x20, 5, 0}}),
                      0);
        }
        for (const std::string& name : {std::string("own"), std::string("up/mine")}) {
            const int fd = regular_file_open_read(sub + "/" + name, &error);
            if (f.followed) {
                EXPECT_EQ(content_of(fd), "mine") << error;
                continue;
            }
            EXPECT_LT(fd, 0) << name;
            EXPECT_EQ(errno, ELOOP);
            const std::string it = name == "own" ? "it" : sub + "/up";
            EXPECT_EQ(error, sub + "/" + name + ": " + it +
                                 " is a symbolic link in a folder that another account can change, which is not "
                                 "followed");
        }
    }
}

// The kernel's own links to a process's open files lead to those files (a file made in memory, a pipe refused).
TEST(RegularFile, TheKernelsLinkToAnOpenFileLeadsToThatFile) {
    const int memory = memfd_create("lines", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(write(memory, "held", 4), 4);
    EXPECT_EQ(content_of(regular_file_open_read("/proc/self/fd/" + std::to_string(memory))), "held");
    close(memory);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    std::string error;
    EXPECT_LT(regular_file_open_read("/proc/self/fd/" + std::to_string(pipe_ends[0]), &error), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

}  // namespace
