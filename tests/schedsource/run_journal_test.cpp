// The scheduled runs as the next start reads them: the runs cut short (started, not ended), with the task as it
// started, and the last start of each task, also of the runs that ended; an earlier version's list is taken up.
#include "schedsource/run_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "support/small_disk.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

using namespace sched;

namespace {

using RunJournalTest = SchedTest;

std::string names_of(const taskstore::TaskLists& lists) {
    std::string out;
    for (const taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next)
        out += t->def.name + "@" + t->next_run + " ";
    return out;
}

// What a start reads after runs that started, ended and were cut short (a kill: the journal is not closed before the
// next one reads), and after the file was written anew from it.
TEST_F(RunJournalTest, ANextStartKnowsTheRunsCutShortAndTheLastStartOfEachTask) {
    taskstore::TaskLists store;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.arguments = "-c \"echo 100%\ttab\"";
    for (const char* name : {"ended", "cut short"}) {
        def.name = name;
        add_task(store, def, "20300101100000", 1, taskstore::SCHED_UNIT_HOUR, 1);
    }
    {
        RunJournal journal;
        LeftRuns none;
        ASSERT_EQ(journal.open(ctx.state, none), 0);
        EXPECT_EQ(names_of(none.cut_short), "");
        taskstore::ScheduledTask* first = store.scheduled.first;
        const int ended = journal.started(*first, "20300101100001");
        const int cut = journal.started(*first->next, "20300101100002");
        ASSERT_NE(ended, 0);
        ASSERT_NE(cut, 0);
        journal.ended(ended);
        journal.sync();
        for (int read = 0; read < 2; ++read) {
            SCOPED_TRACE(read);
            RunJournal next;
            LeftRuns left;
            ASSERT_EQ(next.open(ctx.state, left), 0);
            EXPECT_EQ(names_of(left.cut_short), "cut short@20300101100000 ");
            ASSERT_TRUE(left.cut_short.scheduled.first);
            EXPECT_EQ(left.cut_short.scheduled.first->def.arguments, def.arguments);
            ASSERT_EQ(left.starts.size(), 2u);
            for (const taskstore::TaskRunStatus& s : left.starts)
                EXPECT_EQ(s.started, s.name == "ended" ? "20300101100001" : "20300101100002") << s.name;
            taskstore::task_sched_clear(left.cut_short);
        }
    }
    taskstore::task_sched_clear(store);
}

// An earlier version's list of the runs going on: its runs are cut short, and stay so once its file is gone.
TEST_F(RunJournalTest, AnEarlierVersionsListIsTakenUp) {
    taskstore::TaskLists runs;
    taskstore::TaskDefinition def;
    def.name = "earlier";
    def.program = "sh";
    add_task(runs, def, "20300101000000");
    ASSERT_EQ(ctx.state.replace(
                  RUN_LIST_OLD_NAME,
                  [&](int out, std::string* error) {
                      engine::FileObject file;
                      taskstore::store_adopt_fd(file, ::fcntl(out, F_DUPFD_CLOEXEC, 0), engine::FILE_MODE_WRITE,
                                                "list");
                      taskstore::StoreKey key;
                      const int written = taskstore::store_write(file, runs, key.text, error);
                      engine::file_close(file);
                      return written;
                  },
                  true),
              0);
    taskstore::task_sched_clear(runs);
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        RunJournal journal;
        LeftRuns left;
        ASSERT_EQ(journal.open(ctx.state, left), 0);
        EXPECT_EQ(names_of(left.cut_short), "earlier@20300101000000 ");
        EXPECT_FALSE(testsupport::file_exists(state_file(RUN_LIST_OLD_NAME)));
        taskstore::task_sched_clear(left.cut_short);
    }
}

// The data folder on a small disk of its own, which a test fills.
class RunJournalOnASmallDisk : public SchedTest {
protected:
    void SetUp() override {
        disk_ = std::make_unique<testsupport::SmallDisk>(256 * 1024, data.path(), 0700);
        if (!disk_->ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
        SchedTest::SetUp();
    }
    void TearDown() override {
        if (disk_->ok()) SchedTest::TearDown();
    }

    std::unique_ptr<testsupport::SmallDisk> disk_;
};

// While the disk stays full the store cannot be written after any run: the record keeps each task's last start
// only, in room it never gives back, so the tasks go on starting (many times what its room holds) however eagerly
// something else on the disk takes every block given back, and a next start knows the last start of each.
TEST_F(RunJournalOnASmallDisk, TasksGoOnStartingWhileAFullDiskKeepsTheStoreUnwritten) {
    taskstore::TaskLists store;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.arguments = "-c true";
    for (const char* name : {"a", "b", "c"}) {
        def.name = name;
        add_task(store, def, "20300101000000", 1, taskstore::SCHED_UNIT_MINUTE, 1);
    }
    RunJournal journal;
    LeftRuns none;
    ASSERT_EQ(journal.open(ctx.state, none), 0);
    journal.fit_store(store, SCHED_TASK_LIMIT);
    ASSERT_TRUE(journal.waiting().empty()) << journal.waiting_why();
    disk_->keep_full(true);
    char at[16] = {};
    for (int i = 0; i < 300; ++i) {
        std::snprintf(at, sizeof at, "2030010100%02d%02d", i / 60, i % 60);
        for (const taskstore::ScheduledTask* t = store.scheduled.first; t; t = t->next) {
            std::string why;
            const int seq = journal.started(*t, at, &why);
            ASSERT_NE(seq, 0) << t->def.name << " at " << at << ": " << why;
            journal.ended(seq);
        }
        journal.sync();
    }
    disk_->keep_full(false);
    // A kill: the next start reads the file as the journal left it.
    RunJournal next;
    LeftRuns left;
    ASSERT_EQ(next.open(ctx.state, left), 0);
    EXPECT_EQ(names_of(left.cut_short), "");
    ASSERT_EQ(left.starts.size(), 3u);
    for (const taskstore::TaskRunStatus& s : left.starts) EXPECT_EQ(s.started, at) << s.name;
    taskstore::task_sched_clear(left.cut_short);
    taskstore::task_sched_clear(store);
}

// A store that grows while the disk is full: the tasks that had room keep it and start; those the disk has no room
// for are named and wait unrun, until there is room.
TEST_F(RunJournalOnASmallDisk, AStoreThatGrowsOnAFullDiskSaysWhichTasksWait) {
    taskstore::TaskLists store;
    taskstore::TaskDefinition def;
    def.program = "sh";
    const auto add = [&](const std::string& name, std::size_t length) {
        def.name = name;
        def.arguments = "-c \"echo " + std::string(length, 'x') + "\"";
        add_task(store, def, "20300101000000", 1, taskstore::SCHED_UNIT_MINUTE, 1);
    };
    for (const char* name : {"a", "b"}) add(name, 10);
    RunJournal journal;
    LeftRuns none;
    ASSERT_EQ(journal.open(ctx.state, none), 0);
    journal.fit_store(store, SCHED_TASK_LIMIT);
    ASSERT_TRUE(journal.waiting().empty()) << journal.waiting_why();
    disk_->fill();
    for (int i = 0; i < 60; ++i) add("added " + std::to_string(i), 370);
    journal.fit_store(store, SCHED_TASK_LIMIT);
    const std::vector<std::string> waiting = journal.waiting();
    ASSERT_FALSE(waiting.empty());
    for (const std::string& name : waiting) EXPECT_EQ(name.rfind("added ", 0), 0u) << name;
    EXPECT_NE(journal.waiting_why().find("No space left on device"), std::string::npos) << journal.waiting_why();
    const auto started = [&](const std::string& at) {
        std::vector<std::string> out;
        for (const taskstore::ScheduledTask* t = store.scheduled.first; t; t = t->next) {
            const int seq = journal.started(*t, at);
            if (seq == 0) continue;
            out.push_back(t->def.name);
            journal.ended(seq);
        }
        return out;
    };
    EXPECT_EQ(started("20300101000000").size(), 62 - waiting.size());
    disk_->empty();
    // Tried again a second after the last try.
    ASSERT_TRUE(wait_for(
        [&] {
            journal.sync();
            return journal.waiting().empty();
        },
        5000));
    EXPECT_EQ(started("20300101000100").size(), 62u);
    taskstore::task_sched_clear(store);
}

}  // namespace
