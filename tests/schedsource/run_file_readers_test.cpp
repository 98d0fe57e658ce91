// A triggered run of a task that runs as root takes a file of root's only when every account that may add files to
// a folder on its way from the watched folder could read it: such an account may have moved in a file of root's it
// could not read (or a folder with one), for the task to read for it. The run is handed the file it checked.
#include "schedsource/run_file_readers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/tree_files.h"
#include "support/local_neighbour.h"
#include "support/temp_dir.h"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

FileIdentity checked_identity(const std::string& path) {
    FileIdentity id;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(tree_open_kind(fd.get(), &id), NameKind::File) << path;
    return id;
}

}  // namespace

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
        const char* refused_for;      // who could not read it; null: the run goes on
        bool in_root_folder = false;  // the file is in a folder of root's (0755) inside that folder
    };
    const Case cases[] = {
        {"root's private file in the user's folder", user.uid, user.gid, 0755, root, root, 0600, 0, "add", "user "},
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
        // Root's copy of a folder into the user's folder keeps both root's: the user moves their own folder in.
        {"root's private file in root's folder inside the user's folder", user.uid, user.gid, 0755, root, root, 0600, 0,
         "add", "user ", true},
        {"root's file every user may read there", user.uid, user.gid, 0755, root, root, 0644, 0, "add", nullptr, true},
        {"root's private file in root's folder inside root's", root, root, 0755, root, root, 0600, 0, "add", nullptr,
         true},
        {"root's private file in root's folder inside a sticky folder", root, root, 01777, root, root, 0600, 0, "add",
         "other users", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir / "w", name = c.in_root_folder ? "conf/in.txt" : "in.txt",
                          file = folder + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        if (c.in_root_folder) {
            ASSERT_EQ(mkdir((folder + "/conf").c_str(), 0755), 0);
        }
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
        const FileIdentity id = checked_identity(file);
        run.file = std::make_shared<sched::WatchedFile>(folder, name, &id);
        std::string why;
        UniqueFd held;
        EXPECT_EQ(sched::trig_run_file_readable(run, &why, nullptr, &held), c.refused_for == nullptr) << why;
        if (c.refused_for) {
            EXPECT_EQ(why.rfind("the file " + file + " belongs to root and " + c.refused_for, 0), 0u) << why;
            const std::string where = c.in_root_folder ? "the folder " + folder + " above it" : "its folder";
            EXPECT_NE(why.find(", who may add files to " + where + ", could not read it"), std::string::npos) << why;
            EXPECT_LT(held.get(), 0);
        } else if (c.runs_as_user == 0) {
            // The run holds the very file it checked, open for reading only.
            FileIdentity held_id;
            EXPECT_EQ(tree_open_kind(held.get(), &held_id), NameKind::File);
            EXPECT_EQ(held_id, id);
            EXPECT_EQ(fcntl(held.get(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
            EXPECT_NE(fcntl(held.get(), F_GETFD) & FD_CLOEXEC, 0);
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
    // A file gone since its event, or another file in its place, is not the file the run was started for.
    TempDir dir;
    def->folder = dir.path();
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    const FileIdentity id = checked_identity(dir / "a.txt");
    run.event_type = "add";
    for (const char* name : {"gone.txt", "b.txt"}) {
        run.file = std::make_shared<sched::WatchedFile>(dir.path(), name, &id);
        EXPECT_FALSE(sched::trig_run_file_readable(run, &why));
        EXPECT_EQ(why, "the file " + dir / std::string(name) + " is no longer the file its folder event saw");
    }
}
