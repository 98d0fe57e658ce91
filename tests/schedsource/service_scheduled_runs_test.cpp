// tarvosched's scheduled runs as users meet them: a late run in the second of its next due time runs once, a run a
// kill cut short does not run again once its task has left the store, and on a disk that stays full, whatever else
// takes its room, every task goes on starting through kills, once for each due time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/time_text.h"
#include "sched_fixture.h"
#include "service_program.h"
#include "support/temp_dir.h"
#include "taskstore/store_context.h"
#include "taskstore/store_file.h"

using namespace std::chrono_literals;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using namespace servicetest;

using ScheduledRuns = ServiceProgramTest;

// The starts ("YYYYMMDDhhmmss") of the R records of the record of the scheduled runs.
std::vector<std::string> recorded_starts(const std::string& record) {
    std::vector<std::string> starts;
    for (const std::string& line : lines_of(record)) {
        const std::size_t seq_end = line.find('\t', 2);
        if (line.rfind("R\t", 0) != 0 || seq_end == std::string::npos) continue;
        starts.push_back(line.substr(seq_end + 1, 14));
    }
    return starts;
}

// A task due every second, whose runs go on (so that each start stays in the record of the runs), due long ago when
// the service starts and due again while the service is held: each late run stands for every due time up to its own
// second, and the next run comes in a later second.
TEST_F(ScheduledRuns, ALateRunInTheSecondOfItsNextDueTimeRunsOnce) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "every second";
    def.program = "sh";
    def.run_as_user = 0;
    def.arguments = "-c \"sleep 60\"";
    add_task(lists, def, stamp_in(-30), 1, taskstore::SCHED_UNIT_SECOND, 1);
    save_as_panel(lists);
    const std::string record = data + "/state/tarvosched.runs";
    Foreground service(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return recorded_starts(record).size() >= 2; })) << log_text();
    service.signal(SIGSTOP);
    ASSERT_TRUE(wait_for([&] { return service.stopped(); }));
    std::this_thread::sleep_for(2500ms);  // held past two due times
    const std::size_t before = recorded_starts(record).size();
    service.signal(SIGCONT);
    ASSERT_TRUE(wait_for([&] { return recorded_starts(record).size() >= before + 2; })) << log_text();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    const std::vector<std::string> starts = recorded_starts(record);
    EXPECT_EQ(std::set<std::string>(starts.begin(), starts.end()).size(), starts.size())
        << "two starts in one second:\n"
        << read_file(record);
}

// Runs of a repeating task, of one that left the store while no service ran, and of a one-time task (which left the
// store as it started) are cut short by a kill: the first and the last run again once, the deleted one never, said
// once.
TEST_F(ScheduledRuns, ACutShortRunOfATaskDeletedMeanwhileDoesNotRunAgain) {
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    const std::string due = stamp_in(1);
    for (const char* name : {"kept", "deleted", "once"}) {
        def.name = name;
        const std::string mark = dir / name;
        def.arguments = "-c \"echo started >> " + mark + ".starts; until [ -e " + dir / "release" +
                        " ]; do sleep 0.05; done; touch " + mark + ".done\"";
        add_task(lists, def, due, std::string(name) == "once" ? 0 : 1, taskstore::SCHED_UNIT_HOUR, 1);
    }
    save_as_panel(lists);
    taskstore::task_sched_clear(lists);
    const auto starts = [&](const char* name) {
        return static_cast<int>(lines_of(dir / (std::string(name) + ".starts")).size());
    };
    {
        Foreground service(dir / "console.txt");
        ASSERT_TRUE(wait_for([&] { return starts("kept") == 1 && starts("deleted") == 1 && starts("once") == 1; }))
            << log_text();
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file updated after task execution") == 1; }));
        service.signal(SIGKILL);
        service.wait();
    }
    // Deleted while no service runs.
    taskstore::TaskLists stored = read_store();
    for (taskstore::ScheduledTask* t = stored.scheduled.first; t; t = t->next)
        if (t->def.name == "deleted") {
            taskstore::task_sched_remove(stored, t);
            break;
        }
    ASSERT_EQ(stored.scheduled.count, 1);
    save_as_panel(stored);
    taskstore::task_sched_clear(stored);
    write_file(dir / "release", "");
    const std::string gone =
        "[WARN] Scheduler task deleted did not finish before the service ended, but it is no longer in the store: it "
        "does not run again";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Foreground service(dir / ("console" + std::to_string(start) + ".txt"));
        ASSERT_TRUE(wait_for([&] { return count("[NOTE] Scheduler init file has been loaded") == 2 + start; }))
            << log_text();
        if (start == 0) {
            ASSERT_TRUE(wait_for([&] { return file_exists(dir / "kept.done") && file_exists(dir / "once.done"); }))
                << log_text();
        }
        service.signal(SIGINT);
        EXPECT_EQ(service.wait(), 0);
    }
    EXPECT_EQ(count(gone), 1) << log_text();
    EXPECT_EQ(count("[WARN] Scheduler task kept did not finish before the service ended: it runs again"), 1);
    EXPECT_EQ(count("[WARN] Scheduler task once did not finish before the service ended: it runs again"), 1);
    EXPECT_EQ(starts("kept"), 2);
    EXPECT_EQ(starts("once"), 2);
    EXPECT_EQ(starts("deleted"), 1);
}

// The data folder on a small disk that something else keeps full, taking every block as soon as any is given back
// (the log on a disk of its own that never fills). Tasks every three seconds, the service killed after each round of
// their runs and started again: every task starts in every round, and no due time runs twice, but for the runs that
// a kill cut short, which say so. A loaded machine may start a program seconds after the service started its run,
// so what the programs write shows that they ran, and the service's starts show which due times ran.
TEST_F(ScheduledRuns, OnADiskThatStaysFullEveryTaskKeepsStartingThroughKills) {
    constexpr int TASKS = 4, PERIOD = 3, ROUNDS = 6;
    SmallDataDisk small(data);
    if (!small.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
    const std::string ran = dir / "ran.txt";
    const time_t first = engine::time_now_seconds() + 2;
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = "sh";
    def.run_as_user = 0;
    for (int i = 0; i < TASKS; ++i) {
        def.name = "task" + std::to_string(i);
        def.arguments = "-c \"echo " + def.name + " >> " + ran + "\"";
        add_task(lists, def, stamp_at(first), 1, taskstore::SCHED_UNIT_SECOND, PERIOD);
    }
    save_as_panel(lists);
    taskstore::task_sched_clear(lists);
    // How often each task's program has run.
    const auto runs = [&] {
        std::map<std::string, int> out;
        for (const std::string& line : lines_of(ran)) ++out[line.substr(0, line.find(' '))];
        return out;
    };
    // True once every task has run more often than `before` says.
    const auto each_ran_since = [&](std::map<std::string, int> before) {
        auto now = runs();
        for (int i = 0; i < TASKS; ++i) {
            const std::string name = "task" + std::to_string(i);
            if (now[name] <= before[name]) return false;
        }
        return true;
    };
    auto service = std::make_unique<Foreground>(dir / "console.txt");
    ASSERT_TRUE(wait_for([&] { return each_ran_since({}); }, 30s)) << log_text();
    small.disk().keep_full(true);
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        const auto before = runs();
        ASSERT_TRUE(wait_for([&] { return each_ran_since(before); }, 60s)) << log_text();
        service->signal(SIGKILL);
        service->wait();
        service = std::make_unique<Foreground>(dir / ("console" + std::to_string(round) + ".txt"));
    }
    const auto before = runs();
    ASSERT_TRUE(wait_for([&] { return each_ran_since(before); }, 60s)) << log_text();
    service->signal(SIGINT);
    EXPECT_EQ(service->wait(), 0);
    const time_t stopped = engine::time_now_seconds();
    small.disk().keep_full(false);
    // Each start covers due times of its own (a late one all those that passed), but for the runs of the cut-short
    // runs, which say so: no more starts than due times.
    const int due = static_cast<int>((stopped - first) / PERIOD) + 1;
    for (int i = 0; i < TASKS; ++i) {
        const std::string task = "Scheduler task task" + std::to_string(i);
        const int starts = count(task + " has started execution");
        const int again = count(task + " did not finish before the service ended: it runs again");
        EXPECT_LE(starts - again, due) << task << "\n" << read_file(ran) << log_text();
    }
}

}  // namespace
