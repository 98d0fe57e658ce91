// Trusted folders and objects: who may own them, who may write them, and never a link.
#include "platform/secure_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

using testsupport::TempDir;

TEST(SecureFolder, TheSharedFolderBelongsToItsGroup) {
    TempDir dir;
    const std::string shared = dir / "var/lib/app";
    unsetenv("TARVO_SHARED_GROUP");
    if (shared_group_id() < 0) {
        // Without the group nobody else may enter.
        ASSERT_EQ(secure_folder_make_shared(shared, nullptr), 0);
        struct stat st {};
        ASSERT_EQ(stat(shared.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    setenv("TARVO_SHARED_GROUP", "daemon", 1);  // any existing group stands in for it
    const long gid = shared_group_id();
    ASSERT_GE(gid, 0);
    std::string error;
    ASSERT_EQ(secure_folder_make_shared(shared, &error), 0) << error;
    struct stat st {};
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(gid));
    int fd = secure_folder_open(shared, true, &error);
    EXPECT_GE(fd, 0) << error;

    // New objects get the folder's group and the asked mode, whatever the umask.
    mode_t old_mask = umask(077);
    int obj = secure_object_create(fd, "obj", O_WRONLY, 0640, &error);
    umask(old_mask);
    ASSERT_GE(obj, 0) << error;
    ASSERT_EQ(fstat(obj, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(gid));
    EXPECT_EQ(secure_object_create(fd, "obj", O_WRONLY, 0640, &error), -1);  // exclusive
    EXPECT_EQ(errno, EEXIST);
    close(obj);

    // Only its owner may write where only its owner may write.
    EXPECT_EQ(secure_folder_open(shared, false, &error), -1);
    EXPECT_NE(error.find("is writable by its group"), std::string::npos) << error;
    close(fd);
    unsetenv("TARVO_SHARED_GROUP");
}

TEST(SecureFolder, ObjectsMustNotBeWritableByStrangers) {
    TempDir dir;
    std::string error;
    int fd = secure_folder_open(dir.path(), true, &error);
    ASSERT_GE(fd, 0) << error;
    testsupport::write_file(dir / "f", "x");
    struct Case {
        mode_t mode;
        gid_t group;
        bool ok;
        const char* message;
    } const cases[] = {
        {0600, 0, true, ""},
        {0640, 0, true, ""},
        {0660, 0, true, ""},  // the folder's own group
        {0602, 0, false, "is writable by every user"},
        {0620, 1, false, "is writable by the group daemon"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chown((dir / "f").c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod((dir / "f").c_str(), c.mode), 0);
        int obj = secure_object_open(fd, "f", O_RDONLY, S_IFREG, &error);
        EXPECT_EQ(obj >= 0, c.ok) << std::oct << c.mode;
        if (obj >= 0) close(obj);
        if (!c.ok) {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
    EXPECT_EQ(secure_object_open(fd, "f", O_RDONLY, S_IFIFO, &error), -1);
    EXPECT_NE(error.find("is not a FIFO"), std::string::npos) << error;
    EXPECT_EQ(secure_object_open(fd, "missing", O_RDONLY, S_IFREG, &error), -1);
    EXPECT_EQ(errno, ENOENT);
    close(fd);
}
