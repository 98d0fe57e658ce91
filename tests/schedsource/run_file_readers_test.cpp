// A triggered run of a task that runs as root takes a file of root's only when every account that may add files to
// its folder could read it: such an account may have moved in a file of root's it could not read, for the task to
// read for it.
#include "schedsource/run_file_readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/local_neighbour.h"
#include "support/temp_dir.h"

using testsupport::TempDir;
using testsupport::write_file;

TEST(RunFileReaders, ARootRunRefusesARootFileTheAccountsThatMayAddFilesCouldNotRead) {
    if (!testsupport::can_act_as_neighbour()) GTEST_SKIP() << "needs root to act as a second local user";
    const peers::TestUser& user = peers::test_user();
    const uid_t root = 0;
    struct Case {
        const char* what;
        uid_t folder_owner;
        gid_t folder_group;
        mode_t folder_mode;
        uid_t file_owner;
        gid_t file_group;
        mode_t file_mode;
        int runs_as_user;
        const char* event;
        const char* refused_for;  // who could not read it; null: the run goes on
    };
    const Case cases[] = {
        {"root's private file in the user's folder", user.uid, user.gid, 0755, root, root, 0600, 0, "add",
         "user "},
        {"the same, modified", user.uid, user.gid, 0755, root, root, 0600, 0, "mod", "user "},
        {"root's file every user may read", user.uid, user.gid, 0755, root, root, 0644, 0, "add", nullptr},
        {"root's file of the user's group", user.uid, user.gid, 0755, root, user.gid, 0640, 0, "add", nullptr},
        {"the user's own private file", user.uid, user.gid, 0755, user.uid, user.gid, 0600, 0, "add", nullptr},
        {"root's private file in root's folder", root, root, 0755, root, root, 0600, 0, "add", nullptr},
        {"root's private file in a sticky folder", root, root, 01777, root, root, 0600, 0, "add", "other users"},
        {"root's private file in a folder of the user's group", root, user.gid, 0770, root, root, 0600, 0, "add",
         "the group "},
        {"root's file readable by that group", root, user.gid, 0770, root, user.gid, 0640, 0, "add", nullptr},
        {"a task that runs as the user", user.uid, user.gid, 0755, root, root, 0600, 1, "add", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir / "w", file = folder + "/in.txt";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        write_file(file, "root only");
        ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_group), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        auto def = std::make_shared<taskstore::TaskDefinition>();
        def->run_as_user = c.runs_as_user;
        def->folder = folder;
        sched::RunRecord run;
        run.triggered = 1;
        run.def = def;
        run.event_type = c.event;
        run.file = std::make_shared<sched::WatchedFile>(folder, "in.txt");
        std::string why;
        EXPECT_EQ(sched::trig_run_file_readable(run, &why), c.refused_for == nullptr) << why;
        if (c.refused_for) {
            EXPECT_EQ(why.rfind("the file " + file + " belongs to root and " + c.refused_for, 0), 0u) << why;
            EXPECT_NE(why.find(", who may add files to its folder, could not read it"), std::string::npos) << why;
        }
    }
    // A deletion's file is not read, and a file gone since its event is not either.
    auto def = std::make_shared<taskstore::TaskDefinition>();
    def->run_as_user = 0;
    sched::RunRecord run;
    run.triggered = 1;
    run.def = def;
    run.event_type = "del";
    run.file = std::make_shared<sched::WatchedFile>("/nonexistent-folder", "in.txt");
    std::string why;
    EXPECT_TRUE(sched::trig_run_file_readable(run, &why)) << why;
    TempDir dir;
    run.event_type = "add";
    run.file = std::make_shared<sched::WatchedFile>(dir.path(), "gone.txt");
    EXPECT_TRUE(sched::trig_run_file_readable(run, &why)) << why;
}
