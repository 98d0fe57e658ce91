// Folder-event runs of several tasks at once, each task one run at a time, with the real launcher:
// every run's output is kept (no run finds its file locked by a descriptor that a program just
// started by another run inherited), and a task's program holds no descriptor but its standard three.
#include <gtest/gtest.h>

#include <string>

#include "sched_fixture.h"
#include "schedsource/folder_monitor.h"
#include "schedsource/sched_thread.h"

using namespace sched;
using namespace taskstore;

namespace {

class TriggeredOutput : public SchedTest {
protected:
    void TearDown() override {
        sched_stop(ctx);
        SchedTest::TearDown();
    }
};

TEST_F(TriggeredOutput, EveryRunOfEveryTaskKeepsItsOutputAndInheritsNoDescriptor) {
    constexpr int TASKS = 10, EVENTS = 60;
    testsupport::TempDir quiet;  // the tasks watch it for deletions: their events are the test's own
    TaskLists lists;
    std::vector<TaskDefinition> defs(TASKS);
    for (int t = 0; t < TASKS; ++t) {
        TaskDefinition& def = defs[static_cast<std::size_t>(t)];
        def.name = "trig" + std::to_string(t);
        def.program = "sh";
        // The shell lists its own open descriptors.
        def.arguments = "-c \"echo run; ls /proc/$$/fd\"";
        def.run_as_user = 0;
        def.one_at_a_time = 1;
        def.save_output = 1;
        def.append_output = 1;
        def.output_file = data / (def.name + ".out");
        def.folder = quiet.path();
        def.event_mask = TRIG_DELETE;
        ASSERT_NE(task_trig_add(&def, lists), nullptr);  // ids 1 to TASKS
    }
    save_as_panel(lists);
    store_reload_reset(ctx.store);
    ASSERT_TRUE(sched_start(ctx));
    ASSERT_TRUE(wait_for([&] { return has_line("NOTE Scheduler init file has been loaded"); }));
    // Deletions: their runs look for no file (the event of an added file runs only on the file it saw).
    for (int e = 0; e < EVENTS; ++e)
        for (int t = 0; t < TASKS; ++t)
            trig_queue_event("f" + std::to_string(e), ctx, TRIG_DELETE, 1 + t, defs[static_cast<std::size_t>(t)]);
    ASSERT_TRUE(wait_for([&] { return count_lines("NOTE Task process trig") == TASKS * EVENTS; }, 600000))
        << count_lines("NOTE Task process trig");
    EXPECT_EQ(count_lines("WARN The output of task"), 0);
    std::string one_run = "run\n0\n1\n2\n";
    for (int t = 0; t < TASKS; ++t) {
        const std::string text = testsupport::read_file(defs[static_cast<std::size_t>(t)].output_file);
        std::string want;
        for (int e = 0; e < EVENTS; ++e) want += one_run;
        EXPECT_EQ(text, want) << defs[static_cast<std::size_t>(t)].name;
    }
}

}  // namespace
