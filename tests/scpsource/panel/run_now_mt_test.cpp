#include "scpsource/panel/run_now.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/temp_dir.h"

using panel::RunNow;

// A program that prints far more than a pipe holds and then reads its input must not stall:
// its input is the null device and its output is drained.
TEST(RunNow, NoisyProgramsThatReadTheirInputEnd) {
    testsupport::TempDir dir;
    std::atomic<int> reports{0};
    RunNow runs([&reports](const std::string&) { ++reports; });
    taskstore::TaskDefinition def;
    def.program = "\"/bin/sh\"";
    def.arguments = "-c \"head -c 4194304 /dev/zero; cat; echo done > " + (dir / "done") + "\"";
    std::string error;
    ASSERT_EQ(runs.start(def, "", &error), 0);
    runs.wait_all();
    EXPECT_EQ(testsupport::read_file(dir / "done"), "done\n");
    EXPECT_EQ(reports, 0);
}

// Each run that ends is recorded with its start and result, the newest first, one entry for each
// task, and told about; a run that could not start says why.
TEST(RunNow, EndedRunsAreRecorded) {
    std::atomic<int> ended{0};
    RunNow runs([](const std::string&) {}, [&ended] { ++ended; });
    taskstore::TaskDefinition failing;
    failing.name = "failing";
    failing.program = "/bin/sh";
    failing.arguments = "-c \"exit 3\"";
    taskstore::TaskDefinition missing;
    missing.name = "missing";
    missing.program = "/nonexistent/program";
    std::string error;
    ASSERT_EQ(runs.start(failing, "20261201000000", &error), 0);
    runs.wait_all();
    ASSERT_EQ(runs.start(missing, "", &error), 0);
    runs.wait_all();
    failing.arguments = "-c \"kill -9 $$\"";
    ASSERT_EQ(runs.start(failing, "20261201000000", &error), 0);  // the same task, edited
    runs.wait_all();
    EXPECT_EQ(ended, 3);
    const taskstore::RunStatusList recorded = runs.ended_runs();
    ASSERT_EQ(recorded.size(), 3u);  // the edit made another command: its own entry
    EXPECT_EQ(recorded[0].result, "Failed: ended by signal 9");
    EXPECT_EQ(recorded[0].stamp, "20261201000000");
    EXPECT_EQ(recorded[0].started.size(), 14u);
    EXPECT_EQ(recorded[1].result, "Could not start: No such file or directory");
    EXPECT_EQ(recorded[2].result, "Failed with exit code 3");
}

TEST(RunNow, FailuresAreReportedAndClosingStopsRuns) {
    std::atomic<int> reports{0};
    std::string last;
    const auto start = std::chrono::steady_clock::now();
    {
        RunNow runs([&](const std::string& text) {
            ++reports;
            last = text;
        });
        taskstore::TaskDefinition missing;
        missing.program = "\"/nonexistent/program\"";
        std::string error;
        ASSERT_EQ(runs.start(missing, "", &error), 0);
        runs.wait_all();
        EXPECT_EQ(reports, 1);
        EXPECT_NE(last.find("/nonexistent/program could not be started"), std::string::npos) << last;

        taskstore::TaskDefinition none;
        EXPECT_EQ(runs.start(none, "", &error), 1);
        EXPECT_FALSE(error.empty());

        taskstore::TaskDefinition sleeper;
        sleeper.program = "/bin/sleep";
        sleeper.arguments = "600";
        ASSERT_EQ(runs.start(sleeper, "", &error), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(reports, 1);
}

// A run that closing the panel stops is recorded as stopped, not by the exit its stop made it take.
TEST(RunNow, ARunStoppedByClosingIsRecordedAsStopped) {
    std::atomic<int> ended{0};
    RunNow runs([](const std::string&) {}, [&ended] { ++ended; });
    taskstore::TaskDefinition sleeper;
    sleeper.name = "sleeper";
    sleeper.program = "/bin/sleep";
    sleeper.arguments = "600";
    std::string error;
    ASSERT_EQ(runs.start(sleeper, "20261201000000", &error), 0);
    runs.stop_all();
    const taskstore::RunStatusList recorded = runs.ended_runs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].name, "sleeper");
    EXPECT_EQ(recorded[0].result, "Stopped: the control panel was closed");
    EXPECT_EQ(ended, 0);
}
