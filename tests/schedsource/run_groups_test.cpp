// The list of the runs' process groups as a killed service leaves it and the next one reads it: the groups
// of the runs going on come back, those of ended runs do not, a line cut short is ignored; and a file that is
// not the service's own names nothing (its lines would say which processes the service ends).
#include "schedsource/run_groups.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "sched_fixture.h"
#include "support/small_disk.h"

using namespace sched;

namespace {

using Groups = SchedTest;

std::string group_text(const ProcessStamp& g) {
    return std::to_string(g.pid) + " " + std::to_string(g.start) + " " + g.boot;
}

std::vector<std::string> groups_read_again(const StateFolder& state) {
    RunGroups groups;
    std::vector<ProcessStamp> left;
    std::string error;
    EXPECT_EQ(groups.open(state, left, &error), 0) << error;
    std::vector<std::string> out;
    for (const ProcessStamp& g : left) out.push_back(group_text(g));
    return out;
}

}  // namespace

TEST_F(Groups, TheGroupsOfTheRunsGoingOnComeBackAfterAKill) {
    const std::string path = state_file(RUN_GROUPS_NAME);
    const ProcessStamp first{4321, 987654, "boot-a"}, second{4400, 987700, "boot-a"}, third{5000, 990000, "boot-a"};
    {
        RunGroups groups;
        std::vector<ProcessStamp> left;
        ASSERT_EQ(groups.open(ctx.state, left), 0);
        EXPECT_TRUE(left.empty());
        for (const ProcessStamp& g : {first, second, third}) ASSERT_EQ(groups.add(g), 0);
        ASSERT_EQ(groups.remove(second), 0);  // its run ended
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(groups_read_again(ctx.state), (std::vector<std::string>{group_text(first), group_text(third)}));
    // A line cut short by a stop of the machine is ignored.
    testsupport::write_file(path, testsupport::read_file(path) + "6000 99");
    EXPECT_EQ(groups_read_again(ctx.state), (std::vector<std::string>{group_text(first), group_text(third)}));

    // The next service starts with the groups that could not be ended; once none is left, there is no file.
    RunGroups groups;
    std::vector<ProcessStamp> left;
    ASSERT_EQ(groups.open(ctx.state, left), 0);
    ASSERT_EQ(groups.start_with({third}), 0);
    EXPECT_EQ(groups_read_again(ctx.state), std::vector<std::string>{group_text(third)});
    ASSERT_EQ(groups.remove(third), 0);
    EXPECT_FALSE(testsupport::file_exists(path));
}

// Under the list's name: a link, a FIFO, a file of another user, one others may write, one with a second name,
// one that is no list. None is read (nothing blocks); each is set aside, and the service's own list takes its
// place.
TEST_F(Groups, AFileThatIsNotTheServicesOwnNamesNothing) {
    const std::string path = state_file(RUN_GROUPS_NAME);
    const std::string foreign = "RUNGROUPS 1\n1234 5678 boot-a\n";
    std::vector<ForeignFile> cases = foreign_files(path, data / "elsewhere", foreign);
    cases.push_back({"no list",
                     [&] {
                         testsupport::write_file(path, "TRIGEVENTS 1\n1234 5678 boot-a\n");
                         ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
                     },
                     "does not begin with \"RUNGROUPS 1\""});
    for (const ForeignFile& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        c.make();
        RunGroups groups;
        std::vector<ProcessStamp> left;
        std::string error;
        EXPECT_EQ(groups.open(ctx.state, left, &error), 1);
        EXPECT_TRUE(left.empty());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(": it is set aside as tarvosched.groups.bad"), std::string::npos) << error;
        EXPECT_FALSE(testsupport::file_exists(path));
        ::unlink((path + ".bad").c_str());
        ASSERT_EQ(groups.add({1, 2, "boot-a"}), 0);
        EXPECT_EQ(testsupport::read_file(path), "RUNGROUPS 1\n1 2 boot-a\n");
    }
    EXPECT_EQ(testsupport::read_file(data / "elsewhere"), foreign);  // a link's target is left as it was
}

// On a full disk the list cannot be written: the first run says so and the others, one after another, do not (the
// file's removal when no run goes on is no write), until the list is written again.
TEST(GroupsOnAFullDisk, AFailureThatGoesOnIsSaidOnce) {
    testsupport::SmallDisk disk(64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    taskstore::StoreContext store;
    store.data_folder = disk.path() + "/";
    store.folder_fd = ::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(store.folder_fd, 0);
    StateFolder state;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_EQ(state.open(store, {}, notes, &error), 0) << error;
    RunGroups groups;
    std::vector<ProcessStamp> left;
    ASSERT_EQ(groups.open(state, left), 0);
    disk.fill();
    const ProcessStamp first{4321, 987654, "boot-a"}, second{4400, 987700, "boot-a"};
    EXPECT_EQ(groups.add(first), 1);  // said
    EXPECT_EQ(groups.remove(first), 0);
    EXPECT_EQ(groups.add(second), 2);  // the same failure: not said again
    EXPECT_EQ(groups.remove(second), 0);
    disk.empty();
    EXPECT_EQ(groups.add(first), 0);
    EXPECT_EQ(groups.remove(first), 0);
    disk.fill();
    EXPECT_EQ(groups.add(second), 1);  // a new spell
    groups.close();
    ::close(store.folder_fd);
}
