// Opening a file with another user's rights: created files belong to the user, the user's access
// rights apply, and a link at the name is refused.
#include "platform/open_as_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/run_as.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace {

constexpr const char* OPEN_AS_PASSWORD = "Open-as 9#pass";

TEST(OpenAsUser, TheUsersRightsApply) {
    if (geteuid() != 0) GTEST_SKIP() << "opening as another user needs root";
    ASSERT_EQ(testsupport::install_runas_pam_service(), "");
    testsupport::ThrowawayUser user(OPEN_AS_PASSWORD);
    ASSERT_TRUE(user.ok()) << user.error();
    RunAsLogin login;
    std::string reason;
    ASSERT_EQ(runas_login(user.name(), OPEN_AS_PASSWORD, login, &reason), 0) << reason;
    const ProcessIdentity& id = login.identity();

    // A new file in the user's home belongs to the user.
    const std::string mine = user.home() + "/out.txt";
    std::string error;
    int fd = open_as_user(id, mine, O_WRONLY | O_CREAT | O_APPEND, 0640, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(write(fd, "hello", 5), 5);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, id.uid);
    EXPECT_EQ(st.st_gid, id.gid);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Root's files and folders stay closed to it.
    testsupport::TempDir root_only;  // mode 0700, root's
    EXPECT_EQ(open_as_user(id, root_only / "x", O_WRONLY | O_CREAT, 0600, &error), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(open_as_user(id, "/etc/shadow", O_RDONLY, 0, &error), -1);
    EXPECT_EQ(errno, EACCES);

    // A link at the name is not followed, even to the user's own file.
    const std::string link = user.home() + "/link";
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    EXPECT_EQ(open_as_user(id, link, O_WRONLY | O_APPEND, 0, &error), -1);
    EXPECT_EQ(errno, ELOOP);
}

}  // namespace
