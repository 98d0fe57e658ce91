// The service's state folder: its own (0700) and made anew when something else stands under its name; a file in
// it is read only when the service left it, else set aside; and on the first start the files an earlier version
// kept in the data folder are taken over when they pass the same check. A file the system cannot open now is
// kept as it is for the next read.
#include "schedsource/state_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "schedsource/run_groups.h"
#include "schedsource/run_journal.h"
#include "schedsource/trigger_journal.h"

#include "sched_fixture.h"

using namespace sched;

namespace {

using State = SchedTest;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Lowers the limit of open descriptors to the lowest free one while it lives: the next open fails with EMFILE.
class NoDescriptorFree {
public:
    NoDescriptorFree() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        ::close(lowest);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~NoDescriptorFree() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoDescriptorFree(const NoDescriptorFree&) = delete;
    NoDescriptorFree& operator=(const NoDescriptorFree&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

}  // namespace

// A state file that the system cannot open now (here no descriptor is free) says nothing of what it holds: each
// reader reports it, keeps the file as it is (never set aside, nothing written over it) and reads it whole once
// it can.
TEST_F(State, AFileTheSystemCannotOpenIsKeptForTheNextRead) {
    {
        RunGroups groups;
        std::vector<ProcessStamp> none;
        ASSERT_EQ(groups.open(ctx.state, none), 0);
        ASSERT_EQ(groups.add({1234, 5678, "boot-a"}), 0);
        TriggerJournal journal;
        std::vector<JournalEvent> left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        ASSERT_NE(journal.add_queued("watch", "/in", taskstore::TRIG_ADD, "x", "/in/x"), 0u);
        taskstore::TaskLists runs;
        taskstore::TaskDefinition def;
        def.name = "cut short";
        def.program = "sh";
        add_task(runs, def, "20300101000000");
        RunJournal journal_of_runs;
        LeftRuns none_left;
        ASSERT_EQ(journal_of_runs.open(ctx.state, none_left), 0);
        ASSERT_NE(journal_of_runs.started(*runs.scheduled.first, "20300101000000"), 0);
        taskstore::task_sched_clear(runs);
    }
    // Each reader: its result (0 read, 2 kept unread) and what it read; after it, it tries to write.
    struct Case {
        const char* name;
        std::string expected;
        std::function<int(std::string*, std::string*)> read;
    };
    const std::vector<Case> cases = {
        {RUN_GROUPS_NAME, "1234 5678 boot-a",
         [&](std::string* error, std::string* got) {
             RunGroups groups;
             std::vector<ProcessStamp> left;
             const int r = groups.open(ctx.state, left, error);
             for (const ProcessStamp& g : left)
                 *got += std::to_string(g.pid) + " " + std::to_string(g.start) + " " + g.boot;
             static_cast<void>(groups.add({1, 2, "boot-b"}));
             return r;
         }},
        {TRIGGER_JOURNAL_NAME, "watch /in/x",
         [&](std::string* error, std::string* got) {
             TriggerJournal journal;
             std::vector<JournalEvent> left;
             const int r = journal.open(ctx.state, left, error);
             for (const JournalEvent& e : left) *got += e.task + " " + e.path;
             static_cast<void>(journal.add_queued("other", "/in", taskstore::TRIG_ADD, "y", "/in/y"));
             return r;
         }},
        {RUN_JOURNAL_NAME, "cut short",
         [&](std::string* error, std::string* got) {
             RunJournal journal;
             LeftRuns left;
             const int r = journal.open(ctx.state, left, error);
             for (const taskstore::ScheduledTask* t = left.cut_short.scheduled.first; t; t = t->next)
                 *got += t->def.name;
             taskstore::task_sched_clear(left.cut_short);
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = state_file(c.name);
        const std::string before = testsupport::read_file(path);
        std::string error, got;
        int r = -1;
        {
            NoDescriptorFree limit;
            ASSERT_TRUE(limit.ok());
            r = c.read(&error, &got);
        }
        EXPECT_EQ(r, 2);
        EXPECT_EQ(got, "");
        EXPECT_NE(error.find(std::strerror(EMFILE)), std::string::npos) << error;
        EXPECT_NE(error.find("it is kept as it is"), std::string::npos) << error;
        EXPECT_EQ(testsupport::read_file(path), before);
        EXPECT_FALSE(testsupport::file_exists(path + ".bad"));
        error.clear();
        EXPECT_EQ(c.read(&error, &got), 0) << error;
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(State, AFileIsReadOnlyWhenTheServiceLeftIt) {
    const std::string path = state_file("list");
    ASSERT_EQ(ctx.state.replace("list", "LIST 1\nline\n", true), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text, why;
    ASSERT_EQ(ctx.state.read_own("list", "LIST 1", 4096, text, &why), StateRead::Read) << why;
    EXPECT_EQ(text, "LIST 1\nline\n");
    ASSERT_EQ(ctx.state.remove("list"), 0);
    EXPECT_EQ(ctx.state.read_own("list", "LIST 1", 4096, text, &why), StateRead::Read);  // none: nothing to read
    EXPECT_EQ(text, "");

    std::vector<ForeignFile> cases = foreign_files(path, data / "elsewhere", "LIST 1\nforeign\n");
    cases.push_back({"another format", [&] { ASSERT_EQ(ctx.state.replace("list", "OTHER 1\nline\n", false), 0); },
                     "does not begin with \"LIST 1\""});
    cases.push_back({"a mode of its own",
                     [&] {
                         testsupport::write_file(path, "LIST 1\n");
                         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
                     },
                     "has mode 0644, not 0600"});
    cases.push_back({"too long",
                     [&] { ASSERT_EQ(ctx.state.replace("list", "LIST 1\n" + std::string(5000, 'x'), false), 0); },
                     "is longer than any such file"});
    for (const ForeignFile& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        ::unlink((path + ".bad").c_str());
        ::unlink((data / "elsewhere").c_str());
        c.make();
        EXPECT_EQ(ctx.state.read_own("list", "LIST 1", 4096, text, &why), StateRead::SetAside);
        EXPECT_EQ(text, "");
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find(": it is set aside as list.bad"), std::string::npos) << why;
        EXPECT_FALSE(testsupport::file_exists(path));
    }
}

TEST_F(State, AFolderThatIsNotTheServicesOwnIsSetAsideAndMadeAnew) {
    const std::string folder = data / STATE_FOLDER_NAME;
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a link", [&] { ASSERT_EQ(::symlink((data / "elsewhere").c_str(), folder.c_str()), 0); },
         "is a symbolic link"},
        {"a file", [&] { testsupport::write_file(folder, ""); }, "is not a folder"},
        {"a shared folder",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
         },
         "has mode 0770, not 0700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.state.close();
        ASSERT_EQ(::rename(folder.c_str(), (data / "gone").c_str()), 0);
        c.make();
        std::vector<std::string> notes;
        std::string error;
        ASSERT_EQ(ctx.state.open(ctx.store, {}, notes, &error), 0) << error;
        ASSERT_EQ(notes.size(), 1u) << joined(notes);
        EXPECT_NE(notes[0].find(c.reason), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("it is set aside as state.bad."), std::string::npos) << notes[0];
        struct stat st;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(ctx.state.replace("x", "X\n", false), 0);
        ASSERT_EQ(std::system(("rm -rf '" + (data / "gone") + "' '" + data.path() + "'/state.bad.*").c_str()), 0);
    }
}

// The first start after an upgrade: each file of an earlier version is moved in when the service left it, and set
// aside otherwise. Later starts take nothing from the data folder, also when the state folder was renamed away
// (the data folder lets the members of the shared group rename it): that is said, and a new one is made empty.
TEST_F(State, TheFilesOfAnEarlierVersionAreTakenOverOnceWhenTheyPassTheCheck) {
    ctx.state.close();
    // A data folder as an earlier version left it: no state folder, nor the mark that one was made.
    ASSERT_EQ(std::system(("rm -rf '" + (data / STATE_FOLDER_NAME) + "'").c_str()), 0);
    ASSERT_EQ(::removexattr(data.path().c_str(), state_folder_mark_name()), 0);
    testsupport::write_file(data / "good", "GOOD 1\nkept\n");
    ASSERT_EQ(::chmod((data / "good").c_str(), 0600), 0);
    testsupport::write_file(data / "shared", "SHARED 1\n");
    ASSERT_EQ(::chmod((data / "shared").c_str(), 0640), 0);
    testsupport::write_file(data / "wrong", "OTHER 1\n");
    ASSERT_EQ(::chmod((data / "wrong").c_str(), 0600), 0);
    const std::vector<StateFolder::File> earlier{
        {"good", "GOOD 1"}, {"shared", "SHARED 1"}, {"wrong", "WRONG 1"}, {"missing", "MISSING 1"}};
    std::vector<std::string> notes;
    std::string error;
    ASSERT_EQ(ctx.state.open(ctx.store, earlier, notes, &error), 0) << error;
    const std::string said = joined(notes);
    EXPECT_EQ(notes.size(), 3u) << said;
    EXPECT_NE(said.find("good is moved into"), std::string::npos) << said;
    EXPECT_NE(said.find("shared has mode 0640, not 0600: it is set aside as shared.bad"), std::string::npos) << said;
    EXPECT_NE(said.find("wrong does not begin with \"WRONG 1\": it is set aside as wrong.bad"), std::string::npos)
        << said;
    std::string text, why;
    ASSERT_EQ(ctx.state.read_own("good", "GOOD 1", 4096, text, &why), StateRead::Read) << why;
    EXPECT_EQ(text, "GOOD 1\nkept\n");
    EXPECT_FALSE(testsupport::file_exists(state_file("shared")));
    EXPECT_FALSE(testsupport::file_exists(state_file("wrong")));

    // The folder is there now: a file put in the data folder later stays where it is.
    testsupport::write_file(data / "good", "GOOD 1\nlater\n");
    ASSERT_EQ(::chmod((data / "good").c_str(), 0600), 0);
    notes.clear();
    ASSERT_EQ(ctx.state.open(ctx.store, earlier, notes, &error), 0) << error;
    EXPECT_TRUE(notes.empty()) << joined(notes);
    ASSERT_EQ(ctx.state.read_own("good", "GOOD 1", 4096, text, &why), StateRead::Read) << why;
    EXPECT_EQ(text, "GOOD 1\nkept\n");

    // The state folder renamed away: the file in the data folder is still not taken over.
    ctx.state.close();
    ASSERT_EQ(::rename((data / STATE_FOLDER_NAME).c_str(), (data / "renamed").c_str()), 0);
    notes.clear();
    ASSERT_EQ(ctx.state.open(ctx.store, earlier, notes, &error), 0) << error;
    ASSERT_EQ(notes.size(), 1u) << joined(notes);
    EXPECT_EQ(notes[0], "The folder " + (data / STATE_FOLDER_NAME) +
                            " that the service made before is missing (renamed or removed): a new one is made, and "
                            "nothing in the data folder is taken over into it");
    ASSERT_EQ(ctx.state.read_own("good", "GOOD 1", 4096, text, &why), StateRead::Read) << why;
    EXPECT_EQ(text, "");
    EXPECT_EQ(testsupport::read_file(data / "good"), "GOOD 1\nlater\n");
}
