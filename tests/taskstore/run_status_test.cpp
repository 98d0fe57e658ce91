// The last runs of the tasks as the service writes them and the Task Manager reads them: one entry
// per task of the store, whatever the store's size, kept through an edit of the task and dropped
// when it leaves; tasks of one name told apart by what they run; no value given to a task in the
// file, also after reading an older file that held them; whole lines only; a link in the file's
// place is replaced, never written through, and never read.
#include <gtest/gtest.h>
#include <unistd.h>

#include "store_fixture.h"
#include "taskstore/run_status.h"

using namespace taskstore;

namespace {

ScheduledTask* add_scheduled(TaskLists& lists, const std::string& name, const std::string& arguments) {
    TaskDefinition def;
    def.name = name;
    def.program = "tarvoftp";
    def.arguments = arguments;
    def.user = "alice";
    def.password = "the password";
    return task_sched_add(lists, 2030, 1, 1, 12, 0, 0, 1, 1, SCHED_UNIT_DAY, &def);
}

std::string result_of(const RunStatusList& runs, const TaskLists& lists, int kind, const TaskDefinition& def) {
    const TaskRunStatus* s = run_status_find(runs, lists, kind, def);
    return s ? s->result : "(none)";
}

}  // namespace

TEST_F(StoreTest, RunStatusKeepsTheLastRunOfEachTask) {
    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_PANEL), 0);
    TaskLists lists;
    TaskDefinition& a = add_scheduled(lists, "a", "-script job.fscr -set PW=\"s3cr3t\" -passphrase word")->def;
    TaskDefinition& watch = task_trig_add(nullptr, lists)->def;
    watch.name = "a";  // the same name, but a triggered task watching a folder: another task
    watch.program = "sh";
    watch.folder = "/in";

    RunStatusList runs;
    run_status_record(runs, RUN_STATUS_SCHEDULED, a, "20261214100000", "Failed with exit code 2");
    run_status_record(runs, RUN_STATUS_TRIGGERED, watch, "20261214100500", "Could not start: line\r\nend\n");
    run_status_record(runs, RUN_STATUS_SCHEDULED, a, "20261214110000", "Success");  // replaces the first
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(run_status_prune(runs, lists));  // the entries take their tasks' creation stamps
    EXPECT_FALSE(run_status_prune(runs, lists));
    ASSERT_EQ(run_status_write(store, runs), 0);
    const std::string file = testsupport::read_file(path(RUN_STATUS_NAME));
    for (const char* secret : {"the password", "s3cr3t", "word"}) EXPECT_EQ(file.find(secret), std::string::npos);
    EXPECT_NE(file.find("-script job.fscr -set PW=(not displayed) -passphrase (not displayed)\r\n"), std::string::npos)
        << file;

    RunStatusList read;
    ASSERT_EQ(run_status_read(store, read), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].result, "Success");
    EXPECT_EQ(read[0].started, "20261214110000");
    EXPECT_EQ(result_of(read, lists, RUN_STATUS_TRIGGERED, watch), "Could not start: line  end ");
    // An edit of a task keeps its last run, in the Task Manager at once and in the file once pruned.
    a.arguments = "-script other.fscr";
    watch.folder = "/elsewhere";
    EXPECT_EQ(result_of(read, lists, RUN_STATUS_SCHEDULED, a), "Success");
    EXPECT_EQ(result_of(read, lists, RUN_STATUS_TRIGGERED, watch), "Could not start: line  end ");
    EXPECT_TRUE(run_status_prune(read, lists));
    EXPECT_EQ(read[0].arguments, "-script other.fscr");
    EXPECT_EQ(read[1].folder, "/elsewhere");
    // A copy of a task that is not in the lists finds the entry of exactly what it runs.
    TaskDefinition copy;
    task_def_copy(a, copy);
    EXPECT_EQ(result_of(read, TaskLists(), RUN_STATUS_SCHEDULED, copy), "Success");
    copy.user = "bob";
    EXPECT_EQ(result_of(read, TaskLists(), RUN_STATUS_SCHEDULED, copy), "(none)");
    // A task that leaves the store takes its last run along.
    task_trig_clear(lists);
    EXPECT_TRUE(run_status_prune(read, lists));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].kind, RUN_STATUS_SCHEDULED);

    // A link put in the file's place is not read, and the next write replaces the link itself.
    testsupport::write_file(path("elsewhere"), "kept\n");
    ASSERT_EQ(unlink(path(RUN_STATUS_NAME).c_str()), 0);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path(RUN_STATUS_NAME).c_str()), 0);
    EXPECT_NE(run_status_read(store, read), 0);
    ASSERT_EQ(run_status_write(store, runs), 0);
    EXPECT_EQ(testsupport::read_file(path("elsewhere")), "kept\n");
    ASSERT_EQ(run_status_read(store, read), 0);
    EXPECT_EQ(read.size(), 2u);

    // No file yet reads as no runs.
    ASSERT_EQ(unlink(path(RUN_STATUS_NAME).c_str()), 0);
    EXPECT_EQ(run_status_read(store, read), 0);
    EXPECT_TRUE(read.empty());
}

// Tasks of one kind that share a name: each keeps the run of what it runs; an edited one takes the
// entry its namesakes leave; one that never ran shows none, not a namesake's.
TEST_F(StoreTest, RunStatusTellsTasksOfOneNameApart) {
    TaskLists lists;
    TaskDefinition& first = add_scheduled(lists, "backup", "-script a.fscr")->def;
    TaskDefinition& second = add_scheduled(lists, "backup", "-script b.fscr")->def;
    RunStatusList runs;
    run_status_record(runs, RUN_STATUS_SCHEDULED, first, "20261214100000", "first ran");
    run_status_record(runs, RUN_STATUS_SCHEDULED, second, "20261214110000", "second ran");
    first.arguments = "-script c.fscr";
    EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, first), "first ran");
    EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, second), "second ran");
    TaskDefinition& third = add_scheduled(lists, "backup", "-script d.fscr")->def;
    EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, third), "(none)");
    // All the tasks at once, as the Task Manager shows them: each gets what it finds alone.
    const std::vector<const TaskRunStatus*> all = run_status_of_tasks(runs, lists, RUN_STATUS_SCHEDULED);
    const std::vector<const TaskRunStatus*> alone{run_status_find(runs, lists, RUN_STATUS_SCHEDULED, first),
                                                  run_status_find(runs, lists, RUN_STATUS_SCHEDULED, second), nullptr};
    EXPECT_EQ(all, alone);
    EXPECT_TRUE(run_status_prune(runs, lists));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, first), "first ran");
    EXPECT_EQ(runs[1].arguments, "-script c.fscr");
}

// Tasks that share a creation stamp (made in one second, or moved on in one second by an older service): a
// renamed one keeps its run; one left over with two runs it could have had shows none rather than another's.
TEST_F(StoreTest, RunStatusTellsTasksOfOneStampApart) {
    TaskLists lists;
    ScheduledTask* a = add_scheduled(lists, "a", "-script a.fscr");
    ScheduledTask* b = add_scheduled(lists, "b", "-script b.fscr");
    ScheduledTask* c = add_scheduled(lists, "c", "-script c.fscr");
    RunStatusList runs;
    for (ScheduledTask* t : {a, b, c}) {
        t->stamp = "20261214000000";
        run_status_record(runs, RUN_STATUS_SCHEDULED, t->def, "20261214100000", t->def.name + " ran");
    }
    EXPECT_TRUE(run_status_prune(runs, lists));
    a->def.name = "a renamed";
    EXPECT_TRUE(run_status_prune(runs, lists));  // the entry follows its task's new name
    for (ScheduledTask* t : {a, b, c})
        EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, t->def), std::string(1, t->def.name[0]) + " ran");

    task_sched_remove(lists, b);
    c->def.name = "c renamed";
    c->def.arguments = "-script c2.fscr";
    EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, a->def), "a ran");
    EXPECT_EQ(result_of(runs, lists, RUN_STATUS_SCHEDULED, c->def), "(none)");  // b's run or its own: untold
    EXPECT_TRUE(run_status_prune(runs, lists));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, "a renamed");
}

// Runs recorded elsewhere (by the control panel's own start of a task) join the service's: a task
// shows the later of its two runs, also after an edit of the task since (its stamp holds), and a
// task that ran in neither place shows none.
TEST_F(StoreTest, RunStatusMergeShowsTheLaterRunOfEachTask) {
    TaskLists lists;
    ScheduledTask* older_there = add_scheduled(lists, "older there", "");
    ScheduledTask* newer_there = add_scheduled(lists, "newer there", "");
    ScheduledTask* only_here = add_scheduled(lists, "only here", "");
    ScheduledTask* never = add_scheduled(lists, "never", "");
    int second = 0;
    for (ScheduledTask* t : {older_there, newer_there, only_here, never})  // made in one second: stamps of their own
        t->stamp = "2026121400000" + std::to_string(second++);
    RunStatusList service;
    run_status_record(service, RUN_STATUS_SCHEDULED, older_there->def, "20261214100000", "service ran");
    run_status_record(service, RUN_STATUS_SCHEDULED, newer_there->def, "20261214120000", "service ran");
    EXPECT_TRUE(run_status_prune(service, lists));  // as the service writes them: with the stamps
    RunStatusList panel;
    for (ScheduledTask* t : {older_there, newer_there, only_here})
        run_status_record(panel, RUN_STATUS_SCHEDULED, t->def, "20261214110000", "panel ran", t->stamp);
    older_there->def.name = "renamed";  // an edit since the run

    EXPECT_TRUE(run_status_merge(service, panel, lists, RUN_STATUS_SCHEDULED));
    const struct {
        ScheduledTask* task;
        const char* shown;
    } cases[] = {{older_there, "panel ran"}, {newer_there, "service ran"}, {only_here, "panel ran"}, {never, "(none)"}};
    for (const auto& c : cases)
        EXPECT_EQ(result_of(service, lists, RUN_STATUS_SCHEDULED, c.task->def), c.shown) << c.task->def.name;
    EXPECT_FALSE(run_status_merge(service, panel, lists, RUN_STATUS_SCHEDULED));  // nothing newer is left
    EXPECT_FALSE(run_status_merge(service, panel, lists, RUN_STATUS_TRIGGERED));
}

// Every task of a large store keeps its entry: there is no limit but the store's size.
TEST_F(StoreTest, RunStatusKeepsAnEntryForEveryTaskOfALargeStore) {
    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE), 0);
    TaskLists lists;
    RunStatusList runs;
    for (int i = 0; i < 300; ++i)
        run_status_record(runs, RUN_STATUS_SCHEDULED, add_scheduled(lists, "task " + std::to_string(i), "")->def,
                          "20261214120000", "Success " + std::to_string(i));
    EXPECT_TRUE(run_status_prune(runs, lists));  // the entries take their tasks' creation stamps, and stay
    EXPECT_FALSE(run_status_prune(runs, lists));
    ASSERT_EQ(runs.size(), 300u);
    ASSERT_EQ(run_status_write(store, runs), 0);
    RunStatusList read;
    ASSERT_EQ(run_status_read(store, read), 0);
    ASSERT_EQ(read.size(), 300u);
    int i = 0;
    for (const ScheduledTask* t = lists.scheduled.first; t; t = t->next, ++i)
        EXPECT_EQ(result_of(read, lists, RUN_STATUS_SCHEDULED, t->def), "Success " + std::to_string(i));
}

// A file of the first version held the arguments as the tasks had them: they are hidden as it is read,
// and its entries still belong to their tasks.
TEST_F(StoreTest, RunStatusOfTheFirstVersionReadsWithItsValuesHidden) {
    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_SERVICE), 0);
    TaskLists lists;
    const TaskDefinition& task = add_scheduled(lists, "job", "-script \"my job.fscr\" -set PW=\"s3cr3t\"")->def;
    const TaskDefinition& other = add_scheduled(lists, "job", "-script other.fscr")->def;
    testsupport::write_file(path(RUN_STATUS_NAME),
                            "RUNSTATUS+!~*#$\r\n1\r\n"
                            "LASTRUN+!~*#$\r\n0\r\njob\r\ntarvoftp\r\n-script other.fscr\r\nalice\r\n\r\n"
                            "20261214100000\r\nother ran\r\n"
                            "LASTRUN+!~*#$\r\n0\r\njob\r\ntarvoftp\r\n-script \"my job.fscr\" -set PW=\"s3cr3t\"\r\n"
                            "alice\r\n\r\n20261214110000\r\nSuccess\r\n"
                            "EOF+!~*#$\r\n");
    RunStatusList read;
    ASSERT_EQ(run_status_read(store, read), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].arguments, "-script \"my job.fscr\" -set PW=(not displayed)");
    EXPECT_EQ(result_of(read, lists, RUN_STATUS_SCHEDULED, task), "Success");
    EXPECT_EQ(result_of(read, lists, RUN_STATUS_SCHEDULED, other), "other ran");
    ASSERT_EQ(run_status_write(store, read), 0);
    EXPECT_EQ(testsupport::read_file(path(RUN_STATUS_NAME)).find("s3cr3t"), std::string::npos);
}
