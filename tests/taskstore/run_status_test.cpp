// The last runs of the tasks as the service writes them and the Task Manager reads them: one entry
// per task, the newest first, at most RUN_STATUS_KEEP; whole lines only; a link in the file's place is
// replaced, never written through, and never read.
#include <gtest/gtest.h>
#include <unistd.h>

#include "store_fixture.h"
#include "taskstore/run_status.h"

using namespace taskstore;

TEST_F(StoreTest, RunStatusKeepsTheLastRunOfEachTask) {
    StoreContext store;
    ASSERT_EQ(store_open(store, STORE_ROLE_PANEL), 0);
    TaskDefinition a;
    a.name = "a";
    a.program = "sh";
    a.user = "alice";
    a.password = "secret";
    TaskDefinition watch;
    watch.name = "a";  // the same name, but a triggered task watching a folder: another task
    watch.program = "sh";
    watch.user = "alice";
    watch.folder = "/in";

    RunStatusList runs;
    run_status_record(runs, RUN_STATUS_SCHEDULED, a, "20261214100000", "Failed with exit code 2");
    run_status_record(runs, RUN_STATUS_TRIGGERED, watch, "20261214100500", "Could not start: line\r\nend\n");
    run_status_record(runs, RUN_STATUS_SCHEDULED, a, "20261214110000", "Success");  // replaces the first
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(run_status_write(store, runs), 0);
    EXPECT_EQ(testsupport::read_file(path(RUN_STATUS_NAME)).find("secret"), std::string::npos);

    RunStatusList read;
    ASSERT_EQ(run_status_read(store, read), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].result, "Success");
    EXPECT_EQ(read[0].started, "20261214110000");
    const TaskRunStatus* w = run_status_find(read, RUN_STATUS_TRIGGERED, watch);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->result, "Could not start: line  end ");
    watch.arguments = "-x";  // an edit of the task: it has not run yet
    EXPECT_EQ(run_status_find(read, RUN_STATUS_TRIGGERED, watch), nullptr);

    // The oldest runs go beyond the limit.
    for (std::size_t i = 0; i < RUN_STATUS_KEEP + 5; ++i) {
        a.name = "task " + std::to_string(i);
        run_status_record(runs, RUN_STATUS_SCHEDULED, a, "20261214120000", "Success");
    }
    EXPECT_EQ(runs.size(), RUN_STATUS_KEEP);
    EXPECT_EQ(runs.front().name, "task " + std::to_string(RUN_STATUS_KEEP + 4));

    // A link put in the file's place is not read, and the next write replaces the link itself.
    testsupport::write_file(path("elsewhere"), "kept\n");
    ASSERT_EQ(unlink(path(RUN_STATUS_NAME).c_str()), 0);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path(RUN_STATUS_NAME).c_str()), 0);
    EXPECT_NE(run_status_read(store, read), 0);
    ASSERT_EQ(run_status_write(store, runs), 0);
    EXPECT_EQ(testsupport::read_file(path("elsewhere")), "kept\n");
    ASSERT_EQ(run_status_read(store, read), 0);
    EXPECT_EQ(read.size(), RUN_STATUS_KEEP);

    // No file yet reads as no runs.
    ASSERT_EQ(unlink(path(RUN_STATUS_NAME).c_str()), 0);
    EXPECT_EQ(run_status_read(store, read), 0);
    EXPECT_TRUE(read.empty());
}
